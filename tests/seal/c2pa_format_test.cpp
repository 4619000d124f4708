// The C2PA building blocks on their own: CBOR, JUMBF, COSE_Sign1 and the
// carriers of a manifest store in each photo format.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "ops/meta/icc_avif.h"
#include "seal/c2pa/bmff.h"
#include "seal/c2pa/cbor.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/cose.h"
#include "seal/c2pa/jumbf.h"
#include "fuzz/c2pa_check.h"

namespace {

using seal::cbor::Value;

// Writes each byte as two lowercase hex digits, high half first; for example, byte 0xA5 becomes
// "a5". Failing comparisons then print readable bytes.
std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kHex[static_cast<uint8_t>(c) >> 4]);
    out.push_back(kHex[static_cast<uint8_t>(c) & 15]);
  }
  return out;
}

// Turns each pair of hex digits into one byte. Because the loop needs i + 1 < size, a lone
// trailing digit is ignored; std::stoi throws on a pair that is not hex.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Each value is encoded and compared with the expected hex, then decoded and encoded again, which
// must give the same bytes. The cases cross every width of the head: 23 fits in the first byte, 24
// and 255 need one more byte, 256 needs two, 65536 needs four and 2^32 needs eight. The map case
// shows that keys stay in insertion order ("z" before "a") rather than being sorted.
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
  // kMaxDepth + 1 nested one-element arrays closed by a zero, which is one level too deep. The
  // check after the loop shows that exactly kMaxDepth levels still decode.
  std::string deep(seal::cbor::kMaxDepth + 1, '\x81');
  deep += '\x00';
  // Each damaged input must fail with exactly this reason, so a change in reason wording also
  // fails the test.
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
  // Only the first failing check per case counts, because ASSERT stops at a case that unexpectedly
  // decodes.
  for (const auto& c : cases) {
    auto r = seal::cbor::decode(c.bytes);
    ASSERT_FALSE(r.ok()) << hex(c.bytes);
    EXPECT_EQ(r.error(), c.reason) << hex(c.bytes);
  }
  std::string limit(seal::cbor::kMaxDepth, '\x81');
  limit += '\x00';
  EXPECT_TRUE(seal::cbor::decode(limit).ok());
}

TEST(Cbor, MapKeysOfAnyNestingBecomeTextInOnePass) {
  // Maps used as map keys, nested 40 deep: 81 bytes. Each level's key is
  // the text of the level below, written once, not escaped again per level.
  std::string bytes(40, '\xa1');
  // 40 map heads followed by 41 zero bytes: the innermost map's key and value, plus the value of
  // each of the 39 outer maps, which makes 81 bytes in total.
  bytes += std::string(41, '\0');
  auto v = seal::cbor::decode(bytes);
  ASSERT_TRUE(v.ok()) << v.error();
  const std::string json = seal::cbor::to_json(*v).dump();
  // A loose upper bound on the output size; the exact key text is checked in the smaller example
  // below.
  EXPECT_LT(json.size(), 1000u);
  // Three maps nested as keys, with an empty map as the outermost value: each key is printed in
  // diagnostic notation inside the one above it, as {{0: 0}: 0}.
  EXPECT_EQ(seal::cbor::to_json(*seal::cbor::decode(unhex("a1a1a1000000a0"))).dump(), R"({"{{0: 0}: 0}":{}})");
  // Other keys in diagnostic notation; a key met twice keeps its first place.
  EXPECT_EQ(seal::cbor::to_json(*seal::cbor::decode(unhex("a4" "820102" "f5" "4201ff" "f6" "6161" "01" "6161" "02"))).dump(),
            R"({"[1, 2]":true,"h'01ff'":null,"a":2})");
}

// A byte string becomes text in the b64'…' form, and the integer key 33 becomes "33" because JSON
// keys must be text. The integer key is appended to members directly, since add takes a text key.
TEST(Cbor, ReportJsonShowsByteStringsAsBase64Text) {
  Value v = Value::map();
  v.add("value", Value::bytes(unhex("00ff00ff00ff00ff"))).add("n", Value::integer(-3));
  // add takes a text key, so the integer key is pushed onto members directly.
  v.members.emplace_back(Value::integer(33), Value::str("x"));
  EXPECT_EQ(seal::cbor::to_json(v).dump(), R"({"value":"b64'AP8A/wD/AP8='","n":-3,"33":"x"})");
}

