// WebP through libwebp; an animation gives its first frame on the full canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>

#include "ops/codecs/codec.h"

namespace ops::codec {
namespace {

// Any code not listed, VP8_STATUS_OK included, gets the generic text.
const char* status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of WebP data";
    default: return "WebP decoding failed";
  }
}

}  // namespace

DecodeResult decode_webp(Bytes data) {
  Samples got;
  WebPBitstreamFeatures f;
  // Only the headers are parsed here; nothing is decoded yet.
  VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &f);
  if (st != VP8_STATUS_OK) {
    return quiba::fail(status_text(st));
  }
  // A negative size is clamped to 0 before the check, so it cannot wrap to a huge unsigned value.
  if (std::string e = check_dimensions(uint32_t(std::max(0, f.width)), uint32_t(std::max(0, f.height)));
      !e.empty()) {
    return quiba::fail(e);
  }
  // An animation's canvas and a lossless image can be coded in almost
  // nothing; a lossy image needs more than a bit per macroblock.
  const uint64_t density = (f.format == 1 && !f.has_animation) ? kWebpLossyPixelsPerByte : kFlatCodingPixelsPerByte;
  // A file too small to hold its declared pixels at that density fails as truncated data, before
  // any decoder allocates.
  if (!plausible_size(uint32_t(f.width), uint32_t(f.height), data.size(), density)) {
    return quiba::fail(status_text(VP8_STATUS_NOT_ENOUGH_DATA));
  }
  Samples& s = got;
  // An animation always gives 4 RGBA channels at canvas size, whether or not it has alpha.
  if (f.has_animation) {
    WebPData wd{data.data(), data.size()};
    WebPAnimDecoderOptions opt;
    if (!WebPAnimDecoderOptionsInit(&opt)) {
      return quiba::fail("WebP decoder version mismatch");
    }
    opt.color_mode = MODE_RGBA;
    opt.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opt);
    if (!dec) {
      return quiba::fail("invalid WebP animation");
    }
    WebPAnimInfo info;
    uint8_t* buf = nullptr;
    int ts = 0;
    // Each step runs only if the one before it succeeded; buf belongs to the decoder.
    bool ok = WebPAnimDecoderGetInfo(dec, &info) && WebPAnimDecoderHasMoreFrames(dec) &&
              WebPAnimDecoderGetNext(dec, &buf, &ts) && buf;
    if (ok) {
      s.width = info.canvas_width;
      s.height = info.canvas_height;
      s.channels = 4;
      // The frame is copied before WebPAnimDecoderDelete, which frees buf.
      s.s8.assign(buf, buf + size_t(s.width) * s.height * 4);
    }
    WebPAnimDecoderDelete(dec);
    if (!ok) return quiba::fail("invalid WebP animation frame");
    return got;
  }
  // libwebp allocates the output itself (untouched memory until decoded), so a
  // damaged file with a large declared size costs nothing before it fails.
  const int ch = f.has_alpha ? 4 : 3;
  int w = 0, h = 0;
  // The channel count follows has_alpha, so ch matches the buffer layout that is chosen.
  uint8_t* out = f.has_alpha ? WebPDecodeRGBA(data.data(), data.size(), &w, &h)
                             : WebPDecodeRGB(data.data(), data.size(), &w, &h);
  if (!out) {
    return quiba::fail("invalid WebP image data");
  }
  // The dimensions come from the decoder's output rather than from the earlier feature probe.
  s.width = uint32_t(w);
  s.height = uint32_t(h);
  s.channels = uint8_t(ch);
  s.s8.assign(out, out + size_t(s.width) * s.height * ch);
  WebPFree(out);
  return got;
}

// Applies no dimension check. If the demuxer fails or there is no ICCP chunk, the header is still
// returned, with an empty profile.
std::optional<Header> read_webp_header(Bytes data) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) return std::nullopt;
  Header h;
  h.format = Format::WebP;
  h.width = uint32_t(f.width);
  h.height = uint32_t(f.height);
  h.channels = f.has_alpha ? 4 : 3;
  h.bits = 8;
  WebPData wd{data.data(), data.size()};
  if (WebPDemuxer* demux = WebPDemux(&wd)) {
    WebPChunkIterator it;
    // Chunk number 1 is the first ICCP chunk in the file.
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
      h.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
  }
  return h;
}

}  // namespace ops::codec
