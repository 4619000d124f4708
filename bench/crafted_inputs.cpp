// Hostile files of a few dozen bytes that declare 16384 x 16384 (or 16383)
// pixels, decoded through the general road. Each must fail (or load) quickly
// and cheaply; run one case at a time under /usr/bin/time -v for the peak
// memory:  bench_crafted_inputs --benchmark_filter=Gif
#include <benchmark/benchmark.h>
#include <webp/encode.h>

#include <cstdint>
#include <vector>

#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, least significant first.
void put_le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Encodes a valid 8 x 8 JPEG and then rewrites its baseline frame header (FF C0). Bytes 5-6 and
// 7-8 after the marker are height and width, big-endian, so 0x4000 makes both 16384. The scan
// starts at 2 to skip the start-of-image marker, and if no FF C0 is found the file stays as
// encoded.
Bytes crafted_jpeg() {
  Bytes rgb(8 * 8 * 3, 120);
  Bytes j = ops::codec::encode_jpeg_rgb(rgb.data(), 8, 8, 80).value();
  for (size_t i = 2; i + 8 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xC0) {
      j[i + 5] = 0x40; j[i + 6] = 0;
      j[i + 7] = 0x40; j[i + 8] = 0;
      break;
    }
  return j;
}

Bytes flat_lossless_webp(int w, int h) {
  Bytes rgba(size_t(w) * h * 4, 200);
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

Bytes crafted_webp() {
  Bytes w = flat_lossless_webp(16, 16);
  // Rebuilds the 32-bit lossless size word at bytes 21-24. It holds 14 bits of width minus one and
  // 14 bits of height minus one, and bit 28 is copied from the original so the alpha flag is kept.
  // With 16383 - 1, the file declares 16383 x 16383.
  const uint32_t bits = (16383u - 1) | ((16383u - 1) << 14) | (uint32_t(w[24] >> 4 & 1) << 28);
  for (int i = 0; i < 4; ++i) w[21 + i] = uint8_t(bits >> (8 * i));
  return w;
}

Bytes crafted_animated_webp() {
  const Bytes one = flat_lossless_webp(1, 1);
  Bytes body = {'W', 'E', 'B', 'P'};
  auto chunk = [&](const char* tag, const Bytes& data) {
    body.insert(body.end(), tag, tag + 4);
    put_le(body, uint32_t(data.size()), 4);
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() & 1) body.push_back(0);
  };
  // Flag 0x02 marks the file as animated. The two 24-bit fields that follow hold canvas width and
  // height minus one, so the canvas is 16384 x 16384.
  Bytes vp8x = {0x02, 0, 0, 0};
  put_le(vp8x, 16383, 3);
  put_le(vp8x, 16383, 3);
  Bytes anmf;
  // Frame offset, size minus one and duration as 24-bit fields, describing a 1 x 1 frame at 0,0
  // lasting 100, followed by a flags byte.
  for (uint32_t v : {0u, 0u, 0u, 0u, 100u}) put_le(anmf, v, 3);
  anmf.push_back(0);
  // Skipping 12 bytes drops the RIFF header of the 1 x 1 file, leaving only its image chunk inside
  // the frame.
  anmf.insert(anmf.end(), one.begin() + 12, one.end());
  chunk("VP8X", vp8x);
  chunk("ANIM", Bytes{0, 0, 0, 0, 0, 0});
  chunk("ANMF", anmf);
  Bytes riff = {'R', 'I', 'F', 'F'};
  put_le(riff, uint32_t(body.size()), 4);
  riff.insert(riff.end(), body.begin(), body.end());
  return riff;
}

Bytes crafted_gif() {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
  put_le(g, 16384, 2);
  put_le(g, 16384, 2);
  // Flag 0x80 announces a global colour table of two entries, black and white.
  g.insert(g.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two colours
  g.push_back(0x2C);
  // A 1 x 1 image at 0,0 inside the 16384 x 16384 screen.
  for (uint32_t v : {0u, 0u, 1u, 1u}) put_le(g, v, 2);
  g.insert(g.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});  // clear, 0, end
  return g;
}

// A BMP header declaring 16384 x 16384 at 8 bits with compression 1 (RLE8). The 1024 zero bytes
// are its 256-entry palette, and the pixel data is only end-of-line followed by end-of-bitmap.
Bytes crafted_rle_bmp() {
  Bytes b = {'B', 'M'};
  put_le(b, 0, 8);
  put_le(b, 14 + 40 + 1024, 4);
  put_le(b, 40, 4);
  put_le(b, 16384, 4);
  put_le(b, 16384, 4);
  put_le(b, 1, 2);
  put_le(b, 8, 2);
  put_le(b, 1, 4);
  b.resize(14 + 40 + 1024, 0);
  b.insert(b.end(), {0, 0, 0, 1});
  return b;
}

void run(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    auto r = ops::io::read_image_from_bytes(file);
    benchmark::DoNotOptimize(r);
    // A crafted file that decodes is reported as an error for that case.
    if (r.ok()) state.SkipWithError("crafted file decoded");
  }
  state.counters["file_bytes"] = double(file.size());
}

void Jpeg(benchmark::State& s) { run(s, crafted_jpeg()); }
void WebP(benchmark::State& s) { run(s, crafted_webp()); }
void AnimatedWebP(benchmark::State& s) { run(s, crafted_animated_webp()); }
void Gif(benchmark::State& s) { run(s, crafted_gif()); }
void RleBmp(benchmark::State& s) { run(s, crafted_rle_bmp()); }

BENCHMARK(Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(WebP)->Unit(benchmark::kMillisecond);
BENCHMARK(AnimatedWebP)->Unit(benchmark::kMillisecond);
BENCHMARK(Gif)->Unit(benchmark::kMillisecond);
BENCHMARK(RleBmp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
