/*
 * Holds the catalogue of 47 gallery effects and turns each row's schema text into typed parameters
 * on demand. A schema is a list of "name":spec pieces inside braces, split at commas. parse_piece
 * reads a quoted a|b list as a choice, bool as a flag and min..max=def as a range, and drops json
 * pieces. GalleryFilter's accessors index the table by value modulo the count. GalleryEffect keeps
 * its values as name/value pairs that make, set and set_choice fill through store, each checking
 * the name against params, which parses the schema again on every call; get and choice read them
 * back and fall back to the schema.
 */
#include "ornifex/algo/gallery_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/saturate.h"
#include "base/utf8.h"

namespace ornifex_algo {

namespace {

// One catalogue row: the key used in ids and lookups, the display label, the category and the
// parameter schema. All four are string literals, so views into them stay valid for the whole run.
struct Row {
  const char* key;
  const char* label;
  const char* category;
  const char* schema;
};

// Rows in catalogue order, where a GalleryFilter value is an index into this table, so moving a
// row changes which effect every held value names. In a spec, min..max=default is a range, a
// quoted a|b|c list is a choice, bool is a flag, and json is skipped by parse_piece.
constexpr Row kRows[GalleryFilter::kCount] = {
    {"coloredPencil", "Colored Pencil", "Artistic", "{\"pencilWidth\":1..24=4,\"strokePressure\":0..15=8,\"paperBrightness\":0..50=25}"},
    {"cutout", "Cutout", "Artistic", "{\"numberOfLevels\":2..8=4,\"edgeSimplicity\":0..10=4,\"edgeFidelity\":1..3=2}"},
    {"dryBrush", "Dry Brush", "Artistic", "{\"brushSize\":0..10=2,\"brushDetail\":0..10=8,\"texture\":1..3=1}"},
    {"filmGrain", "Film Grain", "Artistic", "{\"grain\":0..20=4,\"highlightArea\":0..20=0,\"intensity\":0..10=10}"},
    {"fresco", "Fresco", "Artistic", "{\"brushSize\":0..10=2,\"brushDetail\":0..10=8,\"texture\":1..3=1}"},
    {"neonGlow", "Neon Glow", "Artistic", "{\"glowSize\":-24..24=5,\"glowBrightness\":0..50=15,\"glowColor\":json}"},
    {"paintDaubs", "Paint Daubs", "Artistic", "{\"brushSize\":1..50=8,\"sharpness\":0..40=7,\"brushType\":\"simple|lightRough|darkRough|wideSharp|wideBlurry|sparkle\"}"},
    {"paletteKnife", "Palette Knife", "Artistic", "{\"strokeSize\":1..50=25,\"strokeDetail\":1..3=3,\"softness\":0..10=0}"},
    {"plasticWrap", "Plastic Wrap", "Artistic", "{\"highlightStrength\":0..20=15,\"detail\":1..15=9,\"smoothness\":1..15=7}"},
    {"posterEdges", "Poster Edges", "Artistic", "{\"edgeThickness\":0..10=2,\"edgeIntensity\":0..10=1,\"posterization\":0..6=2}"},
    {"roughPastels", "Rough Pastels", "Artistic", "{\"strokeLength\":0..40=6,\"strokeDetail\":1..20=4,\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=20,\"light\":\"bottom|bottomLeft|left|topLeft|top|topRight|right|bottomRight\",\"invert\":bool}"},
    {"smudgeStick", "Smudge Stick", "Artistic", "{\"strokeLength\":0..10=2,\"highlightArea\":0..20=0,\"intensity\":0..10=10}"},
    {"sponge", "Sponge", "Artistic", "{\"brushSize\":0..10=2,\"definition\":0..25=12,\"smoothness\":1..15=5}"},
    {"underpainting", "Underpainting", "Artistic", "{\"brushSize\":0..40=6,\"textureCoverage\":0..40=16,\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=4,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"invert\":bool}"},
    {"watercolor", "Watercolor", "Artistic", "{\"brushDetail\":1..14=9,\"shadowIntensity\":0..10=1,\"texture\":1..3=1}"},
    {"accentedEdges", "Accented Edges", "Brush Strokes", "{\"edgeWidth\":1..14=2,\"edgeBrightness\":0..50=38,\"smoothness\":1..15=5}"},
    {"angledStrokes", "Angled Strokes", "Brush Strokes", "{\"directionBalance\":0..100=50,\"strokeLength\":3..50=15,\"sharpness\":0..10=3}"},
    {"crosshatch", "Crosshatch", "Brush Strokes", "{\"strokeLength\":3..50=9,\"sharpness\":0..20=6,\"strength\":1..3=1}"},
    {"darkStrokes", "Dark Strokes", "Brush Strokes", "{\"balance\":0..10=5,\"blackIntensity\":0..10=6,\"whiteIntensity\":0..10=2}"},
    {"inkOutlines", "Ink Outlines", "Brush Strokes", "{\"strokeLength\":1..50=4,\"darkIntensity\":0..50=20,\"lightIntensity\":0..50=10}"},
    {"spatter", "Spatter", "Brush Strokes", "{\"sprayRadius\":0..25=10,\"smoothness\":1..15=5}"},
    {"sprayedStrokes", "Sprayed Strokes", "Brush Strokes", "{\"strokeLength\":0..20=12,\"sprayRadius\":0..25=7,\"strokeDirection\":\"rightDiagonal|horizontal|leftDiagonal|vertical\"}"},
    {"sumiE", "Sumi-e", "Brush Strokes", "{\"strokeWidth\":3..15=10,\"strokePressure\":0..15=2,\"contrast\":0..40=16}"},
    {"diffuseGlow", "Diffuse Glow", "Distort", "{\"graininess\":0..10=6,\"glowAmount\":0..20=10,\"clearAmount\":0..20=15,\"background\":json}"},
    {"glass", "Glass", "Distort", "{\"distortion\":0..20=5,\"smoothness\":1..15=3,\"texture\":\"frosted|blocks|canvas|tinyLens\",\"scaling\":50..200=100,\"invert\":bool}"},
    {"oceanRipple", "Ocean Ripple", "Distort", "{\"rippleSize\":1..15=9,\"rippleMagnitude\":0..20=9}"},
    {"basRelief", "Bas Relief", "Sketch", "{\"detail\":1..15=13,\"smoothness\":1..15=3,\"light\":\"bottom|bottomLeft|left|topLeft|top|topRight|right|bottomRight\",\"foreground\":json,\"background\":json}"},
    {"chalkCharcoal", "Chalk & Charcoal", "Sketch", "{\"charcoalArea\":0..20=6,\"chalkArea\":0..20=6,\"strokePressure\":0..5=1,\"foreground\":json,\"background\":json}"},
    {"charcoal", "Charcoal", "Sketch", "{\"charcoalThickness\":1..7=1,\"detail\":0..5=5,\"lightDarkBalance\":0..100=50,\"foreground\":json,\"background\":json}"},
    {"chrome", "Chrome", "Sketch", "{\"detail\":0..10=4,\"smoothness\":0..10=7}"},
    {"conteCrayon", "Conté Crayon", "Sketch", "{\"foregroundLevel\":1..15=11,\"backgroundLevel\":1..15=7,\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=4,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"invert\":bool,\"foreground\":json,\"background\":json}"},
    {"graphicPen", "Graphic Pen", "Sketch", "{\"strokeLength\":1..15=15,\"lightDarkBalance\":0..100=50,\"strokeDirection\":\"rightDiagonal|horizontal|leftDiagonal|vertical\",\"foreground\":json,\"background\":json}"},
    {"halftonePattern", "Halftone Pattern", "Sketch", "{\"size\":1..12=1,\"contrast\":0..50=5,\"patternType\":\"dot|circle|line\",\"foreground\":json,\"background\":json}"},
    {"notePaper", "Note Paper", "Sketch", "{\"imageBalance\":0..50=25,\"graininess\":0..20=10,\"relief\":0..25=11,\"foreground\":json,\"background\":json}"},
    {"photocopy", "Photocopy", "Sketch", "{\"detail\":1..24=7,\"darkness\":1..50=8,\"foreground\":json,\"background\":json}"},
    {"plaster", "Plaster", "Sketch", "{\"imageBalance\":0..50=20,\"smoothness\":1..15=2,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"foreground\":json,\"background\":json}"},
    {"reticulation", "Reticulation", "Sketch", "{\"density\":0..50=12,\"foregroundLevel\":0..50=40,\"backgroundLevel\":0..50=5,\"foreground\":json,\"background\":json}"},
    {"stamp", "Stamp", "Sketch", "{\"lightDarkBalance\":0..50=25,\"smoothness\":1..50=5,\"foreground\":json,\"background\":json}"},
    {"tornEdges", "Torn Edges", "Sketch", "{\"imageBalance\":0..50=25,\"smoothness\":1..15=11,\"contrast\":1..25=17,\"foreground\":json,\"background\":json}"},
    {"waterPaper", "Water Paper", "Sketch", "{\"fiberLength\":3..50=15,\"brightness\":0..100=60,\"contrast\":0..100=80}"},
    {"glowingEdges", "Glowing Edges", "Stylize", "{\"edgeWidth\":1..14=2,\"edgeBrightness\":0..20=6,\"smoothness\":1..15=5}"},
    {"craquelure", "Craquelure", "Texture", "{\"crackSpacing\":2..100=15,\"crackDepth\":0..10=6,\"crackBrightness\":0..10=9}"},
    {"grain", "Grain", "Texture", "{\"intensity\":0..100=40,\"contrast\":0..100=50,\"grainType\":\"regular|soft|sprinkles|clumped|contrasty|enlarged|stippled|horizontal|vertical|speckle\",\"foreground\":json,\"background\":json}"},
    {"mosaicTiles", "Mosaic Tiles", "Texture", "{\"tileSize\":2..100=12,\"groutWidth\":1..15=3,\"lightenGrout\":0..10=9}"},
    {"patchwork", "Patchwork", "Texture", "{\"squareSize\":0..10=4,\"relief\":0..25=8}"},
    {"stainedGlass", "Stained Glass", "Texture", "{\"cellSize\":2..50=10,\"borderThickness\":1..20=4,\"lightIntensity\":0..10=3,\"foreground\":json}"},
    {"texturizer", "Texturizer", "Texture", "{\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=4,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"invert\":bool}"},
};

constexpr std::string_view kIdPrefix = "filter.gallery.";

// Compares byte by byte, folding only A–Z to lower case; every other byte, including those of the
// é in Conté Crayon, must match exactly.
bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// One "name":spec piece of a schema text, both parts trimmed, the name of
// its double quotes.
struct Piece {
  std::string_view name, spec;
};

std::string_view trim_quotes(std::string_view t) {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}

// The pieces of a schema text: braces at both ends dropped, split at every
// comma (commas never occur inside a word list); pieces without a colon are
// skipped.
std::vector<Piece> pieces(std::string_view text) {
  text = quiba::trim_white(text);
  while (!text.empty() && text.front() == '{') text.remove_prefix(1);
  while (!text.empty() && text.back() == '}') text.remove_suffix(1);
  std::vector<Piece> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  // The loop runs one past the end so that the last piece, which has no comma after it, is cut
  // too: a:1,b:2 gives a:1 at i=3 and b:2 at i=7.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != ',') continue;
    const std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    out.push_back({trim_quotes(quiba::trim_white(piece.substr(0, colon))), quiba::trim_white(piece.substr(colon + 1))});
  }
  return out;
}

// The words of a choice spec ("a|b|c" in double quotes); empty words kept.
std::vector<std::string_view> words_of(std::string_view spec) {
  // The first character is assumed to be the opening quote and is dropped unchecked, so callers
  // test the front first. Because the loop also cuts at the end, the result always holds at least
  // one word, even for an empty quoted list, and choice relies on this for words.front().
  spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == '"') spec.remove_suffix(1);
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= spec.size(); ++i)
    if (i == spec.size() || spec[i] == '|') {
      out.push_back(spec.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// A decimal float; 0 when the text does not read as one.
float to_float(std::string_view t) {
  // The text is copied into a std::string because strtof needs a terminating NUL; a partial read
  // such as 12abc gives 12.
  const std::string text(quiba::trim_white(t));
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  return end == text.c_str() ? 0.0f : v;
}

// Gives nothing for a spec that is neither a quoted list, bool, nor one holding '='. The json
// colour pieces end up here, so params never lists them, and a flag keeps def at 0.
std::optional<GalleryParam> parse_piece(const Piece& piece) {
  GalleryParam p;
  p.name = std::string(piece.name);
  const std::string_view spec = piece.spec;
  if (!spec.empty() && spec.front() == '"') {
    p.kind = GalleryParam::Kind::Choice;
    for (std::string_view w : words_of(spec)) p.words.emplace_back(w);
    return p;
  }
  if (spec == "bool") {
    p.kind = GalleryParam::Kind::Flag;
    return p;
  }
  const std::size_t eq = spec.find('=');
  if (eq == std::string_view::npos) return std::nullopt;  // json and other free forms
  const std::string_view range = spec.substr(0, eq);
  const std::size_t dots = range.find("..");
  p.kind = GalleryParam::Kind::Range;
  // A range without .. spans 0 to 1. For example, Neon Glow's -24..24=5 gives min -24, max 24 and
  // def 5; bounds that cannot be read become 0 through to_float.
  p.min = dots == std::string_view::npos ? 0.0f : to_float(range.substr(0, dots));
  p.max = dots == std::string_view::npos ? 1.0f : to_float(range.substr(dots + 2));
  p.def = to_float(spec.substr(eq + 1));
  return p;
}

}  // namespace

std::optional<GalleryFilter> GalleryFilter::from_key(std::string_view name) {
  if (name.size() >= kIdPrefix.size() && name.substr(0, kIdPrefix.size()) == kIdPrefix)
    name = name.substr(kIdPrefix.size());
  // The scan runs in table order and stops at the first match. SUMI-E reaches row 22 through its
  // label, but SUMIE matches neither the key sumiE, whose case counts, nor the label.
  for (uint8_t i = 0; i < kCount; ++i)
    if (name == kRows[i].key || iequal_ascii(name, kRows[i].label)) return GalleryFilter{i};
  return std::nullopt;
}

// Every accessor reduces value modulo kCount, so an out-of-range value reads a real row rather
// than past the table: value 50 reads row 3, Film Grain.
std::string_view GalleryFilter::name(GalleryFilter f) { return kRows[f.value % kCount].label; }
std::string_view GalleryFilter::key() const { return kRows[value % kCount].key; }
std::string GalleryFilter::id() const { return std::string(kIdPrefix) + std::string(key()); }
std::string_view GalleryFilter::category() const { return kRows[value % kCount].category; }
std::string_view GalleryFilter::schema() const { return kRows[value % kCount].schema; }

// The schema text is parsed again on each call, and set, set_choice and get each call this per
// use; the result keeps schema order.
std::vector<GalleryParam> GalleryFilter::params(GalleryFilter f) {
  std::vector<GalleryParam> out;
  for (const Piece& piece : pieces(f.schema()))
    if (auto p = parse_piece(piece)) out.push_back(std::move(*p));
  return out;
}

GalleryEffect GalleryEffect::make(GalleryFilter f) {
  GalleryEffect e;
  e.filter = f;
  for (const GalleryParam& p : GalleryFilter::params(f))
    e.values.emplace_back(p.name, p.kind == GalleryParam::Kind::Choice ? 0.0f : p.def);
  return e;
}

// A linear search by name, so values made by make stay in schema order and a new name is appended
// after them.
void GalleryEffect::store(std::string_view name, float v) {
  for (auto& [k, val] : values)
    if (k == name) {
      val = v;
      return;
    }
  values.emplace_back(std::string(name), v);
}

void GalleryEffect::set(std::string_view name, float v) {
  // Only names that params yields are accepted, so json pieces and unknown names return without
  // storing anything.
  for (const GalleryParam& p : GalleryFilter::params(filter)) {
    if (p.name != name) continue;
    float stored = 0.0f;
    switch (p.kind) {
      case GalleryParam::Kind::Range:
        stored = std::clamp(v, p.min, p.max);
        break;
      case GalleryParam::Kind::Flag:
        stored = v == 0.0f ? 0.0f : 1.0f;
        break;
      case GalleryParam::Kind::Choice: {
        // For example, Paint Daubs' brushType has six words, so last is 5: 7.4 rounds to 7 and is
        // clamped to 5, and -0.6 rounds to -1 and is clamped to 0. Taking the max with 0 keeps the
        // upper bound from falling below the lower one for an empty word list.
        const int64_t last = int64_t(p.words.size()) - 1;
        stored = float(std::clamp<int64_t>(quiba::sat_round<int64_t>(v), 0, std::max<int64_t>(last, 0)));
        break;
      }
    }
    store(name, stored);
    return;
  }
}

// Only the first parameter of that name is examined. When it is not a choice, or no word matches,
// the call returns false and values stay unchanged; set_choice of brushType with SPARKLE stores 5.
bool GalleryEffect::set_choice(std::string_view name, std::string_view word) {
  for (const GalleryParam& p : GalleryFilter::params(filter)) {
    if (p.name != name) continue;
    if (p.kind != GalleryParam::Kind::Choice) return false;
    for (std::size_t i = 0; i < p.words.size(); ++i)
      if (iequal_ascii(p.words[i], word)) {
        store(name, float(i));
        return true;
      }
    return false;
  }
  return false;
}

// A stored value wins over the schema, so after set the clamped value comes back. Before any
// store, a range reads its default and a choice or flag reads 0, that is, the first word or off.
float GalleryEffect::get(std::string_view name) const {
  for (const auto& [k, v] : values)
    if (k == name) return v;
  for (const GalleryParam& p : GalleryFilter::params(filter))
    if (p.name == name) return p.kind == GalleryParam::Kind::Range ? p.def : 0.0f;
  return 0.0f;
}

std::string_view GalleryEffect::choice(std::string_view name) const {
  // The words are read from the static schema text, so the answer outlives
  // the entry.
  for (const Piece& piece : pieces(filter.schema())) {
    if (piece.name != name) continue;
    if (piece.spec.empty() || piece.spec.front() != '"') return {};
    const std::vector<std::string_view> words = words_of(piece.spec);
    // Negative values give index 0. For brushType, a stored 4.9 truncates to 4, which is
    // wideBlurry, while a stored 9 lies past the six words and gives simple.
    const uint64_t index = uint64_t(std::max<int64_t>(quiba::sat_cast<int64_t>(std::max(get(name), 0.0f)), 0));
    return index < words.size() ? words[index] : words.front();
  }
  return {};
}

}  // namespace ornifex_algo
