// The script library's filter functions: the joined filter list, labels in
// English and German, name resolution, values of script-defined filters,
// preview scaling and the calls into the catalogue native. Most cases put a
// recorder in place of Engine._oxFilter and read what it was sent.
#include <gtest/gtest.h>

#include <string>

#include "script_fixture.h"

namespace {

using FilterLibrary = quiba_test::ScriptTest;

// Replaces the catalogue native with one that records each call as
// "name options aux" in `sent`; `img` is a small image.
const std::string kRecorder = R"JS(
  const sent = [];
  Engine._oxFilter = (id, name, json, aux) => { sent.push(`${name} ${json} ${aux}`); return ""; };
  const img = Engine.createImage(8, 6, "gray");
  const last = () => sent[sent.length - 1];
  const thrown = (f) => { try { f(); return "no throw"; } catch (e) { return e.message; } };
)JS";

std::string recorded(const std::string& body) { return kRecorder + body; }

// Checks the order and size of the joined list, the filters() queries and that entries are handed
// out as copies. Worked count: the 113 catalogue ("ox") entries come first, so the first own entry
// sits at index 113 and the last of the 155 at index 154. 155 − 113 leaves 42 library ("os")
// filters, the first being os.brightness.
TEST_F(FilterLibrary, ListsTheCatalogueThenTheOwnFilters) {
  // A bare string ("gallery") and {kind}, {category} and {source} objects all work as queries.
  // Category matching ignores case: "DISTORT" finds the four own distort filters in list order.
  // After three defineFilter calls the list grows from 155 to 158. "ext.two" picks one extension
  // while "ex" matches nothing, so a source query matches whole dot-separated parts, not a text
  // prefix. A definition without an extension name lands under "ext.script".
  EXPECT_EQ(run(R"JS(
    const all = Engine.filters();
    const ox = all.filter((e) => e.source === "ox").length;
    const firstOwn = all.findIndex((e) => e.source !== "ox");
    [all.length, ox, firstOwn, Engine.filters("gallery").length, Engine.filters({source: "os"}).length,
     Engine.filters({kind: "stack"})[0].id, Engine.filters({category: "blur gallery"}).length,
     Engine.filters({source: "os", category: "DISTORT"}).map((e) => e.name).join("|"),
     all[113].id, all[154].id].join(" ")
  )JS"),
            "155 113 113 47 42 ox.filter.filterGallery 5 swirl|fisheye|kaleidoscope|wave os.brightness "
            "os.removeWhiteBackground");
  // Every entry is a copy: changing one changes nothing in the library.
  EXPECT_EQ(run(R"JS(
    const a = Engine.filters()[0];
    a.label = "x"; a.parameters[0].default = 99;
    const b = Engine.filters()[0];
    JSON.stringify([b.id, b.name, b.source, b.kind, b.category, b.categoryLabels, b.label, b.labels, b.params,
                    b.parameters])
  )JS"),
            R"(["ox.filter.blur.gaussianBlur","gaussianBlur","ox","filter","Blur",{"en":"Blur","de":)"
            R"("Weichzeichnungsfilter"},"Gaussian Blur",{"en":"Gaussian Blur","de":"Gaußscher Weichzeichner"},)"
            R"("{\"radius\":0.1..1000=1}",[{"name":"radius","type":"number","min":0.1,"max":1000,"default":1,)"
            R"("label":{"en":"Radius","de":"Radius"},"unit":"px"}]])");
  // A source query of "ext" takes every extension, not the library's own.
  EXPECT_EQ(run(R"JS(
    const d = {label: {en: "T"}, category: "Other", params: {}, apply() {}};
    Engine.defineFilter("t", d, "one"); Engine.defineFilter("t", d, "two"); Engine.defineFilter("u", d);
    [Engine.filters({source: "ext"}).map((e) => e.id).join(","), Engine.filters({source: "ext.two"}).length,
     Engine.filters({source: "ex"}).length, Engine.filters().length].join(" ")
  )JS"),
            "ext.one.t,ext.two.t,ext.script.u 1 0 158");
}

// The counts are of distinct values: 113 filter names, 16 categories, 187 parameter names and 125
// choice words. "none" means no entry lacked German. Any gap is listed as the filter name, the
// category, "filter.parameter" or the choice word.
TEST_F(FilterLibrary, GermanLabelsCoverEveryCatalogueEntry) {
  // Walks the native catalogue: every filter, category, parameter and choice
  // word has its German text.
  EXPECT_EQ(run(R"JS(
    const missing = [];
    const names = new Set(), categories = new Set(), params = new Set(), words = new Set();
    for (const e of Engine.filters({source: "ox"})) {
      names.add(e.name); categories.add(e.category);
      if (!e.labels.de) missing.push(e.name);
      if (!e.categoryLabels.de) missing.push(e.category);
      for (const p of e.parameters) {
        params.add(p.name);
        if (!p.label.de) missing.push(`${e.name}.${p.name}`);
        (p.choiceLabels ?? []).forEach((c, i) => { words.add(p.choices[i]); if (!c.de) missing.push(p.choices[i]); });
      }
    }
    [missing.join(",") || "none", names.size, categories.size, params.size, words.size].join(" ")
  )JS"),
            "none 113 16 187 125");
  // One expression to evaluate and the JSON text it must produce.
  struct Case {
    const char* expr;
    const char* want;
  };
  // Spot checks of exact wording, including accented letters, an ampersand and an arrow. The two
  // image parameters differ: only displace's map carries "required", and lensBlur's depth has no
  // such field.
  const Case cases[] = {
      {"byName('lensBlur').labels", R"({"en":"Lens Blur","de":"Tiefenschärfe abmildern"})"},
      {"byName('surfaceBlur').labels.de", R"("Matter machen")"},
      {"byName('blurMore').labels.de", R"("Stärker weichzeichnen")"},
      {"byName('invert').categoryLabels", R"({"en":"Adjust","de":"Anpassen"})"},
      {"byName('filmGrain').labels.de", R"("Körnung & Aufhellung")"},
      {"byName('conteCrayon').labels.en", R"("Conté Crayon")"},
      // "background" is a colour parameter and, in Tiles, also a fill word.
      {"param('tiles', 'background').label", R"({"en":"Background","de":"Hintergrundfarbe"})"},
      {"param('tiles', 'fill').choiceLabels[0]", R"({"en":"Background","de":"Hintergrund"})"},
      {"param('polarCoordinates', 'mode').choiceLabels[0]",
       R"({"en":"Rectangular to polar","de":"Rechteckig → polar"})"},
      {"param('lensFlare', 'lens').choiceLabels[1]", R"({"en":"Prime 35","de":"35 mm Festbrennweite"})"},
      {"param('wave', 'wavelengthMax').label", R"({"en":"Wavelength max","de":"Max. Wellenlänge"})"},
      {"param('displace', 'map')",
       R"({"name":"map","type":"image","default":null,"required":true,"label":{"en":"Displacement map","de":)"
       R"("Verschiebungsmatrix"}})"},
      {"param('lensBlur', 'depth')",
       R"({"name":"depth","type":"image","default":null,"label":{"en":"Depth map","de":"Tiefenkarte"}})"},
  };
  // Helpers look entries up by catalogue name, not by id. byName yields undefined for an unknown
  // name, and param would then throw on reading .parameters.
  const std::string helpers =
      "const byName = (n) => Engine.filters({source: 'ox'}).find((e) => e.name === n);"
      "const param = (n, p) => byName(n).parameters.find((q) => q.name === p);";
  // Each result is passed through JSON.stringify, so objects and strings both compare as JSON
  // text. The streamed expression names the failing case.
  for (const Case& c : cases) EXPECT_EQ(run(helpers + "JSON.stringify(" + c.expr + ")"), c.want) << c.expr;
}

// German labels for script parameters are looked up by the exact parameter name: "radius" gets
// "Radius" but "Radius" stays English-only, and fooBar keeps only its generated English "Foo bar".
// Choice words reuse the catalogue's German words, so "prime35" gets the Lens Flare wording. An
// explicit label, as on own, is kept as given, without German.
TEST_F(FilterLibrary, ScriptDefinedParametersTakeGermanLabelsByExactName) {
  // The params summary keeps min, max and default but drops step and unit, which show only in the
  // parameter objects (see step at index 7). P.seed() becomes the unsigned 32-bit range
  // 0..4294967295 with default 0 and step 1, and its label gets "Startwert".
  EXPECT_EQ(run(R"JS(
    const P = Engine.filterParams;
    Engine.defineFilter("labels", {label: {en: "Labels", de: "Beschriftungen"}, category: "Blur", params: {
      radius: P.num(0, 10, 1), Radius: P.num(0, 10, 1), fooBar: P.int(0, 9, 2),
      own: P.bool(true, {label: {en: "Own"}}), mode: P.choice(["prime35", "wrap"]),
      tone: P.color("#ff0000"), seed: P.seed(), step: P.num(0, 1, 0.5, {step: 0.1, unit: "%"}),
    }, apply() {}});
    const e = Engine.filters({source: "ext"})[0];
    JSON.stringify([e.categoryLabels, e.label, e.labels, e.params, e.parameters.map((p) => p.label),
                    e.parameters[4], e.parameters[6], e.parameters[7]])
  )JS"),
            R"([{"en":"Blur","de":"Weichzeichnungsfilter"},"Labels",{"en":"Labels","de":"Beschriftungen"},)"
            R"("{\"radius\":0..10=1,\"Radius\":0..10=1,\"fooBar\":0..9=2,\"own\":bool=true,)"
            R"(\"mode\":\"prime35|wrap\"=\"prime35\",\"tone\":color=#ff0000,\"seed\":0..4294967295=0,)"
            R"(\"step\":0..1=0.5}",)"
            R"([{"en":"Radius","de":"Radius"},{"en":"Radius"},{"en":"Foo bar"},{"en":"Own"},{"en":"Mode","de":"Modus"},)"
            R"({"en":"Tone"},{"en":"Seed","de":"Startwert"},{"en":"Step"}],)"
            R"({"name":"mode","type":"choice","choices":["prime35","wrap"],"choiceLabels":[{"en":"Prime 35",)"
            R"("de":"35 mm Festbrennweite"},{"en":"Wrap","de":"Durch verschobenen Teil ersetzen"}],)"
            R"("default":"prime35","label":{"en":"Mode","de":"Modus"}},)"
            R"({"name":"seed","type":"seed","min":0,"max":4294967295,"default":0,"step":1,)"
            R"("label":{"en":"Seed","de":"Startwert"}},)"
            R"({"name":"step","type":"number","min":0,"max":1,"default":0.5,"step":0.1,"unit":"%",)"
            R"("label":{"en":"Step"}}])");
}

// Replacing Engine._oxFilters before Engine.filters() is first called makes the library read this
// one-entry catalogue. The schema string has a leading space, a trailing comma and a bare "junk"
// key; the expected result shows junk produces no parameter and nothing throws.
TEST_F(FilterLibrary, ReadsEverySchemaForm) {
  // A catalogue of our own making, read before the first use.
  const std::string script = R"JS(
    Engine._oxFilters = () => JSON.stringify([{category: "Blur", id: "filter.x.probe", kind: "filter",
      label: "Probe", name: "probe", params:
      ' { "a":0.1..1000=1,"b":1..2000=1,"c":0..1=0,"d":1..3,"e":-100..100=50,"f":"x|y,z"="y,z",' +
      '"g":"p|q","h":bool,"i":bool=true,"j":u32=7,"k":u32,"l":px=-3,"m":px,"n":color=#a0b0c0,' +
      '"o":color,"foreground":json,"lights":json,"q":int[25],"r":doc,"s":text,junk,"t":1..2=2, }'}]);
    const e = Engine.filters()[0];
    e.parameters.map((p) => [p.name, p.type, p.min, p.max, p.default, p.step, p.unit, (p.choices ?? []).join("|")]
      .filter((v) => v !== undefined && v !== "").join(":")).join(" ")
  )JS";
  // Fields are joined with ":" after undefined and empty strings are dropped. A null default still
  // leaves a trailing ":" because join prints null as nothing, as in "o:color:". Traces:
  // "0.1..1000=1" reads as a number but "1..2000=1" as an integer with step 1. A range without a
  // default (d) takes its min. A quoted default may hold a comma (f), and an unquoted choice list
  // defaults to its first word (g). "u32" becomes a seed, and "px" an integer from -10000 to 10000
  // with unit px. A json "foreground" reads as a color, while the other json, int[…], doc and text
  // forms stay json.
  EXPECT_EQ(run(script),
            "a:number:0.1:1000:1 b:integer:1:2000:1:1 c:number:0:1:0 d:integer:1:3:1:1 e:integer:-100:100:50:1 "
            "f:choice:y,z:x|y,z g:choice:p:p|q h:boolean:false i:boolean:true j:seed:0:4294967295:7:1 "
            "k:seed:0:4294967295:0:1 l:integer:-10000:10000:-3:1:px m:integer:-10000:10000:0:1:px "
            "n:color:#a0b0c0 o:color: foreground:color: lights:json: q:json: r:json: s:json: t:number:1:2:2");
}

// Every spec below must reach the catalogue native under the name shown. The second part stays
// inside the library, so sent remains empty. "os.oilPaint" calls Engine._oilPaint with radius 2
// and levels 8. "Ext.A.Dup" matches regardless of case, and the German labels "einzeln, x" and "
// doppelt" resolve. "DUP B" matches by English label, while a bare "dup" names two filters and is
// refused.
TEST_F(FilterLibrary, ResolvesNamesAcrossSources) {
  struct Case {
    const char* spec;
    const char* sent;
  };
  // The spellings vary case, surrounding spaces, the English label with spaces, and category and
  // full-id prefixes. Text after a comma ("gaussianBlur, radius 4") plays no part in the lookup.
  const Case cases[] = {
      {"gaussianBlur", "gaussianBlur"},
      {"  Gaussian Blur ", "gaussianBlur"},
      {"GAUSSIANBLUR", "gaussianBlur"},
      {"blur.gaussianBlur", "gaussianBlur"},
      {"ox.filter.blur.gaussianBlur", "gaussianBlur"},
      {"blur", "blur"},
      {"oilPaint", "oilPaint"},
      {"filter.stylize.oilPaint", "oilPaint"},
      {"OX.FILTER.STYLIZE.OILPAINT", "oilPaint"},
      {"zud.invert", "invert"},
      {"Invert", "invert"},
      {"grain", "grain"},
      {"gallery.grain", "grain"},
      {"Filter Gallery", "filterGallery"},
      {"gaussianBlur, radius 4", "gaussianBlur"},
  };
  for (const Case& c : cases) {
    // The recorder stores "name options aux", so the first word is the name the library sent.
    EXPECT_EQ(run(recorded(std::string("img.filter(") + "'" + c.spec + "'); last().split(' ')[0]")), c.sent)
        << c.spec;
  }
  // The prelude's own Oil Painting is reached by its id; script-defined
  // filters of the same name in two extensions need theirs.
  EXPECT_EQ(run(recorded(R"JS(
    const calls = [];
    Engine._oilPaint = (id, r, l) => { calls.push(`${r}/${l}`); return ""; };
    img.filter("os.oilPaint", {radius: 2});
    const d = (tag, en, de) => ({label: {en, de}, category: "Other", params: {}, apply() { calls.push(tag); }});
    Engine.defineFilter("dup", d("a", "Dup A", "Doppelt"), "a"); Engine.defineFilter("dup", d("b", "Dup B", "Zwei"), "b");
    Engine.defineFilter("solo", d("solo", "Solo", "Einzeln"), "c");
    img.filter("ext.b.dup"); img.filter("Ext.A.Dup"); img.filter("solo"); img.filter("einzeln, x");
    img.filter(" doppelt"); img.filter("DUP B");
    [calls.join(" "), sent.length, thrown(() => img.filter("dup")), thrown(() => img.filter(" nope "))].join(" | ")
  )JS")),
            "2/8 b a solo solo a b | 0 | filter \"dup\" is ambiguous: ext.a.dup, ext.b.dup | "
            "unknown filter \"nope\" (Engine.filters() lists them)");
}

// Labels as names: a catalogue entry answers to its English label only,
// the script library's own filters also to their German label; so the
// German label of the catalogue's Gaussian Blur, which the library's own
// blur shares, finds the library's, and the catalogue's other German labels
// find nothing.
TEST_F(FilterLibrary, GermanLabelsFindOnlyTheLibrarysOwnFilters) {
  struct Case {
    const char* label;
    // "ox:<name>" means the recorder received the call.
    const char* reaches;  // "ox:<name sent>", the own filter's id, or "unknown"
  };
  // Lower-case "gaußscher weichzeichner" still finds the own blur, so label lookup ignores case
  // here too.
  const Case cases[] = {
      {"Gaußscher Weichzeichner", "os.gaussianBlur"},
      {"gaußscher weichzeichner", "os.gaussianBlur"},
      {"Ölfarbe", "unknown"},
      {"Unscharf maskieren", "unknown"},
      {"Tiefenschärfe abmildern", "unknown"},
      {"Weichzeichnen", "unknown"},
      {"Ölmalerei (Tonstufen)", "os.oilPaint"},
      {"Box-Weichzeichner", "os.boxBlur"},
      {"Umkehren", "os.invert"},
      {"Kuwahara-Malerei", "os.kuwahara"},
      {"Oil Paint", "ox:oilPaint"},
      {"unsharp mask", "ox:unsharpMask"},
      {"Gaussian Blur", "ox:gaussianBlur"},
      {"Invert", "ox:invert"},
  };
  // An own filter's refusal starts with its id, so the text before the first ":" names it. An
  // "unknown filter" message maps to "unknown".
  for (const Case& c : cases) {
    // An option no filter has: an own filter refuses it naming its id, the
    // recorder takes it for the catalogue.
    EXPECT_EQ(run(recorded(std::string(R"JS(
      (() => {
        try { img.filter(")JS") + c.label + R"JS(", {zzz: 1}); return "ox:" + last().split(" ")[0]; }
        catch (e) { return e.message.startsWith("unknown filter") ? "unknown" : e.message.split(":")[0]; }
      })()
    )JS")),
              c.reaches)
        << c.label;
  }
}

TEST_F(FilterLibrary, SplitsSpecsAndSendsOptions) {
  struct Case {
    const char* call;
    const char* want;
  };
  // Options from an object or JSON spec merge with the second argument, and the second argument
  // wins: boxBlur's radius 2 becomes 5 while x 1 is kept, in the spec's key order. null options
  // send {}. A filter without an image parameter sends aux -1.
  const Case cases[] = {
      {"img.filter('gaussianBlur', {radius: 2})", "gaussianBlur {\"radius\":2} -1"},
      {"img.filter({filter: 'boxBlur', radius: 2, x: 1}, {radius: 5})", "boxBlur {\"radius\":5,\"x\":1} -1"},
      {"img.filter(' {\"filter\":\"boxBlur\",\"radius\":3}')", "boxBlur {\"radius\":3} -1"},
      {"Engine.filter(img, 'median', {radius: 3})", "median {\"radius\":3} -1"},
      {"img.filter('zud.desaturate', null)", "desaturate {} -1"},
  };
  // Each call is followed by reading the last record it produced.
  for (const Case& c : cases) EXPECT_EQ(run(recorded(std::string(c.call) + "; last()")), c.want) << c.call;

  // Each refusal is thrown before the native is called, which the count check below confirms.
  const Case refusals[] = {
      {"img.filter('{bad')", "filter: invalid JSON spec — "},
      {"img.filter(42)", "filter: expected a name or { filter: \"<name>\", …options }"},
      {"img.filter({radius: 2})", "filter: expected a name or { filter: \"<name>\", …options }"},
      {"img.filter('{\"filter\": 3}')", "filter: expected a name or { filter: \"<name>\", …options }"},
      {"img.filter('displace', {map: 5})", "filter(\"displace\"): map must be an ImageHandle"},
      {"img.filter('gaussianBlur', {radius: 2, other: img})",
       "filter(\"gaussianBlur\"): Gaussian Blur does not take an image (other)"},
      {"img.filter('displace', {map: img, also: img})", "filter(\"displace\"): Displace does not take an image (also)"},
  };
  for (const Case& c : refusals) {
    // Produces "message|count", where count is how many calls reached the recorder.
    const std::string got = run(recorded("[thrown(() => " + std::string(c.call) + "), sent.length].join('|')"));
    // Only the leading text is compared, since the invalid-JSON message ends with the JSON
    // parser's own wording.
    EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << c.call;
    // "|0" shows nothing was sent. Reading the last two characters works while the count stays a
    // single digit.
    EXPECT_EQ(got.substr(got.size() - 2), "|0") << c.call;
  }
  // The image parameter travels as the auxiliary id, not among the options.
  EXPECT_EQ(run(recorded("const m = Engine.createImage(4, 4); img.filter('displace', {map: m, horizontal: 3});"
                         "last() === `displace {\"horizontal\":3} ${m.id}`")),
            "true");
  // A native refusal is thrown as it is, and the image is returned otherwise.
  EXPECT_EQ(run(recorded("Engine._oxFilter = () => 'some refusal'; thrown(() => img.filter('median'))")),
            "some refusal");
  // Both the method and Engine.filter hand back the same handle, so calls can be chained.
  EXPECT_EQ(run(recorded("img.filter('median') === img && Engine.filter(img, 'median') === img")), "true");
}

// Gallery calls become one filterGallery call whose options hold an "effects" array.
TEST_F(FilterLibrary, GalleryEffectsGoThroughTheStack) {
  // A single effect name takes the options into the effect itself.
  EXPECT_EQ(run(recorded("img.gallery('patchwork', {squareSize: 4}); last()")),
            "filterGallery {\"effects\":[{\"filter\":\"patchwork\",\"squareSize\":4}]} -1");
  // With an array, the options go to the top level ahead of "effects", and a string entry becomes
  // {filter: name}.
  EXPECT_EQ(run(recorded("img.gallery(['watercolor', {filter: 'grain', intensity: 30}], {foreground: '#000000'});"
                         "last()")),
            "filterGallery {\"foreground\":\"#000000\",\"effects\":[{\"filter\":\"watercolor\"},"
            "{\"filter\":\"grain\",\"intensity\":30}]} -1");
  // A single effect object also takes the options. fx.contrast reading 9 afterwards shows the
  // caller's object is changed in place.
  EXPECT_EQ(run(recorded("const fx = {filter: 'grain'}; Engine.gallery(img, fx, {contrast: 9}); last() + ' ' + fx.contrast")),
            "filterGallery {\"effects\":[{\"filter\":\"grain\",\"contrast\":9}]} -1 9");
}

// Values of script-defined filters are checked and coerced before apply sees them. `got` keeps the
// last object apply received.
TEST_F(FilterLibrary, ChecksTheValuesOfScriptDefinedFilters) {
  // bare declares no params, so every option given to it is unknown.
  const std::string define = recorded(R"JS(
    const P = Engine.filterParams;
    let got;
    Engine.defineFilter("probe", {label: {en: "Probe"}, category: "Other", params: {
      n: P.int(1, 20, 5), x: P.num(-1, 1, 0), b: P.bool(false), c: P.choice(["lo", "hi"], "hi"), s: P.seed(),
      k: P.color(),
    }, apply(image, v) { got = v; }});
    Engine.defineFilter("bare", {label: {en: "Bare"}, category: "Other", apply() {}});
    const values = (o) => { img.filter("probe", o); return JSON.stringify(got); };
  )JS");
  struct Case {
    const char* expr;
    const char* want;
  };
  // Traces: n 7.6 rounds to 8 and 2.5 to 3. The strings "0.25" and "true" become 0.25 and true,
  // but "yes" gives false. Out-of-range values clamp: n 50 → 20, x -9 → -1, s -3 → 0, s 1e12 →
  // 4294967295. A null x falls back to 0, and a color with no default is null. Non-numeric text,
  // Infinity and a word outside the choice list are refused. All unknown options are named
  // together, followed by the valid names.
  const Case cases[] = {
      {"values({})", R"({"n":5,"x":0,"b":false,"c":"hi","s":0,"k":null})"},
      {"values({n: 7.6, x: '0.25', b: 'true', c: 'lo', s: -3, k: '#fff'})",
       R"({"n":8,"x":0.25,"b":true,"c":"lo","s":0,"k":"#fff"})"},
      {"values({n: 50, x: -9, b: 1, s: 1e12, k: null})", R"({"n":20,"x":-1,"b":true,"c":"hi","s":4294967295,"k":null})"},
      {"values({n: 2.5, x: null, b: 'yes'})", R"({"n":3,"x":0,"b":false,"c":"hi","s":0,"k":null})"},
      {"thrown(() => values({n: 'abc'}))", "ext.script.probe: n must be a number"},
      {"thrown(() => values({x: Infinity}))", "ext.script.probe: x must be a number"},
      {"thrown(() => values({c: 'mid'}))", "ext.script.probe: c must be one of lo, hi"},
      {"thrown(() => values({q: 1, n: 2, zz: 3}))",
       "ext.script.probe: unknown option \"q\", \"zz\" — options: n, x, b, c, s, k"},
      {"thrown(() => img.filter('bare', {q: 1}))", "ext.script.bare: unknown option \"q\" — options: none"},
  };
  // The shared definitions run before each expression.
  for (const Case& c : cases) EXPECT_EQ(run(define + c.expr), c.want) << c.expr;
  // A refused call reaches neither apply nor the native: got stays undefined, which join prints as
  // nothing, and sent is empty.
  EXPECT_EQ(run(define + "thrown(() => values({n: 'abc'})); [got, sent.length].join()"), ",0");
}

// Filter names refuse a leading digit and a hyphen. Extension names accept a hyphen and an
// underscore but refuse a leading digit and the empty string. Defining the same id again is
// refused. Only the first, valid definition is listed at the end.
TEST_F(FilterLibrary, RefusesBadDefinitionsAndKeepsNothing) {
  EXPECT_EQ(run(R"JS(
    const d = {label: {en: "F"}, category: "Other", params: {}, apply() {}};
    const thrown = (f) => { try { f(); return "no throw"; } catch (e) { return e.message; } };
    Engine.defineFilter("f", d, "my-ext_1");
    [thrown(() => Engine.defineFilter("1abc", d)), thrown(() => Engine.defineFilter("a-b", d)),
     thrown(() => Engine.defineFilter("f", d, "my-ext_1")), thrown(() => Engine.defineFilter("g", d, "9x")),
     thrown(() => Engine.defineFilter("g", d, "")), Engine.filters({source: "ext"}).map((e) => e.id).join()]
      .join(" | ")
  )JS"),
            "defineFilter: invalid name \"1abc\" | defineFilter: invalid name \"a-b\" | "
            "defineFilter: \"ext.my-ext_1.f\" is already defined | defineFilter: invalid extension name \"9x\" | "
            "defineFilter: invalid extension name \"\" | ext.my-ext_1.f");
}

TEST_F(FilterLibrary, PreviewScalesPixelSizes) {
  struct Case {
    const char* hook;
    const char* call;
    const char* sent;
  };
  // wave's generators is not scaled, but its missing wavelength and amplitude options are added,
  // already scaled. Scales 1.5 and 0, and active false, leave values as given. active 1 and scale
  // "0.25" act like true and 0.25.
  const Case cases[] = {
      {"{active: true, scale: 0.25}", "img.filter('gaussianBlur', {radius: 8})", "gaussianBlur {\"radius\":2}"},
      {"{active: true, scale: 0.25}", "img.filter('gaussianBlur')", "gaussianBlur {\"radius\":0.25}"},
      {"{active: true, scale: 0.25}", "img.filter('boxBlur', {radius: 3})", "boxBlur {\"radius\":1}"},
      {"{active: true, scale: 0.5}", "img.filter('boxBlur', {radius: 7})", "boxBlur {\"radius\":4}"},
      {"{active: true, scale: 0.5}", "img.filter('offset', {horizontal: -9, vertical: 'x'})",
       "offset {\"horizontal\":-4,\"vertical\":\"x\"}"},
      {"{active: true, scale: 0.5}", "img.filter('wave', {generators: 8})",
       "wave {\"generators\":8,\"wavelengthMin\":5,\"wavelengthMax\":60,\"amplitudeMin\":3,\"amplitudeMax\":18}"},
      {"{active: true, scale: 0.5}", "img.filter('invert')", "invert {}"},
      {"{active: true, scale: 1.5}", "img.filter('gaussianBlur', {radius: 8})", "gaussianBlur {\"radius\":8}"},
      {"{active: true, scale: 0}", "img.filter('gaussianBlur', {radius: 8})", "gaussianBlur {\"radius\":8}"},
      {"{active: false, scale: 0.25}", "img.filter('gaussianBlur', {radius: 8})", "gaussianBlur {\"radius\":8}"},
      {"{active: 1, scale: '0.25'}", "img.filter('gaussianBlur', {radius: 8})", "gaussianBlur {\"radius\":2}"},
  };
  // The hook goes on globalThis before the call, and slice drops the trailing " -1" aux. In the
  // script-filter case that follows, r 9 × 0.1 = 0.9 rounds to 1, and s 3 × 0.1 = 0.3 is raised to
  // its min 0.5. n has no px unit and stays 40. Engine.preview mirrors the hook, ignores
  // assignment and starts as active false, scale 1, maxEdge 0.
  for (const Case& c : cases) {
    EXPECT_EQ(run(recorded(std::string("globalThis.__zudPreview = ") + c.hook + "; " + c.call +
                           "; last().slice(0, -3)")),
              c.sent)
        << c.hook << " " << c.call;
  }
  // Script-defined filters get their pixel sizes scaled after the checks.
  EXPECT_EQ(run(recorded(R"JS(
    let got;
    const P = Engine.filterParams;
    Engine.defineFilter("px", {label: {en: "Px"}, category: "Blur", params: {
      r: P.int(1, 50, 9, {unit: "px"}), s: P.num(0.5, 50, 40, {unit: "px"}), n: P.num(0, 50, 40)},
      apply(image, v) { got = v; }});
    const before = JSON.stringify(Engine.preview);
    globalThis.__zudPreview = {active: true, scale: 0.1, maxEdge: 512};
    img.filter("px", {s: 3});
    try { Engine.preview = 7; } catch (e) { /* read-only */ }
    [before, JSON.stringify(Engine.preview), JSON.stringify(got)].join(" ")
  )JS")),
            "{\"active\":false,\"scale\":1,\"maxEdge\":0} {\"active\":true,\"scale\":0.1,\"maxEdge\":512} "
            "{\"r\":1,\"s\":0.5,\"n\":40}");
}

// The first part calls Engine._oxFilter directly and then the same entry through filter(). It
// compares the messages, or, when there is none, the pixels sampled on a 3-pixel grid.
// filterGallery needs an effects list; every other entry gets {seed: 3}. The second part compares
// os.invert with the invert method at one pixel. In the last part the rect [0, 0, 0.5, 1] covers
// the left half of the 10-pixel width, so x 2 turns from black to red 1 while x 7 stays 0.
TEST_F(FilterLibrary, RunsTheCatalogueAndOwnFilters) {
  // Through the library each catalogue filter answers what the native
  // answers: the same pixels, or the same refusal (among them the
  // not-implemented text of filters that are not built yet).
  EXPECT_EQ(run(R"JS(
    const base = Engine.createImage(12, 10, "tomato");
    base.fillRectangle(2, 2, 5, 4, "navy");
    const pixels = (im) => { const out = []; for (let y = 0; y < im.height; y += 3) for (let x = 0; x < im.width; x += 3) {
      const p = im.getPixel(px(x, y)); out.push(p.r, p.g, p.b, p.a); } return out.join(); };
    const differ = [];
    for (const e of Engine.filters({source: "ox"})) {
      const direct = base.clone(), viaLib = base.clone();
      const options = e.name === "filterGallery" ? {effects: [{filter: "grain", intensity: 10}]} : {seed: 3};
      const want = Engine._oxFilter(direct.id, e.name, JSON.stringify(options), -1);
      let got = "";
      try { viaLib.filter(e.id, options); } catch (err) { got = err.message; }
      if (got !== want || (!want && pixels(direct) !== pixels(viaLib))) differ.push(`${e.name}: ${want} / ${got}`);
      direct.free(); viaLib.free();
    }
    differ.join("; ") || "same"
  )JS"),
            "same");
  // Every own filter runs with its defaults and changes the image through
  // the method it names.
  EXPECT_EQ(run(R"JS(
    const base = Engine.createImage(24, 20, "white");
    base.fillRectangle(4, 4, 10, 8, "teal");
    const failed = [];
    for (const e of Engine.filters({source: "os"})) {
      const im = base.clone();
      try { if (im.filter(e.id) !== im) failed.push(`${e.name} returned another value`); }
      catch (err) { failed.push(`${e.name}: ${err.message}`); }
      im.free();
    }
    const a = base.clone().filter("os.invert"), b = base.clone().invert();
    const p = a.getPixel(px(5, 5)), q = b.getPixel(px(5, 5));
    [failed.join("; ") || "all ran", p.r === q.r && p.g === q.g && p.b === q.b].join(" ")
  )JS"),
            "all ran true");
  // A rect limits a filter to its region.
  EXPECT_EQ(run(R"JS(
    const im = Engine.createImage(10, 4, "black");
    im.filter("invert", {}, [0, 0, 0.5, 1]);
    [im.getPixel(px(2, 1)).r, im.getPixel(px(7, 1)).r].join()
  )JS"),
            "1,0");
}

}  // namespace
