// What docs/scripting.md and the README say a script's images do and do not
// do, bound to the engine: each case names the statements (found in the docs
// whatever their line breaks) and checks them with a script. Changing a
// statement fails its case until the check says the same; changing the
// behaviour fails it until the docs do.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/doc_text.h"
#include "common/run_exe.h"
#include "common/scoped_env.h"
#include "script_fixture.h"

namespace fs = std::filesystem;

namespace {

// The two documents whose sentences the cases below tie to behaviour.
constexpr const char* kScripting = "docs/scripting.md";
constexpr const char* kReadme = "README.md";

// Gives each case a fresh directory for the files its script saves and removes that directory
// afterwards. run comes from ScriptTest.
class DocsStatements : public quiba_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    dir_ = quiba_test::fresh_test_dir("quiba_docs");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ScriptTest::TearDown();
  }
  // The path of a file in the case's directory, as a string for C APIs such as libtiff.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The script's result parsed as JSON.
  nlohmann::json json_of(const std::string& script) const { return nlohmann::json::parse(run(script)); }

  fs::path dir_;
};

// A pixel as JSON [r, g, b, a] rounded to 1/1000.
const char* kHelpers = R"JS(
  const at = (img, x, y) => { const p = img.getPixel(px(x, y)); return [p.r, p.g, p.b, p.a].map((v) => Math.round(v * 1000) / 1000); };
)JS";

TEST_F(DocsStatements, DrawingCallsThatReplaceAndThatBlend) {
  // Each doc_says is asserted before the script runs, so a reworded document fails here rather
  // than at a pixel value.
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "`img.fillRectangle` and `img.setPixel` replace the pixels with the colour as given, "
                                   "its alpha included"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "`img.drawText`, `img.blend`, `img.blendAt` and whatever is drawn on a canvas blend "
                                   "over what is there"));
  ASSERT_TRUE(quiba_test::doc_says(
      kScripting, "`img.blendAt(Engine.createImage(w, h, \"#00000099\"), {x, y}, 1, BlendMode.Over)`"));
  // On 40×40 red, the script draws a fill and a setPixel that replace, a band blended over, a
  // half-strength blend, a half-opaque glyph, and a canvas painting half-opaque blue over red.
  const nlohmann::json r = json_of(std::string(kHelpers) + R"JS(
    const img = Engine.createImage(40, 40, "#ff0000");
    img.fillRectangle(20, 20, 10, 10, "#00000099");
    img.setPixel(px(35, 35), new Pixel(0, 0, 1, 0.5));
    const band = Engine.createImage(10, 10, "#00000099");
    img.blendAt(band, {x: 10, y: 0}, 1, BlendMode.Over);
    const other = Engine.createImage(10, 10, "#0000ff");
    img.blend(other, 0.5, BlendMode.Normal);
    // A glyph of half-opaque blue: its inside mixes blue into the red.
    const text = Engine.createImage(60, 60, "#ff0000");
    text.drawText("I", 20, 55, {size: 60, color: "#0000ff80"});
    let mixed = 0;
    for (let x = 0; x < 60; x++) { const p = at(text, x, 40); if (p[0] > 0.3 && p[2] > 0.3) mixed++; }
    const canvas = Engine.createCanvas(10, 10);
    canvas.fill("#ff0000").drawPathStr("M0 0 L10 0 L10 10 L0 10 Z").fill("#0000ff80").drawPathStr("M0 0 L10 0 L10 10 L0 10 Z");
    const drawn = canvas.toImage();
    JSON.stringify({fill: at(img, 25, 25), set: at(img, 35, 35), over: at(img, 15, 5), blend: at(img, 2, 2),
                    mixed, canvas: at(drawn, 5, 5)})
  )JS");
  // Replaced: the colour itself, translucent.
  EXPECT_EQ(r["set"], nlohmann::json::parse("[0,0,1,0.5]"));
  // #00000099 has alpha 153/255 = 0.6 and replaces the red completely, leaving black at 0.6 rather
  // than darkened red.
  EXPECT_EQ(r["fill"], nlohmann::json::parse("[0,0,0,0.6]")) << r;
  // Blended: 60 % black over red darkens it and stays opaque.
  EXPECT_EQ(r["over"], nlohmann::json::parse("[0.4,0,0,1]"));
  // blend mixes the other image in by its factor.
  EXPECT_EQ(r["blend"], nlohmann::json::parse("[0.5,0,0.5,1]"));
  // Counts pixels on row 40 where both red and blue exceed 0.3, which only a blended glyph can
  // produce on a red ground.
  EXPECT_GT(r["mixed"].get<int>(), 0) << r;
  const auto canvas = r["canvas"];
  // Half-opaque blue painted over red keeps red and gains blue, and the alpha stays 1.
  EXPECT_GT(canvas[0].get<double>(), 0.3) << r;
  EXPECT_GT(canvas[2].get<double>(), 0.3) << r;
  EXPECT_EQ(canvas[3].get<double>(), 1) << r;
}

