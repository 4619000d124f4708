#include "seal/c2pa/bmff.h"

#include <algorithm>
#include <map>
#include <span>

#include "base/containers.h"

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
// The most checks of boxes against hash exclusions one hash may take.
constexpr std::size_t kMaxExclusionChecks = std::size_t(1) << 22;

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

quiba::Result<std::vector<BoxRef>> top_boxes(std::string_view file) {
  auto boxes = ops::icc_avif::children(bytes_of(file), 0, file.size());
  if (!boxes || boxes->empty() || !boxes->front().is("ftyp")) return quiba::fail("BMFF: the boxes do not fit the file");
  return std::move(*boxes);
}

bool is_store_box(std::string_view file, const BoxRef& b) {
  return b.is("uuid") && b.end - b.start >= b.header + 16 && file.substr(b.start + b.header, 16) == kUuid;
}

// The start of the file up to the end of its last top-level meta box, with
// the item data offsets of every meta box moved: offsets at or after
// `moved_from` by `growth`; an extent in [stuck_from, moved_from) cannot be
// kept and fails. Only this head changes; the rest of the file (the media
// data, usually) stays where it is. Track tables are not moved, so files
// with tracks are refused.
quiba::Result<std::string> moved_head(std::string_view file, const std::vector<BoxRef>& top, std::size_t stuck_from,
                                      std::size_t moved_from, int64_t growth) {
  const Bytes data = bytes_of(file);
  std::size_t head_end = 0;
  for (const BoxRef& b : top) {
    if (b.is("moov") || b.is("moof")) return quiba::fail("BMFF: files with tracks are not supported");
    if (b.is("meta")) head_end = b.end;
  }
  std::vector<uint8_t> head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head_end));
  for (const BoxRef& b : top) {
    if (!b.is("meta")) continue;
    const auto inner = ops::icc_avif::children(data, b.start + b.header + 4, b.end);
    if (!inner) return quiba::fail("BMFF: the meta box is malformed");
    for (const BoxRef& c : *inner) {
      if (!c.is("iloc")) continue;
      if (!ops::icc_avif::item_locations(data, c) ||
          !ops::icc_avif::shift_item_locations(head, data, c, stuck_from, moved_from, growth))
        return quiba::fail("BMFF: the item locations cannot be moved");
    }
  }
  return std::string(head.begin(), head.end());
}

}  // namespace

std::string_view store_box_uuid() { return kUuid; }

quiba::Result<Search> find(std::string_view file) {
  Search search;
  std::vector<BoxRef> top;
  const auto walk = quiba::containers::for_each_box(quiba::ByteView(bytes_of(file)), [&](const quiba::containers::Box& box) {
    BoxRef b;
    std::copy(box.type.begin(), box.type.end(), b.type);
    b.start = box.offset;
    b.header = box.header;
    b.end = box.end;
    top.push_back(b);
    return true;
  });
  // As the box reader takes it: fewer than 8 bytes after the last box are
  // passed over.
  const std::size_t walked = top.empty() ? 0 : top.back().end;
  if (walk == quiba::containers::WalkEnd::Invalid ||
      (walk == quiba::containers::WalkEnd::Truncated && file.size() - walked >= 8)) {
    // The box that does not fit starts where the last one that did ends.
    const std::string_view rest = file.substr(walked);
    if (rest.size() >= 24 && rest.substr(4, 4) == "uuid" && rest.substr(8, 16) == kUuid)
      return quiba::fail("BMFF: the C2PA box is cut short");
    search.damage = "BMFF: the boxes do not fit the file";
  }
  if (top.empty() || !top.front().is("ftyp")) {
    if (search.damage.empty()) search.damage = "BMFF: no ftyp box first";
    return search;
  }
  for (const BoxRef& b : top) {
    if (!is_store_box(file, b)) continue;
    const std::string_view payload = file.substr(b.start + b.header, b.end - b.start - b.header);
    const std::size_t purpose_end = payload.find('\0', 20);
    if (purpose_end == std::string_view::npos || payload.size() < purpose_end + 1 + 8)
      return quiba::fail("BMFF: the C2PA box is cut short");
    if (payload.substr(20, purpose_end - 20) != "manifest") continue;  // merkle and other helper boxes
    if (search.found) return quiba::fail("BMFF: more than one manifest store");
    std::string_view store = payload.substr(purpose_end + 1 + 8);
    // The box may be padded after the store.
    if (store.size() >= 8) {
      const std::size_t len = (std::size_t(uint8_t(store[0])) << 24) | (std::size_t(uint8_t(store[1])) << 16) |
                              (std::size_t(uint8_t(store[2])) << 8) | std::size_t(uint8_t(store[3]));
      if (len >= 8 && len <= store.size()) store = store.substr(0, len);
    }
    search.found = Found{std::string(store), b.start, b.end - b.start};
  }
  return search;
}

