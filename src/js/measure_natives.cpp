// The measuring natives: statistics, comparison, histograms, dominant
// colours, the perceptual hash, the block-DCT watermark and the colour
// statistics and transfer. The measurements borrow the handle's values
// read-only and answer one JSON text, or {"error":...} with the message; the
// watermark and the colour transfer change the pixels in place and answer ""
// or the message.
#include <algorithm>
#include <array>
#include <cmath>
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
inline constexpr std::string_view kPackedNaN = "_applyColorTransfer: packed[{}] is NaN; the statistics must be numbers";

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

// A JSON object written key by key, in call order, without spaces.
class Object {
 public:
  // A 64-bit number with json_num.
  Object& num(std::string_view key, double v) {
    name(key);
    append_json_num(out_, v);
    return *this;
  }
  Object& count(std::string_view key, uint64_t v) {
    name(key);
    out_ += std::to_string(v);
    return *this;
  }
  Object& text(std::string_view key, std::string_view v) {
    name(key);
    append_json_str(out_, v);
    return *this;
  }
  // A list of values, each written by one of the functions above.
  template <class List, class Each>
  Object& list(std::string_view key, const List& values, Each&& each) {
    name(key);
    out_ += '[';
    bool first = true;
    for (const auto& v : values) {
      if (!first) out_ += ',';
      first = false;
      each(out_, v);
    }
    out_ += ']';
    return *this;
  }
  Object& nums(std::string_view key, const std::array<double, 4>& v) {
    return list(key, v, [](std::string& o, double x) { append_json_num(o, x); });
  }
  std::string done() { return (out_.empty() ? std::string("{") : std::move(out_)) + '}'; }

 private:
  void name(std::string_view key) {
    out_ += out_.empty() ? "{\"" : ",\"";
    out_ += key;
    out_ += "\":";
  }
  std::string out_;
};

void append_count(std::string& out, uint64_t v) { out += std::to_string(v); }

std::string stats_json(const metrics::ImageStats& s) {
  return Object()
      .nums("mean", s.mean)
      .nums("min", s.min)
      .nums("max", s.max)
      .nums("stddev", s.stddev)
      .num("sharpness", s.sharpness)
      .nums("clippedLow", s.clipped_low)
      .nums("clippedHigh", s.clipped_high)
      .num("transparentFraction", s.transparent_fraction)
      .done();
}

std::string compare_json(const metrics::CompareMetrics& m) {
  return Object()
      .num("mse", m.mse)
      .num("psnr", m.psnr)
      .num("mae", m.mae)
      .num("maxDiff", m.max_diff)
      .count("differingPixels", m.differing_pixels)
      .num("differingFraction", m.differing_fraction)
      .done();
}

std::string histogram_json(const metrics::ChannelHistograms& h) {
  return Object()
      .count("bins", h.bins)
      .list("r", h.counts[0], append_count)
      .list("g", h.counts[1], append_count)
      .list("b", h.counts[2], append_count)
      .list("a", h.counts[3], append_count)
      .done();
}

std::string colors_json(const std::vector<metrics::DominantColor>& colors) {
  return Object()
      .list("colors", colors,
            [](std::string& out, const metrics::DominantColor& c) {
              char hex[8];
              std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
              out += Object()
                         .text("hex", hex)
                         .count("r", c.r)
                         .count("g", c.g)
                         .count("b", c.b)
                         .num("fraction", c.share)
                         .done();
            })
      .done();
}

std::string hash_json(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return Object().text("hash", text).done();
}

std::string lms_json(const ::ops::color_transfer::LmsStats& s) {
  auto f32 = [](std::string& out, float v) { append_json_num_f32(out, v); };
  return Object().list("mean", s.mean, f32).list("std", s.std, f32).done();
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
  return lent(*img, [&](const RgbaFloatImage& a) {
    return lent(*ref, [&](const RgbaFloatImage& b) { return run(a, b); });
  });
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
      return Object().text("payload", r.payload).num("confidence", static_cast<double>(r.confidence)).done();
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
  // NaN statistics would make every counted pixel NaN; an infinite mean or
  // deviation (also a number beyond the float range) is the transfer's limit.
  for (std::size_t i = 0; i < packed.size(); ++i)
    if (std::isnan(packed[i])) return quiba::fill(kPackedNaN, {std::to_string(i)});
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
