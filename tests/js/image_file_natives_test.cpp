// Loading, saving and metadata natives with their script methods, in
// process: slots, metadata keys, option mapping and failure texts.
#include "js/image_file_natives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "common/scoped_env.h"
#include "js/buffers.h"
#include "js/handles.h"
#include "js/logs.h"
#include "js/metadata.h"
#include "js/runtime.h"
#include "ops/codecs/io.h"

namespace fs = std::filesystem;

namespace {

using quiba::js::runtime::eval_script;
namespace h = js::handles;
namespace buffers = js::buffers;

// Builds PNG bytes whose red channel is 0.25 and whose alpha is as given; the other channels are
// left as the image was built.
std::vector<uint8_t> png_bytes(uint32_t w, uint32_t h, float alpha) {
  ops::RgbaFloatImage img(w, h);
  for (size_t i = 0; i < img.data.size(); i += 4) {
    img.data[i] = 0.25f;
    img.data[i + 3] = alpha;
  }
  auto r = ops::io::encode_image(img, ops::io::OutFormat::Png, {}, nullptr);
  EXPECT_TRUE(r.ok());
  return r.bytes;
}

// Registers both the decoded pixels and the original file bytes, so later loads can report format
// and file size. The ASSERT only returns from this helper, not from the calling test.
void register_png_input(const std::string& name, uint32_t w, uint32_t h) {
  auto bytes = png_bytes(w, h, 1);
  auto d = ops::io::read_image_from_bytes(bytes);
  ASSERT_TRUE(d.ok());
  buffers::register_input_with_bytes(name, std::move(d.value().data), w, h, bytes);
}

// Each test gets its own temporary directory, named by process id and test name, and removed both
// before and after the test.
class ImageFileNatives : public ::testing::Test {
 protected:
  void SetUp() override {
    h::clear_all();
    buffers::clear_all();
    dir_ = fs::temp_directory_path() / ("quiba_imgfile_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    h::clear_all();
    buffers::clear_all();
    quiba::js::logs::clear_all();
    fs::remove_all(dir_);
  }
  // The script is streamed into the failure message. The text is returned even when evaluation
  // failed, so the comparison that follows also shows.
  static std::string run(const std::string& script) {
    auto r = eval_script(script);
    EXPECT_TRUE(r.ok) << script << "\n" << r.text;
    return r.text;
  }
  fs::path dir_;
};

// A new image has empty metadata, and a missing key reads as null from both the method and the
// native.
TEST_F(ImageFileNatives, MetadataKeysAndPaths) {
  EXPECT_EQ(run("const a = Engine.createImage(2, 2);"
                "[JSON.stringify(a.meta()), String(a.getMeta('x')), Engine._getMetaKeyJSON(a.id, 'x')].join(' ')"),
            "{} null null");
  // The stored object comes back with its keys sorted, x before y.
  EXPECT_EQ(run("const a = Engine.createImage(2, 2); a.setMeta('k', {y: 1, x: 2});"
                "Engine._getMetaKeyJSON(a.id, 'k')"),
            "{\"x\":2,\"y\":1}");
  // A dotted name removes a nested key. Removing a path that does not exist changes nothing and
  // still returns the image for chaining.
  EXPECT_EQ(run("const a = Engine.createImage(1, 1);"
                "a.setMeta('exif', {GPSLatitude: 1, GPSLongitude: 2, GPSInfo: {a: 1}, Make: 'M', Artist: 'A'});"
                "a.unsetMeta('exif.Artist'); const one = JSON.stringify(a.getMeta('exif'));"
                "a.unsetMeta('nothere.x').unsetMeta('exif.GPSInfo');"
                "one + ' ' + JSON.stringify(a.meta())"),
            "{\"GPSInfo\":{\"a\":1},\"GPSLatitude\":1,\"GPSLongitude\":2,\"Make\":\"M\"} {\"exif\":{\"Make\":\"M\"}}");
  EXPECT_EQ(run("const a = Engine.createImage(1, 1); a.setMeta('a.b', 1); a.unsetMeta('a.b');"
                "JSON.stringify(a.meta())"),
            "{\"a.b\":1}");  // the name is read as a path
  // Invalid JSON is refused with a message, and handle 5 is left with empty metadata.
  EXPECT_EQ(run("Engine._setMetaKeyJSON(5, 'k', '{').startsWith('setMeta: invalid JSON value: ') + ' ' +"
                "Engine._getMetaJSON(5)"),
            "true {}");
  // Setting an undefined value throws a TypeError rather than storing anything.
  EXPECT_EQ(run("let msg = ''; try { Engine.createImage(1, 1).setMeta('k', undefined); } catch (e) {"
                " msg = e.constructor.name; } msg"),
            "TypeError");
}

// mergeMeta adds keys into an existing object. Merging into a value that is not an object replaces
// it, so the list [1] becomes {k: 1}.
TEST_F(ImageFileNatives, MergeFreeAndClone) {
  EXPECT_EQ(run("const a = Engine.createImage(1, 1); a.mergeMeta('exif', {Artist: 'A'});"
                "a.mergeMeta('exif', {Make: 'M'}); const one = JSON.stringify(a.getMeta('exif'));"
                "a.setMeta('list', [1]); a.mergeMeta('list', {k: 1});"
                "one + ' ' + JSON.stringify(a.getMeta('list'))"),
            "{\"Artist\":\"A\",\"Make\":\"M\"} {\"k\":1}");
  // Metadata of an id without handle counts and is dropped by freeHandle;
  // clones copy it, and each copy changes on its own.
  EXPECT_EQ(run("const before = Engine._metaRegistrySize(); Engine._setMetaKeyJSON(9999, 'k', '1');"
                "const mid = Engine._metaRegistrySize(); Engine.freeHandle(9999);"
                "const a = Engine.createImage(1, 1); a.setMeta('t', 'x'); const b = a.clone(); b.setMeta('t', 'y');"
                "[mid - before, Engine._metaRegistrySize() - before, a.getMeta('t'), b.getMeta('t')].join(' ')"),
            "1 2 x y");
}

// The PNG stores 0.25 as 63, so the inverted copy reads 255 - 63 = 192, while the second load
// still reads 63. Each load gets its own handle.
TEST_F(ImageFileNatives, DeclaredInputsLoadIndependently) {
  register_png_input("IN", 3, 2);
  EXPECT_EQ(run("const a = Engine.loadImage('IN'); const b = Engine.loadImage('IN'); a.invert();"
                "[Math.round(a.getPixel(px(0, 0)).r * 255), Math.round(b.getPixel(px(0, 0)).r * 255), a.id !== b.id, b.meta().tavrelon.format,"
                " b.meta().tavrelon.sourcePath].join(' ')"),
            "192 63 true png (buffer:IN)");
  // The slot's own pixels must not have been changed by the invert.
  auto slot = buffers::get_input("IN");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->pixels[0], 63 / 255.0f);
}

// The ".PNG" extension is accepted whatever its letter case. The reported file size equals the
// bytes written, and the bit depth is 8.
TEST_F(ImageFileNatives, PathAndSlotRoutes) {
  // A path names its format by the extension in any letter case and keeps
  // the key as the source; a declared input names it by content.
  const auto bytes = png_bytes(2, 2, 1);
  const std::string p = (dir_ / "pic.PNG").string();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  EXPECT_EQ(run("const m = Engine.loadImage(" + quiba::json_quote(p) + ").meta().tavrelon;"
                "[m.format, m.mime, m.fileSize, m.bitDepth, m.sourcePath === " + quiba::json_quote(p) + "].join(' ')"),
            "png image/png " + std::to_string(bytes.size()) + " 8 true");
  // png_bytes gives the same bytes for the same arguments, so the declared input reports the same
  // file size as the file on disk.
  register_png_input("IN", 2, 2);
  EXPECT_EQ(run("const m = Engine.loadImage('IN').meta().tavrelon; [m.format, m.width, m.fileSize].join(' ')"),
            "png 2 " + std::to_string(bytes.size()));
}

// The native functions return an error JSON text, while the script method throws with its own
// prefix.
TEST_F(ImageFileNatives, LoadFailures) {
  EXPECT_EQ(js::natives::load_image_from_b64(""), "{\"error\":\"read_image_from_bytes: empty buffer\"}");
  const std::string bad = js::natives::load_image_from_b64("ab$d");
  EXPECT_EQ(bad.rfind("{\"error\":\"invalid base64 input: ", 0), 0u) << bad;
  EXPECT_EQ(run("let m = ''; try { Engine.loadImageFromBytes([1, 2, 3]); } catch (e) { m = e.message; } "
                "m.startsWith('Engine.loadImageFromBytes: ')"),
            "true");
  // A double quote in the message reaches the script as an apostrophe.
  const std::string missing = js::natives::load_image_json((dir_ / "no\"pe.png").string());
  // The quote must not survive, even escaped, in the message.
  EXPECT_EQ(missing.find("no\\\""), std::string::npos) << missing;
  EXPECT_NE(missing.find("no'pe.png"), std::string::npos) << missing;
  // No failed load may leave a handle behind.
  EXPECT_EQ(h::size(), 0u);
}

// The 0.5 alpha comes back as 127, and the red channel as 63. Loads from bytes carry no metadata,
// so meta() is {}.
TEST_F(ImageFileNatives, BytesRoundTripWithoutMetadata) {
  const auto bytes = png_bytes(3, 1, 0.5f);
  std::string list = "[";
  for (size_t i = 0; i < bytes.size(); ++i) list += (i ? "," : "") + std::to_string(bytes[i]);
  list += "]";
  // An ArrayBuffer and a plain array give the same image.
  EXPECT_EQ(run("const bin = " + list + ";"
                "const a = Engine.loadImageFromBytes(new Uint8Array(bin).buffer);"
                "const b = Engine.loadImageFromBytes(bin);"
                "[a.width, a.height, b.width, JSON.stringify(a.meta()), Math.round(a.getPixel(px(2, 0)).a * 255),"
                " Math.round(b.getPixel(px(0, 0)).r * 255)].join(' ')"),
            "3 1 3 {} 127 63");
}

// Returns the failure text. The bit depth is checked before the handle, since handle 12345 does
// not exist, yet the bit-depth error is the one reported.
TEST_F(ImageFileNatives, SaveOptionsAndFailures) {
  using js::natives::save_image_result;
  EXPECT_EQ(save_image_result(12345, "x.png", -1, -1, "", 12, std::nullopt), "save: bitDepth must be 8 or 16, got 12");
  EXPECT_EQ(save_image_result(7, "x.png", -1, -1, "", -1, std::nullopt), "no image handle 7");
  EXPECT_EQ(save_image_result(-1, "x.png", -1, -1, "", -1, std::nullopt), "no image handle -1");
  // A fractional handle number is reported exactly as it was given, not truncated.
  EXPECT_EQ(save_image_result(2.5, "x.png", -1, -1, "", 16, std::nullopt), "no image handle 2.5");

  // Quality is clamped to 100, and a negative quality means none. Lossy 1 and 0 map to true and
  // false, and -1 to none. The format is lower-cased, and an empty format means none. A depth of
  // -1 means none.
  struct Case {
    int32_t quality, lossy;
    const char* format;
    int32_t depth;
    std::optional<uint8_t> q;
    std::optional<bool> l;
    std::optional<std::string> f;
    std::optional<uint8_t> d;
  } cases[] = {
      {150, 1, "WebP", 8, 100, true, "webp", 8},
      {-5, 0, "", -1, std::nullopt, false, std::nullopt, std::nullopt},
      {0, -1, "JPG", 16, 0, std::nullopt, "jpg", 16},
  };
  for (const auto& c : cases) {
    const auto o = js::natives::save_options_from_args(c.quality, c.lossy, c.format, c.depth);
    EXPECT_EQ(o.quality, c.q);
    EXPECT_EQ(o.lossy, c.l);
    EXPECT_EQ(o.format, c.f);
    EXPECT_EQ(o.bit_depth, c.d);
  }
}

// A declared output keeps only the last save. So the 3-wide blue image, quality 20, lossy false
// and no format stay, the metadata is b's empty object, and no encoded file bytes are kept.
TEST_F(ImageFileNatives, DeclaredOutputKeepsTheLastSaveUnencoded) {
  buffers::register_output_slot("OUT");
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, 'red'); a.setMeta('k', 1);"
                "a.save('OUT', {quality: 150, format: 'WEBP'});"
                "const b = Engine.createImage(3, 1, 'blue'); b.save('OUT', {quality: 20, lossy: false}); 'ok'"),
            "ok");
  auto out = buffers::get_output("OUT");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 3u);
  EXPECT_EQ(out->quality, 20);
  EXPECT_EQ(out->lossy, false);
  EXPECT_EQ(out->format, std::nullopt);
  ASSERT_TRUE(out->metadata);
  EXPECT_EQ(*out->metadata, nlohmann::json::object());
  EXPECT_FALSE(out->file_bytes);
  // The slot name is case-sensitive: "out" is a path, which the first save
  // writes as a file named by its format.
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, 'red'); let m = '';"
                "try { a.save('out'); } catch (e) { m = e.message; } m"),
            "cannot save out: unsupported format \u2014 use .png, .jpg, .webp or .avif");
}

