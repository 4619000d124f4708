#include "seal/pictures.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/containers.h"
#include "base/saturate.h"
#include "ops/codecs/avif_decode.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"
#include "ops/meta/icc.h"
#include "ornifex/cms/builtin.h"
#include "ornifex/cms/transform.h"

namespace seal {
namespace {

constexpr uint32_t kThumbnailEdge = 512;
constexpr int kThumbnailQuality = 75;
// The TIFF tag of an embedded ICC profile.
constexpr uint16_t kTiffIccTag = 34675;

std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The thumbnail in the making: area sums of the photo's 8-bit RGB pixels
// over the cells of the thumbnail's grid, taken a band of rows at a time so
// that a large photo need not be held decoded. A photo that fits keeps its
// size; a larger one is fitted into 512 x 512.
class Reducer {
 public:
  void start(uint32_t sw, uint32_t sh) {
    w_ = sw;
    h_ = sh;
    if (sw > kThumbnailEdge || sh > kThumbnailEdge) {
      if (sw >= sh) {
        h_ = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(sh) * kThumbnailEdge + sw / 2) / sw));
        w_ = kThumbnailEdge;
      } else {
        w_ = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(sw) * kThumbnailEdge + sh / 2) / sh));
        h_ = kThumbnailEdge;
      }
    }
    cols_ = cells(sw, w_, col_count_);
    rows_ = cells(sh, h_, row_count_);
    sums_.assign(std::size_t(w_) * h_ * 3, 0);
  }
  // Rows y .. y + n - 1 of the photo, 8-bit RGB.
  void add(uint32_t y, uint32_t n, const uint8_t* rgb) {
    const std::size_t sw = cols_.size();
    for (uint32_t r = 0; r < n; ++r) {
      uint64_t* line = &sums_[std::size_t(rows_[y + r]) * w_ * 3];
      const uint8_t* px = rgb + std::size_t(r) * sw * 3;
      for (std::size_t x = 0; x < sw; ++x)
        for (int c = 0; c < 3; ++c) line[std::size_t(cols_[x]) * 3 + std::size_t(c)] += px[x * 3 + std::size_t(c)];
    }
  }
  uint32_t width() const { return w_; }
  uint32_t height() const { return h_; }
  std::vector<uint8_t> finish() const {
    std::vector<uint8_t> out(sums_.size());
    for (uint32_t y = 0; y < h_; ++y)
      for (uint32_t x = 0; x < w_; ++x) {
        const uint64_t count = uint64_t(row_count_[y]) * col_count_[x];
        for (int c = 0; c < 3; ++c) {
          const std::size_t at = (std::size_t(y) * w_ + x) * 3 + std::size_t(c);
          out[at] = static_cast<uint8_t>((sums_[at] + count / 2) / count);
        }
      }
    return out;
  }

 private:
  // The cell of each of `source` positions along an edge of `target` cells:
  // cell t covers [t * source / target, max(that + 1, (t + 1) * source / target)).
  static std::vector<uint32_t> cells(uint32_t source, uint32_t target, std::vector<uint32_t>& count) {
    std::vector<uint32_t> of(source, target - 1);
    count.assign(target, 0);
    for (uint32_t t = 0; t < target; ++t) {
      const uint64_t from = uint64_t(t) * source / target;
      const uint64_t to = std::max<uint64_t>(from + 1, uint64_t(t + 1) * source / target);
      for (uint64_t i = from; i < to && i < source; ++i) of[i] = t;
      count[t] = static_cast<uint32_t>(std::min<uint64_t>(to, source) - from);
    }
    return of;
  }

  uint32_t w_ = 0, h_ = 0;
  std::vector<uint32_t> cols_, rows_, col_count_, row_count_;
  std::vector<uint64_t> sums_;
};

// The rows of decoded samples as 8-bit RGB, alpha composited onto white.
void add_samples(Reducer& r, const ops::codec::Samples& s) {
  const bool alpha = s.channels == 2 || s.channels == 4;
  const int colours = alpha ? s.channels - 1 : s.channels;
  std::vector<uint8_t> row(std::size_t(s.width) * 3);
  for (uint32_t y = 0; y < s.height; ++y) {
    for (uint32_t x = 0; x < s.width; ++x) {
      const std::size_t i = std::size_t(y) * s.width + x;
      auto sample = [&](int c) -> uint32_t {
        const std::size_t at = i * s.channels + std::size_t(c);
        return s.bits == 16 ? uint32_t(s.s16[at] >> 8) : uint32_t(s.s8[at]);
      };
      const uint32_t a = alpha ? sample(s.channels - 1) : 255;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = sample(colours == 1 ? 0 : c);
        row[std::size_t(x) * 3 + std::size_t(c)] = static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
      }
    }
    r.add(y, 1, row.data());
  }
}

