// The example scripts, run as scripts/example runs them: every quiba-run and
// quiba-seal line of that file, in order, in a scratch folder that holds the
// examples as examples/ and gets the results in out/. Each line must succeed,
// every out/ file it names must be there afterwards, and each result must be
// what its script's description says, in the pixels that show it. And the
// README's first script, saved and run by its own commands on a folder of
// photos.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/loopback_server.h"
#include "common/run_exe.h"
#include "ops/codecs/io.h"

#if defined(QUIBA_RUN_EXE) && defined(QUIBA_SEAL_EXE)

namespace fs = std::filesystem;

namespace {

// Shell words of one line: blanks separate, single quotes group.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) words.push_back(cur);
  return words;
}

struct Step {
  std::string exe;
  std::vector<std::string> args;
  std::string line;
};

std::vector<Step> example_steps() {
  std::vector<Step> steps;
  std::ifstream in(fs::path(QUIBA_SOURCE_DIR) / "scripts" / "example");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> w = shell_words(line);
    if (w.empty()) continue;
    const std::string exe = w[0] == "build/src/runner/quiba-run" ? QUIBA_RUN_EXE
                            : w[0] == "build/src/seal/quiba-seal" ? QUIBA_SEAL_EXE
                                                                  : "";
    if (exe.empty()) continue;
    steps.push_back({exe, std::vector<std::string>(w.begin() + 1, w.end()), line});
  }
  return steps;
}

// ---- reading the results ----

ops::RgbaFloatImage picture(const fs::path& file) {
  ops::io::DecodedImage d = ops::io::read_image(file.string());
  EXPECT_TRUE(d.ok()) << file << ": " << (d.ok() ? "" : d.error());
  return d.ok() ? std::move(d).value() : ops::RgbaFloatImage();
}

double lum(const float* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

struct Box {
  uint32_t x0, y0, x1, y1;  // half-open
};

Box whole(const ops::RgbaFloatImage& im) { return {0, 0, im.width, im.height}; }

// Mean and standard deviation of the luminance over a box, and the mean
// step between neighbouring pixels (how much detail there is).
struct Tone {
  double mean = 0, spread = 0, detail = 0;
};

Tone tone(const ops::RgbaFloatImage& im, Box b) {
  Tone t;
  if (b.x1 > im.width || b.y1 > im.height || b.x1 <= b.x0 + 1 || b.y1 <= b.y0 + 1) {
    ADD_FAILURE() << "box outside the image";
    return t;
  }
  double sum = 0, sq = 0, steps = 0;
  size_t n = 0, m = 0;
  for (uint32_t y = b.y0; y < b.y1; ++y)
    for (uint32_t x = b.x0; x < b.x1; ++x) {
      const double l = lum(im.px(x, y));
      sum += l;
      sq += l * l;
      ++n;
      if (x + 1 < b.x1 && y + 1 < b.y1) {
        steps += std::abs(lum(im.px(x + 1, y)) - l) + std::abs(lum(im.px(x, y + 1)) - l);
        ++m;
      }
    }
  t.mean = sum / double(n);
  t.spread = std::sqrt(std::max(0.0, sq / double(n) - t.mean * t.mean));
  t.detail = m ? steps / double(m) : 0;
  return t;
}

// Mean over a box of a value of each pixel.
double mean_of(const ops::RgbaFloatImage& im, Box b, const std::function<double(const float*)>& f) {
  double sum = 0;
  size_t n = 0;
  for (uint32_t y = b.y0; y < b.y1; ++y)
    for (uint32_t x = b.x0; x < b.x1; ++x, ++n) sum += f(im.px(x, y));
  return n ? sum / double(n) : 0;
}

double colourfulness(const float* p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}); }

// Mean absolute difference of the colour channels of two images of one size.
double difference(const ops::RgbaFloatImage& a, const ops::RgbaFloatImage& b) {
  if (a.width != b.width || a.height != b.height) return 1e9;
  double d = 0;
  for (size_t i = 0; i < a.data.size(); ++i)
    if (i % 4 != 3) d += std::abs(a.data[i] - b.data[i]);
  return d / double(a.pixel_count() * 3);
}

