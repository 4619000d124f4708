#pragma once
// Where a C2PA manifest store lives in a photo: JPEG APP11 segments, the PNG
// caBX chunk, the WebP C2PA chunk, a TIFF directory entry, or the uuid box of
// an AVIF or HEIC file. Finding it, taking it out, and putting one in. The
// range a store takes up in the file is what the data hash leaves out.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a search of a file found: its store, if any, and where the container
// is damaged (cut short, a wrong checksum, a structure that does not fit),
// when it is. The search goes as far as the container can be read.
struct Search {
  std::optional<Found> found;
  std::string damage;  // empty when the whole container could be read
  // Damage inside the range the store takes up that its own hashes cannot
  // show (the CRC of the PNG store chunk): the file is not as it was sealed.
  std::string store_damage;
};

// The file's store; a reason when the store itself cannot be read (it lies
// outside the file, its chunk is damaged) or there is more than one.
quiba::Result<Search> find_store(std::string_view mime, std::string_view file);

// The file without any store; a reason when the container is damaged.
quiba::Result<std::string> without_store(std::string_view mime, std::string_view file);

// A laid-out file: its bytes as pieces in file order, each a view into the
// file it was made from (which must outlive it) or into bytes it keeps
// itself, so that a large photo is not copied to be sealed.
class Placed {
 public:
  Placed() = default;
  Placed(Placed&&) = default;
  Placed& operator=(Placed&&) = default;
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;

  // The store's range in the file.
  std::size_t start = 0;
  std::size_t length = 0;

  // Appends a view into the source file.
  void add(std::string_view view);
  // Appends bytes of its own.
  void add_owned(std::string bytes);
  // Keeps `source` alive as long as this (the file the views point into).
  void keep(std::shared_ptr<const std::string> source) { kept_ = std::move(source); }

  const std::vector<std::string_view>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }
  // The whole file as one string.
  std::string bytes() const;
  // Hands the bytes outside the store's range to `feed`, in order.
  void for_each_outside(const std::function<void(std::string_view)>& feed) const;

 private:
  std::vector<std::string_view> pieces_;
  std::deque<std::string> owned_;  // elements never move, so views stay valid
  std::shared_ptr<const std::string> kept_;
  std::size_t size_ = 0;
};

// The store put into a file that has none: JPEG after the leading APP0/APP1
// segments (EXIF stays first), PNG after IHDR (after an eXIf chunk that comes
// before the image data, so that EXIF readers still find it), WebP as the
// last chunk (a simple file becomes an extended one), TIFF at the end of the
// file with an entry in the first directory, AVIF and HEIC in a box after
// ftyp. A damaged container is refused.
quiba::Result<Placed> place_store(std::string_view mime, std::string_view file, std::string_view store);

// What keeps a store from going into the file (a damaged container, as
// laying out a seal meets it); nothing when one can go in.
std::optional<std::string> placement_fault(std::string_view mime, std::string_view file);

}  // namespace seal::container
