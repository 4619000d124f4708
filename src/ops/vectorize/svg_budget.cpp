#include "ops/vectorize/svg_budget.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fill.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "ops/draw/path.h"
#include "ops/text/svg_doc.h"
#include "ops/text/text.h"
#include "ops/vectorize/svg_images.h"

namespace ops::vectorize {
namespace {

using quiba::fill;

bool is_list_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// The numbers of a list ("1 2,3.5e1"), as far as they read.
std::vector<double> numbers(std::string_view s) {
  std::vector<double> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_list_space(s[i])) ++i;
    if (i >= s.size()) break;
    double v = 0;
    const char* first = s.data() + i + (s[i] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ec != std::errc() || end == first) break;
    out.push_back(v);
    i = size_t(end - s.data());
  }
  return out;
}

// A length in user units: a number with an optional unit. Percentages are of
// `percent_base`; font-relative units take a 16-pixel font.
std::optional<double> svg_length(std::string_view s, double percent_base) {
  while (!s.empty() && is_list_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_list_space(s.back())) s.remove_suffix(1);
  double v = 0;
  const char* first = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || end == first) return std::nullopt;
  const std::string_view unit(end, size_t(s.data() + s.size() - end));
  double k = 1;
  if (unit == "%") k = percent_base / 100;
  else if (unit == "pt") k = 4.0 / 3;
  else if (unit == "pc") k = 16;
  else if (unit == "mm") k = 96 / 25.4;
  else if (unit == "cm") k = 96 / 2.54;
  else if (unit == "in") k = 96;
  else if (unit == "em" || unit == "ex" || unit == "rem") k = 16;
  const double r = std::fabs(v * k);
  return std::isfinite(r) ? std::optional<double>(r) : std::nullopt;
}

// The value of `name` in a style attribute ("a: b; name: value").
std::optional<std::string_view> style_value(std::string_view style, std::string_view name) {
  size_t i = 0;
  while (i < style.size()) {
    size_t end = style.find(';', i);
    if (end == std::string_view::npos) end = style.size();
    std::string_view decl = style.substr(i, end - i);
    i = end + 1;
    const size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = decl.substr(0, colon);
    while (!key.empty() && is_list_space(key.front())) key.remove_prefix(1);
    while (!key.empty() && is_list_space(key.back())) key.remove_suffix(1);
    if (key == name) return decl.substr(colon + 1);
  }
  return std::nullopt;
}

// How much a transform list can stretch a length at most (the Frobenius norm
// of its linear part, never below the largest singular value).
double stretch_of(std::string_view t) {
  double a = 1, b = 0, c = 0, d = 1;  // the linear part so far
  size_t i = 0;
  while (i < t.size()) {
    const size_t open = t.find('(', i);
    if (open == std::string_view::npos) break;
    const size_t close = t.find(')', open);
    if (close == std::string_view::npos) break;
    std::string_view name = t.substr(i, open - i);
    while (!name.empty() && is_list_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_list_space(name.back())) name.remove_suffix(1);
    const std::vector<double> v = numbers(t.substr(open + 1, close - open - 1));
    double m[4] = {1, 0, 0, 1};
    if (name == "matrix" && v.size() >= 4) {
      m[0] = v[0], m[1] = v[1], m[2] = v[2], m[3] = v[3];
    } else if (name == "scale" && !v.empty()) {
      m[0] = v[0], m[3] = v.size() > 1 ? v[1] : v[0];
    } else if (name == "rotate" && !v.empty()) {
      const double r = v[0] * 3.14159265358979 / 180;
      m[0] = std::cos(r), m[1] = std::sin(r), m[2] = -std::sin(r), m[3] = std::cos(r);
    } else if (name == "skewX" && !v.empty()) {
      m[2] = std::tan(v[0] * 3.14159265358979 / 180);
    } else if (name == "skewY" && !v.empty()) {
      m[1] = std::tan(v[0] * 3.14159265358979 / 180);
    }
    const double na = a * m[0] + c * m[1], nb = b * m[0] + d * m[1];
    const double nc = a * m[2] + c * m[3], nd = b * m[2] + d * m[3];
    a = na, b = nb, c = nc, d = nd;
    i = close + 1;
  }
  const double s = std::sqrt(a * a + b * b + c * c + d * d);
  return std::isfinite(s) ? s : std::numeric_limits<double>::max();
}

double saturating_mul(double a, double b) {
  const double r = a * b;
  return std::isfinite(r) ? r : std::numeric_limits<double>::max();
}

std::string millions(double v) { return std::to_string(quiba::sat_cast<uint64_t>(std::ceil(v / 1e6))); }

