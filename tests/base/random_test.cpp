/*
 * Checks the ChaCha12 generator against fixed keystreams and against a seed expansion rebuilt step
 * by step, then checks the float draws built on raw 32-bit words. keystream_hex turns draws into
 * hex text so that whole blocks compare as one string. The Words stub feeds chosen words to
 * standard_normal so its arithmetic can be traced exactly. The last test draws from
 * thread_generator on two threads.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

using quiba::random::ChaCha12;

// Emits each word's four bytes lowest first, so the text reads as the keystream bytes in stream
// order; a byte count that is not a multiple of 4 loses its remainder.
std::string keystream_hex(ChaCha12& gen, size_t bytes) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < bytes / 4; ++i) {
    const uint32_t w = gen.next_u32();
    for (int b = 0; b < 4; ++b) {
      // buf holds two hex digits plus the terminating NUL, hence three chars.
      std::snprintf(buf, sizeof(buf), "%02x", unsigned((w >> (8 * b)) & 0xFF));
      s += buf;
    }
  }
  return s;
}

// Published ChaCha test vectors, 12 rounds, 256-bit key, 64-bit nonce 0,
// counter from 0 (draft-strombergson-chacha-test-vectors).
TEST(ChaCha12, MatchesPublishedVectorForZeroKeyOverTwoBlocks) {
  ChaCha12 gen(std::array<uint8_t, 32>{});
  EXPECT_EQ(keystream_hex(gen, 128),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"
            "0bd58841203e74fe86fc71338ce0173dc628ebb719bdcbcc151585214cc089b4"
            "42258dcda14cf111c602b8971b8cc843e91e46ca905151c02744a6b017e69316");
}

TEST(ChaCha12, MatchesPublishedVectorForKeyWithFirstBitSet) {
  std::array<uint8_t, 32> key{};
  key[0] = 1;
  ChaCha12 gen(key);
  EXPECT_EQ(keystream_hex(gen, 64),
            "12056e595d56b0f6eef090f0cd25a20949248c2790525d0f930218ff0b4ddd10"
            "a6002239d9a454e29e107a7d06fefdfef0210feba044f9f29b1772c960dc29c0");
}

// The seed expansion written out independently: state advanced before each
// output, XSH RR output, eight outputs little-endian in key order.
TEST(ChaCha12, FromSeedKeysWithEightPcg32Outputs) {
  for (uint64_t seed : {uint64_t(0), uint64_t(7), uint64_t(0xFFFFFFFFFFFFFFFFull)}) {
    uint64_t state = seed;
    std::array<uint8_t, 32> key{};
    for (int i = 0; i < 8; ++i) {
      state = state * 6364136223846793005ull + 0xA17654E46FBE17F3ull;
      const uint32_t xs = uint32_t(((state ^ (state >> 18)) >> 27) & 0xFFFFFFFFu);
      const uint32_t rot = uint32_t(state >> 59);
      // A rotation of 0 is split off because shifting a 32-bit value left by 32 is undefined in
      // C++.
      const uint32_t out = rot == 0 ? xs : ((xs >> rot) | (xs << (32 - rot)));
      for (int b = 0; b < 4; ++b) key[4 * i + b] = uint8_t(out >> (8 * b));
    }
    ChaCha12 expected(key);
    ChaCha12 got = ChaCha12::from_seed(seed);
    // Forty words are more than two 64-byte ChaCha blocks hold, so the match also covers the step
    // of the block counter.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(got.next_u32(), expected.next_u32()) << "seed " << seed;
  }
  ChaCha12 a = ChaCha12::from_seed(1), b = ChaCha12::from_seed(2);
  EXPECT_NE(a.next_u32(), b.next_u32());
}

TEST(RandomDraws, UniformCoversHalfOpenRange) {
  const float s = 0.25f, two_s = 2.0f * s;
  // With two_s = 0.5 and s = 0.25, a word of 0 gives -s, the lower end, and the half-way word
  // 0x80000000 gives 0; the largest word stays just below +s, so the range is half-open.
  EXPECT_EQ(quiba::random::uniform_symmetric(0u, two_s, s), -0.25f);
  EXPECT_EQ(quiba::random::uniform_symmetric(0x80000000u, two_s, s), 0.0f);
  const float top = quiba::random::uniform_symmetric(0xFFFFFFFFu, two_s, s);
  EXPECT_LT(top, 0.25f);
  EXPECT_GT(top, 0.2499999f);
  // Only the top 23 bits matter.
  EXPECT_EQ(quiba::random::uniform_symmetric(0x1FFu, two_s, s), -0.25f);
}

struct Words {
  std::vector<uint32_t> w;
  size_t i = 0;
  // at() throws once the listed words run out, so a draw that consumes more words than listed
  // fails the test instead of reading past the vector.
  uint32_t next_u32() { return w.at(i++); }
};

TEST(RandomDraws, NormalUsesCosineBranchOfTwoDraws) {
  Words g{{0u, 0u}};
  // u1 is raised to 1e-7, u2 = 0 gives cos 0 = 1.
  EXPECT_FLOAT_EQ(quiba::random::standard_normal(g), std::sqrt(-2.0f * std::log(1e-7f)));
  // One normal draw consumes exactly two words, u1 and u2.
  EXPECT_EQ(g.i, 2u);
  Words h{{0x80000000u, 0x40000000u}};  // u1 = 0.5, u2 = 0.25: cos(pi/2) ~ 0
  EXPECT_NEAR(quiba::random::standard_normal(h), 0.0f, 1e-6f);
}

TEST(RandomDraws, ThreadGeneratorsDifferBetweenThreads) {
  uint32_t a = 0, b = 0;
  // Each thread writes only its own variable, and both joins come before the comparison, so a and
  // b are read after the writes finish.
  std::thread t1([&] { a = quiba::random::thread_generator().next_u32(); });
  std::thread t2([&] { b = quiba::random::thread_generator().next_u32(); });
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
}

}  // namespace