TEST_F(DocsStatements, BicubicIsBilinear) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`Interp.Bicubic` gives the same pixels as `Interp.Bilinear`."));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`Interp.Bicubic` gives the same pixels as `Interp.Bilinear`."));
  // Resizes the same noise both up (97×61) and down (23×17) with each mode and counts the
  // differing pixels.
  const nlohmann::json r = json_of(R"JS(
    const src = Engine.createNoise(64, 48, {scale: 8, seed: 3});
    const one = (mode, w, h) => src.clone().resize(w, h, mode);
    const cmp = (w, h) => one(Interp.Bicubic, w, h).compare(one(Interp.Bilinear, w, h)).differingPixels;
    JSON.stringify([cmp(97, 61), cmp(23, 17), one(Interp.Nearest, 97, 61).compare(one(Interp.Bilinear, 97, 61)).differingPixels])
  )JS");
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_GT(r[2].get<int>(), 0);  // the comparison does see a different mode
}

TEST_F(DocsStatements, SvgDocumentsHaveAtMost32767PixelsPerSide) {
  ASSERT_TRUE(quiba_test::doc_says(
      kScripting, "into a new image (at most 32 MB of SVG, 50 megapixels and 32,767 pixels per side)"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "(at most 32 MB, at most 50 megapixels and 32,767 pixels per side)"));
  // Loading fails once width or height times the scale exceeds 32767. 20000×100 at scale 2 renders
  // to 40000×200, while exactly 32767 loads.
  const nlohmann::json r = json_of(R"JS(
    const svg = (w, h) => `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"/>`;
    const load = (w, h, s) => {
      try { const i = Engine.loadSVG(svg(w, h), s); return `${i.width}x${i.height}`; } catch (e) { return e.message; }
    };
    JSON.stringify([load(1080, 40000, 1), load(20000, 100, 2), load(32767, 10, 1)])
  )JS");
  // The message names the rendered size and ends with this suffix.
  const std::string limit = " — above the limit of 32767 pixels per side; use a smaller scale";
  EXPECT_EQ(r[0].get<std::string>(), "SVG renders to 1080×40000 px at scale 1" + limit);
  EXPECT_EQ(r[1].get<std::string>(), "SVG renders to 40000×200 px at scale 2" + limit);
  EXPECT_EQ(r[2].get<std::string>(), "32767x10");
}

// Facts read from a TIFF's first directory. Every member stays zero or false when the file cannot
// be opened, which fails the checks that use them.
struct TiffFacts {
  uint16_t compression = 0, samples = 0, bits = 0;
  bool exif = false, icc = false;
};

TiffFacts tiff_facts(const std::string& file) {
  TiffFacts f;
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return f;
  // The Defaulted calls yield libtiff's default when a tag is absent, so these three always get a
  // value.
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &f.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bits);
  toff_t exif = 0;
  // Plain TIFFGetField is nonzero only when the tag is actually present, which is what these two
  // flags record.
  f.exif = TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) != 0;
  uint32_t icc_len = 0;
  void* icc = nullptr;
  // The ICC tag hands back a length and a pointer into libtiff's memory, which is only tested for
  // presence before TIFFClose.
  f.icc = TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_len, &icc) != 0;
  TIFFClose(t);
  return f;
}