// The cost of one filter primitive per pixel, in steps of about a nanosecond.
double primitive_cost(std::string_view name, const std::map<std::string, std::string, std::less<>>& attrs,
                      double user_scale, uint64_t& kernel_values) {
  auto attr = [&](std::string_view key) -> std::string_view {
    const auto it = attrs.find(key);
    return it == attrs.end() ? std::string_view() : std::string_view(it->second);
  };
  if (name == "feTurbulence") {
    const std::vector<double> v = numbers(attr("numOctaves"));
    return 100 * std::max(1.0, v.empty() ? 1.0 : v[0]);
  }
  if (name == "feConvolveMatrix") {
    const std::vector<double> v = numbers(attr("order"));
    const double ox = v.empty() ? 3 : v[0], oy = v.size() > 1 ? v[1] : ox;
    const double values = saturating_mul(std::max(ox, 1.0), std::max(oy, 1.0));
    kernel_values = std::max(kernel_values, quiba::sat_cast<uint64_t>(values));
    return 2 * values;
  }
  if (name == "feMorphology") {
    const std::vector<double> v = numbers(attr("radius"));
    const double rx = v.empty() ? 0 : std::fabs(v[0]) * user_scale, ry = v.size() > 1 ? std::fabs(v[1]) * user_scale : rx;
    return saturating_mul(2 * rx + 1, 2 * ry + 1);
  }
  if (name == "feGaussianBlur") return 20;
  if (name == "feDiffuseLighting" || name == "feSpecularLighting") return 30;
  if (name == "feDisplacementMap") return 10;
  return 5;
}

// Counts the crossings of the segments of one path (curves taken by their
// chords): the rasteriser resolves every crossing of a path's edges one by
// one, a few microseconds each, so a scribble of a few thousand lines that
// all cross each other keeps it busy for minutes while an outline of a
// million segments that never cross renders in a second. The segments are
// laid on a grid of cells about the size of a typical segment; each pair is
// tested once, in the cell that holds the corner of their boxes' overlap.
class SegmentPairs {
 public:
  using Box = std::array<double, 4>;  // x0, y0, x1, y1