// The profile embedded in a TIFF's first directory.
std::optional<std::vector<uint8_t>> tiff_profile(std::span<const uint8_t> bytes) {
  const auto t = quiba::containers::Tiff::open(quiba::ByteView(bytes));
  if (!t) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  t->for_each_entry(t->first_directory(), [&](const quiba::containers::TiffEntry& e) {
    if (e.tag != kTiffIccTag) return true;
    const uint32_t at = e.count <= 4 ? uint32_t(e.offset + 8) : t->u32(e.offset + 8).value_or(0);
    if (const auto v = quiba::ByteView(bytes).sub(at, e.count)) out.emplace(v->data(), v->data() + v->size());
    return false;
  });
  return out;
}

// Photos in other colour spaces (Display P3, Adobe RGB, ...) would show
// shifted colours in a thumbnail that carries no profile: their pixels are
// converted to sRGB.
void to_srgb(std::vector<uint8_t>& rgb, const std::optional<std::vector<uint8_t>>& profile) {
  if (!profile || profile->size() < ops::icc::kMinProfileBytes) return;
  const auto source = ornifex_cms::Profile::parse(*profile);
  if (!source.ok()) return;
  const auto t = ornifex_cms::Transform::create(*source, ornifex_cms::builtin::profile(ornifex_cms::Builtin::Srgb), 1,
                                                true);
  if (!t.ok() || (t->in_ch() != 1 && t->in_ch() != 3) || t->out_ch() != 3) return;
  float in[3];
  float out[3];
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    for (std::size_t c = 0; c < t->in_ch(); ++c) in[c] = float(rgb[i + c]) / 255.0f;
    t->eval_fast(std::span<const float>(in, t->in_ch()), std::span<float>(out, 3));
    for (std::size_t c = 0; c < 3; ++c) rgb[i + c] = quiba::sat_round<uint8_t>(std::clamp(out[c], 0.0f, 1.0f) * 255.0f);
  }
}

// HEIC, and AVIF that the system's own decoder does not read (grids of
// tiles), through libheif: upright, 8-bit RGB or RGBA, with the profile.
// The failure is libheif's reason.
quiba::Status heif_thumbnail(std::span<const uint8_t> bytes, Reducer& r, std::optional<std::vector<uint8_t>>& profile) {
  const auto refused = [](const heif_error& e) {
    return quiba::fail(e.message && *e.message ? std::string(e.message) : std::string("HEIF decoding failed"));
  };
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return quiba::fail("HEIF decoding failed");
  struct Free {
    heif_context* ctx;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~Free() {
      if (image) heif_image_release(image);
      if (handle) heif_image_handle_release(handle);
      heif_context_free(ctx);
    }
  } f{ctx};
  if (const heif_error e = heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
      e.code != heif_error_Ok)
    return refused(e);
  if (const heif_error e = heif_context_get_primary_image_handle(ctx, &f.handle); e.code != heif_error_Ok)
    return refused(e);
  const bool alpha = heif_image_handle_has_alpha_channel(f.handle) != 0;
  if (const heif_error e = heif_decode_image(f.handle, &f.image, heif_colorspace_RGB,
                                             alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
      e.code != heif_error_Ok)
    return refused(e);
  const int w = heif_image_get_width(f.image, heif_channel_interleaved);
  const int h = heif_image_get_height(f.image, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(f.image, heif_channel_interleaved, &stride);
  if (!plane || w <= 0 || h <= 0) return quiba::fail("HEIF image without pixels");
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(f.handle);
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(f.handle);
  if (size > 0 && (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC)) {
    std::vector<uint8_t> p(size);
    if (heif_image_handle_get_raw_color_profile(f.handle, p.data()).code == heif_error_Ok) profile = std::move(p);
  }
  r.start(uint32_t(w), uint32_t(h));
  std::vector<uint8_t> rgb(std::size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = plane + std::size_t(y) * std::size_t(stride);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = src + std::size_t(x) * (alpha ? 4 : 3);
      const uint32_t a = alpha ? p[3] : 255;
      for (int c = 0; c < 3; ++c)
        rgb[std::size_t(x) * 3 + std::size_t(c)] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
    }
    r.add(uint32_t(y), 1, rgb.data());
  }
  return {};
}

// The photo reduced to its thumbnail's pixels, and its profile: TIFF a band
// at a time, AVIF through the system's own decoder, HEIC and AVIF grids
// through libheif, the rest by content. The failure is the decoder's reason.
quiba::Status reduce_photo(std::span<const uint8_t> bytes, Reducer& r, std::optional<std::vector<uint8_t>>& profile) {
  const ops::codec::Format format = ops::codec::guess_format(bytes);
  if (format == ops::codec::Format::Tiff) {
    profile = tiff_profile(bytes);
    QUIBA_TRY_STATUS(ops::codec::decode_tiff_rgb8_bands(
        bytes,
        [&r](uint32_t w, uint32_t h) {
          r.start(w, h);
          return true;
        },
        [&r](uint32_t y, uint32_t rows, const uint8_t* rgb) { r.add(y, rows, rgb); }));
    if (r.width() == 0) return quiba::fail("TIFF image without pixels");
    return {};
  }
  const bool boxes = bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
  if (boxes && ops::codec::is_avif_brand(bytes)) {
    auto image = ops::avif_decode::decode(bytes);
    // Grids of tiles are left to libheif; when it cannot read the file
    // either, the system decoder's reason is the one to give.
    if (!image.ok()) {
      if (heif_thumbnail(bytes, r, profile).ok()) return {};
      return quiba::fail(image.error());
    }
    if (image->width > 0 && image->height > 0) {
      profile = ops::icc::read_bytes(bytes).profile;
      ops::codec::Samples s;
      s.width = image->width;
      s.height = image->height;
      s.channels = 4;
      s.s8 = ops::io::to_rgba8(image->data);
      r.start(s.width, s.height);
      add_samples(r, s);
      return {};
    }
  }
  if (boxes) return heif_thumbnail(bytes, r, profile);
  auto decoded = ops::codec::decode_as(format, bytes);
  if (!decoded.ok()) return quiba::fail(decoded.error());
  if (decoded->width == 0 || decoded->height == 0) return quiba::fail("image without pixels");
  profile = ops::icc::read_bytes(bytes).profile;
  r.start(decoded->width, decoded->height);
  add_samples(r, *decoded);
  return {};
}

// Whether a decoder's reason says that the photo is of a kind or size the
// thumbnail's decoders do not take rather than damaged: a picture beyond
// their pixel limit (a giant panorama), or a TIFF layout that libtiff's RGBA
// reader leaves out (floating-point or 32-bit samples, some colour spaces;
// libtiff words every such refusal "Sorry, can not handle …"). Such a photo is
// intact and is sealed without a thumbnail.
bool beyond_the_decoders(std::string_view reason) {
  return reason.find(" exceed the limit of " + std::to_string(ops::codec::kMaxPixels) + " pixels") !=
             std::string_view::npos ||
         reason.starts_with("Sorry, can not handle");
}

}  // namespace

