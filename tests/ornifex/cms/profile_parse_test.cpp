/*
 * Feeds Profile::parse hand-built byte images from icc_fixtures.h and checks what it returns.
 * Table-driven cases each build damaged bytes when run, then compare the error kind and the exact
 * message; an empty message is expected for Truncated and NotIcc. Further tests cover CLUT bounds
 * near the tag end, header defaults and the size field, rendering intent, curve, colorant and text
 * tags, duplicate and partial tag sets, and how lut16 and lutAB tables become stage lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "icc_fixtures.h"
#include "ornifex/cms/profile.h"

namespace {

using namespace cms_test;
using ornifex_cms::CmsError;
using ornifex_cms::Curve;
using ornifex_cms::Profile;
using Kind = CmsError::Kind;

// A default header (display class, v4, XYZ PCS) with only the data colour space changed.
Bytes rgb_with(std::vector<Tag> tags, const char* space = "RGB ") {
  Header h;
  h.space = space;
  return profile_bytes(h, tags);
}

ornifex_cms::Result<Profile> parse(const Bytes& b) { return Profile::parse(b); }

// make builds the bytes only when the case runs. message must equal r.error() exactly, kind is
// compared as an int, and name labels the case.
struct BrokenCase {
  const char* name;
  std::function<Bytes()> make;
  Kind kind;
  std::string message;
};

std::vector<BrokenCase> broken_cases() {
  // A 2 × 2 × 2 grid with 16-bit values: 8 points × 3 outputs = 24 values.
  const Bytes clut333 = clut_elem({2, 2, 2}, 2, 8 * 3);
  return {
      {"too_many_tags",
       [] {
         Bytes b = rgb_with({});
         // A count of 1025 with no table behind it still gives Invalid, not Truncated. 1024 is
         // accepted, as AcceptsExactly1024Tags shows.
         set32(b, 128, 1025);
         return b;
       },
       Kind::Invalid, "1025 tags"},
      {"short_header", [] { return Bytes(131, 0); }, Kind::Truncated, ""},
      {"short_with_signature",
       [] {
         Bytes b = rgb_with({});
         b.resize(131);
         return b;
       },
       Kind::Truncated, ""},
      {"no_acsp",
       [] {
         Bytes b = rgb_with({});
         // Byte 36 is the first byte of the file signature.
         b[36] = 'x';
         return b;
       },
       Kind::NotIcc, ""},
      {"tag_table_past_end",
       [] {
         Bytes b = rgb_with({});
         set32(b, 128, 2);
         // The count says two entries, but only one 12-byte entry fits after byte 132.
         b.resize(132 + 12);
         return b;
       },
       Kind::Truncated, ""},
      {"tag_past_end",
       [] {
         Bytes b = rgb_with({{"wtpt", xyz_elem(0.9642, 1, 0.8249)}});
         // The data sits at 144. 144 + 0xFFFFFFF0 wraps to 128 in 32 bits, which would look in
         // range, and the parser must still report Truncated.
         set32(b, 132 + 8, 0xFFFFFFF0u);  // offset + size wraps a 32-bit sum
         return b;
       },
       Kind::Truncated, ""},
      {"wtpt_not_xyz", [] { return rgb_with({{"wtpt", curv_elem({})}}); }, Kind::Invalid,
       "tag wtpt is not XYZType"},
      {"rxyz_short",
       [] {
         Bytes e = xyz_elem(1, 1, 1);
         // An XYZ element needs 20 bytes; this one has 19.
         e.resize(19);
         return rgb_with({{"rXYZ", e}});
       },
       Kind::Invalid, "tag rXYZ is not XYZType"},
      {"curve_too_long",
       [] {
         Bytes e;
         put_sig(e, "curv");
         put32(e, 0);
         // One more entry than the 0x100000 that LongestAcceptedCurveIsRead accepts. No table
         // bytes follow, yet the error is Invalid, not Truncated.
         put32(e, 0x100001);
         return rgb_with({{"rTRC", e}});
       },
       Kind::Invalid, "curve too long"},
      {"curve_table_short",
       [] {
         Bytes e = curv_elem({1, 2, 3});
         // Three entries need 6 bytes after the count; one byte is missing.
         e.pop_back();
         return rgb_with({{"gTRC", e}});
       },
       Kind::Truncated, ""},
      {"gamma_short",
       [] {
         Bytes e = curv_elem({0x0233});
         e.pop_back();
         // GRAY space, so the kTRC tag is read.
         return rgb_with({{"kTRC", e}}, "GRAY");
       },
       Kind::Truncated, ""},
      {"para_type_5", [] { return rgb_with({{"rTRC", para_elem(5, {1, 1, 1, 1, 1, 1, 1})}}); },
       Kind::Unsupported, "parametric curve type 5"},
      {"para_short", [] { return rgb_with({{"rTRC", para_elem(3, {2.4, 1, 0, 1})}}); }, Kind::Truncated, ""},
      {"curve_type",
       [] {
         Bytes e = xyz_elem(1, 1, 1);
         return rgb_with({{"bTRC", e}});
       },
       Kind::Unsupported, "curve type \"XYZ \""},
      {"curve_type_escaped",
       [] {
         // The type bytes include a control character, a newline and a quote. The message shows
         // them escaped inside the quotes.
         Bytes e = {'a', 0x01, '\n', '"', 0, 0, 0, 0, 0, 0, 0, 0};
         return rgb_with({{"kTRC", e}}, "GRAY");
       },
       Kind::Unsupported, "curve type \"a\\u{1}\\n\\\"\""},
      {"lut16_one_entry", [] { return rgb_with({{"A2B0", lut16_elem(3, 3, 2, 1, 2, 24)}}); }, Kind::Invalid,
       "bad lut16 table size"},
      {"lut16_too_many_entries", [] { return rgb_with({{"A2B0", lut16_elem(3, 3, 2, 2, 4097, 24)}}); },
       Kind::Invalid, "bad lut16 table size"},
      {"lut16_sixteen_inputs", [] { return rgb_with({{"A2B0", lut16_elem(16, 3, 2, 2, 2, 0)}}); }, Kind::Invalid,
       "bad lut dimensions"},
      {"lut16_zero_grid", [] { return rgb_with({{"A2B0", lut16_elem(3, 3, 0, 2, 2, 0)}}); }, Kind::Invalid,
       "bad lut dimensions"},
      {"lut16_clut_too_large", [] { return rgb_with({{"A2B0", lut16_elem(15, 3, 255, 2, 2, 0)}}); }, Kind::Invalid,
       "CLUT too large"},
      {"lut16_clut_short",
       [] {
         Bytes e = lut16_elem(3, 3, 2, 2, 2, 24);
         // The element needs 120 bytes: 48 header, 12 input tables, 48 CLUT and 12 output tables.
         // Dropping 13 cuts into the CLUT.
         e.resize(e.size() - 13);
         return rgb_with({{"A2B0", e}});
       },
       Kind::Truncated, ""},
      {"lut16_header_short",
       [] {
         Bytes e = lut16_elem(3, 3, 2, 2, 2, 24);
         // The two entry counts occupy bytes 48 to 51, so 50 bytes ends inside them.
         e.resize(50);
         return rgb_with({{"A2B0", e}});
       },
       Kind::Truncated, ""},
      {"lut_type",
       [] {
         Bytes e = curv_elem({});
         // Replaces the signature in place, so the tag body stays a valid curv layout.
         e[0] = 'a', e[1] = 'b', e[2] = 'c', e[3] = 'd';
         return rgb_with({{"A2B1", e}});
       },
       Kind::Unsupported, "LUT type \"abcd\""},
      {"lutab_bad_dims", [] { return rgb_with({{"A2B0", ab_elem("mAB ", 0, 3, {identity_curves(3)})}}); },
       Kind::Invalid, "bad lutAB dimensions"},
      {"lutab_header_short",
       [] {
         Bytes e = ab_elem("mAB ", 3, 3, {});
         // The mAB header is 32 bytes; 31 remain.
         e.resize(31);
         return rgb_with({{"A2B0", e}});
       },
       Kind::Truncated, ""},
      {"atob_clut_no_a",
       [clut333] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.clut = clut333;
         return rgb_with({{"A2B0", ab_elem("mAB ", 3, 3, p)}});
       },
       Kind::Invalid, "lutAtoB with CLUT but no A curves"},
      {"atob_no_clut_changes_channels",
       [] { return rgb_with({{"A2B0", ab_elem("mAB ", 3, 4, {identity_curves(4)})}}); }, Kind::Invalid,
       "lutAtoB without CLUT changes channel count"},
      {"atob_no_b", [] { return rgb_with({{"A2B0", ab_elem("mAB ", 3, 3, {})}}); }, Kind::Invalid,
       "lutAtoB without B curves"},
      {"btoa_no_b", [] { return rgb_with({{"B2A0", ab_elem("mBA ", 3, 3, {})}}); }, Kind::Invalid,
       "lutBtoA without B curves"},
      {"btoa_no_clut_changes_channels",
       [] { return rgb_with({{"B2A0", ab_elem("mBA ", 3, 4, {identity_curves(3)})}}); }, Kind::Invalid,
       "lutBtoA without CLUT changes channel count"},
      {"btoa_clut_no_a",
       [clut333] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.clut = clut333;
         return rgb_with({{"B2A0", ab_elem("mBA ", 3, 3, p)}});
       },
       Kind::Invalid, "lutBtoA with CLUT but no A curves"},
      {"zero_grid_points",
       [] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.a_curves = identity_curves(3);
         p.clut = clut_elem({2, 0, 2}, 2, 0);
         return rgb_with({{"A2B0", ab_elem("mAB ", 3, 3, p)}});
       },
       Kind::Invalid, "zero grid points"},
      {"clut_precision",
       [] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.a_curves = identity_curves(3);
         p.clut = clut_elem({2, 2, 2}, 3, 0);
         // Adds 48 zero bytes so the data is long enough, leaving the precision byte as the only
         // fault.
         p.clut.resize(p.clut.size() + 48, 0);
         return rgb_with({{"A2B0", ab_elem("mAB ", 3, 3, p)}});
       },
       Kind::Invalid, "CLUT precision 3"},
      {"ab_clut_too_large",
       [] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.a_curves = identity_curves(15);
         // Fifteen dimensions of 255 points each.
         p.clut = clut_elem(std::vector<uint8_t>(15, 255), 2, 0);
         return rgb_with({{"A2B0", ab_elem("mAB ", 15, 3, p)}});
       },
       Kind::Invalid, "CLUT too large"},
      {"ab_clut_data_short",
       [] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.clut = clut_elem({2, 2, 2}, 2, 23);  // one value short of 8 x 3, and last in the tag
         Bytes e = ab_elem("mAB ", 3, 3, p);
         set32(e, 28, 32);  // A curves: the same identity curves as B
         return rgb_with({{"A2B0", e}});
       },
       Kind::Truncated, ""},
      {"matrix_short",
       [] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.m_curves = identity_curves(3);
         // A matrix takes 48 bytes, nine coefficients plus three offsets; only 40 are supplied.
         p.matrix = Bytes(40, 0);
         Bytes e = ab_elem("mAB ", 3, 3, p);
         set32(e, 16, uint32_t(e.size() - 40));  // matrix at the very end, 40 bytes left
         return rgb_with({{"A2B0", e}});
       },
       Kind::Truncated, ""},
      {"curves_offset_beyond_tag",
       [] {
         Bytes e = ab_elem("mBA ", 3, 3, {identity_curves(3)});
         // A B-curves offset far past the tag end.
         set32(e, 12, 0x7FFFFFFF);
         return rgb_with({{"B2A0", e}});
       },
       Kind::Truncated, ""},
      {"atob_channels_for_cmyk",
       [] { return rgb_with({{"A2B0", ab_elem("mAB ", 3, 3, {identity_curves(3)})}}, "CMYK"); }, Kind::Invalid,
       "AToB tag has 3→3 channels for a Cmyk profile"},
      {"btoa_channels_for_rgb",
       [] {
         AbParts p;
         p.b_curves = identity_curves(3);
         p.a_curves = identity_curves(4);
         p.clut = clut_elem({2, 2, 2}, 2, 8 * 4);
         // A B2A table for an RGB profile must produce 3 channels, not 4.
         return rgb_with({{"B2A2", ab_elem("mBA ", 3, 4, p)}});
       },
       Kind::Invalid, "BToA tag has 3→4 channels for a Rgb profile"},
      {"first_error_in_reading_order_wins",
       [] {
         // A broken table and a broken white point: the white point is read first.
         return rgb_with({{"A2B0", lut16_elem(3, 3, 2, 1, 2, 24)}, {"wtpt", curv_elem({})}});
       },
       Kind::Invalid, "tag wtpt is not XYZType"},
      {"trc_before_tables",
       [] {
         // The TRC error wins over the A2B0 table that appears earlier in the tag table, so curves
         // are read before tables.
         return rgb_with({{"A2B0", lut16_elem(3, 3, 2, 1, 2, 24)}, {"gTRC", para_elem(7, {1, 1, 1, 1, 1, 1, 1})}});
       },
       Kind::Unsupported, "parametric curve type 7"},
  };
}

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class ParserRefuses : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ParserRefuses, WithTheExpectedError) {
  const BrokenCase& c = GetParam();
  const auto r = parse(c.make());
  ASSERT_FALSE(r.ok()) << c.name;
  EXPECT_EQ(int(r.failure().kind), int(c.kind)) << c.name << ": " << r.error();
  EXPECT_EQ(r.error(), c.message) << c.name;
}

// Case names become test names, so each must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Crafted, ParserRefuses, ::testing::ValuesIn(broken_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The CLUT element of a lutAtoB/lutBtoA tag: its grid bytes, precision byte and
// data are each checked against the tag end before they are read, with offsets
// that cannot wrap.
TEST(ParserClutBounds, GridBytesPastTheTagAreTruncatedNotRead) {
  for (uint32_t back : {0u, 1u, 2u}) {
    Bytes e = ab_elem("mAB ", 3, 3, {identity_curves(3), {}, {}, {}, identity_curves(3)});
    // Pointing the CLUT 0 to 2 bytes before the tag end leaves fewer than the 16 grid bytes.
    set32(e, 24, uint32_t(e.size() - back));  // CLUT offset: 0..2 bytes before the end
    const auto r = parse(rgb_with({{"A2B0", e}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, Kind::Truncated) << back;
  }
  // Offsets near 2^32 must not wrap around into the tag.
  for (uint32_t off : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u}) {
    Bytes e = ab_elem("mAB ", 3, 3, {identity_curves(3), {}, {}, {}, identity_curves(3)});
    set32(e, 24, off);
    const auto r = parse(rgb_with({{"A2B0", e}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, Kind::Truncated) << off;
  }
}

TEST(ParserClutBounds, PrecisionByteMustLieInsideTheTag) {
  Bytes e = ab_elem("mAB ", 3, 3, {identity_curves(3), {}, {}, {}, identity_curves(3)});
  e.insert(e.end(), {2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 16 grid bytes, no precision
  // The 16 grid bytes end exactly at the tag end, so the precision byte would be the first byte
  // past it.
  set32(e, 24, uint32_t(e.size() - 16));
  const auto r = parse(rgb_with({{"A2B0", e}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, Kind::Truncated);
}

TEST(ParserHeader, MinimalProfileHasDefaults) {
  Bytes b = rgb_with({});
  // 128 header bytes plus the tag count, with no entries.
  ASSERT_EQ(b.size(), 132u);
  const auto r = parse(b);
  ASSERT_TRUE(r.ok());
  // Without a wtpt tag the white point is D50, and optional fields stay empty.
  EXPECT_EQ(r->white_point, (ornifex_cms::Xyz3{0.9642, 1.0, 0.8249}));
  EXPECT_EQ(r->description, "");
  EXPECT_EQ(r->copyright, "");
  EXPECT_FALSE(r->rgb_trc || r->colorants || r->gray_trc || r->black_point || r->chad);
  EXPECT_EQ(r->profile_class.kind, ornifex_cms::ProfileClass::Kind::Display);
  EXPECT_EQ(r->color_space.kind, ornifex_cms::ColorSpace::Kind::Rgb);
  EXPECT_EQ(r->pcs, ornifex_cms::Pcs::Xyz);
  ASSERT_TRUE(r->encoded);
  // encoded holds the exact input bytes.
  EXPECT_EQ(*r->encoded, b);
}

TEST(ParserHeader, AcceptsExactly1024Tags) {
  Bytes b = rgb_with({});
  set32(b, 128, 1024);
  // 1024 all-zero entries exactly fill the bytes after the count; the size field is updated to
  // match.
  b.resize(132 + 12 * 1024, 0);
  set32(b, 0, uint32_t(b.size()));
  EXPECT_TRUE(parse(b).ok());
  // One byte short cuts off the last table entry, and the size field is cut with it.
  b.resize(b.size() - 1);
  set32(b, 0, uint32_t(b.size()));
  const auto r = parse(b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, Kind::Truncated);
}

TEST(ParserHeader, SizeFieldBoundsEveryCheck) {
  // A tag ending at byte 400 inside a 500-byte slice.
  Bytes b = rgb_with({{"wtpt", xyz_elem(0.5, 0.5, 0.5)}});
  const size_t at = 132 + 12;  // data of the one tag
  ASSERT_EQ(get32(b, 132 + 4), at);
  // Moves the tag's data to byte 380, then copies the XYZ element there, so the tag ends at 400.
  set32(b, 132 + 4, 380);
  b.resize(500, 0);
  const Bytes e = xyz_elem(0.5, 0.5, 0.5);
  std::copy(e.begin(), e.end(), b.begin() + 380);
  set32(b, 0, 100);  // below 132: the whole slice counts
  auto r = parse(b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->white_point[0], 0.5);
  // encoded keeps the whole 500-byte slice, not the declared size.
  EXPECT_EQ(r->encoded->size(), 500u);
  set32(b, 0, 300);  // the tag now runs past the effective end
  r = parse(b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, Kind::Truncated);
}

TEST(ParserHeader, RenderingIntentUsesLow16Bits) {
  // Only the low 16 bits count, and values above 3 become 0. So 0x00010003 → 3, while 4 and 7 → 0.
  for (auto [stored, want] : std::vector<std::pair<uint32_t, int>>{{2, 2}, {0x00010003, 3}, {4, 0}, {0x7, 0}}) {
    Header h;
    h.intent = stored;
    const auto r = Profile::parse(profile_bytes(h, {}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rendering_intent, want) << stored;
  }
}

TEST(ParserTags, CurveForms) {
  auto r = parse(rgb_with({{"rTRC", curv_elem({0x0233})}, {"gTRC", curv_elem({})}, {"bTRC", para_elem(0, {1.8})}}));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->rgb_trc);
  // One entry is a u8Fixed8 gamma: 0x0233 / 256 = 2.19921875. No entries means the identity.
  EXPECT_EQ((*r->rgb_trc)[0], Curve(Curve::Gamma{2.19921875}));
  EXPECT_EQ((*r->rgb_trc)[1], Curve(Curve::Identity{}));
  ASSERT_TRUE((*r->rgb_trc)[2].get_if<Curve::Gamma>());
  // Type 0 becomes a plain Gamma. 1.8 is stored as 117965/65536 ≈ 1.800003, hence the tolerance.
  EXPECT_NEAR((*r->rgb_trc)[2].get_if<Curve::Gamma>()->g, 1.8, 1e-4);

  r = parse(rgb_with({{"kTRC", para_elem(3, {2.4, 0.9, 0.1, 0.07, 0.04})}}, "GRAY"));
  ASSERT_TRUE(r.ok());
  const auto* p = r->gray_trc->get_if<Curve::Parametric>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, 3);
  // Kind 3 reads five parameters, and the unused e and f are zero.
  EXPECT_EQ(p->params[5], 0.0);
  EXPECT_EQ(p->params[6], 0.0);
}

TEST(ParserTags, LongestAcceptedCurveIsRead) {
  std::vector<uint16_t> v(0x100000);
  // k >> 4 tops out at 0xFFFF, so every value fits 16 bits.
  for (size_t k = 0; k < v.size(); ++k) v[k] = uint16_t(k >> 4);
  const auto r = parse(rgb_with({{"kTRC", curv_elem(v)}}, "GRAY"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->gray_trc->get_if<Curve::Table>()->samples.size(), 0x100000u);
}

TEST(ParserTags, PartialSetsAreLeftOut) {
  // Red and green colorants without blue, and red and blue TRCs without green. Each incomplete set
  // is left out whole.
  const auto r = parse(rgb_with({{"rXYZ", xyz_elem(0.4, 0.2, 0.0)},
                                 {"gXYZ", xyz_elem(0.3, 0.7, 0.1)},
                                 {"rTRC", curv_elem({})},
                                 {"bTRC", curv_elem({})},
                                 {"chad", xyz_elem(1, 1, 1)}}));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->colorants);
  EXPECT_FALSE(r->rgb_trc);
  EXPECT_FALSE(r->chad);  // a "chad" of type XYZ is ignored
}

TEST(ParserTags, ColorantsAreColumns) {
  const auto r = parse(rgb_with({{"rXYZ", xyz_elem(0.25, 0.5, 0.125)},
                                 {"gXYZ", xyz_elem(0.375, 0.75, 0.0625)},
                                 {"bXYZ", xyz_elem(0.1875, 0.0625, 0.625)}}));
  ASSERT_TRUE(r.ok() && r->colorants);
  const auto& m = *r->colorants;
  // Each colorant fills a column, so rXYZ's Y of 0.5 lands in row 1, column 0.
  EXPECT_EQ(m[0][0], 0.25);
  EXPECT_EQ(m[1][0], 0.5);
  EXPECT_EQ(m[0][1], 0.375);
  EXPECT_EQ(m[2][2], 0.625);
}

TEST(ParserTags, DuplicateTagsUseTheFirst) {
  // The second wtpt would be refused as not XYZ, but only the first is read.
  const auto r = parse(rgb_with({{"wtpt", xyz_elem(0.5, 1, 0.5)}, {"wtpt", curv_elem({})}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->white_point[0], 0.5);
}

Bytes mluc_records(std::vector<std::pair<std::string, std::string>> recs) {
  Bytes b;
  put_sig(b, "mluc");
  put32(b, 0);
  put32(b, uint32_t(recs.size()));
  // Record size 12. The records follow the 16-byte header, and the texts follow the records.
  put32(b, 12);
  size_t text_at = 16 + 12 * recs.size();
  Bytes texts;
  for (auto& [lang, t] : recs) {
    put8(b, uint8_t(lang[0]));
    put8(b, uint8_t(lang[1]));
    put16(b, 0);
    // Lengths are in bytes, two per UTF-16 unit. Offsets count from the element start.
    put32(b, uint32_t(2 * t.size()));
    put32(b, uint32_t(text_at + texts.size()));
    // Each char becomes one UTF-16BE unit with a zero high byte, so only ASCII text round-trips.
    for (char c : t) put16(texts, uint8_t(c));
  }
  b.insert(b.end(), texts.begin(), texts.end());
  return b;
}

TEST(ParserText, MlucPrefersEnglish) {
  auto r = parse(rgb_with({{"desc", mluc_records({{"de", "Deutsch"}, {"en", "English"}})},
                           {"cprt", mluc_records({{"de", "Deutsch"}, {"fr", "Francais"}})}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->description, "English");
  // Without an English record, the first record, German, is used.
  EXPECT_EQ(r->copyright, "Deutsch");
}

TEST(ParserText, TextForms) {
  Bytes desc;
  put_sig(desc, "desc");
  put32(desc, 0);
  put32(desc, 9);
  // The count covers leading spaces, the name, a NUL and two bytes after it. The result keeps only
  // "Name", trimmed and cut at the NUL.
  for (char c : std::string("  Name\0xy", 9)) desc.push_back(uint8_t(c));
  Bytes text;
  put_sig(text, "text");
  put32(text, 0);
  // The valid UTF-8 é is kept, 0xFF becomes U+FFFD (EF BF BD), and the trailing newline is
  // trimmed.
  for (char c : std::string("caf\xc3\xa9 \xff\n")) text.push_back(uint8_t(c));
  auto r = parse(rgb_with({{"desc", desc}, {"cprt", text}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->description, "Name");
  EXPECT_EQ(r->copyright, "caf\xc3\xa9 \xef\xbf\xbd");

  Bytes bad = desc;
  set32(bad, 8, 100);  // count beyond the tag: empty, not an error
  r = parse(rgb_with({{"desc", bad}, {"cprt", mluc_records({{"en", "  x\t"}})}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->description, "");
  // The mluc text is trimmed at both ends as well.
  EXPECT_EQ(r->copyright, "x");
}

TEST(ParserTables, Lut16BecomesCurvesClutCurves) {
  // n = 2 input and m = 3 output entries give a curves, CLUT, curves list of three stages.
  const auto r = parse(rgb_with({{"A2B0", lut16_elem(3, 3, 2, 2, 3, 24)}}));
  ASSERT_TRUE(r.ok());
  const auto& lut = *r->a2b[0];
  EXPECT_EQ(lut.kind, ornifex_cms::LutKind::Lut16);
  ASSERT_EQ(lut.stages.size(), 3u);
  const auto* clut = lut.stages[1].get_if<ornifex_cms::Stage::Clut>();
  ASSERT_TRUE(clut);
  EXPECT_EQ(clut->table.grid(), (std::vector<size_t>{2, 2, 2}));
  // 16-bit CLUT value 1 is 1 · 977, scaled by 1/65535.
  EXPECT_EQ(clut->table.data()[1], 977.0f / 65535.0f);
  EXPECT_EQ(lut.stages[2].get_if<ornifex_cms::Stage::Curves>()->curves[0],
            Curve(Curve::Table{{0.0f, 32767.0f / 65535.0f, 1.0f}}));
}

TEST(ParserTables, PcsToDeviceLut16KeepsItsMatrix) {
  Bytes e = lut16_elem(3, 3, 2, 2, 2, 24);
  // e00 is the first matrix entry, at byte 12 after the signature, reserved bytes and four
  // dimension bytes.
  set32(e, 12, 0x00008000);  // e00 = 0.5
  const auto r = parse(rgb_with({{"A2B0", e}, {"B2A0", e}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->a2b[0]->stages.size(), 3u);  // device-to-PCS: the matrix is never used
  ASSERT_EQ(r->b2a[0]->stages.size(), 4u);
  const auto* m = r->b2a[0]->stages[0].get_if<ornifex_cms::Stage::Matrix>();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->m[0], 0.5);
  // A lut16 matrix has no offsets, so the stage gets zeros.
  EXPECT_EQ(m->offset, (std::vector<double>{0, 0, 0}));
}

TEST(ParserTables, LutAbStageOrders) {
  AbParts p;
  p.b_curves = identity_curves(3);
  p.m_curves = identity_curves(3);
  p.matrix = Bytes(48, 0);
  // 8-bit CLUT on a 2 × 3 × 2 grid: 12 points × 3 outputs = 36 values. The matrix is 48 zero
  // bytes.
  p.clut = clut_elem({2, 3, 2}, 1, 12 * 3);
  p.a_curves = identity_curves(3);
  const auto r = parse(rgb_with({{"A2B0", ab_elem("mAB ", 3, 3, p)}, {"B2A1", ab_elem("mBA ", 3, 3, p)}}));
  ASSERT_TRUE(r.ok());
  using ornifex_cms::Stage;
  const auto tags = [](const ornifex_cms::Lut& l) {
    std::vector<size_t> t;
    for (const auto& s : l.stages) t.push_back(s.v.index());
    return t;
  };
  // AToB runs A curves, CLUT (index 3), M curves, matrix (index 2), B curves.
  EXPECT_EQ(tags(*r->a2b[0]), (std::vector<size_t>{0, 3, 0, 2, 0}));
  // BToA runs the same parts in the reverse order: B curves, matrix, M curves, CLUT, A curves.
  EXPECT_EQ(tags(*r->b2a[1]), (std::vector<size_t>{0, 2, 0, 3, 0}));
  // 8-bit value 1 is 37, scaled by 1/255.
  EXPECT_EQ(r->a2b[0]->stages[1].get_if<Stage::Clut>()->table.data()[1], 37.0f / 255.0f);
}

}  // namespace