  void add(const draw::Path& path) {
    std::vector<Box> boxes;
    std::vector<std::pair<draw::Point, draw::Point>> chords;
    boxes.reserve(path.verbs.size());
    size_t p = 0;
    draw::Point cur{}, start{};
    auto box = [&](std::initializer_list<draw::Point> pts) {
      Box b{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
      for (const draw::Point& q : pts) {
        b[0] = std::min(b[0], double(q.x)), b[1] = std::min(b[1], double(q.y));
        b[2] = std::max(b[2], double(q.x)), b[3] = std::max(b[3], double(q.y));
      }
      boxes.push_back(b);
      chords.push_back({*pts.begin(), *(pts.end() - 1)});
    };
    for (const draw::Verb v : path.verbs) {
      switch (v) {
        case draw::Verb::Move: cur = start = path.points[p++]; break;
        case draw::Verb::Line: box({cur, path.points[p]}); cur = path.points[p++]; break;
        case draw::Verb::Cubic:
          box({cur, path.points[p], path.points[p + 1], path.points[p + 2]});
          cur = path.points[p + 2];
          p += 3;
          break;
        case draw::Verb::Close: box({cur, start}); cur = start; break;
      }
    }
    if (boxes.size() < 2) return;
    double x0 = boxes[0][0], y0 = boxes[0][1], x1 = boxes[0][2], y1 = boxes[0][3];
    std::vector<double> extents;
    extents.reserve(boxes.size());
    for (const Box& b : boxes) {
      x0 = std::min(x0, b[0]), y0 = std::min(y0, b[1]), x1 = std::max(x1, b[2]), y1 = std::max(y1, b[3]);
      extents.push_back(std::max(b[2] - b[0], b[3] - b[1]));
    }
    std::nth_element(extents.begin(), extents.begin() + std::ptrdiff_t(extents.size() / 2), extents.end());
    constexpr double kSide = 1024;
    double cell = std::max({extents[extents.size() / 2], (x1 - x0) / kSide, (y1 - y0) / kSide, 1e-9});
    const size_t cols = std::min<size_t>(1024, quiba::sat_cast<size_t>((x1 - x0) / cell) + 1);
    const size_t rows = std::min<size_t>(1024, quiba::sat_cast<size_t>((y1 - y0) / cell) + 1);
    auto col = [&](double v) { return std::min(cols - 1, quiba::sat_cast<size_t>((v - x0) / cell)); };
    auto row = [&](double v) { return std::min(rows - 1, quiba::sat_cast<size_t>((v - y0) / cell)); };
    // The boxes of each cell, as compressed lists.
    std::vector<uint32_t> start_of(cols * rows + 1, 0);
    for (const Box& b : boxes) {
      const uint64_t n = uint64_t(col(b[2]) - col(b[0]) + 1) * (row(b[3]) - row(b[1]) + 1);
      work_ += n;
      if (over()) return;
      for (size_t y = row(b[1]); y <= row(b[3]); ++y)
        for (size_t x = col(b[0]); x <= col(b[2]); ++x) ++start_of[y * cols + x + 1];
    }
    for (size_t i = 1; i < start_of.size(); ++i) start_of[i] += start_of[i - 1];
    std::vector<uint32_t> members(start_of.back());
    std::vector<uint32_t> fill_at(start_of.begin(), start_of.end() - 1);
    for (uint32_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      for (size_t y = row(b[1]); y <= row(b[3]); ++y)
        for (size_t x = col(b[0]); x <= col(b[2]); ++x) members[fill_at[y * cols + x]++] = i;
    }
    for (size_t c = 0; c < cols * rows; ++c) {
      const uint32_t lo = start_of[c], hi = start_of[c + 1];
      work_ += uint64_t(hi - lo) * (hi - lo) / 2;
      if (over()) return;
      for (uint32_t i = lo; i < hi; ++i) {
        const Box& a = boxes[members[i]];
        for (uint32_t j = i + 1; j < hi; ++j) {
          const Box& b = boxes[members[j]];
          const double ox = std::max(a[0], b[0]), oy = std::max(a[1], b[1]);
          if (ox > std::min(a[2], b[2]) || oy > std::min(a[3], b[3])) continue;
          if (col(ox) + row(oy) * cols == c && cross(chords[members[i]], chords[members[j]])) ++pairs_;
        }
      }
      if (over()) return;
    }
  }

  // Whether two segments cross properly (touching ends, as consecutive
  // segments do, is no crossing).
  static bool cross(const std::pair<draw::Point, draw::Point>& s, const std::pair<draw::Point, draw::Point>& t) {
    auto side = [](draw::Point a, draw::Point b, draw::Point p) {
      const double v = (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
      return (v > 0) - (v < 0);
    };
    const int d1 = side(s.first, s.second, t.first), d2 = side(s.first, s.second, t.second);
    const int d3 = side(t.first, t.second, s.first), d4 = side(t.first, t.second, s.second);
    return d1 * d2 < 0 && d3 * d4 < 0;
  }

  // Beyond the limit there is no need to count on; nor where the counting
  // itself would take long (a scribble of long lines crossing everything).
  bool over() const { return pairs_ > kMaxSegmentPairs || work_ > 200 * kMaxSegmentPairs; }

 private:
  uint64_t pairs_ = 0;
  uint64_t work_ = 0;
};

// The elements of a document as a graph of what draws what: an element draws
// its children and what it refers to by "#id" or "url(#id)" (a gradient,
// pattern or filter that takes its attributes from another walks to it the
// same way). A style sheet's references may apply to any element drawn with
// paint, so they hang on one extra node that every such element leads to.
// The deepest chain of drawing, counted in elements (an element that draws
// another document, an SVG image or an element of a data: URL's document,
// with that document's levels), bounds how deep the renderer recurses. The renderer refuses to draw an element inside itself
// through a reference, so a cycle is walked at most once: each strongly
// connected part of the graph counts with all its elements.
class NestingGraph {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // A new element under `parent` (kNone for the root); its number.
  uint32_t add(uint32_t parent, std::string_view id, bool painted) {
    const auto node = uint32_t(parent_.size());
    parent_.push_back(parent);
    painted_.push_back(painted);
    levels_.push_back(1);
    if (!id.empty()) ids_[std::string(id)].push_back(node);
    return node;
  }

  // How many levels drawing the element takes: 1, more for one that draws
  // another document.
  void add_levels(uint32_t node, uint64_t levels) { levels_[node] = std::max(levels_[node], 1 + levels); }
  // The same for what the style sheet draws.
  void add_sheet_levels(uint64_t levels) { sheet_levels_ = std::max(sheet_levels_, levels); }

  // A reference to an element of this document, made by what the element
  // draws from another document (which looks its references up here).
  void add_ref(uint32_t node, std::string id) { refs_.emplace_back(node, std::move(id)); }
  void add_sheet_ref(std::string id) { sheet_.push_back(std::move(id)); }

  template <class F>
  static void data_documents(std::string_view name, std::string_view value, F&& f) {
    for_each_data_document(name, value, f);
  }

  // Every id the document refers to.
  std::vector<std::string> referenced_ids() const {
    std::vector<std::string> out(sheet_);
    for (const auto& [from, id] : refs_) out.push_back(id);
    return out;
  }

  // The references an attribute value holds: an href naming a fragment, and
  // every url(#id).
  void attribute(uint32_t node, std::string_view name, std::string_view value) {
    if (name == "href") {
      std::string_view v = trimmed(value);
      if (!v.empty() && v[0] == '#') refs_.emplace_back(node, std::string(trimmed(v.substr(1))));
    }
    for_each_url(value, [&](std::string_view id) { refs_.emplace_back(node, std::string(id)); });
  }

  void style_sheet(std::string_view css) {
    for_each_url(css, [&](std::string_view id) { sheet_.emplace_back(id); });
  }

  // The deepest chain of drawing from the first element, in elements.
  uint64_t depth() const {
    const auto n = uint32_t(parent_.size());
    if (n == 0) return 0;
    const uint32_t hub = n;
    // Edges in compressed rows.
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(n + refs_.size());
    for (uint32_t v = 0; v < n; ++v)
      if (parent_[v] != kNone) edges.emplace_back(parent_[v], v);
    auto targets = [&](const std::string& id) -> const std::vector<uint32_t>* {
      const auto it = ids_.find(id);
      return it == ids_.end() ? nullptr : &it->second;
    };
    for (const auto& [from, id] : refs_)
      if (const auto* t = targets(id))
        for (uint32_t to : *t) edges.emplace_back(from, to);
    if (!sheet_.empty() || sheet_levels_ > 0) {
      for (uint32_t v = 0; v < n; ++v)
        if (painted_[v]) edges.emplace_back(v, hub);
      for (const std::string& id : sheet_)
        if (const auto* t = targets(id))
          for (uint32_t to : *t) edges.emplace_back(hub, to);
    }
    std::vector<uint32_t> start(n + 2, 0);
    for (const auto& e : edges) ++start[e.first + 1];
    for (uint32_t v = 0; v <= n; ++v) start[v + 1] += start[v];
    std::vector<uint32_t> adj(edges.size());
    std::vector<uint32_t> fill_at(start.begin(), start.end() - 1);
    for (const auto& e : edges) adj[fill_at[e.first]++] = e.second;
    edges = {};

    // Strongly connected parts (Tarjan, without recursion), each finished
    // after every part it leads to, so its deepest chain is known at once.
    constexpr uint32_t kUnset = kNone;
    std::vector<uint32_t> index(n + 1, kUnset), low(n + 1, 0), part(n + 1, kUnset);
    std::vector<uint8_t> on_stack(n + 1, 0);
    std::vector<uint32_t> stack, members;
    std::vector<uint64_t> deepest;  // per part
    struct Frame {
      uint32_t node, next;
    };
    std::vector<Frame> calls;
    uint32_t counter = 0;
    auto visit = [&](uint32_t v) {
      index[v] = low[v] = counter++;
      stack.push_back(v);
      on_stack[v] = 1;
      calls.push_back({v, start[v]});
    };
    visit(0);
    while (!calls.empty()) {
      const uint32_t v = calls.back().node;
      if (calls.back().next < start[v + 1]) {
        const uint32_t w = adj[calls.back().next++];
        if (index[w] == kUnset) visit(w);
        else if (on_stack[w]) low[v] = std::min(low[v], index[w]);
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) low[calls.back().node] = std::min(low[calls.back().node], low[v]);
      if (low[v] != index[v]) continue;
      const auto p = uint32_t(deepest.size());
      uint64_t own = 0;
      members.clear();
      while (true) {
        const uint32_t x = stack.back();
        stack.pop_back();
        on_stack[x] = 0;
        part[x] = p;
        own += x == hub ? sheet_levels_ : levels_[x];
        members.push_back(x);
        if (x == v) break;
      }
      uint64_t below = 0;
      for (uint32_t x : members)
        for (uint32_t e = start[x]; e < start[x + 1]; ++e)
          if (part[adj[e]] != p) below = std::max(below, deepest[part[adj[e]]]);
      deepest.push_back(own + below);
    }
    return deepest[part[0]];
  }

 private:
  static std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_list_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_list_space(s.back())) s.remove_suffix(1);
    return s;
  }

