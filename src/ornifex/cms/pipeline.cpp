/*
 * Runs and simplifies the stage lists that every colour conversion is built from. eval copies the
 * input into a fixed array of kMaxChannels floats and lets each stage rewrite that array in place,
 * chosen by its variant index. It then copies out_ch values out, so the channel count in between
 * is tracked only for Clamp. optimize walks the stages once, using its output vector as a stack:
 * identity stages are dropped, a stage that undoes the top of the stack pops it, and adjacent 3 x
 * 3 matrices fold into one.
 */
#include "ornifex/cms/pipeline.h"

#include <cmath>

#include "ornifex/cms/check.h"

namespace ornifex_cms {
namespace pipeline {

// Only Matrix and Clut stages change the count; every other stage keeps it. For example, 4 inputs
// through a Clut with 3 outputs and then a curve stage give 3.
size_t channels_after(std::span<const Stage> stages, size_t in_ch) {
  size_t ch = in_ch;
  for (const Stage& s : stages) {
    if (const auto* m = s.get_if<Stage::Matrix>()) {
      ch = m->rows;
    } else if (const auto* c = s.get_if<Stage::Clut>()) {
      ch = c->table.outputs();
    }
  }
  return ch;
}

}  // namespace pipeline

namespace {

using namespace pipeline;

float pipe_clamp01(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;  // a NaN passes unchanged
}

// Inverse of pipe_lab_f: it cubes above the CIE threshold and otherwise undoes the linear segment,
// so f = 16/116 maps back to 0.
float lab_f_inverse(float f) {
  const float f3 = f * f * f;
  if (f3 > kEpsilon) return f3;
  return (116.0f * f - 16.0f) / kKappa;
}

// Cube root above kEpsilon and the linear segment below it, so t = 0 gives 16/116 and t = 1 gives
// 1.
float pipe_lab_f(float t) {
  if (t > kEpsilon) return std::cbrt(t);
  return (kKappa * t + 16.0f) / 116.0f;
}

// Decides which curves optimize may drop. A table qualifies when every sample lies within 1/65535
// of i/(n - 1); with three samples they must be near 0, 0.5 and 1. An empty table qualifies
// because eval passes the value through unchanged when there are no samples.
bool is_identity_curve(const Curve& c) {
  if (c.get_if<Curve::Identity>()) return true;
  if (const auto* g = c.get_if<Curve::Gamma>()) return std::fabs(g->g - 1.0) < 1e-9;
  if (const auto* p = c.get_if<Curve::Parametric>()) {
    return p->kind == 0 && std::fabs(p->params[0] - 1.0) < 1e-9;
  }
  // Any curve that is not Identity, Gamma or Parametric is read as a Table here.
  const std::vector<float>& s = std::get<Curve::Table>(c.v).samples;
  if (s.empty()) return true;
  // A single sample is a constant, not the identity.
  if (s.size() < 2) return false;
  const double tol = 1.0 / 65535.0;
  const double last = static_cast<double>(s.size() - 1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (!(std::fabs(static_cast<double>(s[i]) - static_cast<double>(i) / last) <= tol)) return false;
  }
  return true;
}

bool all_identity(const std::vector<Curve>& curves) {
  for (const Curve& c : curves) {
    if (!is_identity_curve(c)) return false;
  }
  return true;
}

bool pipe_is_3x3(const Stage::Matrix& m) {
  // Checks both the declared shape and that the vectors really hold 9 and 3 values, so the fixed
  // indexing in is_identity_3x3 and in the merge stays in bounds.
  return m.rows == 3 && m.cols == 3 && m.m.size() >= 9 && m.offset.size() >= 3;
}

// Each test is written as !(x < tol), so a NaN entry or offset makes the matrix count as
// non-identity.
bool is_identity_3x3(const Stage::Matrix& m) {
  for (size_t r = 0; r < 3; ++r) {
    if (!(std::fabs(m.offset[r]) < 1e-12)) return false;
    for (size_t c = 0; c < 3; ++c) {
      const double want = r == c ? 1.0 : 0.0;
      if (!(std::fabs(m.m[r * 3 + c] - want) < 1e-12)) return false;
    }
  }
  return true;
}

// Whether stage b undoes stage a (in either order).
bool undoes(const Stage& a, const Stage& b) {
  const size_t x = a.v.index(), y = b.v.index();
  const auto pair = [&](size_t p, size_t q) { return (x == p && y == q) || (x == q && y == p); };
  // The indices pair LabToXyz with XyzToLab, DecodeLabV4 with EncodeLabV4, DecodeLabV2 with
  // EncodeLabV2, and DecodeXyz with EncodeXyz, in either order.
  return pair(4, 5) || pair(6, 7) || pair(8, 9) || pair(10, 11);
}

// One curve a channel on w (at most Pipeline::kMaxChannels): identity curves leave
// their channel alone, tables go through `table` in single precision, every
// other curve through `other` in double precision.
template <class Table, class Other>
void apply_curves(const std::vector<Curve>& cs, float* w, Table table, Other other) {
  // Curves past kMaxChannels are ignored, and channels past the last curve keep their values.
  const size_t n = cs.size() < Pipeline::kMaxChannels ? cs.size() : Pipeline::kMaxChannels;
  for (size_t k = 0; k < n; ++k) {
    const Curve& c = cs[k];
    if (c.get_if<Curve::Identity>()) continue;
    if (const auto* t = c.get_if<Curve::Table>()) {
      w[k] = table(t->samples, w[k]);
      continue;
    }
    // other works in double; the result is narrowed to float once per curve.
    w[k] = static_cast<float>(other(c, w[k]));
  }
}

}  // namespace

Stage Stage::matrix3(const Mat3& m) {
  Matrix s;
  s.rows = 3;
  s.cols = 3;
  s.m.reserve(9);
  for (const auto& row : m) {
    for (double v : row) s.m.push_back(v);
  }
  // The zero offset lets is_identity_3x3 and the matrix merge treat this stage like any loaded 3 x
  // 3 matrix.
  s.offset.assign(3, 0.0);
  return Stage(std::move(s));
}

void Pipeline::eval(std::span<const float> in, std::span<float> out) const {
  detail::require(in_ch <= kMaxChannels && in.size() >= in_ch, "pipeline input too short");
  // Zero-filled, so channels beyond in_ch read as 0 if a later matrix or table uses them.
  float w[kMaxChannels] = {};
  for (size_t k = 0; k < in_ch; ++k) w[k] = in[k];
  size_t ch = in_ch;
  for (const Stage& st : stages) {
    switch (st.v.index()) {
      case 0:
        // With an empty table the value passes through unchanged, which is why is_identity_curve
        // treats an empty table as the identity.
        apply_curves(
            std::get<Stage::Curves>(st.v).curves, w,
            [](const std::vector<float>& s, float x) { return s.empty() ? x : curve::table_eval(s, x); },
            [](const Curve& c, float x) { return c.eval64(x); });
        break;
      case 1:
        apply_curves(
            std::get<Stage::InverseCurves>(st.v).curves, w,
            [](const std::vector<float>& s, float x) { return curve::table_inverse(s, x); },
            [](const Curve& c, float x) { return c.eval_inverse64(x); });
        break;
      case 2: {
        const Stage::Matrix& m = std::get<Stage::Matrix>(st.v);
        detail::require(m.rows <= kMaxChannels && m.cols <= kMaxChannels && m.m.size() >= m.rows * m.cols &&
                            m.offset.size() >= m.rows,
                        "matrix stage out of bounds");
        float next[kMaxChannels] = {};
        for (size_t r = 0; r < m.rows; ++r) {
          double sum = m.offset[r];
          for (size_t c = 0; c < m.cols; ++c) sum += m.m[r * m.cols + c] * static_cast<double>(w[c]);
          next[r] = static_cast<float>(sum);
        }
        // Copying the whole array also zeroes every channel past m.rows, so values left by a wider
        // earlier stage do not reach later stages.
        for (size_t k = 0; k < kMaxChannels; ++k) w[k] = next[k];
        ch = m.rows;
        break;
      }
      case 3: {
        const ornifex_cms::Clut& t = std::get<Stage::Clut>(st.v).table;
        float next[kMaxChannels] = {};
        // The table takes its input count from its own shape, not from ch.
        t.eval(std::span<const float>(w, t.inputs()), std::span<float>(next, t.outputs()));
        for (size_t k = 0; k < kMaxChannels; ++k) w[k] = next[k];
        ch = t.outputs();
        break;
      }
      case 4: {  // LabToXyz
        // Worked case: L 100, a 0, b 0 gives fy = fx = fz = 1, whose cube exceeds kEpsilon, so XYZ
        // is (kWhiteX, 1, kWhiteZ).
        const float fy = (w[0] + 16.0f) / 116.0f;
        const float fx = fy + w[1] / 500.0f;
        const float fz = fy - w[2] / 200.0f;
        w[0] = lab_f_inverse(fx) * kWhiteX;
        w[1] = lab_f_inverse(fy);
        w[2] = lab_f_inverse(fz) * kWhiteZ;
        ch = 3;
        break;
      }
      case 5: {  // XyzToLab
        float x = w[0], y = w[1], z = w[2];
        // Negative and NaN components become 0 before the cube root, because !(x >= 0) is also
        // true for NaN.
        if (!(x >= 0.0f)) x = 0.0f;
        if (!(y >= 0.0f)) y = 0.0f;
        if (!(z >= 0.0f)) z = 0.0f;
        const float fx = pipe_lab_f(x / kWhiteX);
        const float fy = pipe_lab_f(y);
        const float fz = pipe_lab_f(z / kWhiteZ);
        w[0] = 116.0f * fy - 16.0f;
        w[1] = 500.0f * (fx - fy);
        w[2] = 200.0f * (fy - fz);
        ch = 3;
        break;
      }
      case 6:  // DecodeLabV4
        // Maps 0..1 to real Lab; for example, 0.5 in a gives 127.5 - 128 = -0.5.
        w[0] = w[0] * 100.0f;
        w[1] = w[1] * 255.0f - 128.0f;
        w[2] = w[2] * 255.0f - 128.0f;
        ch = 3;
        break;
      case 7:  // EncodeLabV4
        // Inverse of DecodeLabV4, clamped to the 0..1 encoding: a = 200 gives 328/255, which
        // clamps to 1.
        w[0] = pipe_clamp01(w[0] / 100.0f);
        w[1] = pipe_clamp01((w[1] + 128.0f) / 255.0f);
        w[2] = pipe_clamp01((w[2] + 128.0f) / 255.0f);
        ch = 3;
        break;
      case 8:  // DecodeLabV2
        w[0] = w[0] * kLabV2L;
        w[1] = w[1] * kLabV2Ab - 128.0f;
        w[2] = w[2] * kLabV2Ab - 128.0f;
        ch = 3;
        break;
      case 9:  // EncodeLabV2
        w[0] = pipe_clamp01(w[0] / kLabV2L);
        w[1] = pipe_clamp01((w[1] + 128.0f) / kLabV2Ab);
        w[2] = pipe_clamp01((w[2] + 128.0f) / kLabV2Ab);
        ch = 3;
        break;
      case 10:  // DecodeXyz
        // For example, 0.5 becomes about 0.99998, just under the Y = 1 white.
        for (size_t k = 0; k < 3; ++k) w[k] = w[k] * kXyzScale;
        ch = 3;
        break;
      case 11:  // EncodeXyz
        for (size_t k = 0; k < 3; ++k) w[k] = pipe_clamp01(w[k] / kXyzScale);
        ch = 3;
        break;
      default:  // Clamp
        // Clamps only the ch channels counted so far.
        for (size_t k = 0; k < ch && k < kMaxChannels; ++k) w[k] = pipe_clamp01(w[k]);
        break;
    }
  }
  detail::require(out_ch <= kMaxChannels && out.size() >= out_ch, "pipeline output too short");
  for (size_t k = 0; k < out_ch; ++k) out[k] = w[k];
}

// Worked case: for Matrix A, LabToXyz, XyzToLab, Matrix B, XyzToLab pops LabToXyz, leaving A on
// top, so B then merges with it into a single matrix B times A. Stages cancel or merge only when
// they become adjacent after earlier drops.
void Pipeline::optimize() {
  std::vector<Stage> out;
  out.reserve(stages.size());
  for (Stage& st : stages) {
    if (const auto* c = st.get_if<Stage::Curves>()) {
      if (all_identity(c->curves)) continue;
    } else if (const auto* ic = st.get_if<Stage::InverseCurves>()) {
      if (all_identity(ic->curves)) continue;
    } else if (const auto* m = st.get_if<Stage::Matrix>()) {
      if (pipe_is_3x3(*m) && is_identity_3x3(*m)) continue;
    }
    // Checked after the identity drops, so an identity stage between two inverse stages does not
    // stop them cancelling.
    if (!out.empty() && undoes(out.back(), st)) {
      out.pop_back();
      continue;
    }
    const auto* cm = st.get_if<Stage::Matrix>();
    const auto* pm = out.empty() ? nullptr : out.back().get_if<Stage::Matrix>();
    if (cm && pm && pipe_is_3x3(*cm) && pipe_is_3x3(*pm)) {
      // The top of the stack runs first (P, p), this stage second (C, c):
      // C(P x + p) + c = (C P) x + (C p + c).
      Stage::Matrix merged;
      merged.rows = 3;
      merged.cols = 3;
      merged.m.assign(9, 0.0);
      merged.offset.assign(3, 0.0);
      for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
          double s = 0.0;
          for (size_t k = 0; k < 3; ++k) s += cm->m[i * 3 + k] * pm->m[k * 3 + j];
          merged.m[i * 3 + j] = s;
        }
        double o = 0.0;
        for (size_t k = 0; k < 3; ++k) o += cm->m[i * 3 + k] * pm->offset[k];
        merged.offset[i] = o + cm->offset[i];
      }
      // The merged stage replaces the top of the stack, so a third consecutive 3 x 3 matrix folds
      // into it as well.
      out.back() = Stage(std::move(merged));
      continue;
    }
    out.push_back(std::move(st));
  }
  stages = std::move(out);
}

}  // namespace ornifex_cms
