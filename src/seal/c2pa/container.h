#pragma once
// Where a C2PA manifest store lives in a JPEG (APP11 segments) or PNG (the
// caBX chunk): finding it, taking it out, and putting one in. The range a
// store takes up in the file is what the data hash leaves out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace seal::container {

// Whether stores can be written into and read from files of this media type.
bool supported(std::string_view mime);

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
// segments (EXIF stays first), PNG right after IHDR.
quiba::Result<Placed> place_store(std::string_view mime, std::string_view file, std::string_view store);

}  // namespace seal::container
