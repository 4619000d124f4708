/*
 * Lays out TIFF-structured blocks in memory: Entry and Ifd describe directories as plain data, and
 * Writer serialises a chain of them behind an eight-byte header in the byte order chosen at
 * construction. The helper methods make entries whose value bytes are already in that order. build
 * then writes each directory with write_ifd and links it from the previous one's next-offset
 * field. Any sub-directory is written recursively as its entry is reached, and values longer than
 * four bytes are appended after the directory and pointed to.
 */
#pragma once
// Builds TIFF-structured EXIF blocks for tests, in either byte order.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tiffblock {

using Bytes = std::vector<uint8_t>;

struct Ifd;
// count is in units of the type (the TIFF codes 2, 3, 4, 5 and 7 used below), not in bytes;
// raw_offset of zero means unset, so a literal offset of zero cannot be forced through it.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes value;                     // already in the block's byte order
  std::shared_ptr<Ifd> sub;        // a pointer entry: the value is patched with the offset
  uint32_t raw_offset = 0;         // when set, written as the value offset as is
};
struct Ifd {
  std::vector<Entry> entries;
};

class Writer {
 public:
  explicit Writer(bool little_endian) : le_(little_endian) {}

  Bytes u16(uint16_t v) const { return le_ ? Bytes{uint8_t(v), uint8_t(v >> 8)} : Bytes{uint8_t(v >> 8), uint8_t(v)}; }
  Bytes u32(uint32_t v) const {
    return le_ ? Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}
               : Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
  Bytes shorts(std::initializer_list<uint16_t> v) const {
    Bytes b;
    for (uint16_t x : v) append(b, u16(x));
    return b;
  }
  Bytes rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> v) const {
    Bytes b;
    for (auto [n, d] : v) {
      append(b, u32(n));
      append(b, u32(d));
    }
    return b;
  }
  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

  Entry ascii(uint16_t tag, const std::string& s) const { return {tag, 2, uint32_t(s.size()), text(s), nullptr}; }
  Entry short1(uint16_t tag, uint16_t v) const { return {tag, 3, 1, u16(v), nullptr}; }
  Entry rational(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> v) const {
    return {tag, 5, uint32_t(v.size()), rationals(v), nullptr};
  }
  Entry undefined(uint16_t tag, const Bytes& b) const { return {tag, 7, uint32_t(b.size()), b, nullptr}; }
  Entry pointer(uint16_t tag, std::shared_ptr<Ifd> sub) const { return {tag, 4, 1, u32(0), std::move(sub)}; }

  // The block: header, then the chain of directories (IFD0, IFD1, ...).
  Bytes build(const std::vector<std::shared_ptr<Ifd>>& chain) {
    // The byte-order mark is followed by 42 in that same order; the first directory's offset is 8
    // because the header is exactly 8 bytes.
    out_ = le_ ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    append(out_, u32(8));
    size_t prev_next = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
      size_t at = write_ifd(*chain[i]);
      if (i > 0) patch32(prev_next, uint32_t(at));
      // This is the 4-byte next-offset slot after the entries; for example, IFD0 at 8 with 3
      // entries has its slot at 8 + 2 + 36 = 46.
      prev_next = at + 2 + chain[i]->entries.size() * 12;
    }
    return out_;
  }

 private:
  static void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
  void patch32(size_t at, uint32_t v) {
    Bytes x = u32(v);
    std::memcpy(out_.data() + at, x.data(), 4);
  }
  size_t write_ifd(const Ifd& ifd) {
    if (out_.size() % 2) out_.push_back(0);
    const size_t at = out_.size();
    append(out_, u16(uint16_t(ifd.entries.size())));
    // Zero fill leaves the last directory's next offset at 0, ending the chain, and pads short
    // inline values.
    out_.resize(out_.size() + ifd.entries.size() * 12 + 4, 0);
    for (size_t i = 0; i < ifd.entries.size(); ++i) {
      const Entry& e = ifd.entries[i];
      const size_t ent = at + 2 + i * 12;
      Bytes head = u16(e.tag);
      append(head, u16(e.type));
      append(head, u32(e.count));
      std::memcpy(out_.data() + ent, head.data(), 8);
      if (e.sub) {
        // The sub-directory lands after this directory's reserved entries, and its offset goes
        // into the value field.
        const size_t sub_at = write_ifd(*e.sub);
        patch32(ent + 8, uint32_t(sub_at));
      } else if (e.raw_offset) {
        patch32(ent + 8, e.raw_offset);
      } else if (e.value.size() <= 4) {
        // Values of four bytes or fewer sit left-justified in the value field.
        std::memcpy(out_.data() + ent + 8, e.value.data(), e.value.size());
      } else {
        if (out_.size() % 2) out_.push_back(0);
        patch32(ent + 8, uint32_t(out_.size()));
        append(out_, e.value);
      }
    }
    return at;
  }
  bool le_;
  Bytes out_;
};

}  // namespace tiffblock
