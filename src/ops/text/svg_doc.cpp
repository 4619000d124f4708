#include "ops/text/svg_doc.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/saturate.h"
#include "base/utf8.h"

namespace ops::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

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

}  // namespace

quiba::Result<SvgDocument> SvgDocument::parse(std::string_view text) {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (!h) {
    std::string message = message_of(error, "unknown error");
    if (error) g_error_free(error);
    return quiba::fail(std::move(message));
  }
  rsvg_handle_set_dpi(h, 96.0);
  return SvgDocument(h);
}

SvgDocument::~SvgDocument() {
  if (handle_) g_object_unref(handle_);
}

std::pair<double, double> SvgDocument::size() const {
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle_, &w, &h)) return {w, h};
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(handle_, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  if (!has_vb) return {100.0, 100.0};
  // Relative width and height (percentages) are fractions of the viewBox.
  const double fw = has_w && lw.unit == RSVG_UNIT_PERCENT ? lw.length : 1.0;
  const double fh = has_h && lh.unit == RSVG_UNIT_PERCENT ? lh.length : 1.0;
  return {vb.width * fw, vb.height * fh};
}

std::optional<Raster> Raster::create(uint32_t w, uint32_t h, Orientation o, Extent e) {
  if (w == 0 || h == 0 || w > 32767 || h > 32767) return std::nullopt;
  const bool transposed = o == Orientation::Transposed;
  const int cols = int(transposed ? h : w), rows = int(transposed ? w : h);
  if (e == Extent::Ink) {
    // The document is recorded first; its ink box is then played back.
    const cairo_rectangle_t box{0, 0, double(cols), double(rows)};
    cairo_surface_t* s = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &box);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return std::nullopt;
    }
    return Raster(s, w, h, transposed);
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cols, rows);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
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
  if (c1 > c0 && r1 > r0) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(c1 - c0), int(r1 - r0));
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_data(image)) {
      // Played back shifted by whole pixels, the ink rasterises exactly as
      // it would on the whole raster.
      cairo_t* cr = cairo_create(image);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, recording, -double(c0), -double(r0));
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(image);
      surface_ = image;
      col0_ = c0;
      row0_ = r0;
      cols_ = c1 - c0;
      rows_ = r1 - r0;
      data_ = cairo_image_surface_get_data(image);
      stride_ = cairo_image_surface_get_stride(image);
    } else {
      cairo_surface_destroy(image);
      st = quiba::fail("cannot create pixmap " + std::to_string(c1 - c0) + "\u00d7" + std::to_string(r1 - r0));
    }
  }
  cairo_surface_destroy(recording);
  return st;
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
  // Entities stay unexpanded: an external one would read a file, and text
  // in internal ones only goes uncounted.
  xmlTextReaderPtr reader = xmlReaderForMemory(svg.data(), int(std::min<size_t>(svg.size(), INT_MAX)), nullptr, nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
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