size_t count_of(const std::string& bytes, const std::string& what) {
  size_t n = 0;
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

// What each example's description promises, checked in its results; the
// logs of the runs (standard error) by the script's file name.
using Logs = std::map<std::string, std::string>;
struct Promise {
  const char* script;
  std::function<void(const fs::path& out, const ops::RgbaFloatImage& photo, const Logs& logs)> check;
};

const std::vector<Promise>& promises() {
  static const std::vector<Promise> all = {
      {"examples/hello.js",
       [](const fs::path&, const ops::RgbaFloatImage&, const Logs& logs) {
         EXPECT_NE(logs.at("examples/hello.js").find("n = 42"), std::string::npos) << logs.at("examples/hello.js");
       }},
      {"examples/noise.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs&) {
         const auto im = picture(out / "noise.png");  // seeded fractal noise, tinted tomato
         ASSERT_EQ(im.width, 256u);
         EXPECT_GT(tone(im, whole(im)).spread, 0.03);
         EXPECT_GT(mean_of(im, whole(im), [](const float* p) { return p[0] - p[2]; }), 0.1);
       }},
      {"examples/copy.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs&) {
         // The same picture, as a WebP at quality 85.
         EXPECT_LT(difference(picture(out / "copy.webp"), picture(out / "noise.png")), 0.02);
         EXPECT_EQ(quiba_test::slurp(out / "copy.webp").substr(8, 4), "WEBP");
       }},
      {"examples/blur.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         const auto im = picture(out / "landscape-blur.png");
         EXPECT_LT(tone(im, whole(im)).detail, 0.5 * tone(photo, whole(photo)).detail);
         EXPECT_NEAR(tone(im, whole(im)).mean, tone(photo, whole(photo)).mean, 0.02);
       }},
      {"examples/adjust.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         // Brighter and more colourful in the middle, the corners darkened.
         const auto im = picture(out / "landscape-adjust.png");
         const Box middle{100, 60, 140, 100}, corner{0, 0, 12, 12};
         const double mid = tone(im, middle).mean / tone(photo, middle).mean;
         EXPECT_GT(mid, 1.0);
         EXPECT_LT(tone(im, corner).mean / tone(photo, corner).mean, mid - 0.1);
         EXPECT_GT(mean_of(im, middle, colourfulness), mean_of(photo, middle, colourfulness));
       }},
      {"examples/sharpen.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         // The sharpened photo with a blurred copy beside it.
         const auto im = picture(out / "landscape-sharpen.png");
         ASSERT_EQ(im.width, 2 * photo.width);
         const double before = tone(photo, whole(photo)).detail;
         EXPECT_GT(tone(im, {0, 0, photo.width, photo.height}).detail, 1.2 * before);
         EXPECT_LT(tone(im, {photo.width, 0, im.width, photo.height}).detail, 0.6 * before);
       }},
      {"examples/geometry.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs&) {
         // Scaled to 320 pixels, with a white border of 12 around it.
         const auto im = picture(out / "landscape-geometry.jpg");
         ASSERT_EQ(im.width, 344u);
         EXPECT_GT(tone(im, {0, 0, 8, im.height}).mean, 0.95);
         EXPECT_GT(tone(im, {0, 0, im.width, 8}).mean, 0.95);
         EXPECT_LT(tone(im, {150, 80, 190, 110}).mean, 0.9);
       }},
      {"examples/composite.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         // A texture over the photo, and a third-size copy of the result at
         // (18, 18) inside its padding.
         const auto im = picture(out / "landscape-composite.png");
         EXPECT_GT(difference(im, photo), 0.03);
         double d = 0;
         for (uint32_t y = 4; y < 50; y += 3)
           for (uint32_t x = 4; x < 76; x += 3)
             for (int c = 0; c < 3; ++c) d += std::abs(im.px(18 + x, 18 + y)[c] - im.px(3 * x + 1, 3 * y + 1)[c]);
         EXPECT_LT(d / (16.0 * 24.0 * 3.0), 0.12);
       }},
      {"examples/text.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         // The caption's band darkens the photo and lets it show through:
         // 60 % black laid over it, not a flat colour in its place.
         const auto im = picture(out / "landscape-caption.png");
         ASSERT_EQ(im.height, photo.height);
         const uint32_t band = 32;  // round(18 * 1.8)
         const Box free_of_text{0, photo.height - band, 24, photo.height};
         for (uint32_t y = free_of_text.y0; y < free_of_text.y1; ++y)
           for (uint32_t x = free_of_text.x0; x < free_of_text.x1; ++x)
             for (int c = 0; c < 3; ++c)
               ASSERT_NEAR(im.px(x, y)[c], 0.4f * photo.px(x, y)[c], 0.01f) << x << "," << y;
         EXPECT_GT(tone(im, free_of_text).spread, 0.01);
         // In the band white letters; above it the photo untouched.
         double brightest = 0;
         for (uint32_t y = photo.height - band; y < photo.height; ++y)
           for (uint32_t x = 0; x < photo.width; ++x) brightest = std::max(brightest, lum(im.px(x, y)));
         EXPECT_GT(brightest, 0.9);
         for (uint32_t x = 0; x < photo.width; x += 7)
           EXPECT_EQ(im.px(x, 40)[0], photo.px(x, 40)[0]);
       }},
      {"examples/filters.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs& logs) {
         EXPECT_NE(logs.at("examples/filters.js").find("155 filters, 47 of them gallery effects"), std::string::npos);
         const auto im = picture(out / "landscape-filters.png");
         EXPECT_GT(difference(im, photo), 0.005);
       }},
      {"examples/svg.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs&) {
         // A gold diamond with a black outline on a transparent ground.
         const auto im = picture(out / "badge.png");
         ASSERT_EQ(im.width, 240u);
         EXPECT_EQ(im.px(5, 5)[3], 0.0f);
         const float* gold = im.px(120, 50);
         EXPECT_GT(gold[0], 0.9f);
         EXPECT_GT(gold[1], 0.7f);
         EXPECT_LT(gold[2], 0.2f);
         // A black Q centred on the diamond's middle (x 120 at scale 2): dark
         // strokes on both sides of the centre line, and no white text.
         int dark_left = 0, dark_right = 0, white = 0;
         for (uint32_t y = 90; y < 150; ++y)
           for (uint32_t x = 80; x < 160; ++x) {
             const float* p = im.px(x, y);
             if (p[3] > 0.5f && lum(p) < 0.2) ++(x < 120 ? dark_left : dark_right);
             if (p[3] > 0.5f && lum(p) > 0.95) ++white;
           }
         EXPECT_GT(dark_left, 100);
         EXPECT_GT(dark_right, 100);
         EXPECT_EQ(white, 0);
         const std::string traced = quiba_test::slurp(out / "badge-traced.svg");
         EXPECT_NE(traced.find("<svg"), std::string::npos);
         EXPECT_NE(traced.find("<path"), std::string::npos);
       }},
      {"examples/animation.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs&) {
         const std::string apng = quiba_test::slurp(out / "spin.png");
         const size_t actl = apng.find("acTL");
         ASSERT_NE(actl, std::string::npos);
         EXPECT_EQ(uint8_t(apng[actl + 7]), 8u);  // eight frames
         EXPECT_EQ(count_of(quiba_test::slurp(out / "spin.webp"), "ANMF"), 8u);
       }},
      {"examples/tool/tool.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         // A charcoal drawing: grey, not the photo's colours.
         const auto im = picture(out / "landscape-charcoal.png");
         EXPECT_LT(mean_of(im, whole(im), colourfulness), 0.02);
         EXPECT_GT(mean_of(photo, whole(photo), colourfulness), 0.1);
       }},
      {"examples/measure.js",
       [](const fs::path&, const ops::RgbaFloatImage&, const Logs& logs) {
         // Statistics, three dominant colours, a hash, and a blurred copy
         // that differs.
         const std::string& m = logs.at("examples/measure.js");
         EXPECT_TRUE(std::regex_search(m, std::regex("mean 0\\.[0-9]{3} 0\\.[0-9]{3} 0\\.[0-9]{3}"))) << m;
         // The sharpness, a number around 0.001 for a photo, with three
         // significant digits rather than rounded to 0.0.
         std::smatch sharp;
         ASSERT_TRUE(std::regex_search(m, sharp, std::regex("sharpness ([0-9.e+-]+)"))) << m;
         EXPECT_GT(std::stod(sharp[1]), 0.0) << m;
         EXPECT_TRUE(std::regex_match(std::string(sharp[1]), std::regex("0\\.0*[1-9][0-9]{2}"))) << m;
         EXPECT_TRUE(std::regex_search(m, std::regex("dominant colours: \\S+ \\S+ \\S+\n"))) << m;
         EXPECT_TRUE(std::regex_search(m, std::regex("perceptual hash: [0-9a-f]{16}"))) << m;
         std::smatch psnr;
         ASSERT_TRUE(std::regex_search(m, psnr, std::regex("PSNR ([0-9.]+) dB, ([0-9.]+) % of the pixels differ"))) << m;
         EXPECT_GT(std::stod(psnr[1]), 15.0);
         EXPECT_GT(std::stod(psnr[2]), 10.0);
       }},
      {"examples/fetch.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs& logs) {
         // The whole photo came over HTTP; its copy is 320 pixels wide.
         const std::string size = std::to_string(fs::file_size(fs::path(QUIBA_SOURCE_DIR) / "examples" / "landscape.png"));
         EXPECT_NE(logs.at("examples/fetch.js").find(", " + size + " bytes"), std::string::npos) << logs.at("examples/fetch.js");
         const auto im = picture(out / "fetched.png");
         ASSERT_EQ(im.width, 320u);
         ASSERT_EQ(im.height, 213u);
         EXPECT_NEAR(tone(im, whole(im)).mean, tone(photo, whole(photo)).mean, 0.01);
         EXPECT_NEAR(lum(im.px(160, 106)), lum(photo.px(120, 80)), 0.1);
       }},
      {"examples/gallery.js",
       [](const fs::path& out, const ops::RgbaFloatImage& photo, const Logs&) {
         // 47 effects, eight to a row on a dark ground, each cell the photo
         // changed by its effect with its name in light letters below.
         const auto im = picture(out / "landscape-gallery.png");
         const uint32_t gap = 8, cell_w = photo.width + gap, cell_h = photo.height + 22 + gap;
         ASSERT_EQ(im.width, gap + 8 * cell_w);
         ASSERT_EQ(im.height, gap + 6 * cell_h);
         int changed = 0;
         for (uint32_t i = 0; i < 48; ++i) {
           const uint32_t x = gap + (i % 8) * cell_w, y = gap + (i / 8) * cell_h;
           double d = 0;
           for (uint32_t v = 0; v < photo.height; v += 2)
             for (uint32_t u = 0; u < photo.width; u += 2)
               for (int c = 0; c < 3; ++c) d += std::abs(im.px(x + u, y + v)[c] - photo.px(u, v)[c]);
           d /= double(photo.width / 2) * double(photo.height / 2) * 3.0;
           const Box name{x, y + photo.height, x + photo.width, y + photo.height + 22};
           double brightest = 0;
           for (uint32_t v = name.y0; v < name.y1; ++v)
             for (uint32_t u = name.x0; u < name.x1; ++u) brightest = std::max(brightest, lum(im.px(u, v)));
           if (i == 47) {  // the cell after the last effect: the ground alone
             EXPECT_NEAR(tone(im, {x, y, x + photo.width, y + photo.height}).spread, 0.0, 1e-6);
             EXPECT_LT(brightest, 0.2);
             continue;
           }
           changed += d > 0.02;
           EXPECT_GT(brightest, 0.8) << "no name under cell " << i;
         }
         EXPECT_GE(changed, 40);
         EXPECT_NEAR(im.px(2, 2)[0], 0x1e / 255.0f, 0.005f);
       }},
      {"examples/mark.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs& logs) {
         EXPECT_NE(logs.at("examples/mark.js").find("hello"), std::string::npos) << logs.at("examples/mark.js");
         EXPECT_LT(difference(picture(out / "small-mark.png"), picture(out / "small.png")), 0.01);  // invisible
       }},
      {"examples/protect.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs& logs) {
         // Protected under a register id, the owner named in the copy's
         // EXIF, the pixels barely changed.
         const std::string& p = logs.at("examples/protect.js");
         EXPECT_TRUE(std::regex_search(p, std::regex("protected as [0-9a-f]{16} \\(PSNR [0-9.]+ dB\\)"))) << p;
         EXPECT_NE(quiba_test::slurp(out / "picture-protected.jpg").find("Example Owner"), std::string::npos);
         EXPECT_LT(difference(picture(out / "picture-protected.jpg"), picture(out / "picture.png")), 0.03);
       }},
      {"examples/seal.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs&) {
         // The same picture with a C2PA manifest store in it.
         const std::string sealed = quiba_test::slurp(out / "picture-sealed.jpg");
         EXPECT_NE(sealed.find("c2pa"), std::string::npos);
         EXPECT_LT(difference(picture(out / "picture-sealed.jpg"), picture(out / "picture.png")), 0.03);
       }},
      {"examples/verify.js",
       [](const fs::path& out, const ops::RgbaFloatImage&, const Logs& logs) {
         // The protected and the sealed picture are both found in the
         // register under the name given, and the sealed one carries a seal.
         const std::string& v = logs.at("examples/verify.js");
         EXPECT_EQ(count_of(v, "owner Example Owner"), 2u) << v;
         EXPECT_TRUE(std::regex_search(v, std::regex("seal: (valid|trusted), register id [0-9a-f]{16}"))) << v;
         EXPECT_LT(difference(picture(out / "picture-protected.jpg"), picture(out / "picture.png")), 0.03);
       }},
  };
  return all;
}

