// Prints a digest of the exact output floats of catalogue filters, so that a
// change meant to make a filter faster can be checked to give the same
// result bit for bit (run the old and the new build, compare the lines).
//
//   bench_filter_digest PHOTO [W H] < CASES
//
// CASES holds one case a line: a filter name, then optionally its options as
// JSON ("radialBlur {"amount":40}"); an empty options field means defaults.
// Each case runs on the W x H crop from the photo's centre (default 1600 x
// 1200) three times: as loaded; with an alpha pattern that has fully
// transparent areas, soft edges and partly transparent pixels; and with that
// alpha and colours that are no longer 8-bit levels (0.7 x + 0.01, which
// takes other routes in filters that use the levels). A line is
// "name options opaque|alpha|scaled digest ms".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ops/codecs/io.h"
#include "ornifex/zud-adapter/lib.h"

namespace {

uint64_t fnv1a(const std::vector<float>& v) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0; i < v.size() * sizeof(float); ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s PHOTO [W H] < CASES\n", argv[0]);
    return 2;
  }
  auto img = ops::io::read_image(argv[1]);
  if (!img) {
    std::fprintf(stderr, "%s\n", img.error().c_str());
    return 1;
  }
  const uint32_t w = std::min(argc == 4 ? uint32_t(std::stoul(argv[2])) : 1600u, img->width);
  const uint32_t h = std::min(argc == 4 ? uint32_t(std::stoul(argv[3])) : 1200u, img->height);
  const uint32_t x0 = (img->width - w) / 2, y0 = (img->height - h) / 2;
  std::vector<float> opaque(std::size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&opaque[std::size_t(y) * w * 4], img->row(y0 + y) + std::size_t(x0) * 4, std::size_t(w) * 16);
  // A transparent disc, a soft band and a scatter of half-transparent pixels.
  std::vector<float> alpha = opaque;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double dx = double(x) - w / 3.0, dy = double(y) - h / 2.0;
      float a = dx * dx + dy * dy < double(h) * h / 16.0 ? 0.0f : 1.0f;
      if (x > w * 2 / 3) a = float(x - w * 2 / 3) / float(w / 3);
      if ((x * 7 + y * 3) % 11 == 0) a *= 0.5f;
      alpha[(std::size_t(y) * w + x) * 4 + 3] = a;
    }
  std::vector<float> scaled = alpha;
  for (std::size_t i = 0; i < scaled.size(); ++i)
    if (i % 4 != 3) scaled[i] = scaled[i] * 0.7f + 0.01f;
  const char* kVariants[] = {"opaque", "alpha", "scaled"};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto sp = line.find(' ');
    const std::string name = line.substr(0, sp);
    const std::string opts = sp == std::string::npos ? "{}" : line.substr(sp + 1);
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<float> v = variant == 0 ? opaque : variant == 1 ? alpha : scaled;
      const auto t0 = std::chrono::steady_clock::now();
      auto err = ornifex_zud::apply_rgba(v, w, h, name, opts, nullptr);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (err) {
        std::printf("%s %s %s error %s\n", name.c_str(), opts.c_str(), kVariants[variant], err->c_str());
        continue;
      }
      std::printf("%s %s %s %016llx %.0f\n", name.c_str(), opts.c_str(), kVariants[variant],
                  static_cast<unsigned long long>(fnv1a(v)), ms);
      std::fflush(stdout);
    }
  }
  return 0;
}
