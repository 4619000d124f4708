#pragma once
// The SVG parser and renderer behind text drawing and SVG loading: a parsed
// document and a transparent premultiplied 8-bit raster to render it into.
// Documents are parsed without a location unless they are given one, so the
// renderer resolves no reference to a file or the network by itself; only
// data: URLs load, and files in the folder of a given location (the renderer
// takes nothing outside it).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef struct _RsvgHandle RsvgHandle;
typedef struct _cairo_surface cairo_surface_t;

struct _xmlTextReader;  // libxml2's reader

namespace ops::text {

// Appends `s` with the five markup characters (& < > " ') as entities, fit for
// character data and attribute values alike. What a document cannot hold at
// all (control characters other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, surrogates, bytes that are not UTF-8) becomes U+FFFD, which
// the renderer draws as the mark of a character it cannot show; so any text a
// script has, file names included, can be drawn.
void append_xml_escaped(std::string& out, std::string_view s);

// A reader over a document's markup that never touches the network and never
// loads an external entity or DTD, whatever the document declares (an entity
// naming a file or a pipe would otherwise be read behind the access rules);
// internal entities are expanded when `expand_entities` is set. The caller
// frees it with xmlFreeTextReader; nothing when it cannot be made.
::_xmlTextReader* read_svg_markup(std::string_view text, bool expand_entities);

// Which way a raster's rows run through the picture. The renderer takes the
// bounding box of every run of text before it fills it, with a sweep from the
// first raster row to the last that, at each new row position, visits every
// edge crossing that row: across a horizontal line of text its work grows
// with the square of the characters, along it (rows are picture columns) it
// grows with their number. The rasteriser samples edges more finely along a
// row than across rows, so a transposed raster draws the same picture with
// edge pixels up to a tenth of full coverage apart: only long lines of text
// are drawn that way.
enum class Orientation { Upright, Transposed };

// The longest text element, in characters, that is drawn upright.
inline constexpr uint64_t kUprightTextChars = 256;

// How a document is rendered: transposed when one of its text elements holds
// more than kUprightTextChars characters and it holds nothing that the
// renderer draws differently through a transposed raster (groups with an
// opacity, filters, masks, clip paths, patterns, markers, images, nested
// viewports, style sheets); upright otherwise.
Orientation orientation_for(std::string_view svg);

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

// What part of the picture a raster holds: all of it, or the box of the
// pixels the document draws on (the rest of the picture is transparent), so
// that a small text on a large picture costs what its box costs.
enum class Extent { Whole, Ink };

// The longest side of a raster that holds the whole picture: the drawing
// library makes no image surface beyond it. A raster of the ink holds only
// the box that is drawn on, and its picture may be larger.
inline constexpr uint32_t kMaxRasterSide = 32767;

// A transparent W × H raster, premultiplied 8-bit RGBA, lying upright or
// transposed in memory.
class Raster {
 public:
  // Nothing when it cannot be created: a side of 0, a whole raster with a
  // side above kMaxRasterSide, a picture beyond the rasteriser's coordinates,
  // or not enough memory.
  static std::optional<Raster> create(uint32_t w, uint32_t h, Orientation o = Orientation::Upright,
                                      Extent e = Extent::Whole);

  Raster(Raster&& other) noexcept
      : surface_(other.surface_),
        w_(other.w_),
        h_(other.h_),
        transposed_(other.transposed_),
        col0_(other.col0_),
        row0_(other.row0_),
        cols_(other.cols_),
        rows_(other.rows_),
        ink_(std::move(other.ink_)),
        data_(other.data_),
        stride_(other.stride_) {
    other.surface_ = nullptr;
  }
  Raster& operator=(Raster&&) = delete;
  ~Raster();

  // Renders the document scaled by `scale` in x and y, without translation.
  quiba::Status render(const SvgDocument& doc, double scale);

  uint32_t width() const { return w_; }
  uint32_t height() const { return h_; }
  // How many pixels the raster holds (reads and writes cost this many).
  uint64_t held_pixels() const { return uint64_t(cols_) * rows_; }
  // Premultiplied bytes of pixel (x, y): red, green, blue, alpha.
  struct Px {
    uint8_t r, g, b, a;
  };
  Px at(uint32_t x, uint32_t y) const {
    const uint32_t c = transposed_ ? y : x, r = transposed_ ? x : y;
    if (c < col0_ || r < row0_ || c - col0_ >= cols_ || r - row0_ >= rows_) return {0, 0, 0, 0};
    return cell(c - col0_, r - row0_);
  }

  // Calls f(x, y, px) for every pixel with some alpha: row by row of the
  // picture, or for a transposed raster in squares, so that both the raster
  // and the picture are walked within the cache.
  template <class F>
  void for_each_inked(F&& f) const {
    if (!transposed_) {
      for (uint32_t r = 0; r < rows_; ++r)
        for (uint32_t c = 0; c < cols_; ++c)
          if (const Px p = cell(c, r); p.a != 0) f(col0_ + c, row0_ + r, p);
      return;
    }
    constexpr uint32_t kSquare = 64;
    for (uint32_t c0 = 0; c0 < cols_; c0 += kSquare)
      for (uint32_t r0 = 0; r0 < rows_; r0 += kSquare)
        for (uint32_t c = c0; c < std::min(cols_, c0 + kSquare); ++c)
          for (uint32_t r = r0; r < std::min(rows_, r0 + kSquare); ++r)
            if (const Px p = cell(c, r); p.a != 0) f(row0_ + r, col0_ + c, p);
  }

 private:
  Raster(cairo_surface_t* s, uint32_t w, uint32_t h, bool transposed)
      : surface_(s), w_(w), h_(h), transposed_(transposed) {}
  // Keeps the box of the ink of the recording in surface_ as pixels.
  quiba::Status keep_ink();
  // Plays the recording's cols × rows pixels from column c0, row r0 back
  // into the raster's own pixels; false when they cannot be had.
  bool play_back(cairo_surface_t* recording, uint32_t c0, uint32_t r0, uint32_t cols, uint32_t rows);
  // The pixel at column c, row r of the raster as it lies in memory.
  Px cell(uint32_t c, uint32_t r) const {
    uint32_t v;  // native-endian A R G B
    std::memcpy(&v, data_ + size_t(r) * size_t(stride_) + size_t(c) * 4, 4);
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
  }
  cairo_surface_t* surface_;  // the whole image, or for the ink a recording until rendered
  uint32_t w_, h_;
  bool transposed_;
  // The part of the raster that is kept: columns and rows as it lies in
  // memory (for a transposed raster, columns are picture rows).
  uint32_t col0_ = 0, row0_ = 0, cols_ = 0, rows_ = 0;
  // The pixels of the ink's box, in native-endian words as the drawing
  // library keeps them.
  std::vector<uint32_t> ink_;
  const uint8_t* data_ = nullptr;
  int stride_ = 0;
};

}  // namespace ops::text
