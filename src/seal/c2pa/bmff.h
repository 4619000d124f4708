#pragma once
// The C2PA store of an ISO-BMFF file (AVIF, HEIC): a top-level uuid box
// right after ftyp. Putting one in or taking it out moves every box behind
// it, so the item locations are moved with them and the image still
// decodes. The hard binding of these files hashes the top-level boxes, each
// behind its file offset, leaving out the boxes an exclusion names.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "seal/c2pa/container.h"

namespace seal::container::bmff {

// The extended type of the box that carries a C2PA store (16 raw bytes).
std::string_view store_box_uuid();

quiba::Result<Search> find(std::string_view file);
quiba::Result<std::string> without(std::string_view file);
quiba::Result<Placed> place(std::string_view file, std::string_view store);

// One exclusion of a BMFF hash: top-level boxes of this type (xpath
// "/type"), only those whose bytes at each `data` offset equal its value;
// with `subset` ranges only those parts of the box are left out.
struct Exclusion {
  std::string type;
  std::vector<std::pair<uint64_t, std::string>> data;
  std::vector<std::pair<uint64_t, uint64_t>> subset;
};

// The exclusions our seals write: the store's uuid box, ftyp and mfra.
std::vector<Exclusion> standard_exclusions();

// The bytes the BMFF hash covers, handed to `feed` in order: every
// top-level box not left out, behind its absolute file offset as 8
// big-endian bytes. Matching boxes against exclusions is bounded, so that a
// hostile list of exclusions cannot make it take long.
quiba::Status feed_hash_input(std::string_view file, const std::vector<Exclusion>& exclusions,
                              const std::function<void(std::string_view)>& feed);
// The same bytes as one string.
quiba::Result<std::string> hash_input(std::string_view file, const std::vector<Exclusion>& exclusions);

}  // namespace seal::container::bmff