TEST_F(DocsStatements, TiffIsReadFromDotTiffOnlyAndWrittenPlain) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "TIFF is read only by `Engine.loadImage` from a path ending in `.tiff` (not `.tif`"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "as 8-bit RGB without transparency"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "`img.saveTIFF(path)` and `AnimationHandle.saveTIFF` write uncompressed 8-bit RGBA "
                                   "without EXIF or ICC profile"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme,
                                   "TIFF is read only by `Engine.loadImage` from a path ending in `.tiff` (not `.tif`"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`img.saveTIFF` writes uncompressed RGBA without EXIF or ICC profile"));
  // An image that carries EXIF fields and a profile: neither reaches the TIFF.
  const nlohmann::json r = json_of(std::string(kHelpers) + "const dir = " + nlohmann::json(dir_.string()).dump() + R"JS(;
    const profile = "cHBw".repeat(67);  // 201 bytes "ppp…" in base64
    const img = Engine.createImage(8, 6, "#ff000080");
    img.setMeta("exif", {Make: "Cam", Artist: "Ann"});
    img.mergeMeta("tavrelon", {iccProfile: profile});
    img.saveTIFF(dir + "/a.tiff");
    const anim = Engine.animation(8, 6, {loop: 0});
    anim.addFrame(img);
    anim.addFrame(img);
    anim.saveTIFF(dir + "/anim.tiff");
    const load = (p) => { try { const i = Engine.loadImage(p); return at(i, 1, 1); } catch (e) { return "fails"; } };
    JSON.stringify({tiff: load(dir + "/a.tiff")})
  )JS");
  // Read back as RGB: the half-transparent red comes back opaque.
  EXPECT_EQ(r["tiff"], nlohmann::json::parse("[1,0,0,1]"));
  // The same bytes under a .tif name must be refused by loadImage.
  fs::copy_file(dir_ / "a.tiff", dir_ / "a.tif", fs::copy_options::overwrite_existing);
  EXPECT_EQ(run("const p = " + nlohmann::json((dir_ / "a.tif").string()).dump() +
                "; let m = ''; try { Engine.loadImage(p); } catch (e) { m = e.message; } m"),
            "File is does not have a valid extension: The image format Tiff is not supported");
  // Both the single image and the animation file must be 8-bit, four samples per pixel,
  // uncompressed and without EXIF or ICC tags, even though reading gives RGB.
  for (const char* name : {"a.tiff", "anim.tiff"}) {
    const TiffFacts f = tiff_facts(path(name));
    EXPECT_EQ(f.compression, COMPRESSION_NONE) << name;
    EXPECT_EQ(f.samples, 4) << name;
    EXPECT_EQ(f.bits, 8) << name;
    EXPECT_FALSE(f.exif) << name;
    EXPECT_FALSE(f.icc) << name;
  }
}

// A sample value of the kind the loader gives each EXIF field it reads from
// a camera file (texts, numbers for rationals, integers, arrays).
const std::map<std::string, nlohmann::json>& loader_samples() {
  // Built once as a static, so the reference the function returns stays valid.
  static const std::map<std::string, nlohmann::json> samples = {
      {"Make", "Cam"},
      {"Model", "M1"},
      {"ImageDescription", "Harbour"},
      {"Software", "Firmware 1.2"},
      {"DateTime", "2024:01:02 03:04:05"},
      {"Artist", "Ann"},
      {"Copyright", "(c) Ann"},
      {"DateTimeOriginal", "2024:01:02 03:04:05"},
      {"DateTimeDigitized", "2024:01:02 03:04:06"},
      {"LensMake", "LM"},
      {"LensModel", "L 50"},
      {"ExposureTime", 0.004},
      {"FNumber", 2.8},
      {"FocalLength", 50},
      {"PhotographicSensitivity", 200},
      {"FocalLengthIn35mmFilm", 75},
      {"GPSLatitude", {48, 8, 30.5}},
      {"GPSLatitudeRef", "N"},
      {"GPSLongitude", {11, 34, 12.25}},
      {"GPSLongitudeRef", "E"},
      {"GPSDateStamp", "2024:01:02"},
      // What a camera file holds besides.
      {"GPSAltitude", 520.5},
      {"GPSAltitudeRef", 0},
      {"GPSVersionID", {2, 3, 0, 0}},
      {"GPSTimeStamp", {3, 4, 5}},
      {"Flash", 16},
      {"WhiteBalance", 0},
      {"MeteringMode", 5},
      {"ExposureProgram", 2},
      {"ExposureBiasValue", -0.5},
      {"ColorSpace", 1},
      {"XResolution", 72},
      {"ResolutionUnit", 2},
      {"SubjectDistance", 3.5},
      {"BodySerialNumber", "123"},
      {"MakerNote", "0a0b0c"},
      {"UserComment", "41534349490000006869"},
  };
  return samples;
}

