#include "ops/filter/filter_smooth.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/filter/filter_common.h"
#include "ops/filter/filter_separable.h"

namespace ops::filter {

using namespace detail;

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr const char* kMotionTooLong = "motionBlur: the length is too large for the image";
constexpr const char* kNlmNoMemory = "nonLocalMeans: out of memory";

// Kernel for one axis: [1] when sigma <= 0 (or NaN), empty when too long.
std::vector<float> axis_kernel(float sigma) {
  if (!(sigma > 0.0f)) return {1.0f};
  return build_gaussian_kernel(sigma);
}

// Order-preserving unsigned key of a float: a total order in which -0 sorts
// below +0 and NaNs sort at the ends, so selection is well defined on any
// input and the selected value is returned bit for bit.
inline uint32_t float_key(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}
inline float key_float(uint32_t k) {
  const uint32_t u = (k & 0x80000000u) ? (k ^ 0x80000000u) : ~k;
  float f;
  std::memcpy(&f, &u, sizeof(f));
  return f;
}

}  // namespace

std::vector<float> build_gaussian_kernel(float sigma) {
  if (!(sigma > 0.0f)) return {1.0f};
  const uint64_t n = gaussian_taps(sigma);
  if (n == 0) return {};
  const int64_t r = static_cast<int64_t>(n / 2);
  std::vector<float> k(n);
  const float denom = sigma * (2.0f * sigma);
  float sum = 0.0f;
  for (int64_t i = -r; i <= r; ++i) {
    const float fi = static_cast<float>(i);
    const float w = std::exp(-(fi * fi) / denom);
    k[static_cast<size_t>(i + r)] = w;
    sum += w;
  }
  for (float& w : k) w = w / sum;
  return k;
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Why a Gaussian of these sigmas cannot run on this image (`op` names the
// operation in the message). A sigma <= 0 leaves its axis as it is; one that
// is not a number does the same when the other axis blurs, and is refused
// when nothing would happen otherwise.
quiba::Status check_gaussian(const char* op, float sigma_x, float sigma_y, const RgbaFloatImage& image) {
  const auto not_finite = [](float s) { return !std::isfinite(s); };
  const bool blurs = sigma_x > 0.0f || sigma_y > 0.0f;
  if (sigma_x == kInf || sigma_y == kInf || (!blurs && (not_finite(sigma_x) || not_finite(sigma_y))))
    return quiba::fail(std::string(op) + ": sigma must be a finite number");
  if (!blurs || image.empty()) return {};
  if (!gaussian_fits(sigma_x, image.width, image.height) || !gaussian_fits(sigma_y, image.width, image.height))
    return quiba::fail(std::string(op) + ": sigma is too large for the image");
  return {};
}

// The two separable passes, once check_gaussian has let the sigmas through.
quiba::Status blur_straight(const char* op, RgbaFloatImage& image, float sigma_x, float sigma_y) {
  const std::vector<float> kx = axis_kernel(sigma_x);
  const std::vector<float> ky = axis_kernel(sigma_y);
  if (kx.empty() || ky.empty()) return quiba::fail(std::string(op) + ": sigma is too large for the image");
  const auto same = [](v4f v) { return v; };
  if (!separable_in_place(image.data.data(), image.width, 4, image.height, kx, ky, same))
    return quiba::fail(std::string(op) + ": out of memory");
  return {};
}

quiba::Status blur(const char* op, RgbaFloatImage& image, float sigma_x, float sigma_y) {
  QUIBA_TRY_STATUS(check_gaussian(op, sigma_x, sigma_y, image));
  if ((!(sigma_x > 0.0f) && !(sigma_y > 0.0f)) || image.empty()) return {};
  float* d = image.data.data();
  const size_t count = image.pixel_count();
  // Whether any alpha is below 1; rows are scanned in parallel and a found
  // pixel stops the others early. The answer does not depend on the order.
  std::atomic<bool> translucent{false};
  quiba::pool::parallel_ranges(0, count, 65536, [&](size_t i0, size_t i1) {
    if (translucent.load(std::memory_order_relaxed)) return;
    for (size_t i = i0; i < i1; ++i) {
      if (d[i * 4 + 3] < 1.0f) {
        translucent.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (!translucent.load()) return blur_straight(op, image, sigma_x, sigma_y);
  const size_t stride = image.row_stride();
  quiba::pool::parallel_ranges(0, image.height, 1, [&](size_t y0, size_t y1) {
    for (float* p = d + y0 * stride; p != d + y1 * stride; p += 4) {
      p[0] = p[0] * p[3];
      p[1] = p[1] * p[3];
      p[2] = p[2] * p[3];
    }
  });
  // Without memory for the passes the colours are divided back at once.
  quiba::Status done = blur_straight(op, image, sigma_x, sigma_y);
  quiba::pool::parallel_ranges(0, image.height, 1, [&](size_t y0, size_t y1) {
    for (float* p = d + y0 * stride; p != d + y1 * stride; p += 4) {
      const float a = p[3];
      if (a > 1e-6f) {
        const float inv = 1.0f / a;
        p[0] = std::clamp(p[0] * inv, 0.0f, 1.0f);
        p[1] = std::clamp(p[1] * inv, 0.0f, 1.0f);
        p[2] = std::clamp(p[2] * inv, 0.0f, 1.0f);
      }
    }
  });
  return done;
}

}  // namespace

quiba::Status anisotropic_blur_straight(RgbaFloatImage& image, float sigma_x, float sigma_y) {
  QUIBA_TRY_STATUS(check_gaussian("anisotropicBlur", sigma_x, sigma_y, image));
  if ((!(sigma_x > 0.0f) && !(sigma_y > 0.0f)) || image.empty()) return {};
  return blur_straight("anisotropicBlur", image, sigma_x, sigma_y);
}

quiba::Status anisotropic_blur(RgbaFloatImage& image, float sigma_x, float sigma_y) {
  return blur("anisotropicBlur", image, sigma_x, sigma_y);
}

quiba::Status gaussian_blur(RgbaFloatImage& image, float sigma) { return blur("gaussianBlur", image, sigma, sigma); }

quiba::Status box_blur(RgbaFloatImage& image, uint64_t size) {
  if (negative(size)) return quiba::fail("boxBlur: the size must not be negative");
  if (image.empty() || size < 2) return {};
  const uint64_t side = window_side(size / 2);
  if (side == 0 || !axis_fits_image(side, image.width, image.height) || !work_fits(side, image.pixel_count()))
    return quiba::fail("boxBlur: the size is too large for the image");
  const std::vector<float> ones(side, 1.0f);
  const float taps = static_cast<float>(side);
  const auto mean = [taps](v4f v) { return v / splat4(taps); };
  if (!separable_in_place(image.data.data(), image.width, 4, image.height, ones, ones, mean))
    return quiba::fail("boxBlur: out of memory");
  return {};
}

namespace {

constexpr uint32_t kTopKey = 0xFFFFFFFFu;

// Sorted column of m keys: drops one instance of `gone`, adds `added`.
// Written without data-dependent branches; `tmp` holds m values.
inline void replace_in_sorted(uint32_t* col, size_t m, uint32_t gone, uint32_t added, uint32_t* tmp) {
  size_t w = 0;
  bool done = false;
  for (size_t i = 0; i < m; ++i) {
    const uint32_t v = col[i];
    const bool skip = !done && v == gone;
    done = done || skip;
    tmp[w] = v;
    w += skip ? 0 : 1;
  }
  size_t p = 0;
  for (size_t i = 0; i + 1 < m; ++i) p += tmp[i] < added ? 1 : 0;
  for (size_t i = 0; i < m; ++i) {
    const uint32_t before = tmp[i < m - 1 ? i : m - 2];  // m >= 3
    const uint32_t after = tmp[i == 0 ? 0 : i - 1];
    col[i] = i < p ? before : (i == p ? added : after);
  }
}

// Sorted window `a` of n keys minus the sorted column `gone`, merged with the
// sorted column `added` (m keys each), into `a` again. `rest` must hold
// n + 1 values; `added` must be followed by one free slot. Branch-free: the
// comparisons decide indices, not jumps. Where a padding key stands in for an
// equal real key the values written are the same.
inline void slide_window(uint32_t* a, size_t n, const uint32_t* gone, uint32_t* added, size_t m, uint32_t* rest) {
  size_t w = 0, j = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = a[i];
    const bool drop = j < m && v == gone[j < m ? j : m - 1];
    rest[w] = v;
    w += drop ? 0 : 1;
    j += drop ? 1 : 0;
  }
  for (size_t i = w; i <= n; ++i) rest[i] = kTopKey;
  added[m] = kTopKey;
  size_t i = 0, k = 0;
  for (size_t o = 0; o < n; ++o) {
    const uint32_t rv = rest[i < n ? i : n], av = added[k];
    const bool take_rest = rv <= av;
    a[o] = take_rest ? rv : av;
    i += take_rest ? 1 : 0;
    k += take_rest ? 0 : 1;
  }
}

}  // namespace

quiba::Status median_blur(RgbaFloatImage& image, uint64_t radius) {
  if (negative(radius)) return quiba::fail("medianBlur: the radius must not be negative");
  if (radius == 0 || image.empty()) return {};
  // The per-task windows hold (2r + 1)^2 values per channel.
  if (!square_window_fits(radius, image.width, image.height))
    return quiba::fail("medianBlur: the radius is too large for the image");
  const int64_t r = static_cast<int64_t>(radius);
  const size_t W = image.width, H = image.height;
  const size_t m = size_t(2 * r + 1), n = m * m, mid = n / 2;
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail("medianBlur: out of memory");
  const std::vector<uint32_t> tx = mirror_table(int64_t(W), r);
  const std::vector<uint32_t> ty = mirror_table(int64_t(H), r);
  const size_t positions = W + 2 * size_t(r);
  float* out = image.data.data();
  auto key = [&](size_t sy, size_t sx, size_t c) { return float_key(src[(sy * W + sx) * 4 + c]); };
  // Each band of rows keeps, per channel, the sorted column windows of every
  // position (updated by one row per step) and slides one sorted square
  // window along each row: a step drops one column and merges in the next,
  // and the middle element is read directly. The value at the middle of the
  // ascending order does not depend on how it is found.
  quiba::pool::parallel_ranges(0, H, 8, [&](size_t y0, size_t y1) {
    std::vector<uint32_t> cols(3 * positions * (m + 1)), win(n), rest(n + 1), tmp(m);
    for (size_t y = y0; y < y1; ++y) {
      for (size_t c = 0; c < 3; ++c) {
        uint32_t* cc = cols.data() + c * positions * (m + 1);
        for (size_t p = 0; p < positions; ++p) {
          uint32_t* col = cc + p * (m + 1);
          const size_t sx = tx[p];
          if (y == y0) {
            for (size_t dy = 0; dy < m; ++dy) col[dy] = key(ty[y + dy], sx, c);
            std::sort(col, col + m);
          } else {
            replace_in_sorted(col, m, key(ty[y - 1], sx, c), key(ty[y + m - 1], sx, c), tmp.data());
          }
        }
        for (size_t p = 0; p < m; ++p) std::copy_n(cc + p * (m + 1), m, win.begin() + std::ptrdiff_t(p * m));
        std::sort(win.begin(), win.end());
        out[(y * W) * 4 + c] = key_float(win[mid]);
        for (size_t x = 1; x < W; ++x) {
          // The column slot after each column's keys is the merge's padding.
          slide_window(win.data(), n, cc + (x - 1) * (m + 1), cc + (x + m - 1) * (m + 1), m, rest.data());
          out[(y * W + x) * 4 + c] = key_float(win[mid]);
        }
      }
    }
  });
  return {};
}

quiba::Status motion_blur(RgbaFloatImage& image, float angle_degrees, float length) {
  // An infinite length or a direction that is not a number has no samples.
  if (!std::isfinite(length) || !std::isfinite(angle_degrees))
    return quiba::fail("motionBlur: the angle and the length must be finite numbers");
  if (!(length > 0.5f) || image.empty()) return {};
  const uint64_t c = quiba::sat_cast<uint64_t>(std::ceil(length));
  if (c >= kMaxTaps) return quiba::fail(kMotionTooLong);
  const uint64_t t = std::max<uint64_t>(2, c + 1);
  if (!axis_fits_image(t, image.width, image.height) || !work_fits(t, image.pixel_count())) return quiba::fail(kMotionTooLong);
  const float theta = angle_degrees * kDegToRad;
  const float cs = std::cos(theta), sn = std::sin(theta);
  const float inv_t = 1.0f / static_cast<float>(t);
  const float last = static_cast<float>(t - 1);
  std::vector<float> offs(t);
  for (uint64_t j = 0; j < t; ++j) offs[j] = length * (static_cast<float>(j) / last - 0.5f);
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail("motionBlur: out of memory");
  const size_t W = image.width, H = image.height;
  const float wf = static_cast<float>(W), hf = static_cast<float>(H);
  const float wmax = static_cast<float>(W - 1), hmax = static_cast<float>(H - 1);
  const float wfold = static_cast<float>(2 * (W - 1)), hfold = static_cast<float>(2 * (H - 1));
  auto fold = [](float p, float n, float fold_at, float maxv) {
    if (p < 0.0f) p = -p;
    if (p >= n) p = fold_at - p;
    return std::clamp(p, 0.0f, maxv);
  };
  float* out = image.data.data();
  quiba::pool::parallel_ranges(0, H, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = 0; x < W; ++x) {
        v4f acc = splat4(0.0f);
        for (uint64_t j = 0; j < t; ++j) {
          const float d = offs[j];
          const float px = fold(static_cast<float>(x) + cs * d, wf, wfold, wmax);
          const float py = fold(static_cast<float>(y) + sn * d, hf, hfold, hmax);
          const float fxf = std::floor(px), fyf = std::floor(py);
          const size_t x0 = quiba::sat_cast<size_t>(fxf), yy0 = quiba::sat_cast<size_t>(fyf);
          const size_t x1 = std::min(x0 + 1, W - 1), yy1 = std::min(yy0 + 1, H - 1);
          const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(yy0);
          const v4f w00 = splat4((1.0f - fx) * (1.0f - fy));
          const v4f w10 = splat4(fx * (1.0f - fy));
          const v4f w01 = splat4((1.0f - fx) * fy);
          const v4f w11 = splat4(fx * fy);
          const float* s = src.data();
          const v4f v = w00 * load4(s + (yy0 * W + x0) * 4) + w10 * load4(s + (yy0 * W + x1) * 4) +
                        w01 * load4(s + (yy1 * W + x0) * 4) + w11 * load4(s + (yy1 * W + x1) * 4);
          acc += v;
        }
        store4(out + (y * W + x) * 4, acc * splat4(inv_t));
      }
    }
  });
  return {};
}

quiba::Status bilateral_blur(RgbaFloatImage& image, uint64_t diameter, float sigma_color, float sigma_space) {
  if (image.empty()) return {};
  const uint64_t radius = script_size(diameter) / 2;
  if (!square_window_fits(radius, image.width, image.height))
    return quiba::fail("bilateralBlur: the diameter is too large for the image");
  const float cc = 1.0f / (sigma_color * (2.0f * sigma_color));
  const float cs = 1.0f / (sigma_space * (2.0f * sigma_space));
  // A zero or not-a-number sigma leaves the weights undefined.
  if (!std::isfinite(cc) || !std::isfinite(cs))
    return quiba::fail("bilateralBlur: the sigmas must be numbers, not zero or too small");
  const int64_t r = static_cast<int64_t>(radius);
  const size_t W = image.width, H = image.height;
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail("bilateralBlur: out of memory");
  const std::vector<uint32_t> tx = clamp_table(int64_t(W), r);
  const std::vector<uint32_t> ty = clamp_table(int64_t(H), r);
  float* out = image.data.data();
  quiba::pool::parallel_ranges(0, H, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = 0; x < W; ++x) {
        const float* c0 = src.data() + (y * W + x) * 4;
        const float r0 = c0[0], g0 = c0[1], b0 = c0[2];
        float sr = 0.0f, sg = 0.0f, sb = 0.0f, sw = 0.0f;
        for (int64_t dy = -r; dy <= r; ++dy) {
          const float* row = src.data() + size_t(ty[size_t(int64_t(y) + dy + r)]) * W * 4;
          for (int64_t dx = -r; dx <= r; ++dx) {
            const float* p = row + size_t(tx[size_t(int64_t(x) + dx + r)]) * 4;
            const float dr = p[0] - r0, dg = p[1] - g0, db = p[2] - b0;
            const float dist = static_cast<float>(dy * dy + dx * dx);
            const float w = std::exp(-((dr * dr + dg * dg) + db * db) * cc - cs * dist);
            sr += w * p[0];
            sg += w * p[1];
            sb += w * p[2];
            sw += w;
          }
        }
        float* o = out + (y * W + x) * 4;
        o[0] = sr / sw;
        o[1] = sg / sw;
        o[2] = sb / sw;
        o[3] = c0[3];
      }
    }
  });
  return {};
}

