#pragma once
// The SVG parser and renderer behind text drawing and SVG loading: a parsed
// document and a transparent premultiplied 8-bit raster to render it into.
// Documents are parsed without a location unless they are given one, so the
// renderer resolves no reference to a file or the network by itself; only
// data: URLs load, and files in the folder of a given location (the renderer
// takes nothing outside it).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

typedef struct _RsvgHandle RsvgHandle;
typedef struct _cairo_surface cairo_surface_t;

namespace ops::text {

// Appends `s` with the five markup characters (& < > " ') as entities, fit for
// character data and attribute values alike. What a document cannot hold at
// all (control characters other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, surrogates, bytes that are not UTF-8) becomes U+FFFD, which
// the renderer draws as the mark of a character it cannot show; so any text a
// script has, file names included, can be drawn.
void append_xml_escaped(std::string& out, std::string_view s);

class SvgDocument {
 public:
  // The document, or the parser's description of the fault; located in
  // `folder` when that is not empty.
  static quiba::Result<SvgDocument> parse(std::string_view text, const std::string& folder = {});

  SvgDocument(SvgDocument&& other) noexcept : handle_(other.handle_), root_em_(other.root_em_) {
    other.handle_ = nullptr;
  }
  SvgDocument& operator=(SvgDocument&&) = delete;
  ~SvgDocument();

  // Width and height in pixels at 96 dpi, as rsvg-convert sizes documents:
  // the width and height attributes; a side that is missing or a percentage
  // follows from the other and the viewBox's proportions, or is the viewBox's
  // when both are. Nothing when neither tells the size: the renderer then
  // takes the extent of what the document draws.
  std::optional<std::pair<double, double>> own_size() const;
  // own_size, or without it the sides that are given and 100 for the others.
  std::pair<double, double> size() const;

 private:
  friend class Raster;
  explicit SvgDocument(RsvgHandle* h) : handle_(h) {}
  RsvgHandle* handle_;
  double root_em_ = 12;  // the outermost element's font size, where the size needs it
};

// A transparent W × H raster, premultiplied 8-bit RGBA.
class Raster {
 public:
  // Nothing when it cannot be created.
  static std::optional<Raster> create(uint32_t w, uint32_t h);

  Raster(Raster&& other) noexcept
      : surface_(other.surface_), w_(other.w_), h_(other.h_), data_(other.data_), stride_(other.stride_) {
    other.surface_ = nullptr;
  }
  Raster& operator=(Raster&&) = delete;
  ~Raster();

  // Renders the document scaled by `scale` in x and y, without translation.
  quiba::Status render(const SvgDocument& doc, double scale);

  uint32_t width() const { return w_; }
  uint32_t height() const { return h_; }
  // Premultiplied bytes of pixel (x, y): red, green, blue, alpha.
  struct Px {
    uint8_t r, g, b, a;
  };
  Px at(uint32_t x, uint32_t y) const {
    uint32_t v;  // native-endian A R G B
    std::memcpy(&v, data_ + size_t(y) * size_t(stride_) + size_t(x) * 4, 4);
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
  }

 private:
  Raster(cairo_surface_t* s, uint32_t w, uint32_t h) : surface_(s), w_(w), h_(h) {}
  cairo_surface_t* surface_;
  uint32_t w_, h_;
  const uint8_t* data_ = nullptr;
  int stride_ = 0;
};

}  // namespace ops::text
