/*
 * Links two profiles into one stage list and bakes it for fast per-pixel evaluation. link_stages
 * joins the source's device-to-PCS stages to the destination's PCS-to-device stages, inserting
 * Lab/XYZ conversions and either an absolute-colorimetric white scaling or a
 * black-point-compensation matrix between them. with_options passes that list to from_pipeline,
 * which optimises it, turns a trailing inverse-curve stage into Post tables and stores a shaper, a
 * sampled lookup table or the bare stages in core_. pin_white then runs, and it must run after
 * from_pipeline has filled core_ and post_. eval_fast dispatches on core_ and applies the Post
 * tables last.
 */
#include "ornifex/cms/transform.h"

#include <cmath>
#include <string>

#include "base/json.h"
#include "base/saturate.h"
#include "ornifex/cms/check.h"

namespace ornifex_cms {
namespace {

// eval_fast handles at most this many shaper input channels and Post channels.
constexpr size_t kMaxShaperChannels = 5;

// Only DeviceLink, Abstract and NamedColor profiles can be refused. They pass only with a Lab
// colour space, with every present A2B table having 3 outputs and every B2A table 3 inputs.
bool refused_class(const Profile& p) {
  using K = ProfileClass::Kind;
  const K k = p.profile_class.kind;
  if (k != K::DeviceLink && k != K::Abstract && k != K::NamedColor) return false;
  if (p.color_space.kind != ColorSpace::Kind::Lab) return true;
  for (const auto& t : p.a2b) {
    if (t && t->outputs != 3) return true;
  }
  for (const auto& t : p.b2a) {
    if (t && t->inputs != 3) return true;
  }
  return false;
}

std::string triple(const Xyz3& v) {
  return "(" + quiba::json_num(v[0]) + ", " + quiba::json_num(v[1]) + ", " + quiba::json_num(v[2]) + ")";
}

// Display profiles below version 4 use D50 in place of their stored white point.
Xyz3 media_white(const Profile& p) {
  if (p.profile_class.kind == ProfileClass::Kind::Display && p.version[0] < 4) return kD50;
  return p.white_point;
}

// Builds out[i] = scale[i]*in[i] + offset[i] as a 3x3 matrix stage.
Stage diagonal(const Xyz3& scale, const Xyz3& offset) {
  Stage::Matrix m;
  m.rows = m.cols = 3;
  m.m = {scale[0], 0.0, 0.0, 0.0, scale[1], 0.0, 0.0, 0.0, scale[2]};
  m.offset = {offset[0], offset[1], offset[2]};
  return Stage(std::move(m));
}

// Inverse of CIE lightness. L = 100 gives f = 1, so Y = 1. L = 0 gives f^3 ≈ 0.0026, which is
// below the threshold, so the linear branch gives (16 - 16)/903.3 = 0.
double y_of_lightness(double l) {
  const double f = (l + 16.0) / 116.0;
  const double f3 = f * f * f;
  return f3 > 216.0 / 24389.0 ? f3 : (116.0 * f - 16.0) / (24389.0 / 27.0);
}

// Comparisons with NaN are false, so NaN is returned unchanged.
float clamp01_nan_passes(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace

namespace transform {

// Lab white is full lightness with neutral a and b at 0.5; CMYK and CMY white is no ink.
std::optional<std::vector<float>> device_white(const ColorSpace& space) {
  switch (space.kind) {
    case ColorSpace::Kind::Lab: return std::vector<float>{1.0f, 0.5f, 0.5f};
    case ColorSpace::Kind::Rgb: return std::vector<float>{1.0f, 1.0f, 1.0f};
    case ColorSpace::Kind::Gray: return std::vector<float>{1.0f};
    case ColorSpace::Kind::Cmyk: return std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f};
    case ColorSpace::Kind::Cmy: return std::vector<float>{0.0f, 0.0f, 0.0f};
    default: return std::nullopt;
  }
}

// XYZ and Lab spaces report 0. Version 4 profiles with an A2B table report the fixed reference
// black for intents 0 and 2. Otherwise a device black is chosen and run forward to the PCS.
Result<double> black_point(const Profile& p, uint8_t intent) {
  const ColorSpace::Kind cs = p.color_space.kind;
  if (cs == ColorSpace::Kind::Xyz || cs == ColorSpace::Kind::Lab) return 0.0;
  const bool has_a2b = p.a2b[0] || p.a2b[1] || p.a2b[2];
  if (has_a2b && p.version[0] >= 4 && (intent == 0 || intent == 2)) return kV4PerceptualBlack;
  Result<std::pair<std::vector<Stage>, Pcs>> fwd = p.device_to_pcs(intent);
  if (!fwd) return fwd.failure();
  const size_t n = channels(p.color_space);
  // Keeps n within the fixed-size arrays below.
  detail::require(n <= Pipeline::kMaxChannels, "too many device channels");
  const Pipeline to_pcs(fwd->first, n);
  float device[Pipeline::kMaxChannels] = {};
  float pcs[Pipeline::kMaxChannels] = {};
  if (cs == ColorSpace::Kind::Rgb || cs == ColorSpace::Kind::Gray || !has_a2b) {
    to_pcs.eval(std::span<const float>(device, n), pcs);
  } else {
    // Intent 2 keeps its own reverse table; every other intent uses intent 1's.
    Result<std::pair<std::vector<Stage>, Pcs>> back = p.pcs_to_device(intent == 2 ? 2 : 1);
    if (back) {
      std::vector<Stage> s;
      // When the reverse direction expects XYZ, the Lab black is converted first.
      if (back->second == Pcs::Xyz) s.push_back(Stage::LabToXyz{});
      s.insert(s.end(), back->first.begin(), back->first.end());
      const Pipeline to_device(std::move(s), 3);
      const float lab_black[3] = {0.0f, 0.0f, 0.0f};
      float out[Pipeline::kMaxChannels] = {};
      to_device.eval(lab_black, out);
      for (size_t k = 0; k < n; ++k) device[k] = out[k];
    } else {
      // Without a reverse table, every channel at full value is taken as black.
      for (size_t k = 0; k < n; ++k) device[k] = 1.0f;
    }
    to_pcs.eval(std::span<const float>(device, n), pcs);
  }
  // With a Lab PCS, Y comes from the first channel through y_of_lightness; with an XYZ PCS, it is
  // the second channel.
  double y = fwd->second == Pcs::Lab ? y_of_lightness(pcs[0]) : static_cast<double>(pcs[1]);
  // NaN and negative values become 0, and the result is capped at 0.5, so 0.7 returns 0.5.
  if (!(y > 0.0)) y = 0.0;
  return y > 0.5 ? 0.5 : y;
}

Result<std::vector<Stage>> link_stages(const Profile& src, const Profile& dst, uint8_t intent, bool bpc) {
  // Both profiles are checked before any table is looked up.
  for (const Profile* p : {&src, &dst}) {
    if (refused_class(*p)) {
      return CmsError::unsupported(profile::format(kMsgClassRefused, {to_string(p->profile_class)}));
    }
  }
  Result<std::pair<std::vector<Stage>, Pcs>> a = src.device_to_pcs(intent);
  if (!a) return a.failure();
  Result<std::pair<std::vector<Stage>, Pcs>> b = dst.pcs_to_device(intent);
  if (!b) return b.failure();
  const Pcs pcs_a = a->second, pcs_b = b->second;

  std::optional<Stage> scaling;
  // Absolute colorimetric scales each XYZ channel by source white / destination white. With a
  // source Y of 1 and a destination Y of 0.8, r[1] = 1.25. The stage is omitted when all ratios
  // are within 1e-6 of 1.
  if (intent == 3) {
    const Xyz3 ws = media_white(src), wd = media_white(dst);
    for (const Xyz3* w : {&ws, &wd}) {
      for (double v : *w) {
        // Each white component must be finite and positive before the division; !(v > 0) also
        // rejects NaN.
        if (!std::isfinite(v) || !(v > 0.0)) {
          return CmsError::invalid(profile::format(kMsgAbsoluteWhite, {triple(ws), triple(wd)}));
        }
      }
    }
    const Xyz3 r = {ws[0] / wd[0], ws[1] / wd[1], ws[2] / wd[2]};
    if (!(std::fabs(r[0] - 1.0) <= 1e-6 && std::fabs(r[1] - 1.0) <= 1e-6 && std::fabs(r[2] - 1.0) <= 1e-6)) {
      scaling = diagonal(r, {0.0, 0.0, 0.0});
    }
  } else if (intent <= 2 && bpc) {
    const Result<double> bs = black_point(src, intent);
    if (!bs) return bs.failure();
    const Result<double> bd = black_point(dst, intent);
    if (!bd) return bd.failure();
    if (!(std::fabs(*bs - *bd) < 1e-6)) {
      Xyz3 scale{}, offset{};
      for (size_t c = 0; c < 3; ++c) {
        const double w = kD50[c];
        // w cancels, so scale = (1-bd)/(1-bs). The pair maps bs*w to bd*w and keeps w fixed. For
        // example, bs = 0.02 and bd = 0 give scale ≈ 1.0204 and offset ≈ -0.0204*w. Because
        // black_point caps bs at 0.5, the denominator is at least half of w.
        scale[c] = (w - w * *bd) / (w - w * *bs);
        offset[c] = (1.0 - scale[c]) * w;
      }
      scaling = diagonal(scale, offset);
    }
  }

  // The order is source stages, then the PCS conversion or scaling, then destination stages.
  std::vector<Stage> out = std::move(a->first);
  if (scaling) {
    // Scaling works in XYZ, so a Lab PCS is converted before it and converted back after it.
    if (pcs_a == Pcs::Lab) out.push_back(Stage::LabToXyz{});
    out.push_back(std::move(*scaling));
    if (pcs_b == Pcs::Lab) out.push_back(Stage::XyzToLab{});
  } else if (pcs_a == Pcs::Lab && pcs_b == Pcs::Xyz) {
    out.push_back(Stage::LabToXyz{});
  } else if (pcs_a == Pcs::Xyz && pcs_b == Pcs::Lab) {
    out.push_back(Stage::XyzToLab{});
  }
  out.insert(out.end(), std::make_move_iterator(b->first.begin()), std::make_move_iterator(b->first.end()));
  return out;
}

Core shaper(const std::vector<Curve>& curves, const Stage::Matrix* matrix) {
  Core::Shaper s;
  for (const Curve& c : curves) {
    std::vector<float> t(Core::Shaper::kSamples);
    // Samples at i/4096 for i = 0..4096, so the 4097 points span 0..1 inclusive, matching the
    // index in eval_fast.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(c.eval64(static_cast<double>(i) / 4096.0));
    s.tables.push_back(std::move(t));
  }
  if (matrix) {
    Core::ShaperMatrix m;
    m.rows = matrix->rows;
    m.cols = matrix->cols;
    for (double v : matrix->m) m.m.push_back(static_cast<float>(v));
    for (double v : matrix->offset) m.offset.push_back(static_cast<float>(v));
    s.matrix = std::move(m);
  }
  return Core{std::move(s)};
}

}  // namespace transform

Result<Transform> Transform::create(const Profile& src, const Profile& dst, uint8_t intent, bool bpc) {
  // Intent goes into bits 16 to 23 and BPC into bit 0; intent 1 with BPC gives 0x10101.
  return with_options(src, dst, (bpc ? transform::kFlagBpc : 0u) | (uint32_t(intent) << 16) | transform::kFlagNew);
}

Result<Transform> Transform::with_options(const Profile& src, const Profile& dst, uint32_t flags) {
  const uint8_t intent = static_cast<uint8_t>(flags >> 16);
  Result<std::vector<Stage>> stages = transform::link_stages(src, dst, intent, (flags & transform::kFlagBpc) != 0);
  if (!stages) return stages.failure();
  const size_t in_ch = channels(src.color_space);
  Transform t = from_pipeline(Pipeline(std::move(stages).value(), in_ch), flags);
  // Absolute colorimetric deliberately does not map source white to destination white, so white is
  // not pinned for it.
  if (intent != 3) t.pin_white(src.color_space, dst.color_space);
  return t;
}

void Transform::pin_white(const ColorSpace& src, const ColorSpace& dst) {
  const std::optional<std::vector<float>> ws = transform::device_white(src);
  std::optional<std::vector<float>> wd = transform::device_white(dst);
  if (!ws || !wd) return;
  // The lookup table's output feeds the Post tables, so the node is set to 1.0 per channel instead
  // of device white; this path is taken only for RGB and Gray destinations.
  if (post_) {
    if (dst.kind != ColorSpace::Kind::Rgb && dst.kind != ColorSpace::Kind::Gray) return;
    for (float& v : *wd) v = 1.0f;
  }
  auto* c = std::get_if<Core::Clut>(&core_.v);
  // The node is written only when core_ holds a lookup table whose channel counts match both
  // whites.
  if (!c || c->table.inputs() != ws->size() || c->table.outputs() != wd->size()) return;
  const std::vector<size_t>& grid = c->table.grid();
  size_t offset = 0, stride = c->table.outputs();
  // Walks from the last input, which varies fastest. For RGB white on a 33-point grid with 3
  // outputs, the offset is ((32*33+32)*33+32)*3 = 107808.
  for (size_t k = ws->size(); k-- > 0;) {
    const float p = (*ws)[k] * static_cast<float>(grid[k] - 1);
    const float n = std::round(p);
    // White must land exactly on a node; Lab's 0.5 on 33 points gives node 16.
    if (std::fabs(p - n) > 1e-6f) return;
    offset += quiba::sat_cast<size_t>(n) * stride;
    stride *= grid[k];
  }
  std::span<float> data = c->table.data_mut();
  for (size_t o = 0; o < wd->size(); ++o) data[offset + o] = (*wd)[o];
}

Transform Transform::from_pipeline(Pipeline pipeline, uint32_t flags) {
  Transform t;
  pipeline.optimize();
  t.in_ch_ = pipeline.in_ch;
  t.out_ch_ = pipeline.out_ch;
  // The low 16 bits are kept as flags, and bits 16 to 23 as the intent.
  t.flags_ = static_cast<uint16_t>(flags & 0xFFFF);
  t.intent_ = static_cast<uint8_t>(flags >> 16);

  // Works on a copy; pipeline_ keeps the full list for the Stages fallback and for pipeline().
  std::vector<Stage> rest = pipeline.stages;
  if (!rest.empty()) {
    const auto* inv = rest.back().get_if<Stage::InverseCurves>();
    // A trailing inverse-curve stage with one curve per output becomes the Post tables. A Clamp
    // just before it is dropped, because eval_fast clamps the Post input to 0..1.
    if (inv && inv->curves.size() == pipeline.out_ch) {
      Post post;
      for (const Curve& c : inv->curves) {
        std::vector<float> table(Post::kSamples);
        for (size_t i = 0; i < Post::kSamples; ++i) {
          const double x = static_cast<double>(i) / 4095.0;
          // Samples at x^4, so i = 2048 reads the curve near 0.0626 and half of the table covers
          // the darkest sixteenth.
          double v = c.eval_inverse64(x * x * x * x);
          if (!(v > 0.0)) v = 0.0;
          if (v > 1.0) v = 1.0;
          table[i] = static_cast<float>(v);
        }
        post.tables.push_back(std::move(table));
      }
      t.post_ = std::move(post);
      rest.pop_back();
      if (!rest.empty() && rest.back().is<Stage::Clamp>()) rest.pop_back();
    }
  }
  const size_t in_ch = pipeline.in_ch;
  const auto curves_of = [&](size_t k) -> const std::vector<Curve>* {
    const auto* c = rest[k].get_if<Stage::Curves>();
    return c && c->curves.size() == in_ch ? &c->curves : nullptr;
  };
  const auto shaper_matrix = [](const Stage& s) -> const Stage::Matrix* {
    const auto* m = s.get_if<Stage::Matrix>();
    if (!m || m->rows > Pipeline::kMaxChannels || m->cols > Pipeline::kMaxChannels ||
        m->m.size() < m->rows * m->cols || m->offset.size() < m->rows) {
      return nullptr;
    }
    return m;
  };
  bool have_clut = false;
  for (const Stage& s : rest) have_clut = have_clut || s.is<Stage::Clut>();
  // An empty list becomes an identity shaper; curves, a matrix, or curves then a matrix become a
  // shaper. Any other list becomes a lookup table when it contains a Clut stage and the channel
  // counts fit; if not, the bare stages are kept.
  if (rest.empty()) {
    t.core_ = Core{Core::Shaper{}};
  } else if (rest.size() == 1 && curves_of(0)) {
    t.core_ = transform::shaper(*curves_of(0), nullptr);
  } else if (rest.size() == 1 && shaper_matrix(rest[0])) {
    t.core_ = transform::shaper({}, shaper_matrix(rest[0]));
  } else if (rest.size() == 2 && curves_of(0) && shaper_matrix(rest[1])) {
    t.core_ = transform::shaper(*curves_of(0), shaper_matrix(rest[1]));
  } else {
    const Pipeline baked(rest, in_ch);
    // Points per axis by input count: 4096 for 1, 33 for 2 or 3, 17 for 4. Index 0 is never used
    // because in_ch is at least 1.
    static constexpr size_t kGrids[] = {0, 4096, 33, 33, 17};
    if (have_clut && in_ch >= 1 && in_ch <= 4 && baked.out_ch >= 1 && baked.out_ch <= Clut::kMaxChannels) {
      const std::vector<size_t> grid(in_ch, kGrids[in_ch]);
      t.core_ = Core{Core::Clut{Clut::sample(grid, baked.out_ch, [&](std::span<const float> in, std::span<float> out) {
        baked.eval(in, out);
      })}};
    } else {
      t.core_ = Core{Core::Stages{}};
    }
  }
  t.pipeline_ = std::move(pipeline);
  return t;
}

void Transform::eval_fast(std::span<const float> in, std::span<float> out) const {
  detail::require(in.size() >= in_ch_ && out.size() >= out_ch_, "transform slice too short");
  // Fixed-size scratch storage keeps evaluation free of allocation.
  float v[Pipeline::kMaxChannels] = {};
  size_t n = 0;
  switch (core_.v.index()) {
    case 0: {
      const Core::Shaper& s = std::get<Core::Shaper>(core_.v);
      const size_t ch = in_ch_ < kMaxShaperChannels ? in_ch_ : kMaxShaperChannels;
      for (size_t c = 0; c < ch; ++c) {
        // Channels without a table pass through, so the empty shaper is an identity.
        if (c >= s.tables.size()) {
          v[c] = in[c];
          continue;
        }
        const std::vector<float>& t = s.tables[c];
        const float p = in[c] * static_cast<float>(Core::Shaper::kSamples - 1);
        int64_t i = quiba::sat_cast<int64_t>(std::floor(p));
        if (i < 0) i = 0;
        // The index is clamped so that k+1 stays valid. Inputs outside 0..1 extrapolate from the
        // end segments: 1.5 gives k = 4095 with a fraction of 2049.
        if (i > static_cast<int64_t>(Core::Shaper::kSamples - 2)) i = Core::Shaper::kSamples - 2;
        const size_t k = static_cast<size_t>(i);
        v[c] = t[k] + (p - static_cast<float>(k)) * (t[k + 1] - t[k]);
      }
      n = ch;
      if (s.matrix) {
        const Core::ShaperMatrix& m = *s.matrix;
        float r[Pipeline::kMaxChannels] = {};
        for (size_t row = 0; row < m.rows; ++row) {
          float acc = m.offset[row];
          for (size_t col = 0; col < m.cols; ++col) acc += m.m[row * m.cols + col] * v[col];
          r[row] = acc;
        }
        // All of r is copied, so entries past m.rows become 0.
        for (size_t k = 0; k < Pipeline::kMaxChannels; ++k) v[k] = r[k];
        n = m.rows;
      }
      break;
    }
    case 1: {
      const Clut& t = std::get<Core::Clut>(core_.v).table;
      float x[4];
      const size_t ch = t.inputs() < 4 ? t.inputs() : 4;
      // Inputs are clamped to 0..1 before lookup, but NaN reaches the table.
      for (size_t c = 0; c < ch; ++c) x[c] = clamp01_nan_passes(in[c]);
      t.eval(std::span<const float>(x, ch), std::span<float>(v, t.outputs()));
      n = t.outputs();
      break;
    }
    default:
      // pipeline_ still holds the inverse curves, so this branch returns without applying Post.
      pipeline_.eval(in, out);
      return;
  }
  if (!post_) {
    for (size_t c = 0; c < out_ch_; ++c) out[c] = v[c];
    return;
  }
  const size_t pc = post_->tables.size() < kMaxShaperChannels ? post_->tables.size() : kMaxShaperChannels;
  for (size_t c = 0; c < out_ch_ && c < pc; ++c) {
    float x = v[c];
    if (!(x > 0.0f)) x = 0.0f;  // a NaN counts as black, so outputs stay in 0..1
    if (x > 1.0f) x = 1.0f;
    // Inverts the x^4 sampling: x = 0.0625 gives p = 2047.5, halfway between t[2047] and t[2048].
    const float p = std::sqrt(std::sqrt(x)) * 4095.0f;
    uint32_t i = quiba::sat_cast<uint32_t>(p);
    // Capping at 4094 keeps i+1 in range; x = 1 gives p = 4095, which reads t[4095] exactly.
    if (i > 4094) i = 4094;
    const std::vector<float>& t = post_->tables[c];
    out[c] = t[i] + (p - static_cast<float>(i)) * (t[i + 1] - t[i]);
  }
  (void)n;
}

}  // namespace ornifex_cms
