// The measuring natives: statistics, comparison, histograms, dominant
// colours, the perceptual hash, the block-DCT watermark and the colour
// statistics and transfer. The measurements borrow the handle's values
// read-only and answer one JSON text, or {"error":...} with the message; the
// watermark and the colour transfer change the pixels in place and answer ""
// or the message.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fill.h"
#include "base/json.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/color/color_transfer.h"
#include "ops/metrics/metrics.h"
#include "ops/watermark/watermark.h"

namespace quiba::js::natives {
namespace {

using ::js::JsImage;
using ::ops::RgbaFloatImage;
namespace handles = ::js::handles;
namespace jops = ::js::ops;
namespace metrics = ::ops::metrics;

inline constexpr std::string_view kPackedLength = "_applyColorTransfer: packed must be [m0,m1,m2,s0,s1,s2], got len {}";

JsImage* find(double id) { return handles::image_ptr(handles::id_from_number(id)); }

// The answer of a measurement: its JSON, or the JSON error object.
template <class T, class Format>
std::string answer(const quiba::Result<T>& r, Format&& format) {
  if (!r.ok()) return err_json(r.error());
  return format(*r);
}

// Lends the image's values to op (which answers the JSON text); a broken
// value count gives the JSON error object.
template <class Op>
std::string lent(JsImage& img, Op&& op) {
  // Wrapped: with_view cannot answer a plain text beside its own error text.
  auto r = jops::with_view(img, [&](const RgbaFloatImage& im) { return std::optional<std::string>(op(im)); });
  if (auto* err = std::get_if<std::string>(&r)) return err_json(*err);
  return *std::get<0>(r);
}

// lent, with the image of a script id; a missing one gives the JSON error object.
template <class Op>
std::string measured(double id, Op&& op) {
  JsImage* img = find(id);
  if (!img) return err_json(jops::invalid_image_handle(id));
  return lent(*img, std::forward<Op>(op));
}

template <size_t N, class T>
void append_list(std::string& out, const std::array<T, N>& values) {
  out += '[';
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    append_json_num(out, static_cast<double>(values[i]));
  }
  out += ']';
}

void append_counts(std::string& out, const std::vector<uint32_t>& counts) {
  out += '[';
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(counts[i]);
  }
  out += ']';
}

std::string stats_json(const metrics::ImageStats& s) {
  std::string out = "{\"mean\":";
  append_list(out, s.mean);
  out += ",\"min\":";
  append_list(out, s.min);
  out += ",\"max\":";
  append_list(out, s.max);
  out += ",\"stddev\":";
  append_list(out, s.stddev);
  out += ",\"sharpness\":";
  append_json_num(out, s.sharpness);
  out += ",\"clippedLow\":";
  append_list(out, s.clipped_low);
  out += ",\"clippedHigh\":";
  append_list(out, s.clipped_high);
  out += ",\"transparentFraction\":";
  append_json_num(out, s.transparent_fraction);
  out += '}';
  return out;
}

std::string compare_json(const metrics::CompareMetrics& m) {
  std::string out = "{\"mse\":";
  append_json_num(out, m.mse);
  out += ",\"psnr\":";
  append_json_num(out, m.psnr);
  out += ",\"mae\":";
  append_json_num(out, m.mae);
  out += ",\"maxDiff\":";
  append_json_num(out, m.max_diff);
  out += ",\"differingPixels\":" + std::to_string(m.differing_pixels);
  out += ",\"differingFraction\":";
  append_json_num(out, m.differing_fraction);
  out += '}';
  return out;
}

std::string histogram_json(const metrics::ChannelHistograms& h) {
  std::string out = "{\"bins\":" + std::to_string(h.bins);
  const char* keys[4] = {",\"r\":", ",\"g\":", ",\"b\":", ",\"a\":"};
  for (int c = 0; c < 4; ++c) {
    out += keys[c];
    append_counts(out, h.counts[c]);
  }
  out += '}';
  return out;
}

