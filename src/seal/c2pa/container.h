#pragma once
// Where a C2PA manifest store lives in a photo: JPEG APP11 segments, the PNG
// caBX chunk, the WebP C2PA chunk, a TIFF directory entry, or the uuid box of
// an AVIF or HEIC file. Finding it, taking it out, and putting one in. The
// range a store takes up in the file is what the data hash leaves out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace seal::container {

// Whether stores can be written into and read from files of this media type.
bool supported(std::string_view mime);

// Whether the hard binding of this media type hashes boxes (AVIF, HEIC)
// rather than the bytes outside the store.
bool uses_bmff_hash(std::string_view mime);

struct Found {
  std::string store;        // the store's bytes, put together again
  std::size_t start = 0;    // the range of the file that carries it
  std::size_t length = 0;
};

// The file's store, nothing when it has none; a reason when the container
// is damaged around it or holds more than one.
quiba::Result<std::optional<Found>> find_store(std::string_view mime, std::string_view file);

// The file without any store.
quiba::Result<std::string> without_store(std::string_view mime, std::string_view file);

struct Placed {
  std::string file;
  std::size_t start = 0;
  std::size_t length = 0;
};

// The store put into a file that has none: JPEG after the leading APP0/APP1
// segments (EXIF stays first), PNG right after IHDR, WebP as the last chunk
// (a simple file becomes an extended one), TIFF at the end of the file with
// an entry in the first directory, AVIF and HEIC in a box after ftyp.
quiba::Result<Placed> place_store(std::string_view mime, std::string_view file, std::string_view store);

}  // namespace seal::container
