// Protect and verify over a real mark and a register on disk.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>

#include "common/run_exe.h"
#include "common/sanitizer_pass.h"
#include "provenance/flow/flow.h"
#include "provenance/mark/mark.h"
#include "test_identity.h"

namespace flow = provenance::flow;
namespace reg = provenance::reg;
namespace fs = std::filesystem;
using provenance_test::fixed_identity;

namespace {

// A textured photo stand-in: soft shapes plus seeded grain, so the mark has
// contrast to hide in.
std::vector<float> textured(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<float> px;
  px.reserve(std::size_t{w} * h * 4);
  uint32_t state = seed;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const float grain = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
      const float base = 0.5f + 0.25f * std::sin(0.031f * x + 0.4f * seed) * std::cos(0.023f * y);
      px.push_back(std::clamp(base + 0.12f * grain, 0.0f, 1.0f));
      px.push_back(std::clamp(base * 0.9f + 0.1f * grain, 0.0f, 1.0f));
      px.push_back(std::clamp(0.8f - base * 0.5f + 0.1f * grain, 0.0f, 1.0f));
      px.push_back(1.0f);
    }
  }
  return px;
}

class ProtectFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    root = quiba_test::fresh_test_dir("quiba_flow");
    store.dir = root / "provenance";
  }
  void TearDown() override { fs::remove_all(root); }

  flow::Object verify(const std::vector<float>& px, const std::vector<reg::Record>& records) {
    const auto r = flow::verify(px, kW, kH, records);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : flow::Object{};
  }

  // The photo's size: a smaller one in the sanitizer pass, its cells still
  // big enough for the mark to be found in it.
  static inline const uint32_t kW = quiba_test::sanitizer_pass() ? 384 : 512;
  static inline const uint32_t kH = kW * 3 / 4;
  fs::path root;
  reg::FileStore store;
};

TEST_F(ProtectFlow, ProtectThenVerifyThenRefuseTwice) {
  std::vector<float> px = textured(kW, kH, 3);
  const std::vector<float> original = px;
  const auto done = flow::protect(px, kW, kH, fixed_identity(), store, "Hafen", 0.5f, "2026-03-01T14:05:09+01:00",
                                  std::string("dGh1bWI="));
  ASSERT_TRUE(std::holds_alternative<flow::Protected>(done)) << std::get<flow::ProtectError>(done).text;
  const auto& p = std::get<flow::Protected>(done);
  EXPECT_EQ(p.id, p.record.id());
  EXPECT_EQ(p.record.thumb, "dGh1bWI=");
  EXPECT_GT(p.psnr, 30.0f);
  EXPECT_NE(px, original);
  // The claim holds the hash of the photo before its mark.
  EXPECT_EQ(p.record.claim.phash, reg::hex16(*flow::perceptual_hash(original, kW, kH)));
  const auto stored = store.records();
  ASSERT_TRUE(stored.ok() && stored->size() == 1u);
  EXPECT_EQ((*stored)[0].line(), p.record.line());

  flow::Object v = verify(px, *stored);
  EXPECT_EQ(v["found"], "true");
  EXPECT_EQ(v["id"], "\"" + reg::hex16(p.id) + "\"");
  EXPECT_EQ(v["registered"], "true");
  EXPECT_EQ(v["signatureValid"], "true");
  EXPECT_EQ(v["owner"], "\"Anna\"");
  EXPECT_EQ(v["title"], "\"Hafen\"");
  EXPECT_EQ(v["fingerprint"], "\"" + fixed_identity().fingerprint() + "\"");
  EXPECT_LE(std::stoi(v["hashDistance"]), 10);
  EXPECT_EQ(v["verdict"], "\"" + std::string(flow::kMatches) + "\"");
  EXPECT_EQ(v["search"], "\"deep\"");

  // Protecting the marked photo again changes neither pixels nor register.
  const std::vector<float> marked = px;
  const std::string register_text = quiba_test::slurp(store.register_path());
  const auto again = flow::protect(px, kW, kH, fixed_identity(), store, "Noch mal", 0.5f, "x", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<flow::ProtectError>(again));
  EXPECT_EQ(std::get<flow::ProtectError>(again).kind, flow::ProtectError::Kind::AlreadyProtected);
  EXPECT_EQ(std::get<flow::ProtectError>(again).id, p.id);
  // Under another register the same mark is someone else's.
  const reg::FileStore other{root / "other"};
  const auto foreign = flow::protect(px, kW, kH, fixed_identity(), other, "Fremd", 0.5f, "x", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<flow::ProtectError>(foreign));
  EXPECT_EQ(std::get<flow::ProtectError>(foreign).kind, flow::ProtectError::Kind::ForeignMark);
  EXPECT_EQ(std::get<flow::ProtectError>(foreign).id, p.id);
  EXPECT_EQ(px, marked);
  EXPECT_EQ(quiba_test::slurp(store.register_path()), register_text);
  EXPECT_FALSE(fs::exists(other.register_path()));

  // Not in the registers given; the first matching entry wins; another
  // device's key.
  EXPECT_EQ(verify(px, {})["verdict"], "\"" + std::string(flow::kNotRegistered) + "\"");
  reg::Record twin = (*stored)[0];
  twin.thumb.reset();
  std::vector<reg::Record> both = {(*stored)[0], twin};
  both[0].claim.owner = "Changed";  // a different id: skipped
  EXPECT_EQ(verify(px, both)["signatureValid"], "true");
  // Exactly the members of a verdict for a registered photo.
  std::string names;
  for (const auto& [name, value] : verify(px, *stored)) names += name + " ";
  EXPECT_EQ(names,
            "angle created fingerprint found hashDistance id orientation owner registered search signatureValid sync "
            "text title verdict ");
}