// Nests a cbor content box inside a c2pa.test super box, inside a c2pa.assertions super box, and
// parses them back. Children are found by label, and a content box keeps its type and payload.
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
  // hashed_part gives the box without its first 8 bytes, its size and type header.
  EXPECT_EQ(seal::jumbf::hashed_part(child->whole), std::string_view(inner).substr(8));
  // jumd: 8 + 16 + toggles + label + NUL.
  EXPECT_EQ(inner.substr(8, 8), std::string("\0\0\0\x23jumd", 8));
  // Offset 32 is the toggles byte: 8 bytes of jumb header, 8 bytes of jumd header and 16 bytes of
  // type.
  EXPECT_EQ(static_cast<uint8_t>(inner[32]), 0x03);
}

// Each variant damages one field of a valid super box, and parse must name the fault exactly.
TEST(Jumbf, RefusesBoxesThatDoNotFitTheirParent) {
  const std::string good = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", "");
  std::string past_end = good;
  // Raises the outer box's declared length, which is in big-endian bytes 0 to 3, by one byte
  // beyond the data.
  past_end[3] = static_cast<char>(past_end[3] + 1);
  std::string child_past_end = good;
  // Byte 11 is the low byte of the description box's length (bytes 8 to 11); 0x7F is longer than
  // what is left in the outer box.
  child_past_end[11] = static_cast<char>(0x7F);
  std::string unterminated = good;
  // Overwrites the label's closing NUL, which is the last byte of the box.
  unterminated.back() = 'x';
  std::string deep = seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "d", "");
  // Wraps the innermost box kMaxDepth + 1 more times, giving kMaxDepth + 2 levels.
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
  // If a size of 0 is accepted, the sweep starts from 0. Otherwise it starts at the protected
  // header plus the 64-byte signature plus 10 bytes.
  const std::size_t smallest = seal::cose::sign1_padded(prot, sig, 0).has_value() ? 0 : prot.size() + 64 + 10;
  int made = 0;
  // For each of 700 sizes, sign1_padded either returns exactly that many bytes or nothing, and
  // every form it returns must parse back to the same algorithm, chain, signature and protected
  // bytes.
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
  // Checked against fixed bytes for the protected part "P" and the payload "C".
  EXPECT_EQ(hex(seal::cose::sig_structure("P", "C")),
            "846a5369676e61747572653141504041" "43");
  // chain_both is an unprotected header holding one certificate under label 33. prot_chain is a
  // protected header with an algorithm and label 33 as well, so together they put the chain in
  // both headers.
  Value chain_both = Value::map();
  chain_both.members.emplace_back(Value::integer(33), Value::bytes("cert"));
  // A protected header with neither an algorithm nor label 33, used for the case where no chain is
  // found.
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
  // Each structure is encoded with the CBOR writer, so only the COSE checks, not the CBOR
  // decoding, can refuse it.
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