  // Calls f with the document of every reference into another document
  // that the renderer loads by itself, a data: URL with a fragment ("the
  // URL#id" as an href, or in url()), without its fragment.
  template <class F>
  static void for_each_data_document(std::string_view name, std::string_view value, F&& f) {
    auto take = [&](std::string_view ref) {
      ref = trimmed(ref);
      if (ref.size() < 5) return;
      std::string head(ref.substr(0, 5));
      for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      const size_t hash = ref.find('#');
      if (head == "data:" && hash != std::string_view::npos) f(ref.substr(0, hash));
    };
    if (name == "href") take(value);
    size_t at = 0;
    while ((at = value.find("url(", at)) != std::string_view::npos) {
      at += 4;
      while (at < value.size() && is_list_space(value[at])) ++at;
      const char quote = at < value.size() && (value[at] == '"' || value[at] == '\'') ? value[at] : 0;
      if (quote) ++at;
      const size_t end = value.find(quote ? quote : ')', at);
      take(value.substr(at, (end == std::string_view::npos ? value.size() : end) - at));
    }
  }

  // Calls f with the id of every url(#id) in `text`.
  template <class F>
  static void for_each_url(std::string_view text, F&& f) {
    size_t at = 0;
    while ((at = text.find("url(", at)) != std::string_view::npos) {
      at += 4;
      while (at < text.size() && (is_list_space(text[at]) || text[at] == '"' || text[at] == '\'')) ++at;
      if (at >= text.size() || text[at] != '#') continue;
      const size_t end = text.find_first_of(")\"' \t\n\r", at + 1);
      const std::string_view id = text.substr(at + 1, (end == std::string_view::npos ? text.size() : end) - at - 1);
      if (!id.empty()) f(id);
    }
  }

