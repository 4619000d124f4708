// The mark natives and ImageHandle.mark/readMark, run in a real engine: ids
// written as text, exact JSON answers, refusals and errors.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "js/handles.h"
#include "js/image.h"
#include "js/mark_natives.h"
#include "provenance/flow/flow.h"
#include "provenance/mark/mark.h"
#include "provenance/register/record.h"
#include "provenance/mark_images.h"
#include "script_fixture.h"

namespace {

namespace prov = js::provenance;

// Accepted ids: 16 hex digits with an optional lower-case "0x", or 1 to 8 bytes of text placed
// from the most significant byte down and padded with zero bytes. Surrounding whitespace is
// trimmed first, Unicode spaces included. "00ff" has only 4 digits, so it is read as text.
TEST(MarkIds, ParsedFromHexOrShortText) {
  const struct {
    const char* text;
    uint64_t id;
  } good[] = {
      {"0x00000000000000FF", 255},
      {"00000000000000ff", 255},
      {"  00000000000000ff\t", 255},
      {"abc", 0x6162630000000000ULL},
      {" abc ", 0x6162630000000000ULL},
      {"00ff", 0x3030666600000000ULL},  // not 16 digits, so a text
      {"12345678", 0x3132333435363738ULL},
      {"\xC3\xA4", 0xC3A4000000000000ULL},  // UTF-8 bytes
      {"\xE2\x80\x83x\xE2\x80\x83", 0x7800000000000000ULL},  // em spaces are trimmed
  };
  for (const auto& c : good) {
    const auto r = prov::parse_id(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.id) << c.text;
  }
  // The error quotes the input as given, before trimming.
  const struct {
    const char* text;
    const char* shown;
  } bad[] = {
      {"", "\"\""},
      {"  ", "\"  \""},
      {"abcdefghi", "\"abcdefghi\""},
      {"zzzzzzzzzzzzzzzz", "\"zzzzzzzzzzzzzzzz\""},
      {"0X00000000000000FF", "\"0X00000000000000FF\""},
  };
  for (const auto& c : bad) {
    const auto r = prov::parse_id(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), std::string("mark: id ") + c.shown + " — expected 16 hex digits or a text of 1 to 8 bytes");
  }
  EXPECT_EQ(prov::parse_id("\"\\\tx\n\x01yzw").error(),
            "mark: id \"\\\"\\\\\\tx\\n\\u{1}yzw\" — expected 16 hex digits or a text of 1 to 8 bytes");
}

// id_text gives text only when the bytes from the top are printable ASCII followed by nothing but
// zero padding. So 0, an inner zero byte, DEL and UTF-8 bytes give none, while eight spaces (0x20
// each) count.
TEST(MarkIds, TextFormOnlyForPrintableAscii) {
  const struct {
    uint64_t id;
    const char* text;  // nullptr: none
  } cases[] = {
      {0, nullptr},
      {0x6162630000000000ULL, "abc"},
      {0x3030666600000000ULL, "00ff"},
      {0x2020202020202020ULL, "        "},
      {0x6100620000000000ULL, nullptr},  // a zero byte before a non-zero one
      {0x617F000000000000ULL, nullptr},  // DEL
      {0xC3A4000000000000ULL, nullptr},
      {255, nullptr},
  };
  for (const auto& c : cases) {
    const auto t = provenance::flow::id_text(c.id);
    if (c.text) {
      ASSERT_TRUE(t.has_value()) << std::hex << c.id;
      EXPECT_EQ(*t, c.text);
    } else {
      EXPECT_FALSE(t.has_value()) << std::hex << c.id;
    }
  }
  // hex16 always gives 16 lower-case digits, zero-padded.
  EXPECT_EQ(provenance::reg::hex16(255), "00000000000000ff");
  EXPECT_EQ(provenance::reg::hex16(~uint64_t{0}), "ffffffffffffffff");
}

class MarkScript : public quiba_test::ScriptTest {
 protected:
  // run evaluates the script and returns its final value as a string; this wrapper turns a throw
  // into its message.
  static std::string thrown(const std::string& statement) {
    return run("try { " + statement + "; 'no throw' } catch (e) { e.message }");
  }
  // A generated photo as a handle; the script sees it as `a`.
  static std::string photo_handle(uint32_t w, uint32_t h, uint32_t seed = 1) {
    // The seed picks the generated photo, so tests using different seeds mark different images.
    ops::RgbaFloatImage img = mark_test::photo(w, h, seed);
    // The handle id goes into the script source as a number; the script names the handle `a`.
    const uint64_t id = js::handles::insert(js::handles::image_entry(js::JsImage(std::move(img.data), w, h)));
    return "const a = new ImageHandle(" + std::to_string(id) + ", " + std::to_string(w) + ", " + std::to_string(h) +
           ");";
  }
};

