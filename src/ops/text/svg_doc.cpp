#include "ops/text/svg_doc.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "base/memory.h"
#include "base/saturate.h"
#include "base/utf8.h"

namespace ops::text {

namespace {

// Loads nothing: every external entity, external DTD subset or parameter
// entity a document names stays unread.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// The loader is the process's: the renderer's parser goes through it too.
void refuse_external_entities() {
  static const bool installed = [] {
    xmlSetExternalEntityLoader(refuse_external_entity);
    return true;
  }();
  (void)installed;
}

xmlTextReaderPtr read_svg_markup(std::string_view text, bool expand_entities) {
  refuse_external_entities();
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | (expand_entities ? XML_PARSE_NOENT : 0);
  return xmlReaderForMemory(text.data(), int(std::min<size_t>(text.size(), INT_MAX)), nullptr, nullptr, options);
}

namespace {

// Whether XML 1.0 allows the code point in a document at all (its Char
// production): tab, line feed, carriage return, and everything from U+0020 on
// except the surrogates and U+FFFE and U+FFFF.
bool xml_char(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// A surrogate written as if it were a character (the engine's form of a lone
// surrogate in a script string): ED A0..BF 80..BF.
bool encoded_surrogate(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
         (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    if (encoded_surrogate(s, i)) {
      out += kReplacement;
      i += 3;
      continue;
    }
    const size_t start = i;
    const char32_t cp = quiba::utf8_next(s, i);  // U+FFFD, one byte on, for a malformed byte
    const std::string_view bytes = s.substr(start, i - start);
    const bool malformed = cp == U'\uFFFD' && bytes != kReplacement;
    if (!malformed && xml_char(cp)) out.append(bytes);
    else out += kReplacement;
  }
}

namespace {

// A library's message as one of ours: without the line feed (and spaces)
// that the XML parser ends its messages with.
std::string message_of(GError* error, std::string_view fallback) {
  std::string m = error && error->message ? error->message : std::string(fallback);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  return m;
}

// The renderer's initial font size ("medium"), which em and ex units of the
// outermost element are relative to unless it sets its own.
constexpr double kMediumFontPx = 12;

// A length in pixels at 96 dpi, converted in the renderer's order of
// operations so that, say, 75pt is exactly 100 pixels; nothing for a
// percentage. `em` is the font size of the element.
std::optional<double> pixels_of(const RsvgLength& l, double em) {
  switch (l.unit) {
    case RSVG_UNIT_PERCENT: return std::nullopt;
    case RSVG_UNIT_EM: return l.length * em;
    case RSVG_UNIT_EX: return l.length * em / 2.0;
    case RSVG_UNIT_IN: return l.length * 96.0;
    case RSVG_UNIT_CM: return l.length * 96.0 / 2.54;
    case RSVG_UNIT_MM: return l.length * 96.0 / 25.4;
    case RSVG_UNIT_PT: return l.length * 96.0 / 72.0;
    case RSVG_UNIT_PC: return l.length * 96.0 / 6.0;
    default: return l.length;
  }
}

// A font size as CSS writes it, in pixels: a length (a plain number is in
// pixels), a percentage or em/ex of the initial size, or a keyword of the
// size scale; nothing for what does not read.
std::optional<double> font_size_px(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
    v.remove_suffix(1);
  // The keywords of the scale step by 1.2 from 16 pixels; smaller and larger
  // from the initial size.
  static constexpr std::pair<std::string_view, int> kScale[] = {
      {"xx-small", -3}, {"x-small", -2}, {"small", -1}, {"medium", 0}, {"large", 1}, {"x-large", 2}, {"xx-large", 3}};
  for (const auto& [name, step] : kScale)
    if (v == name) return 16.0 * std::pow(1.2, step);
  if (v == "smaller") return kMediumFontPx / 1.2;
  if (v == "larger") return kMediumFontPx * 1.2;
  double n = 0;
  const char* first = v.data() + (!v.empty() && v[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, v.data() + v.size(), n);
  if (ec != std::errc() || end == first || n < 0) return std::nullopt;
  std::string unit(end, size_t(v.data() + v.size() - end));
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  RsvgLength l{n, RSVG_UNIT_PX};
  if (unit == "%") return n * kMediumFontPx / 100.0;
  if (unit == "em") l.unit = RSVG_UNIT_EM;
  else if (unit == "ex") l.unit = RSVG_UNIT_EX;
  else if (unit == "in") l.unit = RSVG_UNIT_IN;
  else if (unit == "cm") l.unit = RSVG_UNIT_CM;
  else if (unit == "mm") l.unit = RSVG_UNIT_MM;
  else if (unit == "pt") l.unit = RSVG_UNIT_PT;
  else if (unit == "pc") l.unit = RSVG_UNIT_PC;
  else if (!unit.empty() && unit != "px") return std::nullopt;
  return pixels_of(l, kMediumFontPx);
}

// The font size of the outermost element, from its style or font-size
// attribute (the style wins), or the initial size.
double root_font_px(std::string_view text) {
  xmlTextReaderPtr reader = read_svg_markup(text, true);
  if (!reader) return kMediumFontPx;
  std::optional<double> attr, style;
  while (xmlTextReaderRead(reader) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const xmlChar* n = xmlTextReaderConstLocalName(reader);
      const xmlChar* v = xmlTextReaderConstValue(reader);
      const std::string_view name = n ? reinterpret_cast<const char*>(n) : "";
      const std::string_view value = v ? reinterpret_cast<const char*>(v) : "";
      if (name == "font-size") {
        attr = font_size_px(value);
      } else if (name == "style") {
        // The last declaration of the property counts.
        size_t at = 0;
        while (at < value.size()) {
          size_t end = value.find(';', at);
          if (end == std::string_view::npos) end = value.size();
          const std::string_view decl = value.substr(at, end - at);
          at = end + 1;
          const size_t colon = decl.find(':');
          if (colon == std::string_view::npos) continue;
          std::string_view key = decl.substr(0, colon);
          while (!key.empty() && (key.front() == ' ' || key.front() == '\t' || key.front() == '\n')) key.remove_prefix(1);
          while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\n')) key.remove_suffix(1);
          if (key == "font-size")
            if (auto px = font_size_px(decl.substr(colon + 1))) style = px;
        }
      }
    }
    break;
  }
  xmlFreeTextReader(reader);
  return style.value_or(attr.value_or(kMediumFontPx));
}

}  // namespace

quiba::Result<SvgDocument> SvgDocument::parse(std::string_view text, const std::string& folder) {
  refuse_external_entities();
  GError* error = nullptr;
  RsvgHandle* h = nullptr;
  if (folder.empty()) {
    h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  } else {
    // The document's own name in the folder need not exist: only the folder
    // counts for what it may load.
    GInputStream* in = g_memory_input_stream_new_from_data(text.data(), gssize(text.size()), nullptr);
    GFile* base = g_file_new_for_path((folder + "/document.svg").c_str());
    h = rsvg_handle_new_from_stream_sync(in, base, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    g_object_unref(base);
    g_object_unref(in);
  }
  if (!h) {
    std::string message = message_of(error, "unknown error");
    if (error) g_error_free(error);
    return quiba::fail(std::move(message));
  }
  rsvg_handle_set_dpi(h, 96.0);
  SvgDocument doc(h);
  // A side in font units beside a missing one is converted here, with the
  // outermost element's font size; the renderer tells it only for both sides.
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  auto font_unit = [](const RsvgLength& l) { return l.unit == RSVG_UNIT_EM || l.unit == RSVG_UNIT_EX; };
  if ((lw.unit == RSVG_UNIT_PERCENT && font_unit(lh)) || (lh.unit == RSVG_UNIT_PERCENT && font_unit(lw)))
    doc.root_em_ = root_font_px(text);
  return doc;
}

SvgDocument::~SvgDocument() {
  if (handle_) g_object_unref(handle_);
}

namespace {

struct Intrinsic {
  std::optional<double> w, h;  // the sides in pixels; nothing for a missing one or a percentage
  std::optional<std::pair<double, double>> view_box;  // with both sides above 0
};

Intrinsic intrinsic(RsvgHandle* handle, double em) {
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  Intrinsic out;
  // A percentage (the default of a missing or unreadable side) is of a
  // viewport the document does not have: the side is missing.
  if (has_w) out.w = pixels_of(lw, em);
  if (has_h) out.h = pixels_of(lh, em);
  if (has_vb && vb.width > 0 && vb.height > 0) out.view_box = std::pair{vb.width, vb.height};
  return out;
}

}  // namespace

std::optional<std::pair<double, double>> SvgDocument::own_size() const {
  double w = 0, h = 0;
  // Both sides in absolute or font units: as the renderer converts them.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle_, &w, &h)) return std::pair{w, h};
  const Intrinsic in = intrinsic(handle_, root_em_);
  if (!in.view_box) return std::nullopt;
  const auto [vw, vh] = *in.view_box;
  // The missing side follows from the view box's proportions.
  if (in.w) return std::pair{*in.w, *in.w * vh / vw};
  if (in.h) return std::pair{*in.h * vw / vh, *in.h};
  return in.view_box;
}

std::pair<double, double> SvgDocument::size() const {
  if (auto own = own_size()) return *own;
  const Intrinsic in = intrinsic(handle_, root_em_);
  return {in.w.value_or(100.0), in.h.value_or(100.0)};
}

namespace {

// A transparent image surface, or nothing; a large one is held to the
// program's rule for large blocks, though the drawing library allocates it.
cairo_surface_t* new_image_surface(int cols, int rows) {
  const uint64_t bytes = uint64_t(cols) * uint64_t(rows) * 4;
  if (bytes >= quiba::kHugePageMin && !quiba::fits_in_memory(bytes)) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cols, rows);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// The rasteriser's coordinates are fixed-point numbers with 8 bits of
// fraction in 32: a picture must lie within their range.
constexpr uint32_t kMaxInkPictureSide = (uint32_t(1) << 23) - 1;

}  // namespace

std::optional<Raster> Raster::create(uint32_t w, uint32_t h, Orientation o, Extent e) {
  if (w == 0 || h == 0) return std::nullopt;
  const uint32_t limit = e == Extent::Ink ? kMaxInkPictureSide : kMaxRasterSide;
  if (w > limit || h > limit) return std::nullopt;
  const bool transposed = o == Orientation::Transposed;
  const int cols = int(transposed ? h : w), rows = int(transposed ? w : h);
  if (e == Extent::Ink) {
    // The document is recorded first; its ink box is then played back. A
    // recording has no image of its own, so the picture may be larger than
    // any image surface.
    const cairo_rectangle_t box{0, 0, double(cols), double(rows)};
    cairo_surface_t* s = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &box);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return std::nullopt;
    }
    return Raster(s, w, h, transposed);
  }
  cairo_surface_t* s = new_image_surface(cols, rows);
  if (!s) return std::nullopt;
  Raster r(s, w, h, transposed);
  r.cols_ = uint32_t(cols);
  r.rows_ = uint32_t(rows);
  r.data_ = cairo_image_surface_get_data(s);
  r.stride_ = cairo_image_surface_get_stride(s);
  if (!r.data_) return std::nullopt;
  return r;
}

Raster::~Raster() {
  if (surface_) cairo_surface_destroy(surface_);
}

quiba::Status Raster::render(const SvgDocument& doc, double scale) {
  const auto [dw, dh] = doc.size();
  cairo_t* cr = cairo_create(surface_);
  if (transposed_) {
    // Mirrored about the diagonal: picture x runs down the raster.
    cairo_matrix_t m;
    cairo_matrix_init(&m, 0, scale, scale, 0, 0, 0);
    cairo_set_matrix(cr, &m);
  } else {
    cairo_scale(cr, scale, scale);
  }
  const RsvgRectangle viewport{0.0, 0.0, dw, dh};
  GError* error = nullptr;
  const gboolean ok = rsvg_handle_render_document(doc.handle_, cr, &viewport, &error);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
  if (!ok) {
    std::string message = message_of(error, "render failed");
    if (error) g_error_free(error);
    return quiba::fail(std::move(message));
  }
  if (cairo_surface_get_type(surface_) == CAIRO_SURFACE_TYPE_RECORDING) return keep_ink();
  return {};
}

quiba::Status Raster::keep_ink() {
  cairo_surface_t* recording = surface_;
  surface_ = nullptr;
  double x = 0, y = 0, w = 0, h = 0;
  cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
  // The whole pixels the box touches, within the raster.
  const double cols = transposed_ ? h_ : w_, rows = transposed_ ? w_ : h_;
  const uint32_t c0 = quiba::sat_cast<uint32_t>(std::clamp(std::floor(x), 0.0, cols));
  const uint32_t c1 = quiba::sat_cast<uint32_t>(std::clamp(std::ceil(x + w), 0.0, cols));
  const uint32_t r0 = quiba::sat_cast<uint32_t>(std::clamp(std::floor(y), 0.0, rows));
  const uint32_t r1 = quiba::sat_cast<uint32_t>(std::clamp(std::ceil(y + h), 0.0, rows));
  quiba::Status st;
  if (c1 > c0 && r1 > r0 && !play_back(recording, c0, r0, c1 - c0, r1 - r0))
    st = quiba::fail("cannot create pixmap " + std::to_string(c1 - c0) + "\u00d7" + std::to_string(r1 - r0));
  cairo_surface_destroy(recording);
  return st;
}

bool Raster::play_back(cairo_surface_t* recording, uint32_t c0, uint32_t r0, uint32_t cols, uint32_t rows) {
  const uint64_t words = uint64_t(cols) * rows;
  if (words * 4 >= quiba::kHugePageMin && !quiba::fits_in_memory(words * 4)) return false;
  std::vector<uint32_t> ink;
  try {
    ink.resize(words);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* data = reinterpret_cast<uint8_t*>(ink.data());
  const int stride = int(cols) * 4;  // cols is within kMaxInkPictureSide
  // Played back shifted by whole pixels, the ink rasterises exactly as it
  // would on the whole raster. An image surface holds at most kMaxRasterSide
  // pixels a side, so a larger box is played back in parts, each an image
  // over its own part of the pixels; a run of letters that a part cuts is
  // drawn as one that runs past the picture's edge, whose overlapping
  // letters the renderer blends another way.
  for (uint32_t r = 0; r < rows; r += kMaxRasterSide) {
    for (uint32_t c = 0; c < cols; c += kMaxRasterSide) {
      cairo_surface_t* part = cairo_image_surface_create_for_data(
          data + size_t(r) * size_t(stride) + size_t(c) * 4, CAIRO_FORMAT_ARGB32,
          int(std::min(cols - c, kMaxRasterSide)), int(std::min(rows - r, kMaxRasterSide)), stride);
      const bool made = cairo_surface_status(part) == CAIRO_STATUS_SUCCESS;
      if (made) {
        cairo_t* cr = cairo_create(part);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, recording, -double(c0 + c), -double(r0 + r));
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(part);
      }
      cairo_surface_destroy(part);
      if (!made) return false;
    }
  }
  ink_ = std::move(ink);
  col0_ = c0;
  row0_ = r0;
  cols_ = cols;
  rows_ = rows;
  data_ = reinterpret_cast<const uint8_t*>(ink_.data());
  stride_ = stride;
  return true;
}

namespace {

// Elements that draw the same picture through a transposed raster.
bool transposes_alike(std::string_view element) {
  static constexpr std::string_view kAlike[] = {
      "g",      "defs",    "title", "desc",     "text",    "tspan", "path",           "rect",
      "circle", "ellipse", "line",  "polyline", "polygon", "stop",  "linearGradient", "radialGradient"};
  return std::find(std::begin(kAlike), std::end(kAlike), element) != std::end(kAlike);
}

// Properties that make the renderer draw through rasters of its own (groups,
// filters, masks, clips, markers), or lay text out down the page.
bool keeps_upright(std::string_view property) {
  static constexpr std::string_view kUpright[] = {"opacity",        "filter",     "mask",        "clip-path",
                                                  "mix-blend-mode", "isolation",  "marker",      "marker-start",
                                                  "marker-mid",     "marker-end", "writing-mode"};
  return std::find(std::begin(kUpright), std::end(kUpright), property) != std::end(kUpright);
}

bool style_keeps_upright(std::string_view style) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
      v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
      v.remove_suffix(1);
    return v;
  };
  while (!style.empty()) {
    const size_t end = std::min(style.find(';'), style.size());
    const std::string_view declaration = style.substr(0, end);
    if (keeps_upright(trim(declaration.substr(0, declaration.find(':'))))) return true;
    style.remove_prefix(std::min(end + 1, style.size()));
  }
  return false;
}

}  // namespace

Orientation orientation_for(std::string_view svg) {
  // A document without a long text needs no reading.
  if (svg.size() <= kUprightTextChars || svg.find("text") == std::string_view::npos) return Orientation::Upright;
  // Entities stay unexpanded: text in them only goes uncounted.
  xmlTextReaderPtr reader = read_svg_markup(svg, false);
  if (!reader) return Orientation::Upright;
  bool alike = true, long_text = false;
  int text_depth = -1;  // depth of the open text element
  uint64_t chars = 0;
  int ret = -1;
  while (alike && (ret = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    const int depth = xmlTextReaderDepth(reader);
    if (type == XML_READER_TYPE_END_ELEMENT) {
      if (depth == text_depth) text_depth = -1;
      continue;
    }
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
        type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) {
      if (text_depth < 0) continue;
      const xmlChar* v = xmlTextReaderConstValue(reader);
      chars += v ? quiba::utf8_count(reinterpret_cast<const char*>(v)) : 0;
      long_text = long_text || chars > kUprightTextChars;
      continue;
    }
    // A style sheet processing instruction styles the document too.
    if (type == XML_READER_TYPE_PROCESSING_INSTRUCTION) alike = false;
    if (type != XML_READER_TYPE_ELEMENT) continue;
    const xmlChar* ln = xmlTextReaderConstLocalName(reader);
    const std::string_view name = ln ? reinterpret_cast<const char*>(ln) : "";
    alike = depth == 0 ? name == "svg" : transposes_alike(name);
    if (name == "text" && text_depth < 0 && xmlTextReaderIsEmptyElement(reader) != 1) {
      text_depth = depth;
      chars = 0;
    }
    while (alike && xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const xmlChar* an = xmlTextReaderConstLocalName(reader);
      const xmlChar* av = xmlTextReaderConstValue(reader);
      const std::string_view attr = an ? reinterpret_cast<const char*>(an) : "";
      alike =
          attr == "style" ? !style_keeps_upright(av ? reinterpret_cast<const char*>(av) : "") : !keeps_upright(attr);
    }
    xmlTextReaderMoveToElement(reader);
  }
  xmlFreeTextReader(reader);
  return alike && ret == 0 && long_text ? Orientation::Transposed : Orientation::Upright;
}

}  // namespace ops::text