// Saving to a slot lends the handle's pixels to it; the slot must still hold
// the image as it was when saved, whatever the script does next, and the
// handle must see its own pixels again.
TEST_F(ImageFileNatives, SlotsKeepThePixelsOfTheirSave) {
  // Each slot is registered before the script saves into it.
  for (const char* slot : {"A", "B", "C", "D"}) buffers::register_output_slot(slot);
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, [0.25, 0.5, 0.75, 1]);"
                "a.save('A');"
                "a.invert();"                            // used again: works on a copy
                "const r1 = a.getPixel(px(0, 0)).r;"
                "a.save('B');"
                "const c = a.clone();"
                "a.save('C'); a.save('C');"              // twice into the same slot
                "const b = Engine.createImage(1, 1, [0.5, 0.5, 0.5, 1]); b.save('D');"
                "a.save('D');"                           // b's pixels go back to b
                "const r2 = b.getPixel(px(0, 0)).r;"
                "const w = a.width; a.free();"           // freed while lent: the slot keeps them
                "JSON.stringify([r1, r2, c.getPixel(px(1, 0)).g, w])"),
            "[0.75,0.5,0.5,2]");
  auto a = buffers::get_output("A");
  auto b = buffers::get_output("B");
  ASSERT_TRUE(a && b);
  // A keeps the pixels as they were before the invert, and B keeps the inverted values 0.75, 0.5,
  // 0.25.
  EXPECT_EQ(a->pixels, (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(b->pixels, (std::vector<float>{0.75f, 0.5f, 0.25f, 1, 0.75f, 0.5f, 0.25f, 1}));
  // Nothing changed a between its saves to B, C and D, so all three slots hold the same pixels.
  EXPECT_EQ(buffers::get_output("C")->pixels, b->pixels);
  EXPECT_EQ(buffers::get_output("D")->pixels, b->pixels);
  // Taking an output empties its slot.
  EXPECT_EQ(buffers::take_output("A")->pixels, a->pixels);
  EXPECT_FALSE(buffers::get_output("A"));
}

// The first load of a declared input takes the slot's pixels; later loads of
// the same input decode its file again and get the same values.
TEST_F(ImageFileNatives, AnInputLoadsTheSameEveryTime) {
  // Both takes must give 3 x 2 x 4 = 24 floats with equal values, and the first keeps the original
  // file bytes.
  register_png_input("IN", 3, 2);
  const auto first = buffers::take_input("IN");
  const auto second = buffers::take_input("IN");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->pixels.size(), 24u);
  EXPECT_EQ(first->pixels, second->pixels);
  EXPECT_EQ(second->width, 3u);
  ASSERT_TRUE(first->file_bytes);
  EXPECT_EQ(buffers::input_file_bytes("IN"), *first->file_bytes);
  EXPECT_EQ(run("const x = Engine.loadImage('IN'); const y = Engine.loadImage('IN');"
                "JSON.stringify([x.width, y.height, x.getPixel(px(2, 1)).r === y.getPixel(px(2, 1)).r])"),
            "[3,2,true]");
}