// Builds a box of exactly size bytes. The first super box measures the overhead of an empty store,
// and the filler leaves 8 bytes for the free box's own header, so size must be at least that
// overhead plus 8.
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
    // 2 bytes of SOI, then APP0 (2 marker + 2 length + "JFIF" = 8), then APP1 (2 + 2 + 6 = 10).
    // The store goes before DQT.
    EXPECT_EQ(placed->start, 2u + 8 + 10);  // after APP0 and APP1
    // One segment per 64000 bytes of store, rounded up. For 150000 bytes that gives 3 segments, so
    // the range is 150000 + 36 + 16 = 150052 bytes.
    const std::size_t segments = (size + 63999) / 64000;
    EXPECT_EQ(placed->length, size + segments * 12 + (segments - 1) * 8);
    // Everything outside the range is the file as it was.
    std::string outside = placed->bytes().substr(0, placed->start) + placed->bytes().substr(placed->start + placed->length);
    EXPECT_EQ(outside, jpeg);
    auto found = seal::container::find_store("image/jpeg", placed->bytes());
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->found.has_value());
    EXPECT_EQ(found->found->store, store);
    EXPECT_EQ(found->found->start, placed->start);
    EXPECT_EQ(found->found->length, placed->length);
    // Removing the store gives back the original file byte for byte.
    EXPECT_EQ(*seal::container::without_store("image/jpeg", placed->bytes()), jpeg);
    // A second store is refused when reading.
    const std::string once = placed->bytes();
    // Placing a second store is not refused; only reading the result reports two.
    auto twice = seal::container::place_store("image/jpeg", once, store);
    EXPECT_EQ(seal::container::find_store("image/jpeg", twice->bytes()).error(), "JPEG: more than one manifest store");
  }
  auto none = seal::container::find_store("image/jpeg", jpeg);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->found.has_value());
  // Nine bytes cut the file inside APP0. This is reported through damage on a result that is still
  // read, not as an error.
  EXPECT_EQ(seal::container::find_store("image/jpeg", jpeg.substr(0, 9))->damage, "JPEG: segment length past the end");
}

TEST(Container, PngStoreIsACaBXChunkRightAfterIhdr) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + c2pa_fuzz::png_chunk("IHDR", std::string(13, '\1')) +
                          c2pa_fuzz::png_chunk("IEND", "");
  const std::string store = fake_store(500);
  auto placed = seal::container::place_store("image/png", png, store);
  ASSERT_TRUE(placed.ok()) << placed.error();
  // 8 bytes of signature plus the IHDR chunk: 4 length + 4 type + 13 data + 4 CRC = 25, so the
  // store starts at 33.
  EXPECT_EQ(placed->start, 33u);
  // 12 bytes of chunk framing: 4 length, 4 type and 4 CRC.
  EXPECT_EQ(placed->length, store.size() + 12);
  EXPECT_EQ(placed->bytes().substr(37, 4), "caBX");
  // CRC-32 over type and data, as any PNG reader checks it.
  const std::string chunk = placed->bytes().substr(37, 4 + store.size());
  // Bitwise CRC-32 with the reflected polynomial, computed here independently of the code under
  // test and compared in big-endian order.
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : chunk) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  // The CRC follows the length and type (33 + 8 = 41) and the store.
  const std::string stored = placed->bytes().substr(41 + store.size(), 4);
  EXPECT_EQ(hex(stored), hex(std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                         static_cast<char>(crc >> 8), static_cast<char>(crc)}));
  auto found = seal::container::find_store("image/png", placed->bytes());
  ASSERT_TRUE(found.ok() && found->found.has_value());
  EXPECT_EQ(found->found->store, store);
  EXPECT_EQ(*seal::container::without_store("image/png", placed->bytes()), png);
  // Cut inside the store, the store cannot be read; cut behind it, the
  // store is found in a damaged file.
  const std::string whole = placed->bytes();
  // 60 bytes end inside the store, so nothing can be read. Cutting 3 bytes from the end only
  // damages IEND, which lies behind the store.
  EXPECT_EQ(seal::container::find_store("image/png", whole.substr(0, 60)).error(), "PNG: the manifest store is cut short");
  const auto cut_behind = seal::container::find_store("image/png", whole.substr(0, whole.size() - 3));
  ASSERT_TRUE(cut_behind.ok());
  EXPECT_TRUE(cut_behind->found.has_value());
  EXPECT_EQ(cut_behind->damage, "PNG: chunk runs past the end");
  // Placing a store refuses the damaged file, although reading it only reports damage.
  EXPECT_EQ(seal::container::place_store("image/png", png.substr(0, png.size() - 3), store).error(),
            "PNG: chunk runs past the end");
}