TEST(Examples, EveryLineOfTheExampleScriptRunsAndWritesItsOutputs) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_examples");
  fs::create_directory_symlink(fs::path(QUIBA_SOURCE_DIR) / "examples", dir / "examples");
  fs::create_directories(dir / "out");
  std::vector<std::string> env = {"QUIBA_HOME=" + (dir / "out" / "quiba-home").string(),
                                  "HOME=" + (dir / "nohome").string(), std::string("QUIBA_SEAL=") + QUIBA_SEAL_EXE};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);

  // The web server that scripts/example starts for the fetch example: one on
  // 127.0.0.1 that serves the files of examples/ by name.
  quiba_test::LoopbackServer server([](const quiba_test::HttpRequest& req, quiba_test::HttpConnection& c) {
    const fs::path file = fs::path(QUIBA_SOURCE_DIR) / "examples" / fs::path(req.target).filename();
    if (fs::is_regular_file(file)) c.respond(200, {}, quiba_test::slurp(file));
    else c.respond(404, {}, "");
  });
  const std::string served = "--URL=http://127.0.0.1:$port/";

  const std::vector<Step> steps = example_steps();
  ASSERT_GE(steps.size(), 20u) << "scripts/example lost its run lines";
  Logs logs;
  for (Step s : steps) {
    for (std::string& a : s.args)
      if (a.rfind(served, 0) == 0) a = "--URL=" + server.url("/" + a.substr(served.size()));
    const quiba_test::ProcessResult r = quiba_test::run_program(s.exe, s.args, dir, env);
    ASSERT_EQ(r.exit_code, 0) << s.line << "\n" << r.err;
    if (!s.args.empty()) logs[s.args[0]] += r.err;
    std::string stem;
    for (const std::string& a : s.args)
      if (a.rfind("--IN=", 0) == 0) stem = fs::path(a.substr(5)).stem().string();
    for (const std::string& a : s.args) {
      const size_t eq = a.find("=out/");
      if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
      std::string out = a.substr(eq + 1);
      if (const size_t at = out.find("{stem}"); at != std::string::npos) out.replace(at, 6, stem);
      EXPECT_TRUE(fs::exists(dir / out) && fs::file_size(dir / out) > 0) << s.line << ": no " << out;
    }
  }
  // Every example script is run by at least one line.
  const fs::path examples = fs::path(QUIBA_SOURCE_DIR) / "examples";
  for (const auto& e : fs::recursive_directory_iterator(examples)) {
    if (e.path().extension() != ".js") continue;
    const std::string script = "examples/" + fs::relative(e.path(), examples).generic_string();
    bool run = false;
    for (const Step& s : steps)
      for (const std::string& a : s.args) run = run || a == script;
    EXPECT_TRUE(run) << script << " is not run by scripts/example";
    bool promised = false;
    for (const Promise& p : promises()) promised = promised || script == p.script;
    EXPECT_TRUE(promised) << script << " has no check of what it promises";
  }
  // What each one promises.
  const ops::RgbaFloatImage photo = picture(examples / "landscape.png");
  for (const Promise& p : promises()) {
    SCOPED_TRACE(p.script);
    p.check(dir / "out", photo, logs);
  }
  fs::remove_all(dir);
}

