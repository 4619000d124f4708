// Reads the invisible mark back from real camera photos after the changes a
// shared photo goes through, and counts false finds on the unmarked ones.
//
//   bench_mark_photo_check DIR     (DIR holds the photos; .jpg and .png are used)
//
// Per photo: mark "abc" at strength 0.5 and report the PSNR; read it back
// from a PNG round trip, a quarter turn clockwise, a left-right mirror, JPEG
// quality 80, a 50 % downscale, crops to 3/4 and 1/2 of each side, and a 3° tilt (deep search only);
// check that marking again is refused (a detection finds the mark) and that
// embedding and detection give the same bits with 1 and 8 threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/provenance/mark_images.h"
#include "base/parallel.h"
#include "ops/codecs/io.h"
#include "provenance/mark/mark.h"

namespace {

namespace mark = provenance::mark;
using ops::RgbaFloatImage;
constexpr uint64_t kAbc = 0x6162630000000000ULL;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

RgbaFloatImage png_round_trip(const RgbaFloatImage& in) {
  const auto bytes = ops::io::encode_image(in, ops::io::OutFormat::Png, {}, nullptr);
  return *ops::io::read_image_from_bytes(bytes.bytes);
}

struct Outcome {
  bool ok;
  std::string text;
};

Outcome read(const RgbaFloatImage& img, bool deep, const char* orientation) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = deep ? mark::detect_deep(img.data, img.width, img.height) : mark::detect(img.data, img.width, img.height);
  const double ms = ms_since(t0);
  if (!r.ok()) return {false, "error: " + r.error()};
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %-22s sync %5.1f angle %5.2f %5.0f ms", r->id ? (*r->id == kAbc ? "abc" : "WRONG") : "none",
                r->orientation.c_str(), r->sync, r->angle, ms);
  const bool ok = orientation ? (r->id == kAbc && r->orientation == orientation) : !r->id;
  return {ok, buf};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    const std::string ext = e.path().extension().string();
    if (ext == ".jpg" || ext == ".png") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  int failures = 0, false_finds = 0, unmarked_tries = 0;
  for (const auto& path : files) {
    auto loaded = ops::io::read_image(path.string());
    if (!loaded.ok()) {
      std::printf("%s: %s\n", path.filename().c_str(), loaded.error().c_str());
      continue;
    }
    const RgbaFloatImage photo = std::move(loaded).value();
    std::printf("%s (%ux%u)\n", path.filename().c_str(), photo.width, photo.height);
    auto report = [&](const char* what, const Outcome& o) {
      std::printf("  %-16s %s %s\n", what, o.ok ? "ok  " : "FAIL", o.text.c_str());
      failures += !o.ok;
    };
    // Unmarked: the original and two copies of it.
    for (const RgbaFloatImage& u : {photo, mark_test::scaled(photo, photo.width / 2, photo.height / 2)}) {
      const Outcome o = read(u, true, nullptr);
      ++unmarked_tries;
      false_finds += !o.ok;
      report("unmarked", o);
    }
    RgbaFloatImage marked = photo, marked8 = photo;
    const auto t0 = std::chrono::steady_clock::now();
    const auto e = quiba::pool::with_threads(1, [&] { return mark::embed(marked.data, marked.width, marked.height, kAbc, 0.5f); });
    const double embed_ms = ms_since(t0);
    const auto e8 = quiba::pool::with_threads(8, [&] { return mark::embed(marked8.data, marked8.width, marked8.height, kAbc, 0.5f); });
    if (!e.ok() || !e8.ok()) {
      std::printf("  embed: %s\n", e.error().c_str());
      ++failures;
      continue;
    }
    std::printf("  embedded: cell %.3f px, PSNR %.2f dB (%.0f ms on 1 thread); 1 vs 8 threads identical: %s\n", e->cell,
                e->psnr, embed_ms, marked.data == marked8.data ? "yes" : "NO");
    failures += marked.data != marked8.data;
    const RgbaFloatImage png = png_round_trip(marked);
    report("png", read(png, false, "none"));
    const auto d1 = quiba::pool::with_threads(1, [&] { return mark::detect_deep(png.data, png.width, png.height); });
    const auto d8 = quiba::pool::with_threads(8, [&] { return mark::detect_deep(png.data, png.width, png.height); });
    const bool same = d1.ok() && d8.ok() && d1->id == d8->id && d1->soft == d8->soft && d1->sync == d8->sync;
    std::printf("  detection 1 vs 8 threads identical: %s\n", same ? "yes" : "NO");
    failures += !same;
    report("marked again", {d1.ok() && d1->id.has_value(), "a detection finds the mark, so marking is refused"});
    report("rotated 90 cw", read(mark_test::rotated_cw(png), false, "rotated 90 cw"));
    report("mirrored", read(mark_test::mirrored(png), false, "mirrored horizontally"));
    report("jpeg 80", read(mark_test::jpeg(png, 80), false, "none"));
    report("50 % downscale", read(mark_test::scaled(png, png.width / 2, png.height / 2), false, "none"));
    report("crop to 3/4", read(mark_test::cropped(png, png.width / 8, png.height / 9, png.width * 3 / 4, png.height * 3 / 4),
                               false, "none"));
    report("crop to 1/2", read(mark_test::cropped(png, png.width / 5, png.height / 7, png.width / 2, png.height / 2),
                               false, "none"));
    const RgbaFloatImage tilt = mark_test::tilted(png, 3.0f);
    const Outcome fast = read(tilt, false, nullptr);
    report("tilt 3 (fast)", {true, fast.text + (fast.ok ? " (not read, as expected)" : " (read by the fast search)")});
    report("tilt 3 (deep)", read(tilt, true, "none"));
  }
  std::printf("\nfailures: %d; false finds on unmarked photos: %d of %d\n", failures, false_finds, unmarked_tries);
  return failures == 0 ? 0 : 1;
}
