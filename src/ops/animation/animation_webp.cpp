// The animated WebP writer, through libwebp's animation encoder.
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <climits>
#include <new>

#include "base/fill.h"
#include "base/saturate.h"
#include "ops/animation/animation.h"

namespace ops::animation {
namespace {

using quiba::fail;
using quiba::fill;

// With more frame pairs than this, choose_keyframes spreads its samples over the animation instead
// of reading every pair.
constexpr std::size_t kMaxSamples = 5;    // frame pairs the automatic key-frame choice reads
constexpr int kCreepMin = 1;              // a "creeping" pixel changes by 1..8 levels
constexpr int kCreepMax = 8;
constexpr float kCreepingMajority = 0.5f;

inline constexpr std::string_view kCanvasTooLarge = "canvas {}×{} is larger than WebP allows ({}×{})";
inline constexpr std::string_view kEncoderNew = "the animation encoder could not be created";
inline constexpr std::string_view kInvalidConfig = "invalid encoder configuration";
inline constexpr std::string_view kPictureImport = "the frame could not be imported";

// Deletes the animation encoder on every return path, including the bad_alloc catch.
struct Encoder {
  WebPAnimEncoder* enc = nullptr;
  ~Encoder() {
    if (enc) WebPAnimEncoderDelete(enc);
  }
};
// live is set only after WebPPictureInit succeeds, so the destructor never frees a picture that
// was not initialised.
struct Picture {
  WebPPicture pic;
  bool live = false;
  ~Picture() {
    if (live) WebPPictureFree(&pic);
  }
};
// Clears libwebp's output buffer on scope exit, after encode_webp has copied the bytes into a
// vector.
struct Data {
  WebPData data;
  Data() { WebPDataInit(&data); }
  ~Data() { WebPDataClear(&data); }
};

// Falls back to "unknown error" when libwebp reports null or an empty message.
std::string encoder_error(WebPAnimEncoder* enc) {
  const char* e = WebPAnimEncoderGetError(enc);
  return e && *e ? std::string(e) : std::string("unknown error");
}

// Comparisons with NaN are false, so NaN falls through to 0; for example 150 gives 100 and -3
// gives 0.
float clamp_quality(float q) { return q > 0.0f ? (q < 100.0f ? q : 100.0f) : 0.0f; }  // NaN: 0

}  // namespace

// Counts the pixels whose largest RGB channel difference is 1 to 8 levels; alpha is ignored. Only
// the whole pixels of the shorter span are compared, and empty input gives 0 through the max(1,
// ...) divisor. Example: four pixels with largest differences 0, 3, 8 and 20 give 2/4 = 0.5.
float creeping_share(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const std::size_t pixels = std::min(a.size(), b.size()) / 4;
  std::size_t creeping = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    int d = 0;
    for (std::size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c])));
    if (d >= kCreepMin && d <= kCreepMax) ++creeping;
  }
  return float(creeping) / float(std::max<std::size_t>(1, pixels));
}

// An explicit kmax of 0 or more wins, with kmin raised to at least 0. Otherwise pairs (i, i + 1)
// are sampled with step (n - 1) / 5, at least 1. For n = 21 the step is 4 and the pairs start at
// 0, 4, 8, 12 and 16. If any sampled frame cannot be materialised, the result is {0, 0}.
Keyframes choose_keyframes(const Animation& anim, int32_t kmin, int32_t kmax) {
  if (kmax >= 0) return Keyframes{std::max(kmin, 0), kmax};
  const std::size_t n = anim.frames().size();
  if (n <= 1) return Keyframes{0, 0};
  const std::size_t step = std::max<std::size_t>(1, (n - 1) / 5);
  std::vector<float> shares;
  for (std::size_t i = 0; i + 1 < n && shares.size() < kMaxSamples; i += step) {
    BytesResult a = materialise_frame_canvas(anim.frames()[i], anim.width(), anim.height());
    if (!a.ok()) return Keyframes{0, 0};
    BytesResult b = materialise_frame_canvas(anim.frames()[i + 1], anim.width(), anim.height());
    if (!b.ok()) return Keyframes{0, 0};
    shares.push_back(creeping_share(*a, *b));
  }
  // shares is never empty here because n >= 2 always yields pair (0, 1). After sorting, index size
  // / 2 is the median for an odd count and the upper middle value for an even one.
  std::sort(shares.begin(), shares.end());
  // Lossy delta frames freeze creeping changes (a cross-fade would stall), so
  // then every frame is encoded whole.
  if (shares[shares.size() / 2] > kCreepingMajority) return Keyframes{0, 1};
  return Keyframes{0, 0};
}