// A text parameter takes whatever text it is given: captions, marks and
// titles that look like numbers reach the shipped scripts as text.
TEST(Examples, TextParametersTakeTextsThatLookLikeNumbers) {
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_examples_text");
  const std::string ex = std::string(QUIBA_SOURCE_DIR) + "/examples/";
  const std::vector<std::string> env = {"QUIBA_HOME=" + (dir / "home").string(), "HOME=" + (dir / "nohome").string(),
                                        std::string("QUIBA_SEAL=") + QUIBA_SEAL_EXE};
  const auto run = [&](const std::string& exe, const std::vector<std::string>& args) {
    const quiba_test::ProcessResult r = quiba_test::run_program(exe, args, dir, env);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.err;
    return r.err;
  };
  run(QUIBA_SEAL_EXE, {"settings", "--tsa", "off"});
  run(QUIBA_RUN_EXE, {ex + "noise.js", "--SIZE=320", "--OUT=small.png"});
  run(QUIBA_RUN_EXE, {ex + "text.js", "--IN=small.png", "--OUT=caption.png", "--CAPTION=007"});
  EXPECT_NE(run(QUIBA_RUN_EXE, {ex + "mark.js", "--IN=small.png", "--OUT=mark.png", "--TEXT=1234"})
                .find("\"text\":\"1234\""),
            std::string::npos);
  EXPECT_NE(run(QUIBA_RUN_EXE,
                {ex + "protect.js", "--IN=small.png", "--OUT=protected.jpg", "--TITLE=1999", "--OWNER=2024"})
                .find("protected as "),
            std::string::npos);
  run(QUIBA_RUN_EXE, {ex + "seal.js", "--IN=small.png", "--OUT=sealed.jpg", "--TITLE=1999"});
  for (const char* out : {"caption.png", "mark.png", "protected.jpg", "sealed.jpg"})
    EXPECT_TRUE(fs::exists(dir / out)) << out;
  fs::remove_all(dir);
}

