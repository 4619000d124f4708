#pragma once
// The ICC profile of an AVIF file, read and written directly in its ISO base
// media file format boxes without re-encoding, and the EXIF item added the
// same way. Editing changes the item property (or item information) boxes in
// place, then repairs every box size and file offset the edit moved; when a
// structure cannot be repaired safely the input comes back unchanged. Every
// offset taken from the file is bounds-tested before use.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ops::icc_avif {

using Bytes = std::span<const uint8_t>;

struct BoxRef {
  size_t start = 0;
  size_t header = 8;  // 8, or 16 with a 64-bit size
  size_t end = 0;
  char type[5] = {0, 0, 0, 0, 0};
  bool is(const char* t) const;
};

struct Assoc {
  uint16_t index = 0;  // 1-based property index
};

struct IpmaEntry {
  uint32_t item_id = 0;
  size_t count_at = 0;  // offset of the association-count byte
  size_t end = 0;       // offset just after the last association
  std::vector<Assoc> assocs;
};

struct Layout {
  BoxRef meta, iprp, ipco, ipma;
  std::optional<BoxRef> iloc, iinf, iref, pitm;
  std::vector<BoxRef> properties;  // ipco children, numbered from 1
  std::vector<IpmaEntry> entries;
  uint32_t primary = 0;
  bool wide_assocs = false;
};

// The boxes between start and end; none when any box is malformed.
std::optional<std::vector<BoxRef>> children(Bytes data, size_t start, size_t end);
std::optional<Layout> layout(Bytes data);

// The profile of the primary item's first "colr" property of type rICC or prof.
std::optional<std::vector<uint8_t>> read(Bytes avif);
// The file with the profile attached to the primary item; the input
// unchanged when that cannot be done safely.
std::vector<uint8_t> inject(Bytes avif, Bytes profile);
std::optional<std::vector<uint8_t>> try_inject(Bytes avif, Bytes profile);

// The file with a new "Exif" item (holding the TIFF block) that describes
// the primary item, its data appended in a media data box at the end; none
// when the file already has an Exif item or cannot be edited safely.
std::optional<std::vector<uint8_t>> add_exif_item(Bytes avif, Bytes tiff);

// ---- item location, shared with the AVIF decoder ----

struct Extent {
  uint64_t offset = 0;  // absolute file offset (base + extent offset)
  uint64_t length = 0;
};
struct ItemLocation {
  uint32_t item_id = 0;
  uint8_t construction_method = 0;
  uint16_t data_ref = 0;
  std::vector<Extent> extents;
};
// Moves by `growth` the file offsets in the iloc box `iloc` of item data at
// or after `moved_from`, in `copy` (the same bytes as `data`); false when an
// extent starts in [stuck_from, moved_from) or a value cannot move. Only data
// in this file (construction method 0, no data reference) is moved.
bool shift_item_locations(std::vector<uint8_t>& copy, Bytes data, const BoxRef& iloc, size_t stuck_from,
                          size_t moved_from, int64_t growth);

// Parses the iloc box; none when it is malformed.
// `parsed_end`, when given, receives the offset just after the last entry.
std::optional<std::vector<ItemLocation>> item_locations(Bytes data, const BoxRef& iloc, size_t* parsed_end = nullptr);

struct ItemInfo {
  uint32_t id = 0;
  char type[5] = {0, 0, 0, 0, 0};
};
std::optional<std::vector<ItemInfo>> item_infos(Bytes data, const BoxRef& iinf);

struct ItemRef {
  char type[5] = {0, 0, 0, 0, 0};
  uint32_t from = 0;
  std::vector<uint32_t> to;
};
std::optional<std::vector<ItemRef>> item_refs(Bytes data, const BoxRef& iref);

}  // namespace ops::icc_avif
