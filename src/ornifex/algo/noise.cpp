#include "ornifex/algo/noise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include "base/saturate.h"
#include "ornifex/algo/hash.h"

namespace ornifex_algo::noise {

namespace {

// The IEEE total order of floats as unsigned integers: -NaN < -inf < ... <
// -0 < +0 < ... < +inf < +NaN, every bit pattern its own key.
uint32_t order_key(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}
float from_order_key(uint32_t k) { return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7fffffffu) : ~k); }

// Channel c of pixel (x, y), 0 outside the source.
float sample_or_zero(const Image& src, int64_t x, int64_t y, std::size_t c) {
  const Rect& r = src.rect;
  if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) return 0.0f;
  return src.px(int32_t(x), int32_t(y))[c];
}

// The output sample for a median m and the pixel's own sample o.
float pick(MedianMode mode, float own, float m, float t) {
  if (mode == MedianMode::Median) return m;
  return std::fabs(own - m) <= t ? own : m;
}

uint32_t isqrt(uint64_t v) {
  auto s = uint64_t(std::sqrt(double(v)));
  while (s * s > v) --s;
  while ((s + 1) * (s + 1) <= v) ++s;
  return uint32_t(s);
}

// A buffer whose elements start unset: every user writes an element before
// reading it, and the windows of wide radii are too large to clear for
// nothing.
template <typename T>
class Scratch {
 public:
  explicit Scratch(std::size_t n = 0) { resize(n); }
  void resize(std::size_t n) {
    if (n > cap_) {
      p_.reset(new T[n]);
      cap_ = n;
    }
    n_ = n;
  }
  std::size_t size() const { return n_; }
  T* data() { return p_.get(); }
  const T* data() const { return p_.get(); }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  T* begin() { return p_.get(); }
  T* end() { return p_.get() + n_; }

 private:
  std::unique_ptr<T[]> p_;
  std::size_t n_ = 0, cap_ = 0;
};

// The ranks of one channel's samples and the value of every rank. The
// buffers are kept from one channel to the next.
struct Ranked {
  Scratch<uint32_t> rank;
  std::vector<float> level;
  Scratch<uint64_t> pairs, tmp;
  Scratch<uint32_t> starts;
  bool uniform = false;  // every sample has the same rank

  void rank_samples(const Scratch<float>& v) {
    rank.resize(v.size());
    level.clear();
    // Samples of an 8-bit image need no sort: their rank is their level.
    bool grid = true;
    uint32_t lo = 255, hi = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const int32_t q = quiba::sat_round<int32_t>(v[i] * 255.0f);
      if (q < 0 || q > 255 || std::bit_cast<uint32_t>(float(q) / 255.0f) != std::bit_cast<uint32_t>(v[i])) {
        grid = false;
        break;
      }
      rank[i] = uint32_t(q);
      lo = std::min(lo, uint32_t(q)), hi = std::max(hi, uint32_t(q));
    }
    if (grid) {
      for (uint32_t k = 0; k < 256; ++k) level.push_back(float(k) / 255.0f);
      uniform = lo == hi;
      return;
    }
    // Runs of bit-identical neighbours (the edge pixels the tile engine
    // repeats beyond the image, flat areas) are sorted as one. Sort (key,
    // run) pairs by key, least significant digit first, and hand out ranks
    // in one pass over the sorted runs.
    pairs.resize(v.size());
    starts.resize(v.size() + 1);
    std::size_t runs = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0 && std::bit_cast<uint32_t>(v[i]) == std::bit_cast<uint32_t>(v[i - 1])) continue;
      starts[runs] = uint32_t(i);
      pairs[runs] = uint64_t(order_key(v[i])) << 32 | uint64_t(runs);
      ++runs;
    }
    starts[runs] = uint32_t(v.size());
    pairs.resize(runs);
    tmp.resize(runs);
    for (uint32_t shift = 32; shift < 64; shift += 11) {
      std::array<std::size_t, 2048> count{};
      for (uint64_t e : pairs) ++count[(e >> shift) & 2047];
      if (std::find(count.begin(), count.end(), runs) != count.end()) continue;  // one digit for all
      std::size_t sum = 0;
      for (std::size_t& c : count) sum += std::exchange(c, sum);
      for (uint64_t e : pairs) tmp[count[(e >> shift) & 2047]++] = e;
      std::swap(pairs, tmp);
    }
    for (std::size_t i = 0; i < runs; ++i) {
      const auto key = uint32_t(pairs[i] >> 32);
      if (i == 0 || key != uint32_t(pairs[i - 1] >> 32)) level.push_back(from_order_key(key));
      const auto run = std::size_t(uint32_t(pairs[i]));
      std::fill(rank.data() + starts[run], rank.data() + starts[run + 1], uint32_t(level.size() - 1));
    }
    uniform = level.size() == 1;
  }
};