  std::vector<uint32_t> parent_;
  std::vector<uint8_t> painted_;
  std::vector<uint64_t> levels_;
  std::unordered_map<std::string, std::vector<uint32_t>> ids_;
  std::vector<std::pair<uint32_t, std::string>> refs_;
  std::vector<std::string> sheet_;
  uint64_t sheet_levels_ = 0;
};

// Elements a style sheet can give a paint, mask, clip path, filter or marker.
bool painted_element(std::string_view name) {
  static constexpr std::string_view kPainted[] = {"svg",  "g",        "use",     "switch", "a",    "path",
                                                  "rect", "circle",   "ellipse", "line",   "text", "tspan",
                                                  "textPath", "image", "polyline", "polygon"};
  return std::find(std::begin(kPainted), std::end(kPainted), name) != std::end(kPainted);
}

struct Scope {
  double stretch = 1;      // pixels per user unit here, at most
  double half_stroke = 0;  // half the stroke width in effect, user units
  bool in_text = false;
};

class Measure {
 public:
  Measure(double scale, const std::map<std::string, uint64_t, std::less<>>* image_depths)
      : scale_(scale), image_depths_(image_depths) {}

  quiba::Status run(std::string_view svg) {
    xmlTextReaderPtr reader = ops::text::read_svg_markup(svg, true);
    if (!reader) return quiba::fail(fill(kSvgUnreadable, {"out of memory"}));
    quiba::Status st = walk(reader);
    xmlFreeTextReader(reader);
    image_depths_ = nullptr;  // the caller's, read while walking only
    if (!st.ok()) return st;
    if (text_chars_ > kMaxSvgTextChars)
      return quiba::fail(fill(kSvgTextTotal, {std::to_string(text_chars_), std::to_string(kMaxSvgTextChars)}));
    nesting_.style_sheet(css_);
    if (auto st = data_documents(NestingGraph::kNone, "", css_); !st.ok()) return st;
    depth_ = nesting_.depth();
    if (depth_ > kMaxSvgDepth)
      return quiba::fail(fill(kSvgDepth, {std::to_string(depth_), std::to_string(kMaxSvgDepth)}));
    return {};
  }

  uint64_t depth() const { return depth_; }
  std::vector<std::string> referenced_ids() const { return nesting_.referenced_ids(); }