// The code blocks of the README's section on a first script, in order.
std::vector<std::string> first_script_blocks() {
  std::ifstream in(fs::path(QUIBA_SOURCE_DIR) / "README.md");
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const size_t from = text.find("## Your first script");
  const size_t to = text.find("\n## ", from + 1);
  const std::string section = text.substr(from, to - from);
  std::vector<std::string> blocks;
  static const std::regex kBlock("```\\w*\n([^`]*)```");
  for (std::sregex_iterator it(section.begin(), section.end(), kBlock), end; it != end; ++it) blocks.push_back((*it)[1]);
  return blocks;
}

TEST(Examples, TheReadmesFirstScriptBlursOnePhotoAndThenAFolder) {
  const std::vector<std::string> blocks = first_script_blocks();
  ASSERT_EQ(blocks.size(), 3u);
  const fs::path dir = quiba_test::fresh_test_dir("quiba_e2e_readme");
  std::ofstream(dir / "myblur.js") << blocks[0];
  const std::string noise = std::string(QUIBA_SOURCE_DIR) + "/examples/noise.js";
  for (const char* photo : {"holiday.jpg", "photos/a.jpg", "photos/b.jpg"}) {
    ASSERT_EQ(quiba_test::run_program(QUIBA_RUN_EXE, {noise, "--SIZE=48", std::string("--OUT=") + photo}, dir).exit_code, 0);
  }
  for (size_t b = 1; b < blocks.size(); ++b) {
    std::vector<std::string> w = shell_words(blocks[b].substr(0, blocks[b].find('\n')));
    ASSERT_FALSE(w.empty());
    ASSERT_EQ(w[0], "build/src/runner/quiba-run");
    const quiba_test::ProcessResult r =
        quiba_test::run_program(QUIBA_RUN_EXE, std::vector<std::string>(w.begin() + 1, w.end()), dir);
    ASSERT_EQ(r.exit_code, 0) << blocks[b] << r.err;
  }
  for (const char* out : {"out/holiday-blur.jpg", "out/a-blur.jpg", "out/b-blur.jpg"})
    EXPECT_TRUE(fs::exists(dir / out)) << out;
  fs::remove_all(dir);
}

}  // namespace

#endif