std::string colors_json(const std::vector<metrics::DominantColor>& colors) {
  std::string out = "{\"colors\":[";
  for (size_t i = 0; i < colors.size(); ++i) {
    const metrics::DominantColor& c = colors[i];
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
    if (i) out += ',';
    out += "{\"hex\":\"" + std::string(hex) + "\",\"r\":" + std::to_string(c.r) + ",\"g\":" + std::to_string(c.g) +
           ",\"b\":" + std::to_string(c.b) + ",\"fraction\":";
    append_json_num(out, c.share);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string hash_json(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return "{\"hash\":\"" + std::string(text) + "\"}";
}

std::string lms_json(const ::ops::color_transfer::LmsStats& s) {
  std::string out = "{\"mean\":[";
  for (int c = 0; c < 3; ++c) {
    if (c) out += ',';
    append_json_num_f32(out, s.mean[c]);
  }
  out += "],\"std\":[";
  for (int c = 0; c < 3; ++c) {
    if (c) out += ',';
    append_json_num_f32(out, s.std[c]);
  }
  out += "]}";
  return out;
}

// ------------------------------------------------------------ natives

std::string stats(double id) {
  return measured(id, [](const RgbaFloatImage& im) { return answer(metrics::stats(im), stats_json); });
}

std::string compare(double id, double reference_id, bool alpha, double tolerance) {
  JsImage* img = find(id);
  JsImage* ref = find(reference_id);
  if (!img || !ref) return err_json(jops::invalid_image_handles(id, reference_id));
  if (!img->shape_ok()) return err_json(jops::shape_error(*img));
  if (!ref->shape_ok()) return err_json(jops::shape_error(*ref));
  const float tol = static_cast<float>(tolerance);
  auto run = [&](const RgbaFloatImage& a, const RgbaFloatImage& b) {
    return answer(metrics::compare(a, b, alpha, tol), compare_json);
  };
  // An image compared with itself is lent once.
  if (img == ref) return lent(*img, [&](const RgbaFloatImage& im) { return run(im, im); });
  return lent(*img, [&](const RgbaFloatImage& a) { return lent(*ref, [&](const RgbaFloatImage& b) { return run(a, b); }); });
}

std::string histogram(double id, int32_t bins) {
  const uint64_t n = bins < 0 ? 0 : static_cast<uint64_t>(bins);
  return measured(id, [&](const RgbaFloatImage& im) { return answer(metrics::histogram(im, n), histogram_json); });
}

std::string dominant_colors(double id, int32_t count) {
  const uint64_t n = count < 1 ? 1 : static_cast<uint64_t>(count);
  return measured(id, [&](const RgbaFloatImage& im) { return answer(metrics::dominant_colors(im, n), colors_json); });
}

std::string perceptual_hash(double id) {
  return measured(id, [](const RgbaFloatImage& im) { return answer(metrics::perceptual_hash(im), hash_json); });
}

quiba::Status watermark(RgbaFloatImage& image, std::string_view payload, double strength) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  return ::ops::watermark::embed(image, std::span<const unsigned char>(bytes, payload.size()),
                                 static_cast<float>(strength));
}

std::string read_watermark(double id) {
  return measured(id, [](const RgbaFloatImage& im) {
    return answer(::ops::watermark::extract(im), [](const ::ops::watermark::Reading& r) {
      std::string out = "{\"payload\":";
      append_json_str(out, r.payload);
      out += ",\"confidence\":";
      append_json_num(out, static_cast<double>(r.confidence));
      out += '}';
      return out;
    });
  });
}

std::string color_stats(double id) {
  JsImage* img = find(id);
  if (!img) return err_json(jops::invalid_image_handle(id));
  if (!img->shape_ok()) return err_json(::js::channel_shape_text(*img));
  return lent(*img, [](const RgbaFloatImage& im) { return lms_json(::ops::color_transfer::compute_stats(im)); });
}

std::string apply_color_transfer(double id, const std::vector<float>& packed) {
  if (packed.size() != 6) return quiba::fill(kPackedLength, {std::to_string(packed.size())});
  JsImage* img = find(id);
  if (!img) return jops::invalid_image_handle(id);
  if (!img->shape_ok()) return ::js::channel_shape_text(*img);
  const ::ops::color_transfer::LmsStats target{{packed[0], packed[1], packed[2]}, {packed[3], packed[4], packed[5]}};
  return jops::in_place(*img, [&](RgbaFloatImage& im) { ::ops::color_transfer::apply_transfer(im, target); });
}

}  // namespace

QUIBA_NATIVES(measure) = {
    native<&color_stats>("_colorStats", 78),
    native<&apply_color_transfer>("_applyColorTransfer", 79),
    native<&watermark>("_watermark", 100),
    native<&read_watermark>("_readWatermark", 101),
    native<&compare>("_compare", 116),
    native<&stats>("_stats", 117),
    native<&histogram>("_histogram", 118),
    native<&dominant_colors>("_dominantColors", 119),
    native<&perceptual_hash>("_perceptualHash", 120),
};

}  // namespace quiba::js::natives
