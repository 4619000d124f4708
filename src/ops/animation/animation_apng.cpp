// The APNG writer. The PNG library has no APNG support, so the whole stream is
// written here: signature, IHDR, acTL, then per frame an fcTL and the image
// data (IDAT for the first frame, which is also the default image; fdAT for
// the others), then IEND. Row filtering, deflate (libdeflate, in pieces
// joined into one zlib stream per frame) and the chunk CRCs follow the PNG
// rules; each later frame stores only the rectangle
// that changed since the frame before it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fill.h"
#include "ops/animation/animation.h"
#include "ops/codecs/png_write.h"

namespace ops::animation {
namespace {

namespace png_write = ::ops::codec::png_write;

using quiba::fail;
using quiba::fill;

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kApngInitialCapacity = 64 * 1024;
constexpr std::size_t kChunkData = 64 * 1024;   // image data per IDAT/fdAT chunk
constexpr uint32_t kPngMaxInt = 0x7FFFFFFFu;     // PNG's limit for sizes and counts
constexpr uint16_t kDelayDenominator = 1000;     // delays are milliseconds
constexpr uint8_t kDisposeNone = 0;
constexpr uint8_t kBlendSource = 0;
// libdeflate's level for frames: its files are no larger than zlib's level 6
// gives, in less time.
constexpr int kFrameLevel = 7;

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

struct Rect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

class ApngStream {
 public:
  ApngStream() {
    out_.reserve(kApngInitialCapacity);
    out_.insert(out_.end(), kPngSignature.begin(), kPngSignature.end());
  }

  void chunk(const char (&type)[5], std::span<const uint8_t> data) {
    png_write::put_chunk(out_, type, data.data(), data.size());
  }

  void header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> d;
    png_write::put_be32(d, w);
    png_write::put_be32(d, h);
    d.push_back(8);  // bits per sample
    d.push_back(6);  // RGBA
    d.push_back(0);  // deflate
    d.push_back(0);  // adaptive filtering
    d.push_back(0);  // no interlace
    chunk("IHDR", d);
  }

  void animation_control(uint32_t frames, uint32_t plays) {
    std::vector<uint8_t> d;
    png_write::put_be32(d, frames);
    png_write::put_be32(d, plays);
    chunk("acTL", d);
  }

  void frame_control(const Rect& r, uint16_t delay) {
    std::vector<uint8_t> d;
    png_write::put_be32(d, seq_++);
    png_write::put_be32(d, r.w);
    png_write::put_be32(d, r.h);
    png_write::put_be32(d, r.x);
    png_write::put_be32(d, r.y);
    put_u16(d, delay);
    put_u16(d, kDelayDenominator);
    d.push_back(kDisposeNone);
    d.push_back(kBlendSource);
    chunk("fcTL", d);
  }

  // One piece of the frame's zlib stream: IDAT for the default image, fdAT
  // (with its sequence number in front) for the others.
  void image_data(bool default_image, std::span<const uint8_t> data) {
    if (default_image) {
      chunk("IDAT", data);
      return;
    }
    scratch_.clear();
    png_write::put_be32(scratch_, seq_++);
    scratch_.insert(scratch_.end(), data.begin(), data.end());
    chunk("fdAT", scratch_);
  }

  void end() { chunk("IEND", {}); }

  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  std::vector<uint8_t> scratch_;
  uint32_t seq_ = 0;
};

// Filters and deflates the region r of the canvas into image-data chunks.
quiba::Status write_region(ApngStream& png, bool default_image, const std::vector<uint8_t>& canvas, uint32_t cw,
                           const Rect& r) {
  const std::size_t stride = std::size_t(cw) * 4;
  const uint8_t* first = canvas.data() + std::size_t(r.y) * stride + std::size_t(r.x) * 4;
  const std::vector<uint8_t> z = png_write::deflate_rows(first, stride, std::size_t(r.w) * 4, r.h, 4, 8, kFrameLevel);
  if (z.empty()) return fail("deflate failed (out of memory)");
  for (std::size_t at = 0; at < z.size(); at += kChunkData)
    png.image_data(default_image, std::span<const uint8_t>(z.data() + at, std::min(kChunkData, z.size() - at)));
  return {};
}

// The smallest rectangle holding every pixel that differs between the two
// canvases; 1 x 1 at (0, 0) when none does.
Rect changed_rect(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur, uint32_t cw, uint32_t ch) {
  const std::size_t stride = std::size_t(cw) * 4;
  uint32_t x0 = UINT32_MAX, x1 = 0, y0 = UINT32_MAX, y1 = 0;
  for (uint32_t y = 0; y < ch; ++y) {
    const uint8_t* a = prev.data() + std::size_t(y) * stride;
    const uint8_t* b = cur.data() + std::size_t(y) * stride;
    if (std::memcmp(a, b, stride) == 0) continue;
    uint32_t first = 0;
    while (std::memcmp(a + std::size_t(first) * 4, b + std::size_t(first) * 4, 4) == 0) ++first;
    uint32_t last = cw - 1;
    while (std::memcmp(a + std::size_t(last) * 4, b + std::size_t(last) * 4, 4) == 0) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (y0 == UINT32_MAX) return Rect{0, 0, 1, 1};
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

BytesResult encode_apng(const Animation& anim) {
  if (const std::string_view why = unwritable_reason(anim); !why.empty()) {
    return fail(std::string(why));
  }
  const uint32_t cw = anim.width();
  const uint32_t ch = anim.height();
  std::string_view step = kApngWriteHeader;
  try {
    if (cw > kPngMaxInt || ch > kPngMaxInt) {
      return fail(fill(kApngWriteHeader, {"width and height must be at most 2147483647"}));
    }
    ApngStream png;
    png.header(cw, ch);
    step = kApngSetAnimated;
    // Sequence numbers (one per fcTL and fdAT) are also limited to 2^31 - 1;
    // a frame takes at least one of each.
    if (anim.frames().size() > kPngMaxInt / 2) {
      return fail(fill(kApngSetAnimated, {"too many frames"}));
    }
    png.animation_control(uint32_t(anim.frames().size()), anim.loop());

    std::vector<uint8_t> prev;
    for (std::size_t k = 0; k < anim.frames().size(); ++k) {
      const AnimationFrame& frame = anim.frames()[k];
      step = kApngWriteImageData;
      BytesResult canvas = materialise_frame_canvas(frame, cw, ch);
      if (!canvas.ok()) {
        return std::move(canvas).take_error();
      }
      const Rect rect = k == 0 ? Rect{0, 0, cw, ch} : changed_rect(prev, *canvas, cw, ch);
      step = kApngSetFrameDimension;
      png.frame_control(rect, frame.delay);
      step = kApngWriteImageData;
      if (const quiba::Status st = write_region(png, k == 0, *canvas, cw, rect); !st.ok()) {
        return fail(fill(kApngWriteImageData, {st.error()}));
      }
      prev = std::move(canvas).value();
    }
    step = kApngFinish;
    png.end();
    return png.take();
  } catch (const std::bad_alloc&) {
    return fail(fill(step, {kOutOfMemory}));
  }
}

}  // namespace ops::animation