// Setting the helper variable to empty makes the helper lookup fail, and every road that gets as
// far as sealing ends with the same not-found message.
TEST_F(ImageFileNatives, SealedSaves) {
  buffers::register_output_slot("OUT");
  const quiba_test::ScopedEnv no_helper("QUIBA_SEAL", "");
  const std::string not_found =
      "quiba-seal nicht gefunden \u2014 es geh\u00f6rt zu ZUD Quendra / Tavrelon und liegt neben quiba-run."
      " Gesucht: nirgends, denn QUIBA_SEAL ist leer gesetzt.";
  // The slot road defaults to JPEG and gets as far as the helper.
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, 'red'); let m = '';"
                "try { a.save('OUT', {seal: true}); } catch (e) { m = e.message; } m"),
            not_found);
  // A save that failed to seal leaves no binary output in the slot.
  EXPECT_FALSE(buffers::get_binary_output("OUT"));
  EXPECT_EQ(run("const a = Engine.createImage(2, 1, 'red'); let m = '';"
                "try { a.save('x.gif', {seal: {title: 't'}, format: 'gif'}); } catch (e) { m = e.message; } m"),
            "cannot seal x.gif: unsupported format \u2014 use .png, .jpg, .webp or .avif");
  // A seal text that is no JSON seals with defaults.
  EXPECT_EQ(run("Engine._saveImageResult(Engine.createImage(1, 1).id, 'x.webp', -1, -1, '', -1, 'not json')"),
            not_found);
  // The failed seal must not leave a file in the working directory.
  EXPECT_FALSE(fs::exists("x.webp"));
}

}  // namespace