TEST_F(MarkScript, MarkThenReadBack) {
  const std::string a = photo_handle(320, 256);
  // mark returns the same handle, so calls can chain.
  EXPECT_EQ(run(a + "a.mark('abc') === a"), "true");
  // readMark's object keeps a fixed key order, unlike the native's JSON below.
  EXPECT_EQ(run(a + "const r = a.readMark(); JSON.stringify([Object.keys(r), r.found, r.id, r.text, r.orientation, "
                    "r.angle, r.sync > 7, Math.abs(r.cell - 2) < 0.05])"),
            "[[\"found\",\"id\",\"text\",\"sync\",\"cell\",\"orientation\",\"angle\"],true,\"6162630000000000\",\"abc\","
            "\"none\",0,true,true]");
  // The native's own answer: keys in byte order.
  const std::string raw = run(a + "Engine._readMark(a.id)");
  // In the raw JSON the keys are in byte order: angle, cell, found, id, orientation, sync, text.
  EXPECT_EQ(raw.rfind("{\"angle\":0,\"cell\":", 0), 0u) << raw;
  EXPECT_NE(raw.find(",\"found\":true,\"id\":\"6162630000000000\",\"orientation\":\"none\",\"sync\":"), std::string::npos)
      << raw;
  EXPECT_NE(raw.find(",\"text\":\"abc\"}"), std::string::npos) << raw;
}

TEST_F(MarkScript, MarkingAMarkedImageIsRefusedAndChangesNothing) {
  const std::string a = photo_handle(300, 260, 2);
  // A hex id of 255 has no text form, so text reads as null. Equal _stats strings show the refused
  // second mark left the pixels untouched.
  EXPECT_EQ(run(a + "a.mark('0x00000000000000FF', {strength: 1});"
                    "const before = Engine._stats(a.id);"
                    "let msg = 'no throw'; try { a.mark('other') } catch (e) { msg = e.message }"
                    "const r = a.readMark();"
                    "JSON.stringify([msg, Engine._stats(a.id) === before, r.id, r.text])"),
            "[\"This image already carries a mark (00000000000000ff) — not marking it again. img.verify() says whose "
            "it is.\",true,\"00000000000000ff\",null]");
}

TEST_F(MarkScript, MarkAnswerAndTextIds) {
  const std::string a = photo_handle(300, 256, 3);
  const std::string answer = run(a + "JSON.stringify([Engine._mark(a.id, '00ff', 0.5), a.readMark().text])");
  // _mark answers with a JSON string whose keys start cell, id, psnr; the escaped quotes come from
  // stringifying that string again.
  EXPECT_EQ(answer.rfind("[\"{\\\"cell\\\":2,\\\"id\\\":\\\"3030666600000000\\\",\\\"psnr\\\":", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 10), "}\",\"00ff\"]") << answer;
  // The last field of the answer ends in a digit, whatever its exact value.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(answer[answer.size() - 11]))) << answer;
  // An unmarked photo: nothing found, but the best attempt's numbers.
  const std::string b = photo_handle(300, 256, 4);
  // photo_handle names its handle `a` here too, so this reads the unmarked photo from seed 4.
  EXPECT_EQ(run(b + "const r = a.readMark(); JSON.stringify([r.found, r.id, r.text, typeof r.sync, typeof r.cell, "
                    "typeof r.orientation, r.sync < 7])"),
            "[false,null,null,\"number\",\"number\",\"string\",true]");
}

// A mark that the saved file would lose is refused, the image unchanged.
TEST_F(MarkScript, MarkThatWouldNotSurviveSavingIsRefused) {
  // A blank image cannot keep a mark through saving, so mark throws kWouldNotLast and the stats
  // stay as they were.
  EXPECT_EQ(run("const b = new ImageHandle(Engine._createImageBlank(320, 300), 320, 300);"
                "const before = Engine._stats(b.id);"
                "let msg = 'no throw'; try { b.mark('abc') } catch (e) { msg = e.message }"
                "JSON.stringify([msg, Engine._stats(b.id) === before])"),
            "[\"" + std::string(provenance::mark::kWouldNotLast) + "\",true]");
}

TEST_F(MarkScript, Errors) {
  // The raw natives return an {"error"} object instead of throwing; the ImageHandle methods throw
  // its message.
  EXPECT_EQ(run("Engine._readMark(7)"), "{\"error\":\"invalid image handle 7\"}");
  EXPECT_EQ(run("Engine._mark(-1, 'abc', 0.5)"), "{\"error\":\"invalid image handle -1\"}");
  EXPECT_EQ(thrown("new ImageHandle(7, 1, 1).readMark()"), "invalid image handle 7");
  // Every message of one image in one evaluation.
  const std::string list = "; const msgs = []; for (const f of checks) { try { f(); msgs.push('no throw') } "
                           "catch (e) { msgs.push(e instanceof TypeError ? 'TypeError' : e.message) } }; "
                           "JSON.stringify(msgs)";
  // "  " trims to empty and "123456789" is 9 bytes, so both give the id message; a number argument
  // is a TypeError.
  EXPECT_EQ(run(photo_handle(300, 256, 5) +
                "const checks = [() => a.mark('  '), () => a.mark('123456789'), () => a.mark(12345)]" + list),
            "[\"mark: id \\\"  \\\" — expected 16 hex digits or a text of 1 to 8 bytes\","
            "\"mark: id \\\"123456789\\\" — expected 16 hex digits or a text of 1 to 8 bytes\",\"TypeError\"]");
  // Too small to mark (the search's own refusal is not reported), too small to search.
  EXPECT_EQ(run(photo_handle(200, 90, 6) + "const checks = [() => a.mark('abc'), () => a.readMark()]" + list),
            "[\"mark: image too small — the short side needs at least 256 px\","
            "\"mark: image too small to search for a watermark\"]");
}

}  // namespace