// Fine counts per rank and coarse counts per block of 2^shift ranks, with the
// window's rank-k sample tracked as the rank p and the count of samples
// below it.
class RankHistogram {
 public:
  // Empties the counts for samples of `levels` ranks and a window whose
  // middle rank is k.
  void reset(std::size_t levels, std::size_t k) {
    m_ = levels, k_ = k;
    shift_ = uint32_t(std::bit_width(std::max<uint32_t>(isqrt(levels), 1)));
    block_ = std::size_t(1) << shift_;
    fine_.assign(levels, 0);
    coarse_.assign((levels + block_ - 1) / block_, 0);
    p_ = below_ = 0;
  }
  void add(uint32_t q) {
    ++fine_[q];
    ++coarse_[q >> shift_];
    if (q < p_) ++below_;
  }
  // Takes n samples of rank `gone` out of the window and puts n of rank
  // `come` in.
  void replace(uint32_t gone, uint32_t come, uint32_t n) {
    if (gone == come) return;
    fine_[gone] -= n;
    coarse_[gone >> shift_] -= n;
    fine_[come] += n;
    coarse_[come >> shift_] += n;
    below_ = below_ - (gone < p_ ? n : 0) + (come < p_ ? n : 0);
  }
  // The rank of the window's rank-k sample.
  std::size_t settle() {
    while (below_ > k_) {
      if (p_ % block_ == 0 && p_ >= block_) {
        const std::size_t blk = coarse_[p_ / block_ - 1];
        if (below_ - blk > k_) {
          p_ -= block_;
          below_ -= blk;
          continue;
        }
      }
      --p_;
      below_ -= fine_[p_];
    }
    for (;;) {
      if (p_ % block_ == 0) {
        while (p_ / block_ < coarse_.size() && below_ + coarse_[p_ / block_] <= k_) {
          below_ += coarse_[p_ / block_];
          p_ += block_;
        }
      }
      if (p_ < m_ && below_ + fine_[p_] <= k_) {
        below_ += fine_[p_];
        ++p_;
      } else {
        break;
      }
    }
    return p_;
  }

 private:
  std::size_t m_ = 0, k_ = 0;
  uint32_t shift_ = 0;
  std::size_t block_ = 1;
  std::vector<uint32_t> fine_, coarse_;
  std::size_t p_ = 0, below_ = 0;
};

// Collects the replacements of one step and hands runs of the same pair to
// the histogram at once: beyond the image's edges whole stretches of a
// window's rim repeat one pixel.
class Replacements {
 public:
  explicit Replacements(RankHistogram& h) : h_(h) {}
  ~Replacements() { flush(); }
  void operator()(uint32_t gone, uint32_t come) {
    if (n_ > 0 && gone == gone_ && come == come_) {
      ++n_;
      return;
    }
    flush();
    gone_ = gone, come_ = come, n_ = 1;
  }
  void flush() {
    if (n_ > 0) h_.replace(gone_, come_, n_);
    n_ = 0;
  }

 private:
  RankHistogram& h_;
  uint32_t gone_ = 0, come_ = 0, n_ = 0;
};

}  // namespace

std::vector<float> add(const Image& source, const Rect& tile, const TileContext& ctx, uint8_t gaussian,
                       uint8_t monochromatic, uint32_t seed, float amount) {
  std::vector<float> out = Image::crop(source, tile);
  const std::size_t ch = source.channels;
  const bool alpha = ctx.has_alpha != 0;
  const std::size_t noisy = alpha && ch > 0 ? ch - 1 : ch;
  if (out.empty() || noisy == 0) return out;
  const float a = margin::pos(amount) / 100.0f * 0.5f;
  const std::size_t w = tile.width();
  for (std::size_t row = 0; row < tile.height(); ++row) {
    const int64_t y = int64_t(tile.y0) + int64_t(row);
    for (std::size_t col = 0; col < w; ++col) {
      float* px = out.data() + (row * w + col) * ch;
      if (alpha && px[ch - 1] <= 0.0f) continue;
      const uint32_t key = pixel_key(int64_t(tile.x0) + int64_t(col), y, seed);
      for (std::size_t c = 0; c < noisy; ++c) {
        float v;
        if (gaussian) {
          const uint32_t h = monochromatic ? 0u : uint32_t(c) * 0x9635663eu;
          const float u1 = std::max(hash_unit(key ^ (h + 0x2188ab3bu)), 1e-7f);
          const float u2 = hash_unit(key ^ (h + 0xeca35e5au));
          v = std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2) * a * 0.5f;
        } else {
          const uint32_t k = monochromatic ? key : key ^ (uint32_t(c) * 0xcb1ab31fu);
          v = a * 2.0f * (hash_unit(k) - 0.5f);
        }
        px[c] += v;
      }
    }
  }
  return out;
}

std::vector<int32_t> disc_rows(int32_t r) {
  std::vector<int32_t> w;
  w.reserve(std::size_t(2 * int64_t(r) + 1));
  const uint64_t rr = uint64_t(r) * uint64_t(r) + uint64_t(r);
  for (int64_t dy = -r; dy <= r; ++dy) w.push_back(int32_t(isqrt(rr - uint64_t(dy * dy))));
  return w;
}

