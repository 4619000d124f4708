#include "ops/text/svg_doc.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "base/memory.h"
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

std::optional<Raster> Raster::create(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || w > 32767 || h > 32767) return std::nullopt;
  // A large one is held to the program's rule for large blocks, though the
  // drawing library allocates it.
  const uint64_t bytes = uint64_t(w) * h * 4;
  if (bytes >= quiba::kHugePageMin && !quiba::fits_in_memory(bytes)) return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  Raster r(s, w, h);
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
  cairo_scale(cr, scale, scale);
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
  return {};
}

}  // namespace ops::text