// The backticked words of `text` that look like field names.
std::vector<std::string> field_names(const std::string& text) {
  // Matches a capitalised name in backticks. Code such as `img.meta().exif` does not match, since
  // it starts lower-case and holds dots.
  static const std::regex kName("`([A-Z][A-Za-z0-9]*)`");
  std::vector<std::string> out;
  // Group 1 is the name without its backticks.
  for (std::sregex_iterator it(text.begin(), text.end(), kName), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// The text of `doc` between `from` (included) and `to` (excluded).
std::string between(const std::string& doc, const std::string& from, const std::string& to) {
  const size_t a = doc.find(from);
  if (a == std::string::npos) return {};
  // The search for to starts at a, so an earlier occurrence of to does not cut the text. A missing
  // from gives empty text, and a missing to gives the rest of the document.
  const size_t b = doc.find(to, a);
  return doc.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST_F(DocsStatements, SavingKeepsExactlyTheListedExifFields) {
  const std::string doc = quiba_test::doc_text(kScripting);
  // The kept list runs up to the alias sentence, the aliases up to the sentence about other
  // fields, and the dropped names up to "is dropped".
  const std::string kept_text =
      between(doc, "Saving writes exactly these EXIF fields of `img.meta().exif`", "; a script may also set");
  const std::string alias_text = between(doc, "; a script may also set", "Every other EXIF field");
  const std::string dropped_text = between(doc, "Every other EXIF field of a photo", "is dropped");
  const std::vector<std::string> listed = field_names(kept_text);
  // An unfound sentence gives empty text from between, so too few names means the docs no longer
  // hold the list.
  ASSERT_GE(listed.size(), 10u) << "docs/scripting.md no longer lists the EXIF fields a save writes";
  const std::vector<std::string> named_dropped = field_names(dropped_text);
  ASSERT_FALSE(named_dropped.empty());

  nlohmann::json exif = nlohmann::json::object();
  for (const auto& [name, value] : loader_samples()) exif[name] = value;
  // Every name the docs list needs a sample, so documenting a field without adding one fails here.
  for (const std::string& name : listed) ASSERT_TRUE(exif.contains(name)) << "no sample value for " << name;
  for (const std::string& name : named_dropped) ASSERT_TRUE(exif.contains(name)) << "no sample value for " << name;

  // Saves one image holding every sample and a title as PNG, JPEG, WebP and AVIF, then loads each
  // file back and collects its EXIF and title.
  const std::string script = "const dir = " + nlohmann::json(dir_.string()).dump() +
                             ";\nconst exif = " + exif.dump() + R"JS(;
    const img = Engine.createImage(12, 8, "teal");
    img.setMeta("exif", exif);
    img.setMeta("title", "Harbour");
    const back = {};
    for (const ext of ["png", "jpg", "webp", "avif"]) {
      img.save(`${dir}/m.${ext}`);
      const b = Engine.loadImage(`${dir}/m.${ext}`);
      back[ext] = {exif: b.meta().exif, title: b.getMeta("title")};
      b.free();
    }
    JSON.stringify(back)
  )JS";
  const nlohmann::json back = json_of(script);
  const std::set<std::string> expected(listed.begin(), listed.end());
  // Written by the program itself whatever the image holds.
  const std::set<std::string> own = {"Orientation", "PixelXDimension", "PixelYDimension"};
  // For each format, every field that comes back must have been set and must equal its sample, and
  // the set of equal fields must match the documented list. An extra kept field fails, and so does
  // a missing one.
  for (const auto& [ext, got] : back.items()) {
    std::set<std::string> kept;
    for (const auto& [name, value] : got["exif"].items()) {
      // Fields the program writes on its own are left out of the comparison.
      if (own.count(name)) continue;
      ASSERT_TRUE(exif.contains(name)) << ext << " came back with " << name << " that was never set";
      if (value == exif[name]) kept.insert(name);
      else ADD_FAILURE() << ext << ": " << name << " came back as " << value << ", set as " << exif[name];
    }
    EXPECT_EQ(kept, expected) << ext;
    // Orientation comes back as 1 although the samples hold none.
    EXPECT_EQ(got["exif"]["Orientation"], 1) << ext;
    // The file's XMP is not read back: the title written there is not in the metadata.
    EXPECT_TRUE(got["title"].is_null()) << ext;
  }

  // The other spellings a script may use, read back under the loader's names.
  const std::vector<std::string> aliases = field_names(alias_text);
  // Each alias maps to the value a script sets, together with the loader's name and the value it
  // should read back. The text "1" given as GPSAltitudeRef comes back as the number 1.
  const std::map<std::string, std::pair<nlohmann::json, std::pair<std::string, nlohmann::json>>> alias_checks = {
      {"ISO", {100, {"PhotographicSensitivity", 100}}},
      {"ISOSpeedRatings", {400, {"PhotographicSensitivity", 400}}},
      {"FocalLengthIn35mmFormat", {35, {"FocalLengthIn35mmFilm", 35}}},
      {"GPSAltitudeRef", {"1", {"GPSAltitudeRef", 1}}},
  };
  // The docs must name exactly these aliases, so each new one needs an entry here.
  ASSERT_EQ(aliases.size(), alias_checks.size()) << alias_text;
  for (const std::string& alias : aliases) {
    const auto it = alias_checks.find(alias);
    ASSERT_NE(it, alias_checks.end()) << "no check for " << alias;
    const auto& [value, read] = it->second;
    // Each alias is saved on its own to a JPEG and read back.
    const std::string s = "const dir = " + nlohmann::json(dir_.string()).dump() + ";\nconst exif = " +
                          nlohmann::json{{alias, value}}.dump() + R"JS(;
      const img = Engine.createImage(4, 4, "teal");
      img.setMeta("exif", exif);
      img.save(`${dir}/alias.jpg`);
      JSON.stringify(Engine.loadImage(`${dir}/alias.jpg`).meta().exif)
    )JS";
    EXPECT_EQ(json_of(s)[read.first], read.second) << alias;
  }
}

TEST_F(DocsStatements, LeavingMetadataOut) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting,
                                   "`img.unsetMeta(\"exif\")` drops the EXIF fields (the size, the orientation and "
                                   "quiba's own `Software` value are still written) and `img.unsetMeta(\"tavrelon\")` "
                                   "the ICC profile"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "so that an image without EXIF fields gets no EXIF at all"));
  ASSERT_TRUE(quiba_test::doc_says(kReadme, "`img.unsetMeta(\"exif\")` drops the EXIF fields as well"));
  // Saves three JPEGs: one with EXIF and a profile, one after dropping EXIF, and one after
  // dropping the profile as well.
  const std::string script = "const dir = " + nlohmann::json(dir_.string()).dump() + R"JS(;
    const profile = "cXFx".repeat(100);  // 300 bytes "qqq…" in base64
    const img = Engine.createImage(6, 4, "teal");
    img.setMeta("exif", {Make: "Cam", Software: "Firmware 1.2"});
    img.mergeMeta("tavrelon", {iccProfile: profile});
    const meta = (name) => { const b = Engine.loadImage(`${dir}/${name}`); const m = b.meta(); b.free();
                             return {exif: m.exif ?? null, icc: m.tavrelon.iccProfile ?? null}; };
    img.save(`${dir}/all.jpg`);
    img.unsetMeta("exif");
    img.save(`${dir}/noexif.jpg`);
    img.unsetMeta("tavrelon");
    img.save(`${dir}/bare.jpg`);
    JSON.stringify({all: meta("all.jpg"), noexif: meta("noexif.jpg"), bare: meta("bare.jpg")})
  )JS";
  const nlohmann::json r = json_of(script);
  // With nothing dropped, both EXIF values come back as set and the profile is present.
  EXPECT_EQ(r["all"]["exif"]["Make"], "Cam");
  EXPECT_EQ(r["all"]["exif"]["Software"], "Firmware 1.2");
  EXPECT_FALSE(r["all"]["icc"].is_null());
  const nlohmann::json& noexif = r["noexif"]["exif"];
  EXPECT_FALSE(noexif.contains("Make"));
  // With the EXIF fields gone, the program's own Software value replaces the one the image had,
  // alongside the size and orientation.
  EXPECT_EQ(noexif["Software"], "zud Tavrelon v2.21.0");
  EXPECT_EQ(noexif["Orientation"], 1);
  EXPECT_EQ(noexif["PixelXDimension"], 6);
  // Dropping EXIF keeps the profile; only the later unsetMeta removes it.
  EXPECT_FALSE(r["noexif"]["icc"].is_null());
  EXPECT_TRUE(r["bare"]["icc"].is_null());
  {
    // While this block runs, QUIBA_NO_METADATA is set, and a fresh image then saves with no EXIF
    // at all.
    const quiba_test::ScopedEnv off("QUIBA_NO_METADATA", "1");
    const nlohmann::json none = json_of("const dir = " + nlohmann::json(dir_.string()).dump() + R"JS(;
      const img = Engine.createImage(6, 4, "teal");
      img.save(`${dir}/none.jpg`);
      const b = Engine.loadImage(`${dir}/none.jpg`);
      JSON.stringify(b.meta().exif ?? null)
    )JS");
    EXPECT_TRUE(none.is_null()) << none;
  }
}