std::vector<float> median(const Image& source, const Rect& tile, MedianMode mode, float radius, float threshold) {
  if (tile.empty()) return {};
  const int32_t r = quiba::sat_round<int32_t>(margin::pos(radius));
  if (r == 0) return Image::crop(source, tile);
  if (r == 1) return median_direct(source, tile, mode, threshold);
  return median_ranked(source, tile, r, mode, threshold);
}

std::vector<float> median_direct(const Image& source, const Rect& tile, MedianMode mode, float threshold) {
  const std::size_t ch = source.channels;
  const std::size_t w = tile.width(), h = tile.height();
  std::vector<float> out(w * h * ch);
  const float t = threshold / 255.0f;
  std::array<uint32_t, 9> keys{};
  for (std::size_t row = 0; row < h; ++row) {
    const int64_t y = int64_t(tile.y0) + int64_t(row);
    for (std::size_t col = 0; col < w; ++col) {
      const int64_t x = int64_t(tile.x0) + int64_t(col);
      for (std::size_t c = 0; c < ch; ++c) {
        std::size_t i = 0;
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dx = -1; dx <= 1; ++dx) keys[i++] = order_key(sample_or_zero(source, x + dx, y + dy, c));
        std::nth_element(keys.begin(), keys.begin() + 4, keys.end());
        out[(row * w + col) * ch + c] = pick(mode, sample_or_zero(source, x, y, c), from_order_key(keys[4]), t);
      }
    }
  }
  return out;
}

std::vector<float> median_ranked(const Image& source, const Rect& tile, int32_t r, MedianMode mode,
                                 float threshold) {
  const std::size_t ch = source.channels;
  const std::size_t tw = tile.width(), th = tile.height();
  std::vector<float> out(tw * th * ch);
  if (out.empty()) return out;
  const float t = threshold / 255.0f;
  const std::vector<int32_t> wd = disc_rows(r);
  const auto half = [&](int64_t d) { return int64_t(wd[std::size_t(d + r)]); };
  std::size_t n = 0;
  for (int32_t v : wd) n += 2 * std::size_t(v) + 1;
  const std::size_t k = n / 2;

  // The region the windows of the tile read, the tile grown by r, stored
  // column by column: a horizontal step reads the window's left and right
  // rims, which run down columns.
  const std::size_t rw = tw + 2 * std::size_t(r), rh = th + 2 * std::size_t(r);
  const int64_t rx0 = int64_t(tile.x0) - r, ry0 = int64_t(tile.y0) - r;
  auto index = [&](int64_t x, int64_t y) { return std::size_t(x) * rh + std::size_t(y); };
  Scratch<float> vals(rw * rh);
  Ranked ranked;
  RankHistogram hist;
  for (std::size_t c = 0; c < ch; ++c) {
    for (std::size_t x = 0; x < rw; ++x)
      for (std::size_t y = 0; y < rh; ++y)
        vals[x * rh + y] = sample_or_zero(source, rx0 + int64_t(x), ry0 + int64_t(y), c);
    ranked.rank_samples(vals);
    if (ranked.uniform) {  // every window holds one value (an opaque alpha, a flat area)
      for (std::size_t i = 0; i < tw * th; ++i) out[i * ch + c] = vals[0];
      continue;
    }
    const uint32_t* rank = ranked.rank.data();
    hist.reset(ranked.level.size(), k);

    // Region coordinates of the window's centre.
    int64_t cx = r, cy = r;
    for (int64_t dy = -r; dy <= r; ++dy)
      for (int64_t dx = -half(dy); dx <= half(dy); ++dx) hist.add(rank[index(cx + dx, cy + dy)]);
    auto emit = [&]() {
      const float m = ranked.level[hist.settle()];
      const std::size_t tx = std::size_t(cx - r), ty = std::size_t(cy - r);
      out[(ty * tw + tx) * ch + c] = pick(mode, vals[index(cx, cy)], m, t);
    };
    for (std::size_t row = 0; row < th; ++row) {
      if (row > 0) {  // one row down
        ++cy;
        Replacements step(hist);
        for (int64_t dx = -r; dx <= r; ++dx) step(rank[index(cx + dx, cy - half(dx) - 1)], rank[index(cx + dx, cy + half(dx))]);
      }
      emit();
      const bool rightward = row % 2 == 0;
      for (std::size_t step = 1; step < tw; ++step) {
        {
          Replacements step(hist);
          if (rightward) {
            ++cx;
            for (int64_t dy = -r; dy <= r; ++dy) step(rank[index(cx - half(dy) - 1, cy + dy)], rank[index(cx + half(dy), cy + dy)]);
          } else {
            --cx;
            for (int64_t dy = -r; dy <= r; ++dy) step(rank[index(cx + half(dy) + 1, cy + dy)], rank[index(cx - half(dy), cy + dy)]);
          }
        }
        emit();
      }
    }
  }
  return out;
}

}  // namespace ornifex_algo::noise