quiba::Status non_local_means(RgbaFloatImage& image, uint64_t search_radius, uint64_t patch_radius, float h) {
  if (negative(search_radius)) return quiba::fail("nonLocalMeans: the search radius must not be negative");
  patch_radius = script_size(patch_radius);
  if (std::isnan(h)) return quiba::fail("nonLocalMeans: h must be a number");
  if (search_radius == 0 || !(h > 0.0f) || image.empty()) return {};
  if (!square_window_fits(search_radius, image.width, image.height))
    return quiba::fail("nonLocalMeans: the search radius is too large for the image");
  if (!square_radius_fits_image(patch_radius, image.width, image.height))
    return quiba::fail("nonLocalMeans: the patch radius is too large for the image");
  const int64_t S = static_cast<int64_t>(search_radius);
  const size_t W = image.width, H = image.height;
  const unsigned __int128 side = static_cast<unsigned __int128>(patch_radius) * 2 + 1;
  const float A = static_cast<float>(side * side);
  const float D = 3.0f * (h * h);
  const WorkBuffer<float> src(image.data.data(), image.data.size());
  if (!src.ok()) return quiba::fail(kNlmNoMemory);
  // Per pixel: weighted R, G, B, sum of weights, largest weight.
  WorkBuffer<float> acc(W * H * 5);
  WorkBuffer<float> delta(W * H);
  const size_t TW = W + 1;
  WorkBuffer<double> T((H + 1) * TW);
  if (!acc.ok() || !delta.ok() || !T.ok()) return quiba::fail(kNlmNoMemory);
  std::fill_n(acc.data(), acc.size(), 0.0f);
  std::fill_n(T.data(), TW, 0.0);
  // Patch bounds per axis under the clamp rule (exclusive upper bound).
  const int64_t P = patch_radius > uint64_t(std::numeric_limits<int32_t>::max())
                        ? int64_t(std::numeric_limits<int32_t>::max())
                        : int64_t(patch_radius);
  std::vector<uint32_t> xlo(W), xhi(W), ylo(H), yhi(H);
  for (size_t x = 0; x < W; ++x) {
    xlo[x] = uint32_t(clamp_index(int64_t(x) - P, int64_t(W)));
    xhi[x] = uint32_t(clamp_index(int64_t(x) + P, int64_t(W)) + 1);
  }
  for (size_t y = 0; y < H; ++y) {
    ylo[y] = uint32_t(clamp_index(int64_t(y) - P, int64_t(H)));
    yhi[y] = uint32_t(clamp_index(int64_t(y) + P, int64_t(H)) + 1);
  }
  std::vector<uint32_t> mx(W), my(H);
  for (int64_t oy = -S; oy <= S; ++oy) {
    for (int64_t ox = -S; ox <= S; ++ox) {
      if (ox == 0 && oy == 0) continue;
      for (size_t x = 0; x < W; ++x) mx[x] = uint32_t(mirror(int64_t(x) + ox, int64_t(W)));
      for (size_t y = 0; y < H; ++y) my[y] = uint32_t(mirror(int64_t(y) + oy, int64_t(H)));
      // Difference field and the row prefix sums of the summed-area table.
      quiba::pool::parallel_ranges(0, H, 1, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
          const float* a = src.data() + y * W * 4;
          const float* b = src.data() + size_t(my[y]) * W * 4;
          float* dl = delta.data() + y * W;
          for (size_t x = 0; x < W; ++x) {
            const float* p = a + x * 4;
            const float* q = b + size_t(mx[x]) * 4;
            const float dr = p[0] - q[0], dg = p[1] - q[1], db = p[2] - q[2];
            dl[x] = (dr * dr + dg * dg) + db * db;
          }
          double* t = T.data() + (y + 1) * TW;
          t[0] = 0.0;
          for (size_t x = 0; x < W; ++x) t[x + 1] = t[x] + double(dl[x]);
        }
      });
      // Column sums, top to bottom; columns are independent of each other.
      quiba::pool::parallel_ranges(0, TW, 256, [&](size_t c0, size_t c1) {
        for (size_t y = 1; y < H; ++y) {
          const double* up = T.data() + y * TW;
          double* t = T.data() + (y + 1) * TW;
          for (size_t c = c0; c < c1; ++c) t[c] = t[c] + up[c];
        }
      });
      quiba::pool::parallel_ranges(0, H, 1, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
          const double* t0 = T.data() + size_t(ylo[y]) * TW;
          const double* t1 = T.data() + size_t(yhi[y]) * TW;
          const float* b = src.data() + size_t(my[y]) * W * 4;
          float* ac = acc.data() + y * W * 5;
          for (size_t x = 0; x < W; ++x) {
            const size_t x0 = xlo[x], x1 = xhi[x];
            const float box = static_cast<float>(((t1[x1] - t0[x1]) - t1[x0]) + t0[x0]);
            const float w = std::exp(-box / A / D);
            const float* q = b + size_t(mx[x]) * 4;
            float* a = ac + x * 5;
            a[0] += w * q[0];
            a[1] += w * q[1];
            a[2] += w * q[2];
            a[3] += w;
            if (w > a[4]) a[4] = w;
          }
        }
      });
    }
  }
  float* out = image.data.data();
  quiba::pool::parallel_ranges(0, H, 1, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * W; i < y1 * W; ++i) {
      const float* a = acc.data() + i * 5;
      const float ws = std::max(a[4], 1e-6f);
      const float* c = src.data() + i * 4;
      for (int k = 0; k < 3; ++k) out[i * 4 + k] = std::clamp((ws * c[k] + a[k]) / (a[3] + ws), 0.0f, 1.0f);
    }
  });
  return {};
}

void smooth_field(std::vector<float>& field, uint64_t width, uint64_t height, float sigma) {
  if (!(sigma > 0.0f) || width == 0 || height == 0) return;
  if (height > field.size() / width || field.size() != width * height) return;
  if (!gaussian_fits(sigma, width, height)) return;
  const std::vector<float> k = build_gaussian_kernel(sigma);
  if (k.empty()) return;
  (void)separable_in_place(field.data(), width, 1, height, k, k, [](v4f v) { return v; });
}

}  // namespace ops::filter