quiba::Result<std::string> without(std::string_view file) {
  std::string out(file);
  for (;;) {
    const std::vector<BoxRef> top = QUIBA_TRY(top_boxes(out));
    const auto box = std::find_if(top.begin(), top.end(), [&](const BoxRef& b) { return is_store_box(out, b); });
    if (box == top.end()) return out;
    const std::size_t start = box->start, end = box->end;
    const std::string head = QUIBA_TRY(moved_head(out, top, start, end, -static_cast<int64_t>(end - start)));
    out.replace(0, head.size(), head);
    out.erase(start, end - start);
  }
}

quiba::Result<Placed> place(std::string_view file, std::string_view store) {
  const std::vector<BoxRef> top = QUIBA_TRY(top_boxes(file));
  // A size of 0 means "to the end of the file": such an ftyp would swallow
  // the box put behind it.
  if (file.substr(0, 4) == std::string_view("\0\0\0\0", 4)) return quiba::fail("BMFF: ftyp runs to the end of the file");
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
  const std::size_t at = top.front().end;
  std::string head = QUIBA_TRY(moved_head(file, top, at, at, static_cast<int64_t>(box.size())));
  Placed p;
  p.start = at;
  p.length = box.size();
  p.add(file.substr(0, at));
  p.add_owned(std::move(box));
  if (head.size() > at) {
    const std::size_t head_end = head.size();
    p.add_owned(head.substr(at));
    p.add(file.substr(head_end));
  } else {
    p.add(file.substr(at));
  }
  return p;
}

std::vector<Exclusion> standard_exclusions() {
  return {Exclusion{"uuid", {{8, std::string(kUuid)}}, {}}, Exclusion{"ftyp", {}, {}}, Exclusion{"mfra", {}, {}}};
}

quiba::Status feed_hash_input(std::string_view file, const std::vector<Exclusion>& exclusions,
                              const std::function<void(std::string_view)>& feed) {
  const auto top = ops::icc_avif::children(bytes_of(file), 0, file.size());
  if (!top) return quiba::fail("BMFF: the boxes do not fit the file");
  // Exclusions by box type, and a bound on the checks of boxes against them.
  std::map<std::string_view, std::vector<const Exclusion*>> by_type;
  for (const Exclusion& e : exclusions) by_type[e.type].push_back(&e);
  std::size_t checks = 0;
  for (const BoxRef& b : *top) {
    const std::string_view whole = file.substr(b.start, b.end - b.start);
    bool all = false;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    const auto matching = by_type.find(std::string_view(b.type, 4));
    if (matching != by_type.end()) {
      for (const Exclusion* e : matching->second) {
        checks += 1 + e->data.size() + e->subset.size();
        if (checks > kMaxExclusionChecks) return quiba::fail("BMFF: too many hash exclusions for the boxes of the file");
        const bool matches = std::all_of(e->data.begin(), e->data.end(), [&](const auto& d) {
          return d.first <= whole.size() && whole.substr(d.first, d.second.size()) == d.second;
        });
        if (!matches) continue;
        if (e->subset.empty()) all = true;
        parts.insert(parts.end(), e->subset.begin(), e->subset.end());
      }
    }
    if (all) continue;
    std::string offset;
    for (int i = 7; i >= 0; --i) offset.push_back(static_cast<char>((uint64_t(b.start) >> (8 * i)) & 0xFF));
    feed(offset);
    std::sort(parts.begin(), parts.end());
    uint64_t at = 0;
    for (const auto& [from, length] : parts) {
      if (from > at) feed(whole.substr(at, std::min<uint64_t>(from, whole.size()) - at));
      if (from <= whole.size()) at = std::max<uint64_t>(at, std::min<uint64_t>(whole.size() - from, length) + from);
    }
    if (at < whole.size()) feed(whole.substr(at));
  }
  return {};
}

quiba::Result<std::string> hash_input(std::string_view file, const std::vector<Exclusion>& exclusions) {
  std::string out;
  QUIBA_TRY_STATUS(feed_hash_input(file, exclusions, [&out](std::string_view piece) { out += piece; }));
  return out;
}

}  // namespace seal::container::bmff
