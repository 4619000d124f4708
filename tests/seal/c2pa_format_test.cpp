// The C2PA building blocks on their own: CBOR, JUMBF, COSE_Sign1 and the
// JPEG/PNG carriers of a manifest store.
#include <gtest/gtest.h>

#include <string>

#include "seal/c2pa/cbor.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/cose.h"
#include "seal/c2pa/jumbf.h"

namespace {

using seal::cbor::Value;

std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kHex[static_cast<uint8_t>(c) >> 4]);
    out.push_back(kHex[static_cast<uint8_t>(c) & 15]);
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Cbor, WritesShortestHeadsAndKeepsMapOrder) {
  const struct {
    Value v;
    std::string encoded;
  } cases[] = {
      {Value::uint(0), "00"},
      {Value::uint(23), "17"},
      {Value::uint(24), "1818"},
      {Value::uint(255), "18ff"},
      {Value::uint(256), "190100"},
      {Value::uint(65536), "1a00010000"},
      {Value::uint(uint64_t(1) << 32), "1b0000000100000000"},
      {Value::integer(-1), "20"},
      {Value::integer(-8), "27"},
      {Value::integer(-25), "3818"},
      {Value::str("alg"), "63616c67"},
      {Value::bytes(std::string(24, '\0')), "5818" + std::string(48, '0')},
      {Value::null(), "f6"},
      {Value::tagged(18, Value::array({})), "d280"},
      {Value::map().add("z", Value::uint(1)).add("a", Value::boolean(true)), "a2617a016161f5"},
  };
  for (const auto& c : cases) {
    const std::string bytes = seal::cbor::encode(c.v);
    EXPECT_EQ(hex(bytes), c.encoded);
    auto back = seal::cbor::decode(bytes);
    ASSERT_TRUE(back.ok()) << c.encoded << ": " << back.error();
    EXPECT_EQ(seal::cbor::encode(*back), bytes) << c.encoded;
  }
}

TEST(Cbor, RefusesDamagedAndHostileInputWithAReason) {
  std::string deep(seal::cbor::kMaxDepth + 1, '\x81');
  deep += '\x00';
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"", "CBOR truncated at byte 0"},
      {unhex("1901"), "CBOR truncated at byte 1"},
      {unhex("6461"), "CBOR string longer than the data left"},
      {unhex("9bffffffffffffffff00"), "CBOR array count larger than the data left"},
      {unhex("bbffffffffffffffff0000"), "CBOR map count larger than the data left"},
      {unhex("9f00ff"), "CBOR indefinite length at byte 0"},
      {unhex("1c"), "CBOR reserved additional information 28"},
      {unhex("0000"), "CBOR has extra bytes after the item"},
      {deep, "CBOR nested deeper than 64"},
      {unhex("9a00040000") + std::string(1 << 18, '\0'), "CBOR has more than 262144 items"},
  };
  for (const auto& c : cases) {
    auto r = seal::cbor::decode(c.bytes);
    ASSERT_FALSE(r.ok()) << hex(c.bytes);
    EXPECT_EQ(r.error(), c.reason) << hex(c.bytes);
  }
  std::string limit(seal::cbor::kMaxDepth, '\x81');
  limit += '\x00';
  EXPECT_TRUE(seal::cbor::decode(limit).ok());
}

TEST(Cbor, ReportJsonShowsByteStringsAsBase64Text) {
  Value v = Value::map();
  v.add("value", Value::bytes(unhex("00ff00ff00ff00ff"))).add("n", Value::integer(-3));
  v.members.emplace_back(Value::integer(33), Value::str("x"));
  EXPECT_EQ(seal::cbor::to_json(v).dump(), R"({"value":"b64'AP8A/wD/AP8='","n":-3,"33":"x"})");
}