BytesResult encode_webp(const Animation& anim, bool lossy, int32_t kmin, int32_t kmax, float quality) {
  if (const std::string_view why = unwritable_reason(anim); !why.empty()) {
    return fail(std::string(why));
  }
  const uint32_t cw = anim.width();
  const uint32_t ch = anim.height();
  try {
    // A canvas libwebp cannot take fails before any frame is read.
    if (cw > WEBP_MAX_DIMENSION || ch > WEBP_MAX_DIMENSION) {
      const std::string max = std::to_string(WEBP_MAX_DIMENSION);
      return fail(fill(kWebpEncoderInit, {fill(kCanvasTooLarge, {std::to_string(cw), std::to_string(ch), max, max})}));
    }
    // Key frames are chosen before the encoder is built because the choice fills opts.kmin and
    // opts.kmax.
    const Keyframes keys = choose_keyframes(anim, kmin, kmax);
    WebPAnimEncoderOptions opts;
    if (!WebPAnimEncoderOptionsInit(&opts)) {
      return fail(fill(kWebpEncoderInit, {kEncoderNew}));
    }
    opts.anim_params.loop_count = anim.loop();
    opts.minimize_size = 0;
    opts.kmin = keys.kmin;
    opts.kmax = keys.kmax;
    // allow_mixed 0 makes every frame follow config's single lossless or lossy choice.
    opts.allow_mixed = 0;
    opts.verbose = 0;
    Encoder enc;
    enc.enc = WebPAnimEncoderNew(int(cw), int(ch), &opts);
    if (!enc.enc) {
      return fail(fill(kWebpEncoderInit, {kEncoderNew}));
    }

    WebPConfig config;
    if (!WebPConfigInit(&config)) {
      return fail(fill(kWebpEncoderInit, {kInvalidConfig}));
    }
    // Only lossy mode overrides the tuning fields; lossless keeps libwebp's defaults apart from
    // quality.
    config.lossless = lossy ? 0 : 1;
    config.quality = clamp_quality(quality);
    if (lossy) {
      config.target_size = 0;
      config.target_PSNR = 0;
      config.segments = 1;
      config.sns_strength = 50;
      config.filter_strength = 60;
      config.filter_sharpness = 0;
      config.filter_type = 1;
      config.autofilter = 0;
      config.alpha_compression = 1;
      config.alpha_filtering = 1;
      config.alpha_quality = 100;
      config.pass = 1;
      config.show_compressed = 0;
      config.preprocessing = 0;
      config.partitions = 0;
      config.partition_limit = 0;
      config.use_sharp_yuv = 0;
    }
    if (!WebPValidateConfig(&config)) {
      return fail(fill(kWebpEncoderInit, {kInvalidConfig}));
    }

    // Timestamps in milliseconds, summed with saturation. Each frame must
    // start after the one before it, so a delay of 0 before another frame (or
    // a sum stuck at the limit) fails the save.
    int64_t t = 0;
    int64_t prev_t = -1;
    for (std::size_t k = 0; k < anim.frames().size(); ++k) {
      const AnimationFrame& frame = anim.frames()[k];
      if (k > 0 && t <= prev_t) {
        return fail(fill(kWebpAddFrame, {fill(kWebpTimestampNotIncreasing,
                                            {std::to_string(t), std::to_string(k), std::to_string(prev_t)})}));
      }
      BytesResult canvas = materialise_frame_canvas(frame, cw, ch);
      if (!canvas.ok()) {
        return std::move(canvas).take_error();
      }
      Picture pic;
      if (!WebPPictureInit(&pic.pic)) {
        return fail(fill(kWebpAddFrame, {kPictureImport}));
      }
      pic.live = true;
      pic.pic.use_argb = 1;
      pic.pic.width = int(cw);
      pic.pic.height = int(ch);
      if (!WebPPictureImportRGBA(&pic.pic, canvas->data(), int(cw) * 4)) {
        return fail(fill(kWebpAddFrame, {kPictureImport}));
      }
      *canvas = {};  // the picture holds its own copy now
      if (!WebPAnimEncoderAdd(enc.enc, &pic.pic, int(t), &config)) {
        return fail(fill(kWebpAddFrame, {encoder_error(enc.enc)}));
      }
      prev_t = t;
      // t is capped at INT_MAX, so the int(t) casts passed to libwebp stay in range.
      t = std::min<int64_t>(t + frame.delay, INT_MAX);
    }
    // The closing call with a null frame gives the end timestamp, which sets how long the last
    // frame is shown.
    if (!WebPAnimEncoderAdd(enc.enc, nullptr, int(t), nullptr)) {
      return fail(fill(kWebpFinalize, {encoder_error(enc.enc)}));
    }
    Data out;
    if (!WebPAnimEncoderAssemble(enc.enc, &out.data)) {
      return fail(fill(kWebpFinalize, {encoder_error(enc.enc)}));
    }
    // The bytes are copied out here because Data's destructor frees libwebp's buffer.
    return std::vector<uint8_t>(out.data.bytes, out.data.bytes + out.data.size);
  } catch (const std::bad_alloc&) {
    return fail(std::string(kOutOfMemory));
  }
}

}  // namespace ops::animation