// The photo marked with the id of a record signed for `claimed_hash(seen)`,
// where `seen` is the hash of the marked photo: since the id differs with the
// hash, mark and sign again until the hash of the marked photo settles.
template <class Claimed>
std::pair<std::vector<float>, reg::Record> marked_with(const std::vector<float>& px, uint32_t w, uint32_t h,
                                                       Claimed claimed_hash) {
  uint64_t seen = 0;
  for (int round = 0; round < 8; ++round) {
    reg::Record r = fixed_identity().sign("T", "C", claimed_hash(seen), w, h);
    std::vector<float> copy = px;
    EXPECT_TRUE(provenance::mark::embed_px(copy, w, h, r.id(), 0.5f).ok());
    const uint64_t now = *flow::perceptual_hash(copy, w, h);
    if (round > 0 && now == seen) return {std::move(copy), std::move(r)};
    seen = now;
  }
  ADD_FAILURE() << "the hash of the marked photo did not settle";
  return {};
}

TEST_F(ProtectFlow, DistanceThresholdAndBrokenSignature) {
  const std::vector<float> px = textured(kW, kH, 5);
  const struct {
    unsigned flipped;
    std::string_view verdict;
  } cases[] = {{0, flow::kMatches}, {10, flow::kMatches}, {11, flow::kDeviates}};
  for (const auto& c : cases) {
    const uint64_t mask = (uint64_t{1} << c.flipped) - 1;
    const auto [copy, record] = marked_with(px, kW, kH, [&](uint64_t seen) { return seen ^ mask; });
    flow::Object v = verify(copy, {record});
    EXPECT_EQ(v["hashDistance"], std::to_string(c.flipped));
    EXPECT_EQ(v["signatureValid"], "true");
    EXPECT_EQ(v["verdict"], "\"" + std::string(c.verdict) + "\"") << c.flipped;
  }
  // An entry changed after signing (its id, which covers the claim, then
  // being the one in the photo) fails whatever the distance; and a claim hash
  // that is not hexadecimal counts as 0.
  reg::Record edited = fixed_identity().sign("T", "C", 0, kW, kH);
  edited.claim.title = "Anders";
  edited.claim.phash = "zz";
  std::vector<float> copy = px;
  ASSERT_TRUE(provenance::mark::embed_px(copy, kW, kH, edited.id(), 0.5f).ok());
  flow::Object v = verify(copy, {edited});
  EXPECT_EQ(v["signatureValid"], "false");
  EXPECT_EQ(v["hashDistance"], std::to_string(std::popcount(*flow::perceptual_hash(copy, kW, kH))));
  EXPECT_EQ(v["verdict"], "\"" + std::string(flow::kBadSignature) + "\"");
}

TEST_F(ProtectFlow, UnmarkedPhotoAndFailedAppend) {
  std::vector<float> px = textured(kW, kH, 7);
  flow::Object v = verify(px, {});
  EXPECT_EQ(v["found"], "false");
  EXPECT_EQ(v["verdict"], "\"" + std::string(flow::kNoMark) + "\"");
  EXPECT_EQ(v.count("id"), 0u);

  // A register that cannot be written leaves the pixels unmarked.
  fs::create_directories(root);
  { std::ofstream(root / "blocker") << "x"; }
  const reg::FileStore blocked{root / "blocker" / "provenance"};
  const std::vector<float> before = px;
  const auto r = flow::protect(px, kW, kH, fixed_identity(), blocked, "T", 0.5f, "C", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<flow::ProtectError>(r));
  EXPECT_EQ(std::get<flow::ProtectError>(r).kind, flow::ProtectError::Kind::Failure);
  EXPECT_FALSE(std::get<flow::ProtectError>(r).text.empty());
  EXPECT_EQ(px, before);
}

}  // namespace