TEST(Jumbf, SuperBoxesRoundTripAndHashTheirPayload) {
  const std::string inner = seal::jumbf::super_box(seal::jumbf::c2pa_type("cbor"), "c2pa.test",
                                                   seal::jumbf::content_box("cbor", "\xa0"));
  const std::string outer = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2as"), "c2pa.assertions", inner);
  auto n = seal::jumbf::parse(outer);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n->label, "c2pa.assertions");
  EXPECT_EQ(n->type_uuid.substr(0, 4), "c2as");
  const auto* child = n->child("c2pa.test");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->children.size(), 1u);
  EXPECT_EQ(child->children[0].type, "cbor");
  EXPECT_EQ(child->children[0].payload, "\xa0");
  EXPECT_EQ(seal::jumbf::hashed_part(child->whole), std::string_view(inner).substr(8));
  // jumd: 8 + 16 + toggles + label + NUL.
  EXPECT_EQ(inner.substr(8, 8), std::string("\0\0\0\x23jumd", 8));
  EXPECT_EQ(static_cast<uint8_t>(inner[32]), 0x03);
}

TEST(Jumbf, RefusesBoxesThatDoNotFitTheirParent) {
  const std::string good = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", "");
  std::string past_end = good;
  past_end[3] = static_cast<char>(past_end[3] + 1);
  std::string child_past_end = good;
  child_past_end[11] = static_cast<char>(0x7F);
  std::string unterminated = good;
  unterminated.back() = 'x';
  std::string deep = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "d", "");
  for (int i = 0; i < seal::jumbf::kMaxDepth + 1; ++i) deep = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "d", deep);
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {good.substr(0, 6), "JUMBF box header truncated"},
      {past_end, "JUMBF box length past the end of its parent"},
      {child_past_end, "JUMBF box length past the end of its parent"},
      {unterminated, "JUMBF label not terminated"},
      {seal::jumbf::content_box("jumb", ""), "JUMBF super box without description box"},
      {good + good, "JUMBF data is not one super box"},
      {deep, "JUMBF nested deeper than 8"},
      {std::string("\0\0\0\x01jumb\0\0\0\0\0\0\0\x07", 16), "JUMBF box length past the end of its parent"},
  };
  for (const auto& c : cases) {
    auto r = seal::jumbf::parse(c.bytes);
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_EQ(r.error(), c.reason);
  }
}

TEST(Cose, PaddingHitsEveryReservedSizeAndParsesBack) {
  const std::vector<std::string> chain = {std::string(300, 'L'), std::string(200, 'C')};
  const std::string prot = seal::cose::protected_header(seal::cose::kEdDsa, chain);
  EXPECT_EQ(hex(prot.substr(0, 6)), "a20127182182");
  const std::string sig(64, 's');
  const std::size_t smallest = seal::cose::sign1_padded(prot, sig, 0).has_value() ? 0 : prot.size() + 64 + 10;
  int made = 0;
  for (std::size_t size = smallest; size < smallest + 700; ++size) {
    const auto s = seal::cose::sign1_padded(prot, sig, size);
    if (!s) continue;
    ++made;
    ASSERT_EQ(s->size(), size);
    auto back = seal::cose::parse(*s);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->alg, seal::cose::kEdDsa);
    EXPECT_EQ(back->chain, chain);
    EXPECT_EQ(back->signature, sig);
    EXPECT_EQ(back->protected_bytes, prot);
  }
  // Only the few sizes below the smallest padded form cannot be made.
  EXPECT_GE(made, 690);
}

TEST(Cose, SignatureStructureAndRefusals) {
  EXPECT_EQ(hex(seal::cose::sig_structure("P", "C")),
            "846a5369676e61747572653141504041" "43");
  Value chain_both = Value::map();
  chain_both.members.emplace_back(Value::integer(33), Value::bytes("cert"));
  const std::string prot = seal::cbor::encode(Value::map().add("x", Value::uint(0)));
  Value prot_chain = Value::map();
  prot_chain.members.emplace_back(Value::integer(1), Value::integer(-8));
  prot_chain.members.emplace_back(Value::integer(33), Value::bytes("cert"));
  const struct {
    Value v;
    const char* reason;
  } cases[] = {
      {Value::tagged(17, Value::array()), "COSE tag is not COSE_Sign1"},
      {Value::array({Value::bytes("")}), "COSE_Sign1 is not an array of four"},
      {Value::array({Value::str(""), Value::map(), Value::null(), Value::bytes("s")}),
       "COSE_Sign1 has members of the wrong kind"},
      {Value::array({Value::bytes(""), Value::map(), Value::bytes("payload"), Value::bytes("s")}),
       "COSE_Sign1 payload is not detached"},
      {Value::array({Value::bytes(prot), Value::map(), Value::null(), Value::bytes("s")}),
       "COSE signature without certificate chain"},
      {Value::array({Value::bytes(seal::cbor::encode(prot_chain)), chain_both, Value::null(), Value::bytes("s")}),
       "COSE certificate chain in both headers"},
  };
  for (const auto& c : cases) {
    auto r = seal::cose::parse(seal::cbor::encode(c.v));
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_EQ(r.error(), c.reason);
  }
  // The chain may also sit in the unprotected header.
  auto ok = seal::cose::parse(seal::cbor::encode(
      Value::array({Value::bytes(seal::cbor::encode(Value::map())), chain_both, Value::null(), Value::bytes("s")})));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->chain, std::vector<std::string>{"cert"});
}

