// The pieces of protect and verify that need no mark: the perceptual hash,
// register exports and ids as text.
#include "provenance/flow/flow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "common/run_exe.h"
#include "test_identity.h"

namespace flow = provenance::flow;
namespace reg = provenance::reg;
namespace fs = std::filesystem;
using provenance_test::fixed_identity;

namespace {

// A grey image whose luma runs by column through `luma(x)`.
std::vector<float> columns(uint32_t w, uint32_t h, double (*luma)(uint32_t)) {
  std::vector<float> px;
  px.reserve(std::size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The same value goes in R, G and B, with alpha 1, so the luma changes only across columns.
      const float v = static_cast<float>(luma(x));
      px.push_back(v);
      px.push_back(v);
      px.push_back(v);
      px.push_back(1.0f);
    }
  }
  return px;
}

TEST(PerceptualHash, KnownImagesAndRefusals) {
  const struct {
    const char* name;
    uint32_t w, h;
    double (*luma)(uint32_t);
    uint64_t hash;
  } cases[] = {
      {"1x1", 1, 1, [](uint32_t) { return 0.3; }, 0},
      {"uniform grey", 50, 40, [](uint32_t) { return 0.5; }, 0},
      {"rising to the right", 20, 9, [](uint32_t x) { return x / 20.0; }, 0},
      {"falling to the right", 20, 9, [](uint32_t x) { return 1.0 - x / 20.0; }, ~uint64_t{0}},
      {"falling, narrower than the grid", 3, 3, [](uint32_t x) { return 1.0 - x / 3.0; }, 0x2424242424242424},
  };
  for (const auto& c : cases) {
    const auto px = columns(c.w, c.h, c.luma);
    const auto r = flow::perceptual_hash(px, c.w, c.h);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(*r, c.hash) << c.name << std::hex << " got " << *r;
  }
  const auto px = columns(4, 4, [](uint32_t) { return 0.5; });
  const std::string refusal = "perceptual_hash: leeres oder zu kurzes Bild";
  // Zero width, zero height, or fewer than w × h × 4 floats (63 instead of 4 × 4 × 4 = 64) all
  // give the same refusal.
  for (const auto& [w, h, n] : {std::tuple{0u, 4u, 64u}, {4u, 0u, 64u}, {4u, 4u, 63u}}) {
    const auto r = flow::perceptual_hash(std::span<const float>(px.data(), n), w, h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), refusal);
  }
}

TEST(IdAsText, PrintableBytesOnly) {
  const struct {
    uint64_t id;
    std::optional<std::string> text;
  } cases[] = {
      {0x4142430000000000, "ABC"}, {0x4100420000000000, std::nullopt}, {0x0000000000000041, std::nullopt},
      {0, std::nullopt},           {0x417F000000000000, std::nullopt}, {0x2020202020202020, "        "},
  };
  for (const auto& c : cases) EXPECT_EQ(flow::id_text(c.id), c.text) << std::hex << c.id;
}

TEST(Hex64, DigitsOnlyWithinSixtyFourBits) {
  const struct {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"+ff", 255},          {"00000000000000000001", 1}, {"FFFFFFFFFFFFFFFF", ~uint64_t{0}},
      {"", std::nullopt},    {"+", std::nullopt},         {"10000000000000000", std::nullopt},
      {"0x1", std::nullopt}, {" 1", std::nullopt},        {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(flow::parse_hex64(c.text), c.value) << c.text;
}

TEST(RegisterExport, ThreeFormsAndTheirFaults) {
  // a and b differ only in their title, which is how each case names the records it should yield.
  const std::string a = fixed_identity().sign("A", "2026-01-01T00:00:00+00:00", 1, 2, 3).line();
  const std::string b = fixed_identity().sign("B", "2026-01-01T00:00:00+00:00", 1, 2, 3).line();
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> titles;
    std::string error;
  } cases[] = {
      {"empty", "", {}, ""},
      {"blank lines", "\n  \r\n", {}, ""},
      {"empty array after spaces", "  []", {}, ""},
      {"array", "[" + a + "," + b + "]", {"A", "B"}, ""},
      {"records object", "{\"records\":[" + b + "]}", {"B"}, ""},
      {"one record on one line", a, {"A"}, ""},
      {"lines with a blank between", a + "\n\n" + b + "\n", {"A", "B"}, ""},
      {"records not a list",
       "{\"records\": 5}",
       {},
       "invalid type: integer `5`, expected a sequence at line 1 column 13"},
      {"object without records", "{\"other\": 1}", {}, "missing field `claim` at line 1 column 12"},
      {"broken array", "[" + a, {}, "EOF while parsing a list at line 1 column " + std::to_string(a.size() + 1)},
      {"bad second line", a + "\nnope\n", {}, "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto r = flow::parse_register(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    std::vector<std::string> titles;
    for (const auto& rec : *r) titles.push_back(rec.claim.title);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

}  // namespace
