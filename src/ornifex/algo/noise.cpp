#include "ornifex/algo/noise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "base/parallel.h"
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
  // A buffer moved away leaves an empty one behind.
  Scratch(Scratch&& o) noexcept
      : p_(std::move(o.p_)), n_(std::exchange(o.n_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  Scratch& operator=(Scratch&& o) noexcept {
    p_ = std::move(o.p_);
    n_ = std::exchange(o.n_, 0);
    cap_ = std::exchange(o.cap_, 0);
    return *this;
  }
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
  // Takes one sample of rank `gone` out of the window and puts one of rank
  // `come` in.
  void swap_one(uint32_t gone, uint32_t come) {
    --fine_[gone];
    --coarse_[gone >> shift_];
    ++fine_[come];
    ++coarse_[come >> shift_];
    below_ = below_ - std::size_t(gone < p_) + std::size_t(come < p_);
  }
  // The rank of the window's rank-k sample.
  std::size_t settle() {
    while (below_ > k_) {
      if ((p_ & (block_ - 1)) == 0 && p_ >= block_) {
        const std::size_t blk = coarse_[(p_ >> shift_) - 1];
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
      if ((p_ & (block_ - 1)) == 0) {
        while ((p_ >> shift_) < coarse_.size() && below_ + coarse_[p_ >> shift_] <= k_) {
          below_ += coarse_[p_ >> shift_];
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

namespace {

// Keys whose signed order is the IEEE total order of the floats (the order
// key with its top bit flipped); the map is its own inverse.
inline int32_t signed_key(float v) {
  const int32_t b = std::bit_cast<int32_t>(v);
  return b ^ ((b >> 31) & 0x7fffffff);
}
inline float from_signed_key(int32_t k) { return std::bit_cast<float>(k ^ ((k >> 31) & 0x7fffffff)); }

typedef int32_t v4i __attribute__((vector_size(16)));
inline v4i vmin(v4i a, v4i b) { return a < b ? a : b; }
inline v4i vmax(v4i a, v4i b) { return a < b ? b : a; }
inline int32_t vmin(int32_t a, int32_t b) { return std::min(a, b); }
inline int32_t vmax(int32_t a, int32_t b) { return std::max(a, b); }
// The middle one of three.
template <typename K>
inline K med3(K a, K b, K c) {
  return vmax(vmin(a, b), vmin(vmax(a, b), c));
}

// The 3 x 3 median of one row of the tile, K holding the keys of one sample
// (int32_t) or of the four channels of a pixel (v4i). Every column of three
// is sorted once; the median of the nine is then the middle one of the
// largest of the three columns' lows, the middle of their middles and the
// smallest of their highs.
template <typename K>
void median_row(const K* top, const K* mid, const K* bottom, std::size_t w, K* lo, K* md, K* hi, K* out) {
  for (std::size_t i = 0; i < w + 2; ++i) {
    const K a = top[i], b = mid[i], c = bottom[i];
    const K l = vmin(a, b), h = vmax(a, b);
    lo[i] = vmin(l, c);
    hi[i] = vmax(h, c);
    md[i] = vmax(l, vmin(h, c));
  }
  for (std::size_t i = 0; i < w; ++i) {
    const K l = vmax(vmax(lo[i], lo[i + 1]), lo[i + 2]);
    const K h = vmin(vmin(hi[i], hi[i + 1]), hi[i + 2]);
    out[i] = med3(l, med3(md[i], md[i + 1], md[i + 2]), h);
  }
}

}  // namespace

std::vector<float> median_direct(const Image& source, const Rect& tile, MedianMode mode, float threshold) {
  const std::size_t ch = source.channels;
  const std::size_t w = tile.width(), h = tile.height();
  std::vector<float> out(w * h * ch);
  if (out.empty()) return out;
  const float t = threshold / 255.0f;
  // The keys of three source rows, columns x0 - 1 .. x1, channels
  // interleaved; positions outside the source give 0.
  const std::size_t row_len = (w + 2) * ch;
  std::vector<int32_t> keys(3 * row_len), med(w * ch);
  auto fill = [&](int32_t* dst, int64_t y) {
    const int64_t x0 = int64_t(tile.x0) - 1;
    const Rect& r = source.rect;
    if (y >= r.y0 && y < r.y1 && x0 >= r.x0 && x0 + int64_t(w) + 2 <= r.x1) {
      const float* p = source.px(int32_t(x0), int32_t(y));
      for (std::size_t i = 0; i < row_len; ++i) dst[i] = signed_key(p[i]);
      return;
    }
    for (std::size_t i = 0; i < w + 2; ++i)
      for (std::size_t c = 0; c < ch; ++c) dst[i * ch + c] = signed_key(sample_or_zero(source, x0 + int64_t(i), y, c));
  };
  // Four channels go side by side in one vector; other counts one by one.
  std::vector<v4i> vec(ch == 4 ? 6 * (w + 2) + w : 0);
  std::vector<int32_t> one(ch == 4 ? 0 : 6 * (w + 2) + w);
  for (std::size_t row = 0; row < h; ++row) {
    const int64_t y = int64_t(tile.y0) + int64_t(row);
    for (std::size_t k = 0; k < 3; ++k) fill(keys.data() + k * row_len, y - 1 + int64_t(k));
    if (ch == 4) {
      v4i* b = vec.data();
      std::memcpy(b, keys.data(), 3 * row_len * sizeof(int32_t));
      const std::size_t n = w + 2;
      median_row(b, b + n, b + 2 * n, w, b + 3 * n, b + 4 * n, b + 5 * n, b + 6 * n);
      std::memcpy(med.data(), b + 6 * n, w * ch * sizeof(int32_t));
    } else {
      int32_t* b = one.data();
      const std::size_t n = w + 2;
      for (std::size_t c = 0; c < ch; ++c) {
        for (std::size_t k = 0; k < 3; ++k)
          for (std::size_t i = 0; i < n; ++i) b[k * n + i] = keys[k * row_len + i * ch + c];
        median_row(b, b + n, b + 2 * n, w, b + 3 * n, b + 4 * n, b + 5 * n, b + 6 * n);
        for (std::size_t i = 0; i < w; ++i) med[i * ch + c] = b[6 * n + i];
      }
    }
    float* o = out.data() + row * w * ch;
    const int32_t* own = keys.data() + row_len + ch;  // the middle row from column x0 on
    for (std::size_t i = 0; i < w * ch; ++i) o[i] = pick(mode, from_signed_key(own[i]), from_signed_key(med[i]), t);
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

  // The region the windows of the tile read, the tile grown by r, row by
  // row: the rims that a step to the right takes out and puts in are the
  // neighbours of those the step before took, so that they come from the
  // same cache lines.
  const std::size_t rw = tw + 2 * std::size_t(r), rh = th + 2 * std::size_t(r);
  const int64_t rx0 = int64_t(tile.x0) - r, ry0 = int64_t(tile.y0) - r;
  auto index = [&](int64_t x, int64_t y) { return std::size_t(y) * rw + std::size_t(x); };

  // The ranks of a channel's samples, in the narrowest integers that hold
  // them (the steps read them from all over the region); a channel whose
  // samples are all alike needs none.
  struct Channel {
    Scratch<uint8_t> r8;
    Scratch<uint16_t> r16;
    Scratch<uint32_t> r32;
    std::vector<float> level;
    bool uniform = false;
  };
  Scratch<float> vals(rw * rh);
  Ranked ranked;
  auto rank_channel = [&](std::size_t c, Channel& cc) {
    for (std::size_t y = 0; y < rh; ++y)
      for (std::size_t x = 0; x < rw; ++x)
        vals[y * rw + x] = sample_or_zero(source, rx0 + int64_t(x), ry0 + int64_t(y), c);
    ranked.rank_samples(vals);
    cc.uniform = ranked.uniform;
    if (cc.uniform) {  // every window holds one value (an opaque alpha, a flat area)
      cc.level = {vals[0]};
      return;
    }
    cc.level = ranked.level;
    auto narrow = [&](auto& to) {
      to.resize(vals.size());
      std::copy(ranked.rank.begin(), ranked.rank.end(), to.begin());
    };
    if (cc.level.size() <= 256) narrow(cc.r8);
    else if (cc.level.size() <= 65536) narrow(cc.r16);
    else std::swap(cc.r32, ranked.rank);
  };

  // The walk over the rows [row0, row1) of one channel. The window of the
  // first row's first pixel is counted in; the rows then run left to right
  // and right to left in turn, so that every step moves the window by one
  // pixel.
  auto walk_ranks = [&](std::size_t c, const auto* rank, const std::vector<float>& level, std::size_t row0,
                        std::size_t row1) {
    auto own = [&](int64_t cx, int64_t cy) { return sample_or_zero(source, rx0 + cx, ry0 + cy, c); };
    RankHistogram hist;
    hist.reset(level.size(), k);
    // Region coordinates of the window's centre.
    int64_t cx = r, cy = r + int64_t(row0);
    for (int64_t dy = -r; dy <= r; ++dy)
      for (int64_t dx = -half(dy); dx <= half(dy); ++dx) hist.add(rank[index(cx + dx, cy + dy)]);
    auto emit = [&]() {
      const float m = level[hist.settle()];
      const std::size_t tx = std::size_t(cx - r), ty = std::size_t(cy - r);
      out[(ty * tw + tx) * ch + c] = mode == MedianMode::Median ? m : pick(mode, own(cx, cy), m, t);
    };
    // Offsets from the centre's index of the samples a step takes out and
    // puts in: per window row for the horizontal steps, per window column for
    // the step down.
    std::vector<int64_t> right_gone, right_come, left_gone, left_come, down_gone, down_come;
    const int64_t row = int64_t(rw);
    for (int64_t d = -r; d <= r; ++d) {
      right_gone.push_back(d * row - half(d) - 1);
      right_come.push_back(d * row + half(d));
      left_gone.push_back(d * row + half(d) + 1);
      left_come.push_back(d * row - half(d));
      down_gone.push_back((-half(d) - 1) * row + d);
      down_come.push_back(half(d) * row + d);
    }
    const std::size_t rim = right_gone.size();
    auto step = [&](int64_t centre, const std::vector<int64_t>& gone, const std::vector<int64_t>& come) {
      const auto* at = rank + centre;
      for (std::size_t i = 0; i < rim; ++i) hist.swap_one(at[gone[i]], at[come[i]]);
    };
    for (std::size_t row = row0; row < row1; ++row) {
      if (row > row0) {  // one row down
        ++cy;
        step(int64_t(index(cx, cy)), down_gone, down_come);
      }
      emit();
      const bool rightward = (row - row0) % 2 == 0;
      for (std::size_t i = 1; i < tw; ++i) {
        if (rightward) {
          ++cx;
          step(int64_t(index(cx, cy)), right_gone, right_come);
        } else {
          --cx;
          step(int64_t(index(cx, cy)), left_gone, left_come);
        }
        emit();
      }
    }
  };

  auto walk = [&](std::size_t c, const Channel& cc, std::size_t row0, std::size_t row1) {
    if (cc.uniform) {
      for (std::size_t i = row0 * tw; i < row1 * tw; ++i) out[i * ch + c] = cc.level[0];
      return;
    }
    if (cc.level.size() <= 256) walk_ranks(c, cc.r8.data(), cc.level, row0, row1);
    else if (cc.level.size() <= 65536) walk_ranks(c, cc.r16.data(), cc.level, row0, row1);
    else walk_ranks(c, cc.r32.data(), cc.level, row0, row1);
  };
  // A tile of much work (a wide window over a large tile: an image that is
  // one tile runs on one core otherwise) walks in bands of rows side by side
  // on the pool, each band with a window of its own; smaller tiles keep their
  // ranks on one core.
  const uint64_t updates = uint64_t(tw) * th * (2 * uint64_t(r) + 1) * ch;
  constexpr std::size_t kBand = 32;
  if (updates <= (uint64_t(1) << 26)) {
    // Each channel walks while its ranks are still in the cache.
    Channel cc;
    for (std::size_t c = 0; c < ch; ++c) {
      rank_channel(c, cc);
      walk(c, cc, 0, th);
      if (!cc.uniform && cc.r32.size() > 0) std::swap(cc.r32, ranked.rank);  // for the next channel
    }
    return out;
  }
  std::vector<Channel> chans(ch);
  for (std::size_t c = 0; c < ch; ++c) rank_channel(c, chans[c]);
  const std::size_t bands = (th + kBand - 1) / kBand;
  quiba::pool::parallel_for(0, ch * bands, [&](std::size_t i) {
    const std::size_t c = i % ch, b = i / ch;
    walk(c, chans[c], b * kBand, std::min(th, (b + 1) * kBand));
  });
  return out;
}

}  // namespace ornifex_algo::noise