 private:
  quiba::Status walk(xmlTextReaderPtr reader) {
    std::vector<Scope> scopes{Scope{1, 0.5, false}};
    int ret;
    while ((ret = xmlTextReaderRead(reader)) == 1) {
      const int type = xmlTextReaderNodeType(reader);
      const int depth = xmlTextReaderDepth(reader);
      if (type == XML_READER_TYPE_END_ELEMENT) {
        close_to(depth, scopes);
        continue;
      }
      if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
          type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) {
        const xmlChar* v = xmlTextReaderConstValue(reader);
        const std::string_view text = v ? reinterpret_cast<const char*>(v) : "";
        if (in_style_) css_ += text;
        if (!scopes.back().in_text) continue;
        const uint64_t chars = quiba::utf8_count(text);
        text_chars_ += chars;
        element_chars_ += chars;
        if (element_chars_ > text::kMaxTextChars)
          return quiba::fail(fill(kSvgTextElement, {std::to_string(element_chars_), std::to_string(text::kMaxTextChars)}));
        continue;
      }
      if (type != XML_READER_TYPE_ELEMENT) continue;
      close_to(depth, scopes);
      const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
      const xmlChar* ln = xmlTextReaderConstLocalName(reader);
      const std::string name = ln ? reinterpret_cast<const char*>(ln) : "";
      std::map<std::string, std::string, std::less<>> attrs;
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        const xmlChar* an = xmlTextReaderConstLocalName(reader);
        const xmlChar* av = xmlTextReaderConstValue(reader);
        if (an) attrs[reinterpret_cast<const char*>(an)] = av ? reinterpret_cast<const char*>(av) : "";
      }
      xmlTextReaderMoveToElement(reader);
      const auto id = attrs.find("id");
      const uint32_t node = nesting_.add(open_nodes_.empty() ? NestingGraph::kNone : open_nodes_.back(),
                                         id == attrs.end() ? std::string_view() : std::string_view(id->second),
                                         painted_element(name));
      for (const auto& [key, value] : attrs) {
        nesting_.attribute(node, key, value);
        if (auto st = data_documents(node, key, value); !st.ok()) return st;
      }
      if (name == "image" && image_depths_)
        if (const auto href = attrs.find("href"); href != attrs.end())
          if (const auto d = image_depths_->find(href->second); d != image_depths_->end())
            nesting_.add_levels(node, d->second);
      Scope s = scopes.back();
      if (auto st = element(name, attrs, s); !st.ok()) return st;
      if (!empty) {
        scopes.push_back(s);
        open_depths_.push_back(depth);
        open_nodes_.push_back(node);
        names_.push_back(name);
      } else {
        finish_element(name);
      }
    }
    if (ret < 0) {
      const xmlError* e = xmlGetLastError();
      // The parser's own words for this one name an option no script can set.
      if (e && e->code == XML_ERR_INTERNAL_ERROR && e->message &&
          std::string_view(e->message).starts_with("Excessive depth"))
        return quiba::fail(fill(kSvgElementDepth, {std::to_string(kMaxSvgElementDepth),
                                                   std::to_string(kMaxSvgElementDepth)}));
      std::string m = e && e->message ? e->message : "not well-formed";
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      // Told only when the renderer reads what this reader could not: a
      // document that does not parse gets the renderer's own message.
      unreadable_ = fill(kSvgUnreadable, {m});
    }
    return {};
  }

  // What an element (the style sheet for kNone) draws of the documents of
  // data: URLs it refers into: the renderer draws the element there within
  // it, and looks that element's own references up in this document. Each
  // such document is measured as a whole, once: its depth adds to the
  // element's levels, and everything it refers to becomes a reference of the
  // element. One beyond a limit is refused with this document.
  quiba::Status data_documents(uint32_t node, std::string_view name, std::string_view value) {
    quiba::Status status;
    NestingGraph::data_documents(name, value, [&](std::string_view url) {
      if (!status.ok()) return;
      auto it = documents_.find(url);
      if (it == documents_.end()) {
        Document d;
        if (auto bytes = data_url_bytes(url)) {
          Measure inner(scale_, nullptr);
          if (auto st = inner.run(*bytes); !st.ok()) {
            status = st;
            return;
          }
          d.depth = inner.depth();
          d.ids = inner.referenced_ids();
        }
        it = documents_.emplace(std::string(url), std::move(d)).first;
      }
      if (node == NestingGraph::kNone) {
        nesting_.add_sheet_levels(it->second.depth);
        for (const std::string& id : it->second.ids) nesting_.add_sheet_ref(id);
      } else {
        nesting_.add_levels(node, it->second.depth);
        for (const std::string& id : it->second.ids) nesting_.add_ref(node, id);
      }
    });
    return status;
  }

  void close_to(int depth, std::vector<Scope>& scopes) {
    while (!open_depths_.empty() && open_depths_.back() >= depth) {
      open_depths_.pop_back();
      open_nodes_.pop_back();
      scopes.pop_back();
      finish_element(names_.back());
      names_.pop_back();
    }
  }

  void finish_element(const std::string& name) {
    if (name == "filter") in_filter_ = false;
    if (name == "style") in_style_ = false;
    if (name == "text") element_chars_ = 0;
  }

  quiba::Status element(const std::string& name, const std::map<std::string, std::string, std::less<>>& attrs,
                        Scope& s) {
    auto attr = [&](std::string_view key) -> std::optional<std::string_view> {
      const auto it = attrs.find(key);
      if (it != attrs.end()) return std::string_view(it->second);
      if (const auto st = attrs.find("style"); st != attrs.end()) return style_value(st->second, key);
      return std::nullopt;
    };
    const double diagonal = std::hypot(viewport_.first, viewport_.second) / std::sqrt(2.0);
    if (auto t = attr("transform")) s.stretch = saturating_mul(s.stretch, stretch_of(*t));
    if (name == "svg" && depth_seen_svg_++ == 0) {
      // The outermost viewport maps its view box onto the raster.
      const auto vb = attrs.find("viewBox");
      const std::vector<double> v = vb == attrs.end() ? std::vector<double>() : numbers(vb->second);
      if (v.size() == 4 && v[2] > 0 && v[3] > 0) view_box_ = {v[2], v[3]};
      // Percentages are of the viewport: the view box, else the size.
      viewport_ = view_box_.value_or(std::pair<double, double>{
          attrs.count("width") ? svg_length(attrs.at("width"), 100).value_or(100) : 100,
          attrs.count("height") ? svg_length(attrs.at("height"), 100).value_or(100) : 100});
    } else if (name == "svg" && attrs.count("viewBox")) {
      // A nested viewport may scale its content by anything.
      s.stretch = std::numeric_limits<double>::max();
    }
    if (auto w = attr("stroke-width")) {
      if (auto l = svg_length(*w, diagonal)) s.half_stroke = *l / 2;
    }
    if (name == "text") {
      s.in_text = true;
      element_chars_ = 0;
    }
    if (name == "style") in_style_ = true;
    if (name == "filter") {
      in_filter_ = true;
      filter_id_ = attrs.count("id") ? attrs.at("id") : std::string();
      filters_[filter_id_] = 0;
    } else if (in_filter_ && name.rfind("fe", 0) == 0 && name.size() > 2 && name != "feFuncR" && name != "feFuncG" &&
               name != "feFuncB" && name != "feFuncA" && name != "feMergeNode" && name != "feDistantLight" &&
               name != "fePointLight" && name != "feSpotLight") {
      uint64_t kernel = 0;
      filters_[filter_id_] += primitive_cost(name, attrs, scale_ * s.stretch, kernel);
      if (kernel > kMaxKernelValues)
        return quiba::fail(fill(kSvgKernel, {std::to_string(kernel), std::to_string(kMaxKernelValues)}));
    }
    if (auto f = attr("filter")) {
      const size_t hash = f->find("url(#");
      if (hash != std::string_view::npos) {
        std::string_view id = f->substr(hash + 5);
        id = id.substr(0, id.find(')'));
        while (!id.empty() && (id.back() == '"' || id.back() == '\'' || is_list_space(id.back()))) id.remove_suffix(1);
        applications_.emplace_back(id);
      }
    }
    ++elements_;
    if (name == "use") ++uses_;

    // Shapes: the pixels their boxes cover, and for paths the segment pairs.
    std::optional<draw::Path> path;
    if (name == "path") {
      if (auto d = attrs.find("d"); d != attrs.end()) {
        draw::PathBuilder b;
        (void)draw::read_path_data(d->second, b);  // the renderer draws what reads before a fault
        path = std::move(b).finish();
      }
    } else if (name == "polyline" || name == "polygon") {
      if (auto pts = attrs.find("points"); pts != attrs.end()) {
        const std::vector<double> v = numbers(pts->second);
        draw::PathBuilder b;
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
          const float x = float(std::clamp(v[i], -1e30, 1e30));
          const float y = float(std::clamp(v[i + 1], -1e30, 1e30));
          if (i == 0) b.move_to(x, y);
          else b.line_to(x, y);
        }
        if (name == "polygon") b.close();
        path = std::move(b).finish();
      }
    } else if (name == "rect" || name == "circle" || name == "ellipse" || name == "line" || name == "image") {
      areas_.push_back(bounded_area(name, attrs, s));
    }
    if (path) {
      pairs_.add(*path);
      if (pairs_.over())
        return quiba::fail(fill(kSvgSegmentPairs, {millions(double(kMaxSegmentPairs))}));
      float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = std::numeric_limits<float>::lowest(), y1 = x1;
      for (const draw::Point& p : path->points)
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      const double k = s.stretch;
      const double w = saturating_mul(double(x1) - double(x0) + 2 * s.half_stroke, k);
      const double h = saturating_mul(double(y1) - double(y0) + 2 * s.half_stroke, k);
      areas_.push_back(saturating_mul(w, h));
    }
    return {};
  }

  // The box of a simple shape in pixels.
  double bounded_area(const std::string& name, const std::map<std::string, std::string, std::less<>>& attrs,
                      const Scope& s) const {
    const double across = std::hypot(viewport_.first, viewport_.second) / std::sqrt(2.0);
    auto num = [&](std::string_view key, double base) {
      const auto it = attrs.find(key);
      if (it == attrs.end()) return 0.0;
      return svg_length(it->second, base).value_or(0.0);
    };
    const double vw = viewport_.first, vh = viewport_.second;
    double w = 0, h = 0;
    if (name == "rect" || name == "image") w = num("width", vw), h = num("height", vh);
    else if (name == "circle") w = h = 2 * num("r", across);
    else if (name == "ellipse") w = 2 * num("rx", vw), h = 2 * num("ry", vh);
    else w = std::fabs(num("x2", vw) - num("x1", vw)), h = std::fabs(num("y2", vh) - num("y1", vh));
    w = saturating_mul(w + 2 * s.half_stroke, s.stretch);
    h = saturating_mul(h + 2 * s.half_stroke, s.stretch);
    return saturating_mul(w, h);
  }

 public:
  // The limits that depend on the raster the document is rendered to.
  quiba::Status totals(const SvgCanvas& canvas) const {
    if (unreadable_) return quiba::fail(*unreadable_);
    const double pixels = double(canvas.width) * double(canvas.height);
    // Pixels per user unit of the outermost document.
    const double unit = view_box_ ? std::max(double(canvas.width) / view_box_->first,
                                             double(canvas.height) / view_box_->second)
                                  : canvas.user_scale;
    double painted = 0;
    for (const double a : areas_) painted += std::min(pixels, saturating_mul(a, unit * unit) + 1);
    if (painted > double(kMaxPaintedPixels))
      return quiba::fail(fill(kSvgPainted, {millions(painted), millions(double(kMaxPaintedPixels))}));
    double heaviest = 0;
    for (const auto& [id, cost] : filters_) heaviest = std::max(heaviest, cost);
    double work = 0;
    for (const std::string& id : applications_) {
      const auto it = filters_.find(id);
      work += it == filters_.end() ? 0 : it->second;
    }
    // A style sheet may give every element a filter, and a use element
    // repeats filtered content.
    if (heaviest > 0 && css_.find("filter") != std::string::npos) work += heaviest * double(elements_);
    if (heaviest > 0) work += heaviest * double(uses_);
    work = saturating_mul(work, pixels);
    if (work > double(kMaxFilterWork))
      return quiba::fail(fill(kSvgFilterWork, {millions(work), std::to_string(canvas.width),
                                               std::to_string(canvas.height), millions(double(kMaxFilterWork))}));
    return {};
  }

 private:
  double scale_;
  const std::map<std::string, uint64_t, std::less<>>* image_depths_;
  uint64_t depth_ = 0;
  struct Document {
    uint64_t depth = 0;
    std::vector<std::string> ids;
  };
  std::map<std::string, Document, std::less<>> documents_;  // of data: URLs referred into, by URL
  std::optional<std::string> unreadable_;
  std::optional<std::pair<double, double>> view_box_;
  std::pair<double, double> viewport_{100, 100};
  std::vector<double> areas_;  // shapes' boxes, square user units of the outermost document
  std::vector<int> open_depths_;
  std::vector<uint32_t> open_nodes_;  // the open elements' numbers in nesting_
  NestingGraph nesting_;
  std::vector<std::string> names_;
  int depth_seen_svg_ = 0;
  bool in_filter_ = false, in_style_ = false;
  std::string filter_id_, css_;
  std::map<std::string, double, std::less<>> filters_;
  std::vector<std::string> applications_;
  uint64_t elements_ = 0, uses_ = 0;
  uint64_t text_chars_ = 0, element_chars_ = 0;
  SegmentPairs pairs_;
};

}  // namespace

struct SvgBudget::Impl {
  Impl(double scale, const std::map<std::string, uint64_t, std::less<>>* image_depths) : m(scale, image_depths) {}
  Measure m;
};

quiba::Result<SvgBudget> SvgBudget::measure(std::string_view svg, double scale,
                                            const std::map<std::string, uint64_t, std::less<>>* image_depths) {
  auto impl = std::make_shared<Impl>(scale, image_depths);
  if (auto st = impl->m.run(svg); !st.ok()) return quiba::fail(st.error());
  SvgBudget b;
  b.impl_ = std::move(impl);
  return b;
}

quiba::Status SvgBudget::check(const SvgCanvas& canvas) const { return impl_->m.totals(canvas); }

uint64_t SvgBudget::depth() const { return impl_->m.depth(); }

}  // namespace ops::vectorize