// The Values section: every function it names takes every form of a colour
// and of a point, and gives the same pixels for each form; sizes are whole
// pixels; the SVG canvas's text reads its own options.
TEST_F(DocsStatements, ValuesTakeEveryFormWhereverTheSectionSays) {
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "Every function that takes a colour takes each of these: `setPixel`, "
                                               "`fillRectangle`, `tint`, `pad`, `autocrop`, `glow`, `dropShadow`, "
                                               "`drawText`'s `color`, `createImage`, a canvas's `fill`, `pen` and "
                                               "gradient colours, and the colour options of catalogue filters"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "wherever a function takes a point: `getPixel`, `setPixel`, `blendAt`, "
                                               "`fisheye`, `swirl`, `kaleidoscope`, the corners of `stampAt`, "
                                               "`rectFromPixels`, `rectFromCenter` and a canvas's gradients"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "the handle reports the size it has (`createImage(10.7, 10.2).width` is 10)"));
  ASSERT_TRUE(quiba_test::doc_says(kScripting, "`color` (white unless given: `fill` colours paths, not text) and `anchor`"));
  // sum reduces an image to one weighted total of its channels to two decimals and frees it, so
  // two uses agree when their pixels do. Colours come in six forms: name, hex, Pixel, object, and
  // three- or four-value arrays. Points come in three forms: array, object and px.
  const nlohmann::json r = json_of(std::string(kHelpers) + R"JS(
    const sum = (img) => { let t = 0; for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) {
      const p = img.getPixel(px(x, y)); t += p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11; } img.free(); return t.toFixed(2); };
    const ground = () => Engine.createImage(8, 8, [0.2, 0.5, 0.8, 1]);
    const canvasWith = (f) => { const c = Engine.createCanvas(8, 8); f(c); c.drawPathStr("M0 0 H8 V8 H0 Z", false);
      c.drawPathStr("M1 1 H7 V7", true); const i = c.toImage(); c.free(); return i; };
    const colourUses = {
      setPixel: (c) => ground().setPixel(px(1, 1), c),
      fillRectangle: (c) => ground().fillRectangle(1, 1, 3, 3, c),
      tint: (c) => ground().tint(c, 0.5),
      pad: (c) => ground().pad(1, 1, 1, 1, c),
      autocrop: (c) => ground().pad(2, 2, 2, 2, c).autocrop({color: c}),
      glow: (c) => ground().glow(2, c, 1),
      dropShadow: (c) => ground().dropShadow(1, 1, 1, c, 1),
      drawText: (c) => ground().drawText("Hi", 1, 7, {size: 8, color: c}),
      createImage: (c) => Engine.createImage(3, 3, c),
      canvasFill: (c) => canvasWith((k) => k.fill(c)),
      canvasPen: (c) => canvasWith((k) => k.pen(c, 2)),
      linearGradient: (c) => canvasWith((k) => k.linearGradient([0, 0], [8, 0], [c, "white"], [0, 1])),
      radialGradient: (c) => canvasWith((k) => k.radialGradient([4, 4], 4, [c, "white"], [0, 1])),
      catalogueFilter: (c) => ground().filter("tiles", {background: c, foreground: c, seed: 1}),
      galleryColour: (c) => ground().gallery("neonGlow", {glowColor: c}),
    };
    const colours = ["tomato", "#ff6347", new Pixel(1, 99 / 255, 71 / 255), {r: 1, g: 99 / 255, b: 71 / 255},
                     [1, 99 / 255, 71 / 255], [1, 99 / 255, 71 / 255, 1]];
    const byColour = {};
    for (const [name, use] of Object.entries(colourUses)) byColour[name] = [...new Set(colours.map((c) => sum(use(c))))];
    const pointUses = {
      getPixel: (p) => JSON.stringify(ground().getPixel(p)),
      setPixel: (p) => sum(ground().setPixel(p, "white")),
      blendAt: (p) => { const o = Engine.createImage(2, 2, "white"); const s = sum(ground().blendAt(o, p, 1)); o.free(); return s; },
      fisheye: (p) => { const g = ground(); g.setPixel(px(3, 3), "red"); return sum(g.fisheye(p, 4, 0.5)); },
      swirl: (p) => { const g = ground(); g.setPixel(px(3, 3), "red"); return sum(g.swirl(p, 4, 90)); },
      kaleidoscope: (p) => { const g = ground(); g.setPixel(px(1, 3), "red"); return sum(g.kaleidoscope(p, 4, 0)); },
      stampAt: (p) => { const o = Engine.createImage(2, 2, "white"); const s = sum(ground().stampAt(o, [p, [7, 0], [7, 7], [0, 7]]));
                        o.free(); return s; },
      rectFromPixels: (p) => JSON.stringify(ground().rectFromPixels(p, 2, 2)),
      rectFromCenter: (p) => JSON.stringify(ground().rectFromCenter(p, 2, 2)),
      linearGradient: (p) => sum(canvasWith((k) => k.linearGradient(p, [8, 8], ["red", "blue"], [0, 1]))),
      radialGradient: (p) => sum(canvasWith((k) => k.radialGradient(p, 4, ["red", "blue"], [0, 1]))),
    };
    const byPoint = {};
    for (const [name, use] of Object.entries(pointUses)) byPoint[name] = [...new Set([[2, 3], {x: 2, y: 3}, px(2, 3)].map(use))];
    const made = Engine.createImage(10.7, 10.2);
    const svg = Engine.createSVGCanvas(20, 20);
    svg.fill("black").drawText("Q", 10, 15, {size: 12, color: "black", anchor: "middle"});
    JSON.stringify({byColour, byPoint, made: [made.width, made.height], svg: svg.toString()})
  )JS");
  // One result per function, whatever the form of its colour or point.
  for (const auto& [name, results] : r["byColour"].items()) EXPECT_EQ(results.size(), 1u) << name << " " << results;
  // Each use's results pass through a Set, so a single entry means every form gave the same
  // result.
  for (const auto& [name, results] : r["byPoint"].items()) EXPECT_EQ(results.size(), 1u) << name << " " << results;
  // The counts tie the maps to the lists in the docs' sentences, so a use dropped from a map
  // fails.
  EXPECT_EQ(r["byColour"].size(), 15u);
  EXPECT_EQ(r["byPoint"].size(), 11u);
  // 10.7×10.2 becomes 10×10, with the fractions cut.
  EXPECT_EQ(r["made"], nlohmann::json::parse("[10,10]"));
  const std::string svg = r["svg"];
  // The text takes its own color option, written as rgba(0,0,0,1), and the anchor passed in,
  // rather than the fill given to the canvas.
  EXPECT_NE(svg.find("fill=\"rgba(0,0,0,1)\" text-anchor=\"middle\">Q</text>"), std::string::npos) << svg;
}

}  // namespace
