/*
 * Writes and reads JUMBF boxes. content_box and super_box assemble length-prefixed boxes as
 * strings, and parse turns bytes into a Node tree of views into those bytes. Reading runs split,
 * which calls box_at for each sibling, and then parse_super for each super box; parse_super reads
 * the jumd description and recurses into child super boxes. A Budget passed by reference through
 * every call counts boxes and assertions, so the limits hold across all parses that share it.
 * Depth is bounded separately within each tree.
 */
#include "seal/c2pa/jumbf.h"

namespace seal::jumbf {
namespace {

void put_be32(std::string& out, uint64_t v) {
  // Four bytes, most significant first: 0x1234 becomes 00 00 12 34.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads n bytes at `at` as a big-endian integer. Callers check beforehand that the bytes are in
// range.
uint64_t be(std::string_view b, std::size_t at, std::size_t n) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Views into the input: whole starts at the length field, and payload is what follows the 8- or
// 16-byte header.
struct RawBox {
  std::string_view type;
  std::string_view whole;
  std::string_view payload;
};

// The box at `at`, which must fit inside `bytes`.
quiba::Result<RawBox> box_at(std::string_view bytes, std::size_t at) {
  // Requires at <= bytes.size(). Callers only pass offsets reached by adding sizes that box_at has
  // already bounded.
  const std::size_t left = bytes.size() - at;
  if (left < 8) return quiba::fail("JUMBF box header truncated");
  uint64_t size = be(bytes, at, 4);
  std::size_t header = 8;
  // A size of 1 means a 64-bit length follows the type (16-byte header). A size of 0 means the box
  // runs to the end of its parent.
  if (size == 1) {
    if (left < 16) return quiba::fail("JUMBF box header truncated");
    size = be(bytes, at + 8, 8);
    header = 16;
  } else if (size == 0) {
    size = left;
  }
  // A size field of 5 fails because it is below the 8-byte header, as does any length past what is
  // left. Every accepted box is therefore at least header-long, so the walking loops always
  // advance.
  if (size < header || size > left) return quiba::fail("JUMBF box length past the end of its parent");
  RawBox b;
  b.type = bytes.substr(at + 4, 4);
  b.whole = bytes.substr(at, static_cast<std::size_t>(size));
  b.payload = b.whole.substr(header);
  return b;
}

// The boxes that fill `bytes` one after another.
quiba::Result<std::vector<RawBox>> split(std::string_view bytes, Budget& budget) {
  std::vector<RawBox> boxes;
  for (std::size_t at = 0; at < bytes.size();) {
    // Every box of every split is counted against the shared budget before it is read.
    if (++budget.boxes > kMaxBoxes) return quiba::fail("JUMBF data holds more than " + std::to_string(kMaxBoxes) + " boxes");
    boxes.push_back(QUIBA_TRY(box_at(bytes, at)));
    at += boxes.back().whole.size();
  }
  return boxes;
}

// The super boxes (assertions) of an assertion store's payload after its
// description box, counted without keeping them.
quiba::Result<std::size_t> count_super_boxes(std::string_view bytes, std::size_t from) {
  // Only box_at's bounds apply here. split walks the same payload next and charges those boxes to
  // the box budget.
  std::size_t n = 0;
  for (std::size_t at = from; at < bytes.size();) {
    const RawBox b = QUIBA_TRY(box_at(bytes, at));
    n += b.type == "jumb" ? 1 : 0;
    at += b.whole.size();
  }
  return n;
}

quiba::Result<Node> parse_super(const RawBox& box, int depth, Budget& budget) {
  if (depth > kMaxDepth) return quiba::fail("JUMBF nested deeper than " + std::to_string(kMaxDepth));
  if (box.payload.empty()) return quiba::fail("JUMBF super box without description box");
  // The first box of every super box's payload must be the jumd description.
  const RawBox description = QUIBA_TRY(box_at(box.payload, 0));
  if (description.type != "jumd") return quiba::fail("JUMBF super box without description box");
  const std::string_view d = description.payload;
  // At least 16 bytes of type UUID plus the toggles byte.
  if (d.size() < 17) return quiba::fail("JUMBF description box truncated");
  Node n;
  n.super = true;
  n.whole = box.whole;
  n.type_uuid = d.substr(0, 16);
  const auto toggles = static_cast<uint8_t>(d[16]);
  // When toggle bit 0x02 is set, the label is read as null-terminated text after the toggles;
  // otherwise the label stays empty.
  if (toggles & 0x02) {
    const std::size_t end = d.find('\0', 17);
    if (end == std::string_view::npos) return quiba::fail("JUMBF label not terminated");
    n.label = d.substr(17, end - 17);
  }
  // A store of too many assertions is refused before any of them is kept.
  if (n.type_uuid == c2pa_type("c2as")) {
    // Counts only jumb boxes after the description box and adds them to the total across all
    // assertion stores.
    budget.assertions += QUIBA_TRY(count_super_boxes(box.payload, description.whole.size()));
    if (budget.assertions > kMaxAssertions)
      return quiba::fail("the manifest store holds more than " + std::to_string(kMaxAssertions) + " assertions");
  }
  const std::vector<RawBox> parts = QUIBA_TRY(split(box.payload, budget));
  // parts is non-empty here because the payload held the description box, so size() - 1 cannot
  // wrap.
  n.children.reserve(parts.size() - 1);
  // Index 0 is the description box, already read above.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const RawBox& p = parts[i];
    if (p.type == "jumb") {
      n.children.push_back(QUIBA_TRY(parse_super(p, depth + 1, budget)));
    } else {
      Node c;
      c.type = p.type;
      c.whole = p.whole;
      c.payload = p.payload;
      n.children.push_back(std::move(c));
    }
  }
  return n;
}

}  // namespace

std::string c2pa_type(std::string_view four) {
  // The first four bytes of the argument are followed by a fixed 12-byte suffix to form the
  // 16-byte UUID. A shorter argument gives a shorter string.
  std::string u(four.substr(0, 4));
  static const unsigned char kSuffix[12] = {0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  u.append(reinterpret_cast<const char*>(kSuffix), sizeof kSuffix);
  return u;
}

std::string embedded_file_type() {
  static const unsigned char kUuid[16] = {0x40, 0xCB, 0x0C, 0x32, 0xBB, 0x8A, 0x48, 0x9D,
                                          0xA7, 0x0B, 0x2A, 0xD6, 0xF4, 0x7F, 0x43, 0x69};
  return std::string(reinterpret_cast<const char*>(kUuid), sizeof kUuid);
}

std::string content_box(std::string_view type, std::string_view payload) {
  std::string out;
  // LBox counts the 8-byte header, so a 5-byte payload gives LBox 13.
  put_be32(out, 8 + payload.size());
  out += type;
  out += payload;
  return out;
}

std::string super_box(std::string_view type_uuid, std::string_view label, std::string_view children) {
  std::string jumd(type_uuid);
  // 0x03 sets the two toggle bits the header names requestable and labelled; parse_super reads the
  // label under 0x02. The label is zero-terminated, so it cannot itself contain a zero byte.
  jumd.push_back(0x03);
  jumd += label;
  jumd.push_back('\0');
  return content_box("jumb", content_box("jumd", jumd) + std::string(children));
}

// Drops the 8-byte LBox/TBox header; input shorter than 8 bytes is returned whole.
std::string_view hashed_part(std::string_view super) { return super.size() < 8 ? super : super.substr(8); }

// Only super children are matched. A second match returns nullptr, so a duplicated label never
// resolves to either box.
const Node* Node::child(std::string_view l) const {
  const Node* found = nullptr;
  for (const Node& c : children) {
    if (c.super && c.label == l) {
      if (found) return nullptr;
      found = &c;
    }
  }
  return found;
}

quiba::Result<Node> parse(std::string_view bytes) {
  Budget budget;
  return parse(bytes, budget);
}

quiba::Result<Node> parse(std::string_view bytes, Budget& budget) {
  std::vector<RawBox> boxes = QUIBA_TRY(split(bytes, budget));
  // The input must be exactly one jumb box; any extra sibling box fails.
  if (boxes.size() != 1 || boxes.front().type != "jumb") return quiba::fail("JUMBF data is not one super box");
  return parse_super(boxes.front(), 0, budget);
}

}  // namespace seal::jumbf
