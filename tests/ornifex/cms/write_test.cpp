/*
 * Checks the ICC profile writer against the parser and against exact byte layouts. Each sample
 * profile is encoded twice, parsed back and encoded again, so output that varies between runs and
 * any field the parser and writer read differently both show up. The tag_table helper walks the
 * tag directory after the 128-byte header, giving signature, offset and size per tag, and find
 * looks an entry up by signature; most layout tests assert through these two. Other tests call the
 * writer's element encoders directly to pin down curve, number, mluc and lut16 bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "icc_fixtures.h"
#include "ornifex/cms/profile.h"
#include "ornifex/cms/write.h"
#include "profile_samples.h"

namespace {

using namespace cms_test;
namespace write = ornifex_cms::write;

// One tag directory entry: the four-character signature, then the offset and size of the tag's
// data block.
struct TagRec {
  std::string sig;
  uint32_t offset, size;
};

// Reads the tag count at byte 128 and then one 12-byte entry per tag from byte 132. It does not
// check the buffer length, so every call here passes bytes the writer produced.
std::vector<TagRec> tag_table(const Bytes& b) {
  std::vector<TagRec> t;
  const uint32_t n = get32(b, 128);
  for (uint32_t k = 0; k < n; ++k) {
    // Entry k starts at 132 + 12k; for example the third tag (k = 2) is at byte 156.
    const size_t at = 132 + 12 * k;
    t.push_back({std::string(b.begin() + at, b.begin() + at + 4), get32(b, at + 4), get32(b, at + 8)});
  }
  return t;
}

// Returns a pointer into t, valid only while t lives, or null when no entry has the signature;
// with duplicates the first one wins.
const TagRec* find(const std::vector<TagRec>& t, const std::string& sig) {
  for (const auto& r : t) {
    if (r.sig == sig) return &r;
  }
  return nullptr;
}

struct Sample {
  const char* name;
  Profile (*make)();
};

// The gray entry wraps gray_profile in a captureless lambda so that it converts to the plain
// function pointer that make expects.
const Sample kSamples[] = {
    {"rgb_matrix_trc", rgb_profile},
    {"gray_gamma", [] { return gray_profile(q16(2.2)); }},
    {"lab_identity", lab_identity_profile},
    {"cmyk_lut16", cmyk_profile},
    {"rgb_lut_ab", rgb_ab_profile},
};

TEST(Writer, EngineBuiltProfilesRoundTrip) {
  for (const Sample& s : kSamples) {
    const Profile p = s.make();
    // Encoding the same profile twice must give identical bytes.
    const Bytes once = write::encode(p);
    const Bytes twice = write::encode(p);
    EXPECT_EQ(once, twice) << s.name;
    const auto back = Profile::parse(once);
    ASSERT_TRUE(back.ok()) << s.name << ": " << back.error();
    EXPECT_TRUE(same_profile(p, *back)) << s.name;
    // Re-encoding the parsed copy must reproduce the first bytes exactly, so the parser keeps
    // everything the writer emits.
    EXPECT_EQ(write::encode(*back), once) << s.name;
    // The size field at offset 0 must equal the buffer length, and the total must be a multiple of
    // 4, so the last block is padded too.
    EXPECT_EQ(get32(once, 0), once.size()) << s.name;
    EXPECT_EQ(once.size() % 4, 0u) << s.name;
  }
}

TEST(Writer, HeaderIsFixed) {
  Profile p = rgb_profile();
  // Rendering intent 2 must appear at offset 64, while the version set on the profile leaves the
  // expected header bytes unchanged.
  p.rendering_intent = 2;
  p.version = {2, 0x10};
  const Bytes b = write::encode(p);
  const Bytes want_head = {0, 0, 0, 0, 0x04, 0x30, 0, 0, 'm', 'n', 't', 'r', 'R', 'G', 'B', ' ',
                           'X', 'Y', 'Z', ' ', 0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                           'a', 'c', 's', 'p'};
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 40), want_head);  // CMM 0 through "acsp"
  // Bytes 40 through 63 must be zero whatever the profile holds.
  for (size_t k = 40; k < 64; ++k) EXPECT_EQ(b[k], 0) << k;
  EXPECT_EQ(get32(b, 64), 2u);
  // Offsets 68, 72 and 76 hold the same three s15Fixed16 words that xyz_type writes for (0.9642,
  // 1.0, 0.8249) in NumberEncodings.
  EXPECT_EQ(get32(b, 68), 0x0000F6D6u);
  EXPECT_EQ(get32(b, 72), 0x00010000u);
  EXPECT_EQ(get32(b, 76), 0x0000D32Du);
  for (size_t k = 80; k < 128; ++k) EXPECT_EQ(b[k], 0) << k;
}

TEST(Writer, TagOrderAndSharedBlocks) {
  const Bytes b = write::encode(rgb_profile());
  const auto t = tag_table(b);
  std::vector<std::string> order;
  for (const auto& r : t) order.push_back(r.sig);
  EXPECT_EQ(order, (std::vector<std::string>{"desc", "cprt", "wtpt", "chad", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC",
                                             "bTRC"}));
  // Data starts right after the directory: with 10 tags that is 128 + 4 + 120 = 252.
  EXPECT_EQ(t[0].offset, 128u + 4 + 12 * t.size());
  const TagRec* r = find(t, "rTRC");
  const TagRec* g = find(t, "gTRC");
  const TagRec* bl = find(t, "bTRC");
  // The three TRC tags point at one block because their curves are equal, so that block is written
  // only once.
  EXPECT_EQ(r->offset, g->offset);
  EXPECT_EQ(r->offset, bl->offset);
  EXPECT_EQ(r->size, 32u);  // para type 3: one curve element
  EXPECT_EQ(b.size(), r->offset + 32u);  // one block, nothing after it
}

TEST(Writer, GammaIsWrittenAsParametricType0) {
  // Gamma 2.2 becomes parametric function type 0 with one s15Fixed16 parameter: 2.2 × 65536 =
  // 144179.2 rounds to 144179, stored as 0x00023333.
  const Bytes e = write::curve_elem(Curve::Gamma{2.2});
  EXPECT_EQ(e, (Bytes{'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x33, 0x33}));
  const auto back = Profile::parse(write::encode(gray_profile(2.2)));
  ASSERT_TRUE(back.ok());
  const auto* g = back->gray_trc->get_if<Curve::Gamma>();
  ASSERT_TRUE(g);
  // The gamma comes back as exactly 144179 / 65536, slightly below 2.2, so the exact value of the
  // original double is not kept.
  EXPECT_EQ(g->g, 144179.0 / 65536.0);
  EXPECT_NEAR(g->g, 2.19999695, 1e-8);
}

TEST(Writer, CurveElements) {
  // An identity curve is a curv element with a zero entry count and no data, 12 bytes in all.
  EXPECT_EQ(write::curve_elem(Curve::Identity{}), (Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0}));
  // Table entries become u16 codes: 0.5 gives 32768 and 1.2 is clamped to 65535. The 18-byte
  // element carries no padding of its own.
  EXPECT_EQ(write::curve_elem(Curve::Table{{0.0f, 0.5f, 1.2f}}),
            (Bytes{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x80, 0, 0xFF, 0xFF}));
  // A parametric element is 12 bytes plus 4 per parameter of its function type: type 1 has 3 (24
  // bytes), type 2 has 4 (28), type 3 has 5 (32) and type 4 has 7 (40).
  EXPECT_EQ(write::curve_elem(Curve::Parametric{1, {1, 2, 3}}).size(), 24u);
  // An empty parameter list does not shrink the element; the size follows the function type alone.
  EXPECT_EQ(write::curve_elem(Curve::Parametric{2, {}}).size(), 28u);
  EXPECT_EQ(write::curve_elem(Curve::Parametric{3, {}}).size(), 32u);
  EXPECT_EQ(write::curve_elem(Curve::Parametric{4, {}}).size(), 40u);
  // A type number above 4 is written with the 40-byte size of type 4.
  EXPECT_EQ(write::curve_elem(Curve::Parametric{9, {}}).size(), 40u);
}

TEST(Writer, NumberEncodings) {
  // u16_value clamps to [0, 65535] and rounds halves up: 0.5 × 65535 = 32767.5 becomes 32768.
  EXPECT_EQ(write::u16_value(1.2f), 65535);
  EXPECT_EQ(write::u16_value(-0.1f), 0);
  EXPECT_EQ(write::u16_value(0.5f), 32768);
  EXPECT_EQ(write::u8_value(0.5f), 128);
  // s15_fixed16 scales by 65536: -1.5 gives -98304.
  EXPECT_EQ(write::s15_fixed16(-1.5), -98304);
  EXPECT_EQ(write::s15_fixed16(0.5 / 65536.0), 1);    // halves away from zero
  EXPECT_EQ(write::s15_fixed16(-0.5 / 65536.0), -1);
  // The words are 0.9642 × 65536 ≈ 63189.8 → 63190 (0xF6D6), exactly 65536, and 0.8249 × 65536 ≈
  // 54060.6 → 54061 (0xD32D).
  EXPECT_EQ(write::xyz_type({0.9642, 1.0, 0.8249}),
            (Bytes{'X', 'Y', 'Z', ' ', 0, 0, 0, 0, 0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D}));
}

TEST(Writer, MlucLayout) {
  const std::string text(56, 'x');
  const Bytes e = write::mluc(text);
  // 56 one-unit characters take 112 bytes of UTF-16; a 16-byte head and one 12-byte record come
  // first, so the element is 28 + 112 = 140 bytes.
  EXPECT_EQ(e.size(), 140u);
  EXPECT_EQ(Bytes(e.begin(), e.begin() + 28), (Bytes{'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12,
                                                      'e', 'n', 'U', 'S', 0, 0, 0, 112, 0, 0, 0, 28}));
  EXPECT_EQ(write::mluc("\xe2\x86\x92\xf0\x9f\x98\x80").size(), 28u + 6);  // one BMP unit, one pair

  Profile p = gray_profile(1.0);
  p.description = text;
  const Bytes b = write::encode(p);
  const auto t = tag_table(b);
  // The description is the first tag, and 140 is already a multiple of 4, so the next block
  // follows with no padding.
  EXPECT_EQ(t[0].size, 140u);
  EXPECT_EQ(t[1].offset, t[0].offset + 140);
}

TEST(Writer, Lut16LayoutAndPadding) {
  Profile p = base_profile(ProfileClass::Kind::Output, ColorSpace::Kind::Cmyk, Pcs::Lab);
  // Four inputs with 3 grid points each and 3 outputs, so the CLUT holds 3^4 = 81 points.
  p.a2b[0] = lut16(ramp_clut({3, 3, 3, 3}, 3));
  const Bytes b = write::encode(p);
  const auto t = tag_table(b);
  const TagRec* a = find(t, "A2B0");
  ASSERT_TRUE(a);
  // 52 header bytes, 4 x 2 and 3 x 2 two-entry tables, 81 x 3 values.
  EXPECT_EQ(a->size, 52u + 2 * (4 * 2 + 3 * 2) + 2 * 81 * 3);
  // 52 + 28 + 486 = 566, which leaves 2 over a multiple of 4. The directory records 566 rather
  // than the padded length.
  EXPECT_EQ(a->size % 4, 2u);
  EXPECT_EQ(b.size(), a->offset + a->size + 2);  // padded to the next multiple of 4
  EXPECT_EQ(b[a->offset + 10], 3);                // grid points
  EXPECT_EQ(get32(b, a->offset + 12), 0x00010000u);  // identity matrix
  EXPECT_EQ(get32(b, a->offset + 48), 0x00020002u);  // two entries in and out
}

TEST(Writer, Lut16TableSizes) {
  Profile p = base_profile(ProfileClass::Kind::Output, ColorSpace::Kind::Gray, Pcs::Lab);
  p.pcs = Pcs::Lab;
  Lut l = lut16(ramp_clut({2}, 3));
  std::get<Stage::Curves>(l.stages[0].v).curves = {Curve::Gamma{2.0}};
  // One 5000-entry output table sits beside two identities, and lut16 has a single entry count
  // shared by all output channels.
  std::get<Stage::Curves>(l.stages[2].v).curves = {Curve::Identity{}, Curve::Table{std::vector<float>(5000, 0.5f)},
                                                   Curve::Identity{}};
  p.a2b[0] = l;
  const Bytes b = write::encode(p);
  const auto t = tag_table(b);
  const TagRec* a = find(t, "A2B0");
  ASSERT_TRUE(a);
  // Input tables get 1024 entries and output tables 4096, even though one source table had 5000
  // entries.
  EXPECT_EQ(get32(b, a->offset + 48), (1024u << 16) | 4096u);
  const auto back = Profile::parse(b);
  ASSERT_TRUE(back.ok());
  const auto& in = std::get<Stage::Curves>(back->a2b[0]->stages[0].v).curves[0];
  // The sampled gamma 2 curve still gives 0.5² = 0.25 at 0.5, within 1e-4.
  EXPECT_NEAR(in.eval64(0.5), 0.25, 1e-4);
}

TEST(Writer, TablesThatDoNotFitAreLeftOut) {
  Profile p = cmyk_profile();
  // lut16 stores one grid size for every input, so a table with 17 and 9 points cannot be written.
  p.a2b[1] = lut16(ramp_clut({17, 9, 17, 17}, 3));  // grid differs between inputs
  Lut b2a = *p.b2a[2];
  b2a.kind = LutKind::LutAb;
  std::swap(b2a.stages[0], b2a.stages[1]);  // a BToA list that starts with its CLUT
  p.b2a[2] = b2a;
  // Encoding still succeeds; the two tables that cannot be written are dropped and the others
  // remain.
  const Bytes b = write::encode(p);
  const auto t = tag_table(b);
  EXPECT_TRUE(find(t, "A2B0") && find(t, "A2B2") && find(t, "B2A0") && find(t, "B2A1"));
  EXPECT_FALSE(find(t, "A2B1"));
  EXPECT_FALSE(find(t, "B2A2"));
  const auto back = Profile::parse(b);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->a2b[1]);
  EXPECT_TRUE(back->a2b[2]);
}

TEST(Writer, SharedTablesShareBlocks) {
  const Bytes b = write::encode(cmyk_profile());
  const auto t = tag_table(b);
  // cmyk_profile yields nine tags; equal tables reuse one offset and the distinct B2A1 table gets
  // its own block.
  ASSERT_EQ(t.size(), 9u);
  EXPECT_EQ(find(t, "A2B0")->offset, find(t, "A2B1")->offset);
  EXPECT_EQ(find(t, "A2B0")->offset, find(t, "A2B2")->offset);
  EXPECT_EQ(find(t, "B2A0")->offset, find(t, "B2A2")->offset);
  EXPECT_NE(find(t, "B2A0")->offset, find(t, "B2A1")->offset);
}

TEST(Writer, SignaturesOfUnusualSpaces) {
  Profile p = base_profile(ProfileClass::Kind::Output, ColorSpace::Kind::Color, Pcs::Lab);
  p.color_space = ColorSpace::from_sig(0x46434C52);  // "FCLR"
  EXPECT_EQ(p.color_space, (ColorSpace{ColorSpace::Kind::Color, 15}));
  p.profile_class = ProfileClass::from_sig(0x61626364);  // "abcd"
  Bytes b = write::encode(p);
  // An unknown class signature is written back as it came in, next to the colour space signature.
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 20), "abcdFCLR");
  p.color_space = ColorSpace{ColorSpace::Kind::Color, 7};
  b = write::encode(p);
  // With 7 channels the leading character becomes '7', so the channel count sets the first
  // character of the signature.
  EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 20), "7CLR");
}

TEST(Writer, WithEncodedBytesReplacesTheParsedCopy) {
  Bytes src = write::encode(rgb_profile());
  src.resize(src.size() + 8, 0);  // trailing bytes the writer would not produce
  auto parsed = Profile::parse(src);
  ASSERT_TRUE(parsed.ok());
  // The parsed profile keeps the exact source bytes in encoded, trailing bytes included.
  EXPECT_EQ(*parsed->encoded, src);
  // with_encoded_bytes consumes the parsed profile and replaces encoded with the writer's own
  // output, which is 8 bytes shorter here.
  const Profile p = std::move(parsed.value()).with_encoded_bytes();
  ASSERT_TRUE(p.encoded);
  EXPECT_EQ(*p.encoded, write::encode(p));
  EXPECT_EQ(p.encoded->size(), src.size() - 8);
}

}  // namespace

namespace {

// A profile with the shapes of the coated press profile: nine tags, three
// identical device-to-PCS tables, two distinct PCS-to-device tables. The
// stand-in texts are longer than the real ones (53 and 73 characters, checked
// on the stored profile itself), so every block here sits 8 bytes later.
TEST(Writer, PressProfileLayout) {
  Profile p = base_profile(ProfileClass::Kind::Output, ColorSpace::Kind::Cmyk, Pcs::Lab);
  // Texts of 56 and 76 UTF-16 units.
  p.description = std::string(56, 'd');
  // 76 units give 28 + 152 = 180 bytes and 56 give 140, so neither text block needs padding.
  p.copyright = std::string(76, 'c');
  // Each coordinate is a whole multiple of 1/65536, for example 0.844818115234375 × 65536 = 55366,
  // so the s15Fixed16 white point reads back exactly.
  p.white_point = {0.844818115234375, 0.876190185546875, 0.74566650390625};
  const Lut a2b = lut16(ramp_clut({11, 11, 11, 11}, 3));
  p.a2b = {a2b, a2b, a2b};
  // Three inputs and four outputs on a 21-point grid: 21³ × 4 × 2 = 74088 CLUT bytes, and 52 + 28
  // + 74088 = 74168 in all, already a multiple of 4.
  const Lut perceptual = lut16(ramp_clut({21, 21, 21}, 4));
  Lut colorimetric = perceptual;
  // Changing one CLUT value makes colorimetric differ from perceptual, so B2A1 gets its own block
  // while B2A0 and B2A2 share one.
  std::get<Stage::Clut>(colorimetric.stages[1].v).table.data_mut()[0] = q16f(0.5);
  p.b2a = {perceptual, colorimetric, perceptual};
  const Bytes b = write::encode(p);
  // The directory ends at 128 + 4 + 9 × 12 = 240. The A2B block is 52 + 28 + 11⁴ × 3 × 2 = 87926
  // bytes, padded by 2, so B2A0 starts at 580 + 87928 = 88508 and B2A1 at 88508 + 74168 = 162676,
  // ending at 236844.
  EXPECT_EQ(b.size(), 236844u);
  const auto t = tag_table(b);
  const std::vector<std::tuple<std::string, uint32_t, uint32_t>> want = {
      {"desc", 240, 140},       {"cprt", 380, 180},       {"wtpt", 560, 20},
      {"A2B0", 580, 87926},     {"A2B1", 580, 87926},     {"A2B2", 580, 87926},
      {"B2A0", 88508, 74168},   {"B2A1", 162676, 74168},  {"B2A2", 88508, 74168}};
  ASSERT_EQ(t.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(t[k].sig, std::get<0>(want[k]));
    EXPECT_EQ(t[k].offset, std::get<1>(want[k])) << t[k].sig;
    EXPECT_EQ(t[k].size, std::get<2>(want[k])) << t[k].sig;
  }
  // The paper white of the device-to-PCS table survives as 16-bit codes.
  const auto back = Profile::parse(b);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(same_profile(p, *back));
}

}  // namespace