// EXIF readers look for an eXIf chunk only before any chunk they do not
// know: the store goes behind it.
TEST(Container, PngStoreFollowsAnExifChunkBeforeTheImageData) {
  const std::string ihdr = c2pa_fuzz::png_chunk("IHDR", std::string(13, '\1'));
  const std::string exif = c2pa_fuzz::png_chunk("eXIf", "MM\0*");
  const std::string idat = c2pa_fuzz::png_chunk("IDAT", "pixels");
  const std::string end = c2pa_fuzz::png_chunk("IEND", "");
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  const std::string store = fake_store(200);
  const struct {
    std::string png;
    std::size_t at;
  } cases[] = {
      {sig + ihdr + exif + idat + end, 8 + ihdr.size() + exif.size()},
      {sig + ihdr + idat + exif + end, 8 + ihdr.size()},  // behind the image data it stays where it is
  };
  for (const auto& c : cases) {
    auto placed = seal::container::place_store("image/png", c.png, store);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed->start, c.at);
    EXPECT_EQ(placed->bytes().substr(c.at + 4, 4), "caBX");
  }
}

// Writes the low n bytes of v, least significant first.
std::string le(uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Writes the low n bytes of v, most significant first.
std::string be(uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// The RIFF size counts "WEBP" and the chunks, but not the 8-byte RIFF header.
std::string riff(const std::string& chunks) { return "RIFF" + le(uint32_t(4 + chunks.size()), 4) + "WEBP" + chunks; }

// Odd-sized data gets one zero pad byte, which the chunk's size field does not count.
std::string riff_chunk(const std::string& fourcc, const std::string& data) {
  return fourcc + le(uint32_t(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// A JPEG with a multi-picture index (MPF) names the primary image's size,
// which grows by the store; the other images, counted from the index, stay.
TEST(Container, JpegMultiPictureIndexCountsTheStoreInThePrimaryImage) {
  // APP2 "MPF\0", big-endian TIFF: one IFD entry MPEntry (0xB002, UNDEFINED,
  // two 16-byte entries at offset 26): primary 1000 bytes at 0, second at 900.
  const std::string entries = be(0x00030000, 4) + be(1000, 4) + be(0, 4) + be(0, 4) +  //
                              be(0x00010000, 4) + be(300, 4) + be(900, 4) + be(0, 4);
  const std::string mpf = std::string("MPF\0", 4) + "MM" + be(42, 2) + be(8, 4) + be(1, 2) + be(0xB002, 2) + be(7, 2) +
                          be(32, 4) + be(26, 4) + be(0, 4) + entries;
  const std::string jpeg = unhex("ffd8") + unhex("ffe10008") + std::string("Exif\0\0", 6) + unhex("ffe2") +
                           be(2 + mpf.size(), 2) + mpf + unhex("ffda0004ccdd") + "scan" + unhex("ffd9");
  const std::string store = fake_store(300);
  auto placed = seal::container::place_store("image/jpeg", jpeg, store);
  ASSERT_TRUE(placed.ok()) << placed.error();
  const std::string f = placed->bytes();
  const std::size_t primary_size_at = f.find("MPF") + 4 + 26 + 4;
  EXPECT_EQ(hex(f.substr(primary_size_at, 4)), hex(be(1000 + placed->length, 4)));
  EXPECT_EQ(hex(f.substr(primary_size_at + 16 + 4, 4)), hex(be(900, 4)));  // the second image's offset
  // Only the index changed outside the store; taking the store out restores it.
  EXPECT_EQ(*seal::container::without_store("image/jpeg", f), jpeg);
}

TEST(Container, WebpStoreIsTheLastChunkOfAnExtendedFile) {
  // VP8L 10 x 5 with the alpha bit; VP8 (lossy) 300 x 200 without alpha.
  const uint32_t vp8l_bits = 9u | (4u << 14) | (1u << 28);
  const std::string lossless = riff(riff_chunk("VP8L", "\x2f" + le(vp8l_bits, 4) + "pixels"));
  const std::string lossy = riff(riff_chunk("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a", 6) + le(300, 2) + le(200, 2) + "frame"));
  const std::string extended =
      riff(riff_chunk("VP8X", std::string("\x08\0\0\0", 4) + le(299, 3) + le(199, 3)) + riff_chunk("VP8 ", "frame") +
           riff_chunk("EXIF", "MM"));
  const struct {
    const char* name;
    std::string file;
    std::string vp8x;  // the VP8X chunk data the sealed file starts with
  } cases[] = {
      {"lossless", lossless, std::string("\x10\0\0\0", 4) + le(9, 3) + le(4, 3)},
      {"lossy", lossy, std::string(4, '\0') + le(299, 3) + le(199, 3)},
      {"extended", extended, std::string("\x08\0\0\0", 4) + le(299, 3) + le(199, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t size : {std::size_t(501), std::size_t(600)}) {
      const std::string store = fake_store(size);
      auto placed = seal::container::place_store("image/webp", c.file, store);
      ASSERT_TRUE(placed.ok()) << placed.error();
      const std::string f = placed->bytes();
      // The RIFF size must be the file size minus 8, and the whole file must have an even length.
      EXPECT_EQ(f.substr(4, 4), le(uint32_t(f.size() - 8), 4));
      EXPECT_EQ(f.size() % 2, 0u);
      // Bytes 12 to 29 are the VP8X chunk: 8 bytes of header and 10 of data, right after "RIFF",
      // the size and "WEBP".
      EXPECT_EQ(f.substr(12, 18), riff_chunk("VP8X", c.vp8x));
      // The range is chunk header and store; an odd store's pad byte ends the file outside it.
      EXPECT_EQ(placed->length, 8 + size);
      // For 501 bytes the store is odd, so one pad byte follows the range and ends the file.
      EXPECT_EQ(placed->start + placed->length + size % 2, f.size());
      EXPECT_EQ(f.substr(placed->start, 8), "C2PA" + le(uint32_t(size), 4));
      auto found = seal::container::find_store("image/webp", f);
      ASSERT_TRUE(found.ok() && found->found.has_value()) << found.error();
      EXPECT_EQ(found->found->store, store);
      EXPECT_EQ(found->found->start, placed->start);
      EXPECT_EQ(found->found->length, placed->length);
      // Taking the store out keeps the extended form; putting it back gives the same file.
      auto clean = seal::container::without_store("image/webp", f);
      ASSERT_TRUE(clean.ok());
      EXPECT_FALSE(seal::container::find_store("image/webp", *clean)->found.has_value());
      EXPECT_EQ(clean->substr(4, 4), le(uint32_t(clean->size() - 8), 4));
      // Placing the store into the cleaned file again reproduces the sealed file exactly.
      EXPECT_EQ(seal::container::place_store("image/webp", *clean, store)->bytes(), f);
      // Appends a second C2PA chunk after the chunks already in the sealed file.
      const std::string twice = riff(f.substr(12) + riff_chunk("C2PA", store));
      EXPECT_EQ(seal::container::find_store("image/webp", twice).error(), "WebP: more than one manifest store");
    }
  }
  std::string cut = lossless;
  // Byte 16 is the low byte of the VP8L chunk's size, which follows "RIFF", the size, "WEBP" and
  // "VP8L". 127 is more than the 11 data bytes the chunk has.
  cut[16] = '\x7f';  // the image chunk claims more bytes than the file has
  EXPECT_EQ(seal::container::find_store("image/webp", cut)->damage, "WebP: chunk runs past the end");
  // The first data byte differs from the \x2f the valid lossless files start with.
  EXPECT_EQ(seal::container::place_store("image/webp", riff(riff_chunk("VP8L", "\x2e" + le(vp8l_bits, 4))), "s").error(),
            "WebP: VP8L header missing");
}

// A TIFF with two directories: the first has two entries and strip data
// after the header, the second one entry.
std::string tiff(bool big) {
  auto u16 = [big](uint32_t v) { return big ? be(v, 2) : le(v, 2); };
  auto u32 = [big](uint32_t v) { return big ? be(v, 4) : le(v, 4); };
  // Header: byte order, 42 and the first directory at 16. Directory one takes 2 + 2 × 12 bytes up
  // to 42, and its link at 42 points to 46. Directory two has one entry and a zero link, so the
  // file is 64 bytes.
  std::string f = std::string(big ? "MM" : "II") + u16(42) + u32(16);
  f += "STRIPDAT";                                               // 8..16
  f += u16(2) + u16(256) + u16(3) + u32(1) + u16(10) + u16(0);   // width 10
  f += u16(273) + u16(4) + u32(1) + u32(8);                      // strip at 8
  f += u32(16 + 2 + 24 + 4);                                     // next directory
  f += u16(1) + u16(256) + u16(3) + u32(1) + u16(7) + u16(0) + u32(0);
  return f;
}

TEST(Container, TiffStoreHangsOffACopyOfTheFirstDirectory) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    auto u16 = [big](uint32_t v) { return big ? be(v, 2) : le(v, 2); };
    auto u32 = [big](uint32_t v) { return big ? be(v, 4) : le(v, 4); };
    // 64 + 1 = 65 bytes, so the copy is placed at 66.
    const std::string file = tiff(big) + "x";  // odd length: the copy starts at an even offset
    const std::string store = fake_store(301);
    auto placed = seal::container::place_store("image/tiff", file, store);
    ASSERT_TRUE(placed.ok()) << placed.error();
    const std::string f = placed->bytes();
    const std::size_t dir = file.size() + 1;
    // The header's first-directory offset now points to the copy. The original directory stays in
    // place, unreferenced by the header.
    EXPECT_EQ(f.substr(4, 4), u32(uint32_t(dir)));
    EXPECT_EQ(f.substr(8, file.size() - 8), file.substr(8));  // the rest of the file as it was
    // The entries sorted by tag, the store's last; the link to the second directory kept.
    EXPECT_EQ(hex(f.substr(dir, 2 + 36 + 4)),
              hex(u16(3) + file.substr(18, 24) + u16(52545) + u16(7) + u32(301) + u32(uint32_t(dir + 42)) + u32(46)));
    EXPECT_EQ(placed->start, dir + 42);
    EXPECT_EQ(placed->length, store.size());
    EXPECT_EQ(f.substr(placed->start), store);
    auto found = seal::container::find_store("image/tiff", f);
    ASSERT_TRUE(found.ok() && found->found.has_value()) << found.error();
    EXPECT_EQ(found->found->store, store);
    EXPECT_EQ(found->found->start, placed->start);
    // Taking it out leaves the directory without the entry and drops the store.
    auto clean = seal::container::without_store("image/tiff", f);
    ASSERT_TRUE(clean.ok()) << clean.error();
    // The file ends where the store began. The copy keeps count 2 and its link moves up behind the
    // two entries, zero-filling the 12 bytes of the removed entry.
    EXPECT_EQ(clean->size(), placed->start);
    EXPECT_FALSE(seal::container::find_store("image/tiff", *clean)->found.has_value());
    EXPECT_EQ(hex(clean->substr(dir, 2 + 36 + 4)), hex(u16(2) + file.substr(18, 24) + u32(46) + std::string(12, '\0')));
    auto again = seal::container::place_store("image/tiff", *clean, store);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(seal::container::find_store("image/tiff", again->bytes())->found.has_value());
    // Sealed again, the copy of the directory takes the place of the earlier
    // one at the end: the file does not grow by another directory.
    EXPECT_EQ(again->size(), placed->size());
    EXPECT_EQ(again->start, placed->start);

    std::string circle = file;
    // Offset 42 is the first directory's link to the next one.
    circle.replace(42, 4, u32(16));  // the first directory links to itself
    EXPECT_EQ(seal::container::find_store("image/tiff", circle)->damage, "TIFF: directories link in a circle");
    std::string outside = f;
    // dir + 2 + 24 + 8 is the value field of the third, store entry: it starts at dir + 26, and
    // its tag, type and count take 8 bytes.
    outside.replace(dir + 2 + 24 + 8, 4, u32(0xFFFFFF00u));
    EXPECT_EQ(seal::container::find_store("image/tiff", outside).error(),
              "TIFF: manifest store entry points outside the file");
    // A directory whose link to the next one is cut off.
    const std::string no_link = f.substr(0, dir + 2 + 36);
    EXPECT_EQ(seal::container::without_store("image/tiff", no_link).error(), "TIFF: directory runs past the end");
    std::string two = f;
    // Turns the first entry into a second store entry by setting its tag and type.
    two.replace(dir + 2, 2, u16(52545));  // the width entry becomes a second store entry
    two.replace(dir + 4, 2, u16(7));
    EXPECT_EQ(seal::container::find_store("image/tiff", two).error(), "TIFF: more than one manifest store");
  }
}

std::string box(const std::string& type, const std::string& payload) {
  // The 32-bit size includes the 8-byte header.
  return be(uint32_t(8 + payload.size()), 4) + type + payload;
}

// ftyp, meta (hdlr, iloc), mdat: item 1 in the media data, item 2 in idat
// (construction method 1, which never moves).
std::string heif(int version, int base_size, int off_size, const std::string& extra_top = "") {
  const std::string ftyp = box("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
  const std::string hdlr = box("hdlr", std::string(8, '\0') + "pict" + std::string(13, '\0'));
  auto iloc_for = [&](uint64_t data_at) {
    // Version byte followed by three zero flag bytes.
    std::string p = std::string(1, char(version)) + std::string(3, '\0');
    // Offset size in the high four bits and length size 4 in the low four; the next byte carries
    // the base-offset size.
    p += char(off_size << 4 | 4);
    p += char(base_size << 4);
    // Item count 2, in 2 bytes before version 2 and in 4 from it on.
    p += be(2, version < 2 ? 2 : 4);
    // With a base offset the position is split into base data_at − 1 and extent offset 1, so
    // placing the store must rewrite both fields consistently.
    const uint64_t base = base_size ? data_at - 1 : 0;
    const uint64_t off = base_size ? 1 : data_at;
    p += be(1, version < 2 ? 2 : 4);
    // Versions 1 and 2 carry a construction method: 0 for item 1 and 1 (idat) for item 2.
    if (version > 0) p += be(0, 2);
    // Item 1: data reference 0, the base, one extent at off, 9 bytes long ("pixeldata").
    p += be(0, 2) + be(base, base_size) + be(1, 2) + be(off, off_size) + be(9, 4);
    p += be(2, version < 2 ? 2 : 4);
    if (version > 0) p += be(1, 2);
    // Item 2: four bytes at offset 0 inside idat.
    p += be(0, 2) + be(0, base_size) + be(1, 2) + be(0, off_size) + be(4, 4);
    return box("iloc", p);
  };
  // The iloc built for 0 has the same size as the final one because every field has a fixed width,
  // so meta's size can be known before data_at is.
  const std::size_t meta_size = 8 + 4 + hdlr.size() + iloc_for(0).size() + box("idat", "IDAT").size();
  // The mdat payload starts behind its 8-byte header.
  const uint64_t data_at = ftyp.size() + extra_top.size() + meta_size + 8;
  const std::string meta = box("meta", std::string(4, '\0') + hdlr + iloc_for(data_at) + box("idat", "IDAT"));
  return ftyp + extra_top + meta + box("mdat", "pixeldata");
}

TEST(Container, HeifStoreBoxFollowsFtypAndItemDataMovesWithIt) {
  const struct {
    int version, base_size, off_size;
  } ilocs[] = {{0, 0, 4}, {1, 4, 4}, {1, 0, 8}, {2, 8, 4}};
  for (const auto& v : ilocs) {
    SCOPED_TRACE(testing::Message() << "iloc v" << v.version << " base " << v.base_size << " offset " << v.off_size);
    const std::string file = heif(v.version, v.base_size, v.off_size);
    const std::string store = fake_store(400);
    auto placed = seal::container::place_store("image/heic", file, store);
    ASSERT_TRUE(placed.ok()) << placed.error();
    const std::string sealed = placed->bytes();
    // The ftyp box is 8 + 16 = 24 bytes, and the store box follows it directly.
    EXPECT_EQ(placed->start, 24u);
    EXPECT_EQ(placed->length, 8 + 16 + 4 + 9 + 8 + store.size());
    EXPECT_EQ(sealed.substr(24 + 8, 16), seal::container::bmff::store_box_uuid());
    // Item 1 still finds its bytes; item 2 (in idat) is untouched.
    ops::icc_avif::BoxRef iloc;
    // The iloc box starts 4 bytes before its type. Only the low two bytes of its size are read,
    // which is enough for these small boxes.
    const std::size_t iloc_at = sealed.find("iloc") - 4;
    iloc.start = iloc_at;
    iloc.end = iloc_at + (static_cast<std::size_t>(static_cast<uint8_t>(sealed[iloc_at + 2])) << 8) + static_cast<uint8_t>(sealed[iloc_at + 3]);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size());
    const auto locs = ops::icc_avif::item_locations(bytes, iloc);
    ASSERT_TRUE(locs.has_value());
    ASSERT_EQ(locs->size(), 2u);
    // Item 1's offset now points at the moved mdat payload, while item 2's offset inside idat
    // stays 0.
    EXPECT_EQ(sealed.substr((*locs)[0].extents[0].offset, 9), "pixeldata");
    EXPECT_EQ((*locs)[1].extents[0].offset, 0u);
    auto found = seal::container::find_store("image/heic", sealed);
    ASSERT_TRUE(found.ok() && found->found.has_value()) << found.error();
    EXPECT_EQ(found->found->store, store);
    EXPECT_EQ(found->found->start, placed->start);
    EXPECT_EQ(found->found->length, placed->length);
    EXPECT_EQ(*seal::container::without_store("image/heic", sealed), file);

    // The hash covers meta and mdat behind their offsets, not ftyp or the store's box.
    const auto input = seal::container::bmff::hash_input(sealed, seal::container::bmff::standard_exclusions());
    ASSERT_TRUE(input.ok());
    const std::size_t meta_at = placed->start + placed->length;
    EXPECT_EQ(*input, be(meta_at, 8) + sealed.substr(meta_at, sealed.size() - meta_at - 17) +
                          be(sealed.size() - 17, 8) + sealed.substr(sealed.size() - 17));
  }
  // Another uuid box is hashed; a subset leaves out only part of a box.
  const std::string other = box("uuid", std::string(16, 'u') + "data");
  const std::string with_other = heif(0, 0, 4, other);
  std::vector<seal::container::bmff::Exclusion> exclusions = seal::container::bmff::standard_exclusions();
  auto input = seal::container::bmff::hash_input(with_other, exclusions);
  ASSERT_TRUE(input.ok());
  // The other uuid box, right after ftyp at offset 24, is hashed in full.
  EXPECT_EQ(input->substr(0, 8 + other.size()), be(24, 8) + other);
  // This leaves out 5 bytes at offset 8 of mdat, which is "pixel". The tail keeps mdat's size, its
  // type and "data".
  exclusions.push_back({"mdat", {}, {{8, 5}}});
  input = seal::container::bmff::hash_input(with_other, exclusions);
  EXPECT_EQ(input->substr(input->size() - 12), be(17, 4) + "mdat" + "data");

  const std::string plain = heif(0, 0, 4);
  // A moov box marks a file with tracks, which placement refuses.
  EXPECT_EQ(seal::container::place_store("image/heic", plain + box("moov", ""), "s").error(),
            "BMFF: files with tracks are not supported");
  // Dropping the last byte shortens mdat, which is reported as damage.
  EXPECT_EQ(seal::container::find_store("image/heic", plain.substr(0, plain.size() - 1))->damage,
            "BMFF: the boxes do not fit the file");
  auto once = seal::container::place_store("image/avif", plain, fake_store(100));
  ASSERT_TRUE(once.ok());
  std::string twice = once->bytes();
  // Inserts a copy of the store box right behind the first one.
  twice.insert(once->start, once->bytes().substr(once->start, once->length));
  EXPECT_EQ(seal::container::find_store("image/avif", twice).error(), "BMFF: more than one manifest store");
}

}  // namespace
