/*
 * Reads and edits the box structure of an AVIF file in memory without decoding its image. layout()
 * walks the top-level boxes down to meta and its pitm, iprp, ipco and ipma children, and records
 * the primary item's property associations with their file offsets. read() and try_inject() use
 * that map to find or place a "prof" colour box, while add_exif_item() adds an information entry,
 * a cdsc reference, a location entry and a trailing mdat. The editors first patch counts and size
 * fields in a copy at input offsets, then shift item data offsets past meta with
 * shift_item_locations, and only last splice the new bytes in with apply().
 */
#include "ops/meta/icc_avif.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/containers.h"

namespace ops::icc_avif {
namespace {

// Big-endian fields from an offset of the whole file on; pos() stays an
// offset of the file. A read past the end fails the reader.
struct Reader : quiba::ByteCursor {
  Reader(Bytes d, size_t at) : ByteCursor(quiba::ByteView(d)) { skip(at); }
  uint64_t get(size_t n) { return uint(int(std::min<size_t>(n, 9))); }
};

// The fields of an iloc box before its entries.
struct IlocHeader {
  uint64_t version = 0;
  size_t off_size = 0, len_size = 0, base_size = 0, idx_size = 0;
  uint64_t count = 0;
};

// Reads the version, three flag bytes, then two bytes of 4-bit sizes: a first size byte of 0x44
// gives 4-byte offsets and 4-byte lengths. The index size nibble counts only in versions 1 and 2,
// and the item count is 16 bits below version 2, else 32 bits. A failed read shows only in r.ok(),
// which callers test.
IlocHeader read_iloc_header(Reader& r) {
  IlocHeader h;
  h.version = r.get(1);
  r.get(3);
  const uint64_t s1 = r.get(1), s2 = r.get(1);
  h.off_size = size_t(s1 >> 4);
  h.len_size = size_t(s1 & 15);
  h.base_size = size_t(s2 >> 4);
  h.idx_size = (h.version == 1 || h.version == 2) ? size_t(s2 & 15) : 0;
  h.count = r.get(h.version < 2 ? 2 : 4);
  return h;
}

// A field at an offset the caller has checked to lie inside.
uint64_t be(Bytes d, size_t at, size_t n) { return quiba::ByteView(d).uint(at, int(n), true).value_or(0); }

// Writes the low n bytes of v big-endian with no bounds check, so 0x0102 with n = 2 gives 01 02;
// callers check the range and that v fits.
void set_be(std::vector<uint8_t>& d, size_t at, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) d[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

// Later boxes of the same type are ignored.
const BoxRef* first(const std::vector<BoxRef>& boxes, const char* type) {
  for (const BoxRef& b : boxes)
    if (b.is(type)) return &b;
  return nullptr;
}

// One splice of the copy in offsets of the input file: at pos, remove `removed` bytes, then insert
// `inserted`.
struct Edit {
  size_t pos;
  size_t removed;
  std::vector<uint8_t> inserted;
};

// Grows the size fields of the given boxes (each must have an 8-byte header
// and a non-zero size field), in the copy.
bool grow_box(std::vector<uint8_t>& copy, const BoxRef& b, int64_t growth) {
  // A 16-byte header holds a 64-bit size this does not rewrite, and size 0 means "to the end",
  // which has no count to grow. The result must fit the 32-bit field: size 100 with growth 20
  // becomes 120, while a negative or too large result fails. Zero growth still has to pass these
  // checks.
  if (b.header != 8) return false;
  const uint64_t size = be(copy, b.start, 4);
  if (size == 0) return false;
  const int64_t n = int64_t(size) + growth;
  if (n < 0 || n >= (int64_t(1) << 32)) return false;
  set_be(copy, b.start, uint64_t(n), 4);
  return true;
}

// Moves the file offsets of item data behind the meta box by `growth`;
// false when an extent points into the meta box or a value cannot move.
bool fix_locations(std::vector<uint8_t>& copy, Bytes data, const Layout& l, int64_t growth) {
  // All edits lie inside meta, so data from meta's end on moves by the full growth, while an
  // extent starting inside meta would move only partly and fails the shift.
  if (!l.iloc || growth == 0) return true;
  return shift_item_locations(copy, data, *l.iloc, l.meta.start, l.meta.end, growth);
}

std::vector<uint8_t> apply(std::vector<uint8_t> copy, std::vector<Edit> edits) {
  // Splicing from the highest position down keeps the positions of the edits still to come valid.
  // Size and count patches were written into the copy at input offsets before this, and the
  // splices carry those bytes along.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos > b.pos; });
  for (const Edit& e : edits) {
    copy.erase(copy.begin() + ptrdiff_t(e.pos), copy.begin() + ptrdiff_t(e.pos + e.removed));
    copy.insert(copy.begin() + ptrdiff_t(e.pos), e.inserted.begin(), e.inserted.end());
  }
  return copy;
}

// Whether a box may be appended at `end`: the boxes from `start` fill the
// space exactly and the last one has an explicit size. Stray bytes, or a
// last box sized "to the end", would swallow the appended box.
bool appendable(Bytes d, size_t start, size_t end) {
  if (start > end) return false;
  auto boxes = children(d, start, end);
  if (!boxes) return false;
  if (boxes->empty()) return start == end;
  // A size field of 0 marks a box that runs to the end; a 16-byte header stores 1 there and
  // passes.
  return boxes->back().end == end && be(d, boxes->back().start, 4) != 0;
}

// The first entry naming the primary item; null when none does.
const IpmaEntry* primary_entry(const Layout& l) {
  for (const IpmaEntry& e : l.entries)
    if (e.item_id == l.primary) return &e;
  return nullptr;
}

// The colour type of a "colr" property when it is rICC or prof.
bool is_profile_colr(Bytes d, const BoxRef& b) {
  // The length test keeps the four-byte compare inside the box body.
  return b.is("colr") && b.end - b.start >= b.header + 4 &&
         (std::memcmp(d.data() + b.start + b.header, "rICC", 4) == 0 ||
          std::memcmp(d.data() + b.start + b.header, "prof", 4) == 0);
}

}  // namespace

bool BoxRef::is(const char* t) const { return std::memcmp(type, t, 4) == 0; }

std::optional<std::vector<BoxRef>> children(Bytes data, size_t start, size_t end) {
  std::vector<BoxRef> out;
  // These checks make the sub-view taken below exist.
  if (end > data.size() || start > end) return std::nullopt;
  const quiba::ByteView range = *quiba::ByteView(data).sub(start, end - start);
  size_t next = 0;
  const quiba::containers::WalkEnd walk = quiba::containers::for_each_box(range, [&](const quiba::containers::Box& box) {
    BoxRef b;
    std::memcpy(b.type, box.type.data(), 4);
    // Box offsets from the walk are relative to the range; adding start makes them file offsets.
    b.start = start + box.offset;
    b.header = box.header;
    b.end = start + box.end;
    out.push_back(b);
    next = box.end;
    return true;
  });
  // Fewer than 8 bytes after the last box are not a box and are passed over;
  // anything else that does not walk is a damaged structure.
  if (walk == quiba::containers::WalkEnd::Invalid) return std::nullopt;
  if (walk == quiba::containers::WalkEnd::Truncated && range.size() - next >= 8) return std::nullopt;
  return out;
}

std::optional<Layout> layout(Bytes data) {
  auto top = children(data, 0, data.size());
  if (!top) return std::nullopt;
  const BoxRef* meta = first(*top, "meta");
  // meta is a full box: four version and flag bytes follow its header, so it needs at least that
  // much body and its children start after them.
  if (!meta || meta->end - meta->start < meta->header + 4) return std::nullopt;
  Layout l;
  l.meta = *meta;
  auto mc = children(data, meta->start + meta->header + 4, meta->end);
  if (!mc) return std::nullopt;
  const BoxRef* pitm = first(*mc, "pitm");
  const BoxRef* iprp = first(*mc, "iprp");
  // pitm and iprp are required; iloc, iinf and iref stay optional here and are checked by the
  // editors that need them.
  if (!pitm || !iprp) return std::nullopt;
  l.pitm = *pitm;
  l.iprp = *iprp;
  if (const BoxRef* b = first(*mc, "iloc")) l.iloc = *b;
  if (const BoxRef* b = first(*mc, "iinf")) l.iinf = *b;
  if (const BoxRef* b = first(*mc, "iref")) l.iref = *b;
  {
    // Version 0 stores the primary item id in 16 bits, later versions in 32.
    Reader r{data, pitm->start + pitm->header};
    const uint64_t v = r.get(1);
    r.get(3);
    l.primary = uint32_t(r.get(v == 0 ? 2 : 4));
    if (!r.ok() || r.pos() > pitm->end) return std::nullopt;
  }
  auto ic = children(data, iprp->start + iprp->header, iprp->end);
  if (!ic) return std::nullopt;
  const BoxRef* ipco = first(*ic, "ipco");
  const BoxRef* ipma = first(*ic, "ipma");
  if (!ipco || !ipma) return std::nullopt;
  l.ipco = *ipco;
  l.ipma = *ipma;
  auto props = children(data, ipco->start + ipco->header, ipco->end);
  if (!props) return std::nullopt;
  l.properties = std::move(*props);
  // After the version byte come three flag bytes; bit 0 of the last makes each association two
  // bytes instead of one.
  Reader r{data, ipma->start + ipma->header};
  const uint64_t version = r.get(1);
  r.get(2);
  l.wide_assocs = (r.get(1) & 1) != 0;
  const uint64_t count = r.get(4);
  if (!r.ok()) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    IpmaEntry e;
    e.item_id = uint32_t(r.get(version == 0 ? 2 : 4));
    // count_at and end let try_inject bump the association count and append an association to this
    // entry in place.
    e.count_at = r.pos();
    const uint64_t n = r.get(1);
    for (uint64_t k = 0; k < n && r.ok(); ++k) {
      Assoc a;
      // The top bit is the essential flag and is masked off: the byte 0x83 gives property 3, the
      // pair 0x80 0x0C gives property 12.
      a.index = l.wide_assocs ? uint16_t(r.get(2) & 0x7FFF) : uint16_t(r.get(1) & 0x7F);
      e.assocs.push_back(a);
    }
    // The reader is bounded by the file, not the box, so each entry is checked against the ipma
    // end.
    if (!r.ok() || r.pos() > ipma->end) return std::nullopt;
    e.end = r.pos();
    l.entries.push_back(std::move(e));
  }
  return l;
}

std::optional<std::vector<uint8_t>> read(Bytes avif) {
  auto l = layout(avif);
  if (!l) return std::nullopt;
  const IpmaEntry* e = primary_entry(*l);
  if (!e) return std::nullopt;
  for (const Assoc& a : e->assocs) {
    // Index 0 means no property and larger indexes point past ipco; both are skipped, so the first
    // valid profile association wins.
    if (a.index < 1 || a.index > l->properties.size()) continue;
    const BoxRef& b = l->properties[a.index - 1];
    if (!is_profile_colr(avif, b)) continue;
    // The profile is the body after the four-byte colour type.
    return std::vector<uint8_t>(avif.begin() + ptrdiff_t(b.start + b.header + 4), avif.begin() + ptrdiff_t(b.end));
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> try_inject(Bytes avif, Bytes profile) {
  auto lo = layout(avif);
  if (!lo) return std::nullopt;
  const Layout& l = *lo;
  // The new box is an 8-byte header, the type "prof" and the profile, so a 3144-byte profile gives
  // a size of 3156, which must fit the 32-bit size field.
  if (profile.size() > 0xFFFFFFFFu - 12) return std::nullopt;
  std::vector<uint8_t> box;
  const uint32_t blen = uint32_t(profile.size() + 12);
  for (int i = 3; i >= 0; --i) box.push_back(uint8_t(blen >> (8 * i)));
  box.insert(box.end(), {'c', 'o', 'l', 'r', 'p', 'r', 'o', 'f'});
  box.insert(box.end(), profile.begin(), profile.end());
  std::vector<uint8_t> copy(avif.begin(), avif.end());
  const IpmaEntry* e = primary_entry(l);
  if (!e) return std::nullopt;
  std::vector<Edit> edits;
  int64_t ipco_growth = 0, ipma_growth = 0;
  const BoxRef* old = nullptr;
  // An existing profile of the primary item is replaced where it stands, so its property index and
  // association stay valid and ipma keeps its size.
  for (const Assoc& a : e->assocs)
    if (a.index >= 1 && a.index <= l.properties.size() && is_profile_colr(avif, l.properties[a.index - 1])) {
      old = &l.properties[a.index - 1];
      break;
    }
  if (old) {
    ipco_growth = int64_t(box.size()) - int64_t(old->end - old->start);
    edits.push_back({old->start, old->end - old->start, box});
  } else {
    // Otherwise the box is appended to ipco as property number n, which must fit the 7 or 15 index
    // bits, and the association count byte must not already be 255.
    if (!appendable(avif, l.ipco.start + l.ipco.header, l.ipco.end)) return std::nullopt;
    const size_t n = l.properties.size() + 1;
    if (n > (l.wide_assocs ? 32767u : 127u)) return std::nullopt;
    if (copy[e->count_at] >= 255) return std::nullopt;
    copy[e->count_at] += 1;
    std::vector<uint8_t> assoc;
    // The new association has its essential bit clear: n = 5 gives 0x05 narrow, n = 300 gives 0x01
    // 0x2C wide.
    if (l.wide_assocs) assoc = {uint8_t(n >> 8), uint8_t(n)};
    else assoc = {uint8_t(n)};
    ipco_growth = int64_t(box.size());
    ipma_growth = int64_t(assoc.size());
    edits.push_back({l.ipco.end, 0, box});
    edits.push_back({e->end, 0, assoc});
  }
  // iprp holds both ipco and ipma and meta holds iprp, so those two grow by the sum; meta is a
  // top-level box, so no other size changes.
  const int64_t g = ipco_growth + ipma_growth;
  if (!grow_box(copy, l.ipco, ipco_growth) || !grow_box(copy, l.ipma, ipma_growth) || !grow_box(copy, l.iprp, g) ||
      !grow_box(copy, l.meta, g))
    return std::nullopt;
  if (!fix_locations(copy, avif, l, g)) return std::nullopt;
  return apply(std::move(copy), std::move(edits));
}

// On any failure the input bytes come back as a copy.
std::vector<uint8_t> inject(Bytes avif, Bytes profile) {
  if (auto r = try_inject(avif, profile)) return std::move(*r);
  return std::vector<uint8_t>(avif.begin(), avif.end());
}

// ---- item tables ----

bool shift_item_locations(std::vector<uint8_t>& copy, Bytes data, const BoxRef& b, size_t stuck_from, size_t moved_from,
                          int64_t growth) {
  Reader r{data, b.start + b.header};
  const auto [version, off_size, len_size, base_size, idx_size, count] = read_iloc_header(r);
  if (!r.ok()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    // The item id is read past.
    r.get(version < 2 ? 2 : 4);
    uint64_t method = 0;
    // Only versions 1 and 2 carry a construction method, in the low 4 bits of 16.
    if (version == 1 || version == 2) method = r.get(2) & 15;
    const uint64_t data_ref = r.get(2);
    const size_t base_at = r.pos();
    const uint64_t base = r.get(base_size);
    const uint64_t extents = r.get(2);
    if (!r.ok()) return false;
    // Only method 0 data with data reference 0 has offsets into this file; other items are read
    // past untouched.
    const bool adjust = method == 0 && data_ref == 0;
    bool base_moved = false;
    for (uint64_t e = 0; e < extents; ++e) {
      r.get(idx_size);
      const size_t off_at = r.pos();
      const uint64_t off = r.get(off_size);
      r.get(len_size);
      if (!r.ok()) return false;
      if (!adjust) continue;
      // Each extent's file position is the item's base plus its offset.
      const uint64_t pos = base + off;
      if (pos >= moved_from) {
        // The extents of an item share its base, so the base moves once and later moved extents of
        // that item are skipped; without a base each extent's offset moves instead, and with
        // neither field there is nothing to rewrite.
        if (base_size) {
          if (base_moved) continue;
          const int64_t nb = int64_t(base) + growth;
          // The moved value must fit its field: a 4-byte base of 0xFFFFFFF0 moved by 0x20
          // overflows and fails.
          if (nb < 0 || (base_size < 8 && uint64_t(nb) >> (8 * base_size))) return false;
          set_be(copy, base_at, uint64_t(nb), base_size);
          base_moved = true;
        } else if (off_size) {
          const int64_t no = int64_t(off) + growth;
          if (no < 0 || (off_size < 8 && uint64_t(no) >> (8 * off_size))) return false;
          set_be(copy, off_at, uint64_t(no), off_size);
        } else {
          return false;
        }
      } else if (pos >= stuck_from) {
        // Data starting in [stuck_from, moved_from) would need a partial move.
        return false;
      }
    }
  }
  // The parsed entries must not run past the iloc box.
  return r.pos() <= b.end;
}

std::optional<std::vector<ItemLocation>> item_locations(Bytes data, const BoxRef& b, size_t* parsed_end) {
  Reader r{data, b.start + b.header};
  const auto [version, off_size, len_size, base_size, idx_size, count] = read_iloc_header(r);
  // Versions above 2 are not parsed.
  if (!r.ok() || version > 2) return std::nullopt;
  std::vector<ItemLocation> out;
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    ItemLocation loc;
    loc.item_id = uint32_t(r.get(version < 2 ? 2 : 4));
    if (version == 1 || version == 2) loc.construction_method = uint8_t(r.get(2) & 15);
    loc.data_ref = uint16_t(r.get(2));
    const uint64_t base = r.get(base_size);
    const uint64_t extents = r.get(2);
    for (uint64_t e = 0; e < extents && r.ok(); ++e) {
      r.get(idx_size);
      Extent x;
      // Stored as an absolute file position, base included.
      x.offset = base + r.get(off_size);
      x.length = r.get(len_size);
      loc.extents.push_back(x);
    }
    if (r.pos() > b.end) return std::nullopt;
    out.push_back(std::move(loc));
  }
  if (!r.ok() || r.pos() > b.end) return std::nullopt;
  if (parsed_end) *parsed_end = r.pos();
  return out;
}

std::optional<std::vector<ItemInfo>> item_infos(Bytes data, const BoxRef& b) {
  Reader r{data, b.start + b.header};
  const uint64_t version = r.get(1);
  r.get(3);
  // The entry count is read past; the infe children found by walking are used instead.
  r.get(version == 0 ? 2 : 4);
  if (!r.ok() || r.pos() > b.end) return std::nullopt;
  auto boxes = children(data, r.pos(), b.end);
  if (!boxes) return std::nullopt;
  std::vector<ItemInfo> out;
  for (const BoxRef& e : *boxes) {
    if (!e.is("infe")) continue;
    // Bounding the reader at this infe's end makes any read past it fail.
    Reader q{data.first(e.end), e.start + e.header};
    const uint64_t v = q.get(1);
    q.get(3);
    // Versions 0 and 1 carry no item type and are left out.
    if (v < 2) continue;
    ItemInfo info;
    // Version 2 has a 16-bit id, later versions 32 bits; the 16-bit protection index after it is
    // read past.
    info.id = uint32_t(q.get(v == 2 ? 2 : 4));
    q.get(2);
    const uint64_t type = q.get(4);
    if (!q.ok()) return std::nullopt;
    // Unpacks the big-endian type into four characters.
    for (int i = 0; i < 4; ++i) info.type[i] = char(type >> (8 * (3 - i)));
    out.push_back(info);
  }
  return out;
}

std::optional<std::vector<ItemRef>> item_refs(Bytes data, const BoxRef& b) {
  Reader r{data, b.start + b.header};
  const uint64_t version = r.get(1);
  r.get(3);
  if (!r.ok() || r.pos() > b.end) return std::nullopt;
  auto boxes = children(data, r.pos(), b.end);
  if (!boxes) return std::nullopt;
  std::vector<ItemRef> out;
  // Version 0 writes item ids in 16 bits, later versions in 32.
  const size_t w = version == 0 ? 2 : 4;
  for (const BoxRef& e : *boxes) {
    // Each child's box type is the reference type, and its reads are bounded by the child's end.
    Reader q{data.first(e.end), e.start + e.header};
    ItemRef ref;
    std::memcpy(ref.type, e.type, 4);
    ref.from = uint32_t(q.get(w));
    const uint64_t n = q.get(2);
    for (uint64_t k = 0; k < n && q.ok(); ++k) ref.to.push_back(uint32_t(q.get(w)));
    if (!q.ok()) return std::nullopt;
    out.push_back(std::move(ref));
  }
  return out;
}

// ---- the EXIF item ----

std::optional<std::vector<uint8_t>> add_exif_item(Bytes avif, Bytes tiff) {
  auto lo = layout(avif);
  if (!lo || !lo->iloc || !lo->iinf) return std::nullopt;
  const Layout& l = *lo;
  // The new boxes are appended to the file, iinf, iref (or meta): each must end cleanly.
  if (!appendable(avif, 0, avif.size())) return std::nullopt;
  if (l.iref ? !appendable(avif, l.iref->start + l.iref->header + 4, l.iref->end)
             : !appendable(avif, l.meta.start + l.meta.header + 4, l.meta.end))
    return std::nullopt;
  auto infos = item_infos(avif, *l.iinf);
  if (!infos) return std::nullopt;
  uint32_t max_id = 0;
  for (const ItemInfo& i : *infos) {
    // A file that already has an Exif item is left alone.
    if (std::memcmp(i.type, "Exif", 4) == 0) return std::nullopt;
    max_id = std::max(max_id, i.id);
  }
  // Items may be located (or be the primary) without an information entry;
  // the new id must not collide with any of them.
  size_t locs_end = 0;
  auto locs = item_locations(avif, *l.iloc, &locs_end);
  if (!locs) return std::nullopt;
  for (const ItemLocation& x : *locs) max_id = std::max(max_id, x.item_id);
  max_id = std::max(max_id, l.primary);
  if (max_id >= 0xFFFF) return std::nullopt;  // ids are written as 16-bit values below
  const uint32_t id = max_id + 1;
  std::vector<uint8_t> copy(avif.begin(), avif.end());
  std::vector<Edit> edits;

  // Item information: one more entry.
  const BoxRef& iinf = *l.iinf;
  // The entry count follows the version and flag bytes: 16 bits in version 0, else 32.
  const uint8_t iinf_v = avif[iinf.start + iinf.header];
  const size_t cnt_at = iinf.start + iinf.header + 4, cnt_w = iinf_v == 0 ? 2 : 4;
  // The count must lie in the box and the infe entries after it must end cleanly for the new one
  // to follow; the bumped count must still fit its width.
  if (cnt_at + cnt_w > iinf.end || !appendable(avif, cnt_at + cnt_w, iinf.end)) return std::nullopt;
  const uint64_t cnt = be(avif, cnt_at, cnt_w);
  if (cnt + 1 >= (uint64_t(1) << (8 * cnt_w))) return std::nullopt;
  set_be(copy, cnt_at, cnt + 1, cnt_w);
  // A 21-byte version 2 infe: 8-byte header, version and flags, 16-bit id, protection index 0,
  // type "Exif" and an empty name.
  std::vector<uint8_t> infe = {0, 0, 0, 21, 'i', 'n', 'f', 'e', 2, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), 0, 0,
                               'E', 'x', 'i', 'f', 0};
  edits.push_back({iinf.end, 0, infe});
  const int64_t iinf_growth = int64_t(infe.size());

  // Reference: the Exif item describes the primary item.
  int64_t iref_growth = 0;
  std::vector<uint8_t> cdsc;
  if (l.iref) {
    const uint8_t v = avif[l.iref->start + l.iref->header];
    // A cdsc reference from the new item to the primary item: 14 bytes with 16-bit ids in iref
    // version 0, 18 bytes with 32-bit ids otherwise.
    if (v == 0) cdsc = {0, 0, 0, 14, 'c', 'd', 's', 'c', uint8_t(id >> 8), uint8_t(id), 0, 1,
                        uint8_t(l.primary >> 8), uint8_t(l.primary)};
    else cdsc = {0, 0, 0, 18, 'c', 'd', 's', 'c', 0, 0, uint8_t(id >> 8), uint8_t(id), 0, 1,
                 uint8_t(l.primary >> 24), uint8_t(l.primary >> 16), uint8_t(l.primary >> 8), uint8_t(l.primary)};
    if (v == 0 && l.primary > 0xFFFF) return std::nullopt;
    iref_growth = int64_t(cdsc.size());
    edits.push_back({l.iref->end, 0, cdsc});
  } else {
    if (l.primary > 0xFFFF) return std::nullopt;
    // Without iref, a 26-byte version 0 iref holding the 14-byte cdsc is appended to meta.
    cdsc = {0, 0, 0, 26, 'i', 'r', 'e', 'f', 0, 0, 0, 0, 0, 0, 0, 14, 'c', 'd', 's', 'c', uint8_t(id >> 8),
            uint8_t(id), 0, 1, uint8_t(l.primary >> 8), uint8_t(l.primary)};
    edits.push_back({l.meta.end, 0, cdsc});
  }
  // A new iref counts only toward meta's growth; an existing one grows by the cdsc, already
  // counted in iref_growth, so exactly one of the two is non-zero.
  const int64_t meta_new = int64_t(cdsc.size()) * (l.iref ? 0 : 1);

  // Location: one more entry pointing past the end of the file.
  const BoxRef& iloc = *l.iloc;
  const size_t h = iloc.start + iloc.header;
  // The version, flags, size bytes and a 16-bit count must lie inside iloc.
  if (h + 8 > iloc.end) return std::nullopt;
  const uint8_t v = avif[h];
  const size_t off_size = avif[h + 4] >> 4, len_size = avif[h + 4] & 15, base_size = avif[h + 5] >> 4;
  const size_t idx_size = (v == 1 || v == 2) ? (avif[h + 5] & 15) : 0;
  const size_t icnt_w = v < 2 ? 2 : 4;
  // Handled: versions up to 2, 4- or 8-byte lengths, and a 4- or 8-byte offset or base field to
  // hold the data position.
  if (v > 2 || (off_size != 4 && off_size != 8 && base_size != 4 && base_size != 8) ||
      (len_size != 4 && len_size != 8))
    return std::nullopt;
  const uint64_t icnt = be(avif, h + 6, icnt_w);
  if (icnt + 1 >= (uint64_t(1) << (8 * icnt_w))) return std::nullopt;
  set_be(copy, h + 6, icnt + 1, icnt_w);
  if (locs_end != iloc.end) return std::nullopt;  // the new entry goes right after the last one
  // For version 1 with 4-byte offsets and lengths and no base or index: 2 + 2 + 2 + 0 + 2 + 0 + 4
  // + 4 = 16 bytes.
  const size_t entry_len = icnt_w + ((v == 1 || v == 2) ? 2 : 0) + 2 + base_size + 2 + idx_size + off_size + len_size;
  const int64_t iloc_growth = int64_t(entry_len);
  const int64_t g = iinf_growth + iref_growth + iloc_growth + meta_new;
  // The leading 4-byte value 6 counts the "Exif\0\0" bytes that come before the TIFF block.
  std::vector<uint8_t> payload = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  // The data lands after all growth inside meta and the 8-byte mdat header: a 10,000-byte file
  // with g = 57 puts it at 10,065.
  const uint64_t data_at = uint64_t(avif.size()) + uint64_t(g) + 8;
  std::vector<uint8_t> entry(entry_len, 0);
  size_t q = 0;
  set_be(entry, q, id, icnt_w), q += icnt_w;
  if (v == 1 || v == 2) q += 2;  // construction method 0
  q += 2;                        // data reference 0
  if (base_size) {
    if (base_size == 4 && data_at > 0xFFFFFFFFu) return std::nullopt;
    // With an offset field the base stays 0 and the offset carries the position; otherwise the
    // base carries it.
    set_be(entry, q, off_size ? 0 : data_at, base_size);
  }
  q += base_size;
  // One extent, holding the whole payload.
  set_be(entry, q, 1, 2), q += 2;
  q += idx_size;
  if (off_size) {
    if (off_size == 4 && data_at > 0xFFFFFFFFu) return std::nullopt;
    set_be(entry, q, data_at, off_size);
  }
  q += off_size;
  set_be(entry, q, payload.size(), len_size);
  edits.push_back({iloc.end, 0, entry});

  if (!grow_box(copy, iinf, iinf_growth) || (l.iref && !grow_box(copy, *l.iref, iref_growth)) ||
      !grow_box(copy, iloc, iloc_growth) || !grow_box(copy, l.meta, g))
    return std::nullopt;
  // The new entry is not in the input iloc, so the shift leaves its position, which already counts
  // g, alone.
  if (!fix_locations(copy, avif, l, g)) return std::nullopt;
  std::vector<uint8_t> out = apply(std::move(copy), std::move(edits));
  // The payload plus the 8-byte mdat header.
  const uint64_t mdat_len = payload.size() + 8;
  if (mdat_len > 0xFFFFFFFFu) return std::nullopt;
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(mdat_len >> (8 * i)));
  out.insert(out.end(), {'m', 'd', 'a', 't'});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace ops::icc_avif
