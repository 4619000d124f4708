#include "seal/c2pa/bmff.h"

#include <algorithm>
#include <span>

#include "ops/meta/icc_avif.h"

namespace seal::container::bmff {
namespace {

using ops::icc_avif::BoxRef;
using Bytes = std::span<const uint8_t>;

constexpr std::string_view kUuid("\xD8\xFE\xC3\xD6\x1B\x0E\x48\x3C\x92\x97\x58\x28\x87\x7E\xC4\x81", 16);
constexpr std::string_view kPurpose("manifest\0", 9);
// uuid box payload before the store: extended type, version and flags,
// purpose, offset of the first merkle box (none: 0).
constexpr std::size_t kStoreHeader = 16 + 4 + kPurpose.size() + 8;

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

quiba::Result<std::vector<BoxRef>> top_boxes(std::string_view file) {
  auto boxes = ops::icc_avif::children(bytes_of(file), 0, file.size());
  if (!boxes || boxes->empty() || !boxes->front().is("ftyp")) return quiba::fail("BMFF: the boxes do not fit the file");
  return std::move(*boxes);
}

bool is_store_box(std::string_view file, const BoxRef& b) {
  return b.is("uuid") && b.end - b.start >= b.header + 16 && file.substr(b.start + b.header, 16) == kUuid;
}

// Moves the item data offsets of every top-level meta box: offsets at or
// after `moved_from` by `growth`; an extent in [stuck_from, moved_from) cannot
// be kept and fails. Track tables are not moved, so files with tracks are
// refused.
quiba::Status shift_locations(std::string& file, std::size_t stuck_from, std::size_t moved_from, int64_t growth) {
  const Bytes data = bytes_of(file);
  const std::vector<BoxRef> top = QUIBA_TRY(top_boxes(file));
  std::vector<uint8_t> copy(data.begin(), data.end());
  for (const BoxRef& b : top) {
    if (b.is("moov") || b.is("moof")) return quiba::fail("BMFF: files with tracks are not supported");
    if (!b.is("meta")) continue;
    const auto inner = ops::icc_avif::children(data, b.start + b.header + 4, b.end);
    if (!inner) return quiba::fail("BMFF: the meta box is malformed");
    for (const BoxRef& c : *inner) {
      if (!c.is("iloc")) continue;
      if (!ops::icc_avif::item_locations(data, c) ||
          !ops::icc_avif::shift_item_locations(copy, data, c, stuck_from, moved_from, growth))
        return quiba::fail("BMFF: the item locations cannot be moved");
    }
  }
  file.assign(copy.begin(), copy.end());
  return {};
}

}  // namespace

std::string_view store_box_uuid() { return kUuid; }

quiba::Result<std::optional<Found>> find(std::string_view file) {
  const std::vector<BoxRef> top = QUIBA_TRY(top_boxes(file));
  std::optional<Found> found;
  for (const BoxRef& b : top) {
    if (!is_store_box(file, b)) continue;
    const std::string_view payload = file.substr(b.start + b.header, b.end - b.start - b.header);
    const std::size_t purpose_end = payload.find('\0', 20);
    if (purpose_end == std::string_view::npos || payload.size() < purpose_end + 1 + 8)
      return quiba::fail("BMFF: the C2PA box is cut short");
    if (payload.substr(20, purpose_end - 20) != "manifest") continue;  // merkle and other helper boxes
    if (found) return quiba::fail("BMFF: more than one manifest store");
    std::string_view store = payload.substr(purpose_end + 1 + 8);
    // The box may be padded after the store.
    if (store.size() >= 8) {
      const std::size_t len = (std::size_t(uint8_t(store[0])) << 24) | (std::size_t(uint8_t(store[1])) << 16) |
                              (std::size_t(uint8_t(store[2])) << 8) | std::size_t(uint8_t(store[3]));
      if (len >= 8 && len <= store.size()) store = store.substr(0, len);
    }
    found = Found{std::string(store), b.start, b.end - b.start};
  }
  return found;
}

quiba::Result<std::string> without(std::string_view file) {
  std::string out(file);
  for (;;) {
    const std::vector<BoxRef> top = QUIBA_TRY(top_boxes(out));
    const auto box = std::find_if(top.begin(), top.end(), [&](const BoxRef& b) { return is_store_box(out, b); });
    if (box == top.end()) return out;
    const std::size_t start = box->start, end = box->end;
    QUIBA_TRY_STATUS(shift_locations(out, start, end, -static_cast<int64_t>(end - start)));
    out.erase(start, end - start);
  }
}

quiba::Result<Placed> place(std::string_view file, std::string_view store) {
  const std::vector<BoxRef> top = QUIBA_TRY(top_boxes(file));
  const std::size_t size = 8 + kStoreHeader + store.size();
  if (size > 0xFFFFFFFFu) return quiba::fail("manifest store too large");
  std::string box;
  box.reserve(size);
  for (int i = 3; i >= 0; --i) box.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  box += "uuid";
  box += kUuid;
  box.append(4, '\0');
  box += kPurpose;
  box.append(8, '\0');
  box += store;
  Placed p;
  p.start = top.front().end;
  p.length = box.size();
  p.file = std::string(file);
  QUIBA_TRY_STATUS(shift_locations(p.file, p.start, p.start, static_cast<int64_t>(box.size())));
  p.file.insert(p.start, box);
  return p;
}

std::vector<Exclusion> standard_exclusions() {
  return {Exclusion{"uuid", {{8, std::string(kUuid)}}, {}}, Exclusion{"ftyp", {}, {}}, Exclusion{"mfra", {}, {}}};
}

quiba::Result<std::string> hash_input(std::string_view file, const std::vector<Exclusion>& exclusions) {
  const auto top = ops::icc_avif::children(bytes_of(file), 0, file.size());
  if (!top) return quiba::fail("BMFF: the boxes do not fit the file");
  std::string out;
  out.reserve(file.size() + 8 * top->size());
  for (const BoxRef& b : *top) {
    const std::string_view whole = file.substr(b.start, b.end - b.start);
    bool all = false;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (const Exclusion& e : exclusions) {
      if (std::string_view(b.type, 4) != e.type) continue;
      const bool matches = std::all_of(e.data.begin(), e.data.end(), [&](const auto& d) {
        return d.first <= whole.size() && whole.substr(d.first, d.second.size()) == d.second;
      });
      if (!matches) continue;
      if (e.subset.empty()) all = true;
      parts.insert(parts.end(), e.subset.begin(), e.subset.end());
    }
    if (all) continue;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((uint64_t(b.start) >> (8 * i)) & 0xFF));
    std::sort(parts.begin(), parts.end());
    uint64_t at = 0;
    for (const auto& [offset, length] : parts) {
      if (offset > at) out += whole.substr(at, std::min<uint64_t>(offset, whole.size()) - at);
      if (offset <= whole.size()) at = std::max<uint64_t>(at, std::min<uint64_t>(whole.size() - offset, length) + offset);
    }
    if (at < whole.size()) out += whole.substr(at);
  }
  return out;
}

}  // namespace seal::container::bmff