std::string fake_store(std::size_t size) {
  // A store-shaped byte run: "jumb" header and "c2pa" where the type starts.
  std::string s = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", "");
  std::string filler(size - s.size() - 8, 'x');
  s = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", seal::jumbf::content_box("free", filler));
  return s;
}

TEST(Container, JpegStoreSpansSegmentsAfterTheLeadingAppSegments) {
  // SOI, APP0, APP1 (EXIF), DQT, SOS, scan bytes, EOI.
  const std::string jpeg = unhex("ffd8") + unhex("ffe00006") + "JFIF" + unhex("ffe10008") + std::string("Exif\0\0", 6) +
                           unhex("ffdb0004aabb") + unhex("ffda0004ccdd") + "scan" + unhex("ffd9");
  for (const std::size_t size : {std::size_t(100), std::size_t(64000), std::size_t(150000)}) {
    const std::string store = fake_store(size);
    auto placed = seal::container::place_store("image/jpeg", jpeg, store);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->start, 2u + 8 + 10);  // after APP0 and APP1
    const std::size_t segments = (size + 63999) / 64000;
    EXPECT_EQ(placed->length, size + segments * 12 + (segments - 1) * 8);
    // Everything outside the range is the file as it was.
    std::string outside = placed->file.substr(0, placed->start) + placed->file.substr(placed->start + placed->length);
    EXPECT_EQ(outside, jpeg);
    auto found = seal::container::find_store("image/jpeg", placed->file);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->store, store);
    EXPECT_EQ((*found)->start, placed->start);
    EXPECT_EQ((*found)->length, placed->length);
    EXPECT_EQ(*seal::container::without_store("image/jpeg", placed->file), jpeg);
    // A second store is refused when reading.
    auto twice = seal::container::place_store("image/jpeg", placed->file, store);
    EXPECT_EQ(seal::container::find_store("image/jpeg", twice->file).error(), "JPEG: more than one manifest store");
  }
  auto none = seal::container::find_store("image/jpeg", jpeg);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(seal::container::find_store("image/jpeg", jpeg.substr(0, 9)).error(), "JPEG: segment length past the end");
}

TEST(Container, PngStoreIsACaBXChunkRightAfterIhdr) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + unhex("0000000d49484452") + std::string(13, '\1') +
                          "CRC!" + unhex("0000000049454e44ae426082");
  const std::string store = fake_store(500);
  auto placed = seal::container::place_store("image/png", png, store);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed->start, 33u);
  EXPECT_EQ(placed->length, store.size() + 12);
  EXPECT_EQ(placed->file.substr(37, 4), "caBX");
  // CRC-32 over type and data, as any PNG reader checks it.
  const std::string chunk = placed->file.substr(37, 4 + store.size());
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : chunk) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  const std::string stored = placed->file.substr(41 + store.size(), 4);
  EXPECT_EQ(hex(stored), hex(std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                         static_cast<char>(crc >> 8), static_cast<char>(crc)}));
  auto found = seal::container::find_store("image/png", placed->file);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->store, store);
  EXPECT_EQ(*seal::container::without_store("image/png", placed->file), png);
  std::string cut = placed->file.substr(0, 60);
  EXPECT_EQ(seal::container::find_store("image/png", cut).error(), "PNG: chunk length past the end");
}

}  // namespace
