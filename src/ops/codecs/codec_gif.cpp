// GIF through giflib, first frame only, drawn at its offset onto a
// transparent canvas of the logical screen's size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "ops/codecs/codec.h"

namespace ops::codec {
namespace {

// A read cursor over the caller's bytes; gif_read_fn never moves pos past size.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int gif_read_fn(GifFileType* gif, GifByteType* out, int len) {
  auto* src = static_cast<Source*>(gif->UserData);
  if (len <= 0) return 0;
  // Near the end it hands over fewer bytes than asked, and it gives 0 once the data is used up.
  size_t n = std::min<size_t>(size_t(len), src->size - src->pos);
  if (n == 0) return 0;
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return int(n);
}

std::string gif_reason(int code) {
  const char* s = GifErrorString(code);
  // A code with no known text still gives a message.
  return s ? s : "gif decoding failed";
}

// Closes the opened handle on every return path after DGifOpen; the close's own error code is
// dropped.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    if (gif) {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  }
};

}  // namespace

std::optional<Header> read_gif_header(Bytes data) {
  Source src{data.data(), data.size(), 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, gif_read_fn, &err);
  if (!gif) return std::nullopt;
  GifCloser closer{gif};
  Header h;
  h.format = Format::Gif;
  // The logical screen size, not the first frame's, with 4 channels at 8 bits. No limits are
  // checked here.
  h.width = uint32_t(std::max(0, gif->SWidth));
  h.height = uint32_t(std::max(0, gif->SHeight));
  h.channels = 4;
  h.bits = 8;
  return h;
}

DecodeResult decode_gif(Bytes data) {
  Samples got;
  Source src{data.data(), data.size(), 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, gif_read_fn, &err);
  if (!gif) {
    return quiba::fail(gif_reason(err));
  }
  GifCloser closer{gif};
  // -1 means no transparent index. The last graphics extension seen before the image decides it.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      return quiba::fail(gif_reason(gif->Error));
    }
    if (type == TERMINATE_RECORD_TYPE) {
      return quiba::fail("file contains no image");
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        return quiba::fail(gif_reason(gif->Error));
      }
      // ext[0] is the block's byte count, and at least 4 bytes are needed to reach ext[4]. When
      // bit 0 of ext[1] is set, ext[4] is the transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        transparent = (ext[1] & 1) ? int(ext[4]) : -1;
      // The remaining sub-blocks are read off so that the next record type starts where it should.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          return quiba::fail(gif_reason(gif->Error));
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      return quiba::fail(gif_reason(gif->Error));
    }
    break;
  }
  const GifImageDesc& desc = gif->Image;
  const uint32_t fw = uint32_t(std::max(0, desc.Width));
  const uint32_t fh = uint32_t(std::max(0, desc.Height));
  uint32_t cw = uint32_t(std::max(0, gif->SWidth));
  uint32_t ch = uint32_t(std::max(0, gif->SHeight));
  if (cw == 0 || ch == 0) {
    // A screen of no size: the frame alone decides.
    cw = uint32_t(std::max(0, desc.Left)) + fw;
    ch = uint32_t(std::max(0, desc.Top)) + fh;
  }
  // The frame is checked as well as the canvas because the line buffer and the row reads are sized
  // by it.
  if (std::string e = check_dimensions(fw, fh); !e.empty()) {
    return quiba::fail(e);
  }
  if (std::string e = check_dimensions(cw, ch); !e.empty()) {
    return quiba::fail(e);
  }
  // Neither the frame nor the canvas may be larger than the data can fill
  // (beyond a floor that lets a small frame sit on a moderate screen).
  if (!plausible_size(fw, fh, data.size(), kGifPixelsPerByte) ||
      !plausible_size(cw, ch, data.size(), kGifPixelsPerByte)) {
    // Sizes the data cannot fill are refused as if the file ended too soon.
    return quiba::fail(gif_reason(D_GIF_ERR_EOF_TOO_SOON));
  }
  // A frame's own colour table takes precedence over the global one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount <= 0) {
    return quiba::fail("no color table for the image");
  }
  std::vector<GifPixelType> line(fw);
  std::vector<uint8_t> canvas(size_t(cw) * ch * 4, 0);
  // Interlaced frames deliver their rows in four passes. For a 5-row frame the order is 0, 4, 2,
  // 1, 3.
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t start = desc.Interlace ? uint32_t(kStart[pass]) : 0;
    const uint32_t step = desc.Interlace ? uint32_t(kStep[pass]) : 1;
    for (uint32_t fy = start; fy < fh; fy += step) {
      if (DGifGetLine(gif, line.data(), int(fw)) == GIF_ERROR) {
        return quiba::fail(gif_reason(gif->Error));
      }
      const int64_t cy = int64_t(desc.Top) + fy;
      // Each line is still read before parts outside the canvas are clipped, which keeps the
      // decoder in step. Left and Top may lie outside a declared screen.
      if (cy < 0 || cy >= int64_t(ch)) continue;
      uint8_t* row = canvas.data() + size_t(cy) * cw * 4;
      for (uint32_t fx = 0; fx < fw; ++fx) {
        const int64_t cx = int64_t(desc.Left) + fx;
        if (cx < 0 || cx >= int64_t(cw)) continue;
        const int idx = line[fx];
        uint8_t* p = row + size_t(cx) * 4;
        // An index beyond the table gives black, but its alpha still follows the transparency
        // test. Canvas pixels the frame does not cover stay transparent black.
        if (idx < map->ColorCount) {
          p[0] = map->Colors[idx].Red;
          p[1] = map->Colors[idx].Green;
          p[2] = map->Colors[idx].Blue;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
        p[3] = idx == transparent ? 0 : 255;
      }
    }
  }
  got.width = cw;
  got.height = ch;
  got.channels = 4;
  got.bits = 8;
  got.s8 = std::move(canvas);
  return got;
}

}  // namespace ops::codec
