#pragma once
// JUMBF boxes (ISO/IEC 19566-5) as C2PA lays out its manifest store: super
// boxes of a description box (content type, label) and children, content
// boxes of a four-letter type and a payload. The reader works on untrusted
// bytes: every length is checked against its parent and nesting is bounded.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace seal::jumbf {

// Content-type UUIDs (16 raw bytes) of the C2PA super boxes.
std::string c2pa_type(std::string_view four);  // "c2pa", "c2ma", "c2as", "c2cl", "c2cs", "cbor", "json"
std::string embedded_file_type();

// A content box: header (LBox, TBox) and payload.
std::string content_box(std::string_view type, std::string_view payload);
// A super box: jumd (type, requestable + labelled, label) then the children
// (already complete boxes).
std::string super_box(std::string_view type_uuid, std::string_view label, std::string_view children);

// The hash input of a super box as a hashed URI names it: the box without its
// own 8-byte header.
std::string_view hashed_part(std::string_view super);

// A box of a parsed store. Its texts are views into the parsed bytes, which
// must outlive the tree.
struct Node {
  bool super = false;
  std::string_view type;       // TBox (content boxes)
  std::string_view type_uuid;  // super boxes: the jumd TYPE
  std::string_view label;      // super boxes
  std::string_view whole;      // the complete box
  std::string_view payload;    // content boxes
  std::vector<Node> children;  // super boxes: the boxes after jumd

  // The child super box with this label, or nullptr (also when ambiguous).
  const Node* child(std::string_view label) const;
};

inline constexpr int kMaxDepth = 8;
// The most boxes one store may hold, and the most assertions in all its
// assertion stores together (other C2PA readers refuse more as well); each
// box costs far more memory parsed than its few bytes of input.
inline constexpr std::size_t kMaxBoxes = std::size_t(1) << 19;
inline constexpr std::size_t kMaxAssertions = 100000;

// What parsing has taken so far: several parses that make up one store
// (its compressed manifests unpacked) share one budget.
struct Budget {
  std::size_t boxes = 0;
  std::size_t assertions = 0;
};

// The one super box that must fill `bytes` exactly.
quiba::Result<Node> parse(std::string_view bytes);
quiba::Result<Node> parse(std::string_view bytes, Budget& budget);

}  // namespace seal::jumbf
