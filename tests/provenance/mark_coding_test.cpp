// The tile layout, the payload coding and the tile helpers that the embedder
// and the detectors share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <set>

#include "provenance/fft/fft2.h"
#include "provenance/mark/mark.h"

namespace mark = provenance::mark;

namespace {

TEST(MarkLayout, EveryCellCarriesSyncOrDataExactlyOnce) {
  const mark::Layout l = mark::layout();
  ASSERT_EQ(l.sync_cells.size(), 336u);
  ASSERT_EQ(l.data_groups.size(), 172u);
  std::set<size_t> cells;
  size_t plus = 0;
  auto take = [&](const mark::CellSign& c) {
    EXPECT_LT(c.cell, 1024u);
    EXPECT_TRUE(c.sign == 1.0f || c.sign == -1.0f) << c.sign;
    cells.insert(c.cell);
    plus += c.sign > 0;
  };
  for (const auto& c : l.sync_cells) take(c);
  for (const auto& g : l.data_groups)
    for (const auto& c : g) take(c);
  EXPECT_EQ(cells.size(), 1024u);
  // Signs drawn from a good generator are roughly balanced.
  EXPECT_GT(plus, 400u);
  EXPECT_LT(plus, 624u);
  // The same layout every time, and not the identity order.
  const mark::Layout again = mark::layout();
  EXPECT_EQ(again.sync_cells[0].cell, l.sync_cells[0].cell);
  EXPECT_EQ(again.data_groups[171][3].cell, l.data_groups[171][3].cell);
  EXPECT_FALSE(l.sync_cells[0].cell == 0 && l.sync_cells[1].cell == 1 && l.sync_cells[2].cell == 2);
}

TEST(MarkCoding, CrcIsCcittFalseOverBigEndianBytes) {
  EXPECT_EQ(mark::crc16(0x3132333435363738ULL), 0xA12B);  // "12345678"
  EXPECT_EQ(mark::crc16(0), 0x313E);
  EXPECT_EQ(mark::crc16(0x6162630000000000ULL), 0xB954);  // "abc"
}

int differences(const std::array<uint8_t, 172>& a, const std::array<uint8_t, 172>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

std::vector<float> soft_of(uint64_t id) {
  const auto bits = mark::coded(id);
  std::vector<float> soft;
  for (uint8_t b : bits) soft.push_back(b ? 1.0f : -1.0f);
  return soft;
}

TEST(MarkCoding, CodedBitsAreBinaryAndSpreadEachIdBit) {
  const auto a = mark::coded(0x6162630000000000ULL);
  for (uint8_t b : a) EXPECT_LE(b, 1);
  // All-zero ids code to all zeros only if the CRC were zero; it is not.
  EXPECT_NE(differences(mark::coded(0), std::array<uint8_t, 172>{}), 0);
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t id = 0x6162630000000000ULL ^ (uint64_t{1} << bit);
    EXPECT_NE(mark::crc16(id), mark::crc16(0x6162630000000000ULL)) << bit;
    EXPECT_GE(differences(mark::coded(id), a), 10) << bit;
  }
}

TEST(MarkCoding, ViterbiRecoversIdsThroughErrorsAndRefusesNoise) {
  const uint64_t ids[] = {0, 1, 255, 0x6162630000000000ULL, 0x3030666600000000ULL, ~uint64_t{0}, 0x0123456789ABCDEFULL};
  for (uint64_t id : ids) {
    std::vector<float> soft = soft_of(id);
    EXPECT_EQ(mark::decode(soft), std::optional<uint64_t>(id)) << std::hex << id;
    // Scattered wrong bits and weak values are corrected.
    for (size_t i = 3; i < soft.size(); i += 23) soft[i] = -soft[i];
    for (size_t i = 10; i < soft.size(); i += 17) soft[i] *= 0.1f;
    EXPECT_EQ(mark::decode(soft), std::optional<uint64_t>(id)) << std::hex << id;
  }
  EXPECT_EQ(mark::decode(std::vector<float>(172, 0.0f)), std::nullopt);
  EXPECT_EQ(mark::decode(std::vector<float>(100, 1.0f)), std::nullopt);
  // A burst that wipes out a whole stretch of the frame fails the CRC.
  std::vector<float> burst = soft_of(0x6162630000000000ULL);
  for (size_t i = 40; i < 80; ++i) burst[i] = -burst[i];
  EXPECT_EQ(mark::decode(burst), std::nullopt);
}

TEST(MarkChips, SyncAloneOrEveryCellAtUnitAmplitude) {
  const mark::Layout l = mark::layout();
  const auto sync = mark::chips(l, false, 12345);
  EXPECT_EQ(std::count_if(sync.begin(), sync.end(), [](float v) { return v != 0; }), 336);
  const auto full = mark::chips(l, true, 12345);
  for (float v : full) EXPECT_TRUE(v == 1.0f || v == -1.0f);
  for (const auto& s : l.sync_cells) EXPECT_EQ(full[s.cell], sync[s.cell]);
  // The data cells follow the coded bits: group g's cells agree with bit g.
  const auto bits = mark::coded(12345);
  for (size_t g = 0; g < 172; ++g)
    for (const auto& c : l.data_groups[g]) EXPECT_EQ(full[c.cell] * c.sign, bits[g] ? 1.0f : -1.0f);
}

TEST(MarkChips, SampleHitsCentresBlendsBetweenAndWraps) {
  std::vector<float> grid(1024, 0.0f);
  for (size_t i = 0; i < 1024; ++i) grid[i] = static_cast<float>(i % 7) - 3.0f;
  const struct {
    float x, y, want;
  } cases[] = {
      {0.5f, 0.5f, grid[0]},
      {5.5f, 2.5f, grid[2 * 32 + 5]},
      {32.5f, 0.5f, grid[0]},                         // wraps along columns
      {0.5f, -31.5f, grid[0]},                        // and along rows, also below zero
      {0.0f, 0.5f, (grid[31] + grid[0]) / 2},         // half-way between column 31 and 0
      {1.0f, 3.5f, (grid[3 * 32] + grid[3 * 32 + 1]) / 2},
  };
  for (const auto& c : cases) EXPECT_NEAR(mark::sample(grid, c.x, c.y), c.want, 1e-5f) << c.x << "," << c.y;
  // Exactly the cell value at a centre.
  EXPECT_EQ(mark::sample(grid, 7.5f, 9.5f), grid[9 * 32 + 7]);
  // A half cosine: a quarter of the way along, (1 − cos(π/4)) / 2 of the step.
  std::vector<float> step(1024, 0.0f);
  step[1] = 1.0f;
  EXPECT_NEAR(mark::sample(step, 0.75f, 0.5f), (1.0f - std::cos(3.1415927f / 4)) / 2, 1e-6f);
}

TEST(MarkChips, ReferenceTilesHaveMeanZero) {
  const auto zero = mark::render_reference(std::vector<float>(1024, 0.0f));
  ASSERT_EQ(zero.size(), 128u * 128u);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  const auto sync = mark::sync_reference(mark::layout());
  double sum = 0, energy = 0;
  for (float v : sync) sum += v, energy += v * v;
  EXPECT_NEAR(sum, 0.0, 1e-2);
  EXPECT_GT(energy, 100.0);
  // A tile of the same grid four cells on is the same tile shifted by 16 samples.
  std::vector<float> grid = mark::chips(mark::layout(), false, 0), moved(1024);
  for (size_t r = 0; r < 32; ++r)
    for (size_t c = 0; c < 32; ++c) moved[r * 32 + (c + 4) % 32] = grid[r * 32 + c];
  const auto shifted = mark::render_reference(moved);
  for (size_t i = 0; i < 128; i += 9)
    for (size_t j = 0; j < 128; j += 7) EXPECT_NEAR(shifted[i * 128 + (j + 16) % 128], sync[i * 128 + j], 1e-5f);
}

TEST(MarkBoxMean, WindowShrinksWithoutWrapAndWrapsWith) {
  const std::vector<float> line = {1, 2, 3, 4, 5};
  const auto open = mark::box_blur(line, 1, false, 5, 1, 1, 5);
  const std::vector<float> want_open = {1.5f, 2, 3, 4, 4.5f};
  EXPECT_EQ(open, want_open);
  const auto wrapped = mark::box_blur(line, 1, true, 5, 1, 1, 5);
  const std::vector<float> want_wrapped = {8.0f / 3, 2, 3, 4, 10.0f / 3};
  for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(wrapped[i], want_wrapped[i]);
  // A vertical pass over a 2 × 3 raster (columns are lines of length 3).
  const std::vector<float> raster = {1, 10, 2, 20, 3, 30};
  const auto vertical = mark::box_blur(raster, 1, false, 3, 2, 2, 1);
  const std::vector<float> want_vertical = {1.5f, 15, 2, 20, 2.5f, 25};
  EXPECT_EQ(vertical, want_vertical);
  // Positions no line reaches stay 0.
  const auto partial = mark::box_blur(raster, 1, false, 2, 1, 2, 2);
  const std::vector<float> want_partial = {5.5f, 5.5f, 11, 11, 0, 0};
  EXPECT_EQ(partial, want_partial);
}

TEST(MarkFft, TwoDimensionalTransformIsUnnormalisedBothWays) {
  const size_t w = 8, h = 4;
  std::vector<std::complex<double>> buf(w * h);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = {std::sin(0.7 * static_cast<double>(i)), static_cast<double>(i % 3)};
  const auto orig = buf;
  ASSERT_TRUE(provenance::fft::fft2(buf, w, h, false).ok());
  // Bin (0, 0) is the plain sum.
  std::complex<double> sum = 0;
  for (const auto& v : orig) sum += v;
  EXPECT_NEAR(std::abs(buf[0] - sum), 0.0, 1e-9);
  // Bin (row 1, column 2) against the direct sum with exponent −2πi(kx/w + ly/h).
  std::complex<double> direct = 0;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      direct += orig[y * w + x] * std::polar(1.0, -2 * M_PI * (2.0 * x / w + 1.0 * y / h));
  EXPECT_NEAR(std::abs(buf[1 * w + 2] - direct), 0.0, 1e-9);
  ASSERT_TRUE(provenance::fft::fft2(buf, w, h, true).ok());
  for (size_t i = 0; i < buf.size(); ++i) EXPECT_NEAR(std::abs(buf[i] - orig[i] * double(w * h)), 0.0, 1e-9);
  EXPECT_FALSE(provenance::fft::fft2(buf, w, h + 1, false).ok());
}

}  // namespace