const std::string& app_icon_png() {
  static const std::string icon = [] {
    // A seal: a filled disc with a light ring, transparent around it.
    constexpr int kSide = 64;
    std::vector<uint8_t> px(kSide * kSide * 4, 0);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int dx = 2 * x + 1 - kSide;
        const int dy = 2 * y + 1 - kSide;
        const int d2 = dx * dx + dy * dy;  // in half-pixel units, squared
        uint8_t* p = &px[std::size_t(y * kSide + x) * 4];
        if (d2 > 62 * 62) continue;
        const bool ring = d2 > 52 * 52 && d2 <= 56 * 56;
        p[0] = ring ? 0xF2 : 0x1F;
        p[1] = ring ? 0xD4 : 0x5A;
        p[2] = ring ? 0x8A : 0x7A;
        p[3] = 0xFF;
      }
    }
    auto png = ops::codec::encode_png8(px.data(), kSide, kSide, 4);
    return png.ok() ? as_text(*png) : std::string();
  }();
  return icon;
}

quiba::Result<std::optional<std::string>> thumbnail_jpeg(std::string_view photo) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(photo.data()), photo.size());
  Reducer r;
  std::optional<std::vector<uint8_t>> profile;
  if (auto reduced = reduce_photo(bytes, r, profile); !reduced.ok()) {
    if (beyond_the_decoders(reduced.error())) return std::optional<std::string>();
    return quiba::fail(reduced.error());
  }
  std::vector<uint8_t> rgb = r.finish();
  to_srgb(rgb, profile);
  auto jpeg = ops::codec::encode_jpeg_rgb(rgb.data(), r.width(), r.height(), kThumbnailQuality);
  if (!jpeg.ok()) return std::optional<std::string>();
  return std::optional<std::string>(as_text(*jpeg));
}

const std::string& probe_jpeg() {
  static const std::string jpeg = [] {
    constexpr uint32_t kW = 32;
    constexpr uint32_t kH = 24;
    std::vector<uint8_t> rgb(kW * kH * 3);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &rgb[(y * kW + x) * 3];
        p[0] = static_cast<uint8_t>(x * 8);
        p[1] = static_cast<uint8_t>(y * 10);
        p[2] = 128;
      }
    auto out = ops::codec::encode_jpeg_rgb(rgb.data(), kW, kH, 75);
    return out.ok() ? as_text(*out) : std::string();
  }();
  return jpeg;
}

}  // namespace seal
