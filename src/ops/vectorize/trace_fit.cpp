// Path data for the tracer's outlines: staircase removal, polygon fitting and
// cubic Bézier fitting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ops/vectorize/trace_parts.h"

namespace ops::vectorize::trace {
namespace {

struct Pt {
  double x = 0, y = 0;
};
Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator*(Pt a, double k) { return {a.x * k, a.y * k}; }
double dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
double cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }
double length(Pt a) { return std::sqrt(dot(a, a)); }
Pt unit(Pt a) {
  const double l = length(a);
  return l > 0 ? a * (1 / l) : Pt{};
}

// Largest distance of the outline from its polygon fit: a pixel staircase is
// never further than this from the line it stands for.
constexpr double kPolygonTolerance = 0.5;
// The finer polygon that splines are fitted through.
constexpr double kSplinePolygonTolerance = 0.3;
// Largest squared distance of a fitted Bézier from its points.
constexpr double kCurveTolerance2 = 0.25;
// Distance (pixels) over which the turn at a polygon vertex is measured.
constexpr double kTurnReach = 3;
// Outline points averaged on either side of a point before curves are fitted.
constexpr size_t kSmoothReach = 1;
// Recursion depth beyond which a piece is taken as fitted.
constexpr int kMaxSplitDepth = 32;

// Staircase removal: every edge of the pixel outline is replaced by its
// midpoint, and a corner is kept only where both of its edges are at least
// two pixels long. Steps of one pixel thus become straight slopes, while
// the corners of larger shapes stay where they are.
std::vector<Pt> remove_staircase(const Outline& outline) {
  const size_t m = outline.size();
  std::vector<Pt> pts;
  pts.reserve(m * 2);
  auto len = [](IPoint a, IPoint b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); };
  for (size_t i = 0; i < m; ++i) {
    const IPoint prev = outline[(i + m - 1) % m], cur = outline[i], next = outline[(i + 1) % m];
    if (len(prev, cur) >= 2 && len(cur, next) >= 2) pts.push_back({double(cur.x), double(cur.y)});
    pts.push_back({(cur.x + next.x) / 2.0, (cur.y + next.y) / 2.0});
  }
  return pts;
}

double distance_to_segment(Pt p, Pt a, Pt b) {
  const Pt ab = b - a;
  const double l2 = dot(ab, ab);
  if (l2 == 0) return length(p - a);
  const double t = std::clamp(dot(p - a, ab) / l2, 0.0, 1.0);
  return length(p - (a + ab * t));
}

// Douglas-Peucker on a closed polygon: the indices of the points kept so that
// no dropped point is further than `tol` from the new edges, in order. Keeps
// at least three (all of them when there are no more).
std::vector<size_t> fit_polygon_indices(const std::vector<Pt>& pts, double tol) {
  const size_t m = pts.size();
  std::vector<size_t> all(m);
  for (size_t i = 0; i < m; ++i) all[i] = i;
  if (m <= 3) return all;
  size_t far = 0;
  double far_d = -1;
  for (size_t i = 1; i < m; ++i) {
    const double d = length(pts[i] - pts[0]);
    if (d > far_d) {
      far_d = d;
      far = i;
    }
  }
  std::vector<char> keep(m, 0);
  keep[0] = keep[far] = 1;
  std::vector<std::pair<size_t, size_t>> stack{{0, far}, {far, m}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    double best = tol;
    size_t best_k = 0;
    for (size_t k = i + 1; k < j; ++k) {
      const double d = distance_to_segment(pts[k % m], pts[i % m], pts[j % m]);
      if (d > best) {
        best = d;
        best_k = k;
      }
    }
    if (best_k) {
      keep[best_k % m] = 1;
      stack.push_back({i, best_k});
      stack.push_back({best_k, j});
    }
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < m; ++i)
    if (keep[i]) out.push_back(i);
  return out.size() >= 3 ? out : all;
}

std::vector<Pt> fit_polygon(const std::vector<Pt>& pts, double tol) {
  std::vector<Pt> out;
  for (size_t i : fit_polygon_indices(pts, tol)) out.push_back(pts[i]);
  return out;
}

void append_point(std::string& out, Pt p, int decimals) {
  append_coord(out, p.x, decimals);
  out += ' ';
  append_coord(out, p.y, decimals);
}

void append_lines(std::string& out, const std::vector<Pt>& pts, int decimals) {
  out += 'M';
  append_point(out, pts[0], decimals);
  for (size_t i = 1; i < pts.size(); ++i) {
    out += 'L';
    append_point(out, pts[i], decimals);
  }
  out += 'Z';
}

struct Cubic {
  Pt p0, c1, c2, p3;
};

Pt bezier(const Cubic& b, double t) {
  const double s = 1 - t;
  return b.p0 * (s * s * s) + b.c1 * (3 * s * s * t) + b.c2 * (3 * s * t * t) + b.p3 * (t * t * t);
}
Pt bezier_d1(const Cubic& b, double t) {
  const double s = 1 - t;
  return (b.c1 - b.p0) * (3 * s * s) + (b.c2 - b.c1) * (6 * s * t) + (b.p3 - b.c2) * (3 * t * t);
}
Pt bezier_d2(const Cubic& b, double t) {
  return (b.c2 - b.c1 * 2 + b.p0) * (6 * (1 - t)) + (b.p3 - b.c2 * 2 + b.c1) * (6 * t);
}

// The cubic through the end points with the given end tangents whose handle
// lengths fit the points at parameters u best (least squares).
Cubic fit_handles(const std::vector<Pt>& d, const std::vector<double>& u, Pt t0, Pt t1) {
  const Pt p0 = d.front(), p3 = d.back();
  double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const double t = u[i], s = 1 - t;
    const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
    const Pt a1 = t0 * b1, a2 = t1 * b2;
    c00 += dot(a1, a1);
    c01 += dot(a1, a2);
    c11 += dot(a2, a2);
    const Pt rest = d[i] - (p0 * (b0 + b1) + p3 * (b2 + b3));
    x0 += dot(a1, rest);
    x1 += dot(a2, rest);
  }
  const double chord = length(p3 - p0);
  const double det = c00 * c11 - c01 * c01;
  double h0 = 0, h1 = 0;
  if (std::fabs(det) > 1e-12) {
    h0 = (x0 * c11 - x1 * c01) / det;
    h1 = (c00 * x1 - c01 * x0) / det;
  }
  // Handles that point backwards or are out of proportion make loops.
  const double eps = 1e-6 * chord;
  if (!(h0 > eps && h1 > eps && h0 < 2 * chord && h1 < 2 * chord)) h0 = h1 = chord / 3;
  return {p0, p0 + t0 * h0, p3 + t1 * h1, p3};
}

// Largest squared distance of a point from its place on the curve, and where.
std::pair<double, size_t> max_error(const std::vector<Pt>& d, const std::vector<double>& u, const Cubic& b) {
  double worst = 0;
  size_t at = d.size() / 2;
  for (size_t i = 1; i + 1 < d.size(); ++i) {
    const Pt e = bezier(b, u[i]) - d[i];
    const double e2 = dot(e, e);
    if (e2 > worst) {
      worst = e2;
      at = i;
    }
  }
  return {worst, at};
}

// One Newton step per point towards the curve parameter nearest to it.
void reparameterise(const std::vector<Pt>& d, std::vector<double>& u, const Cubic& b) {
  for (size_t i = 1; i + 1 < d.size(); ++i) {
    const Pt diff = bezier(b, u[i]) - d[i];
    const Pt d1 = bezier_d1(b, u[i]), d2 = bezier_d2(b, u[i]);
    const double den = dot(d1, d1) + dot(diff, d2);
    if (std::fabs(den) < 1e-12) continue;
    u[i] = std::clamp(u[i] - dot(diff, d1) / den, 0.0, 1.0);
  }
}

// The direction of the points around d[at], from a point behind to one ahead
// at least two pixels apart where the piece allows: the outline points step
// by half pixels, so their nearest neighbours alone say little.
Pt local_tangent(const std::vector<Pt>& d, size_t at) {
  size_t lo = at, hi = at;
  while (lo > 0 || hi + 1 < d.size()) {
    if (lo > 0) --lo;
    if (hi + 1 < d.size()) ++hi;
    if (length(d[hi] - d[lo]) >= 4) break;
  }
  return unit(d[lo] - d[hi]);
}

// Cubic Bézier fitting of the points d (at least two) with end tangents t0
// (forward at the start) and t1 (backward at the end): a first fit by chord
// length, up to `iterations` reparameterisations when it is close, else a
// split at the worst point with a smooth tangent there.
void fit_cubics(const std::vector<Pt>& d, Pt t0, Pt t1, uint64_t iterations, int depth, std::vector<Cubic>& out) {
  if (d.size() == 2) {
    const double third = length(d[1] - d[0]) / 3;
    out.push_back({d[0], d[0] + t0 * third, d[1] + t1 * third, d[1]});
    return;
  }
  std::vector<double> u(d.size(), 0.0);
  for (size_t i = 1; i < d.size(); ++i) u[i] = u[i - 1] + length(d[i] - d[i - 1]);
  const double total = u.back();
  for (double& v : u) v = total > 0 ? v / total : 0;
  Cubic b = fit_handles(d, u, t0, t1);
  auto [err, at] = max_error(d, u, b);
  // Reparameterising improves a close fit: on one within the tolerance it
  // still lengthens handles that the chord-length parameters leave short
  // (which flattens arcs), until the error stops shrinking.
  if (err < 16 * kCurveTolerance2) {
    for (uint64_t k = 0; k < iterations; ++k) {
      std::vector<double> u2 = u;
      reparameterise(d, u2, b);
      const Cubic b2 = fit_handles(d, u2, t0, t1);
      const auto [err2, at2] = max_error(d, u2, b2);
      if (err <= kCurveTolerance2 && !(err2 < 0.9 * err)) break;
      u = std::move(u2);
      b = b2;
      err = err2;
      at = at2;
    }
  }
  if (err <= kCurveTolerance2 || depth >= kMaxSplitDepth) {
    out.push_back(b);
    return;
  }
  const Pt tc = local_tangent(d, at);
  fit_cubics(std::vector<Pt>(d.begin(), d.begin() + std::ptrdiff_t(at) + 1), t0, tc, iterations, depth + 1, out);
  fit_cubics(std::vector<Pt>(d.begin() + std::ptrdiff_t(at), d.end()), tc * -1, t1, iterations, depth + 1, out);
}

// The signed turn (degrees) from the direction a → b to the direction b → c.
double turn_degrees(Pt a, Pt b, Pt c) {
  const Pt u = b - a, v = c - b;
  return std::atan2(cross(u, v), dot(u, v)) * 180 / std::numbers::pi;
}

// Splines through a closed outline: `pts` are its points after staircase
// removal and `poly` the indices of its polygon fit. The polygon decides
// the corners and where the curve is cut; the curves themselves are fitted
// to every outline point between two cuts, so no stretch of the outline
// goes unchecked, however long the polygon edge over it.
void append_spline(std::string& out, const std::vector<Pt>& pts, const std::vector<size_t>& poly,
                   const FitSettings& s) {
  const size_t m = poly.size();
  const size_t n = pts.size();
  auto q = [&](size_t i) { return pts[poly[i % m]]; };
  // The turn at a vertex is measured between the nearest vertices at least
  // kTurnReach away on either side: short polygon edges follow the jitter of
  // the pixel outline and would make every small step a corner.
  std::vector<double> turn(m);
  std::vector<char> corner(m, 0);
  for (size_t i = 0; i < m; ++i) {
    size_t back = 1, ahead = 1;
    while (back + 1 < m && length(q(i) - q(i + m - back)) < kTurnReach) ++back;
    while (ahead + 1 < m && length(q(i + ahead) - q(i)) < kTurnReach) ++ahead;
    turn[i] = turn_degrees(q(i + m - back), q(i), q(i + ahead));
    corner[i] = std::fabs(turn[i]) >= s.corner_degrees;
  }
  // Cut points: the corners, and along smooth stretches the point where the
  // curve has turned by more than the splice angle since the last cut (the
  // net turn, in which the small wiggles of a pixel outline cancel).
  size_t start = 0;
  while (start < m && !corner[start]) ++start;
  if (start == m) start = 0;
  std::vector<char> cut(m, 0);
  cut[start] = 1;
  double turned = 0;
  for (size_t k = 1; k < m; ++k) {
    const size_t i = (start + k) % m;
    turned += turn_degrees(q(i + m - 1), q(i), q(i + 1));
    if (corner[i] || std::fabs(turned) > s.splice_degrees) {
      cut[i] = 1;
      turned = 0;
    }
  }
  std::vector<size_t> cuts;
  for (size_t k = 0; k < m; ++k)
    if (cut[(start + k) % m]) cuts.push_back((start + k) % m);
  // A closed curve needs two ends to fit between.
  if (cuts.size() == 1) cuts.push_back((start + m / 2) % m);

  auto tangent_out = [&](size_t i) { return corner[i] ? unit(q(i + 1) - q(i)) : unit(q(i + 1) - q(i + m - 1)); };
  auto tangent_in = [&](size_t i) { return corner[i] ? unit(q(i + m - 1) - q(i)) : unit(q(i + m - 1) - q(i + 1)); };
  auto line_to = [&](Pt p) {
    out += 'L';
    append_point(out, p, s.decimals);
  };

  out += 'M';
  append_point(out, q(cuts[0]), s.decimals);
  std::vector<Cubic> cubics;
  std::vector<Pt> piece;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const size_t a = cuts[c], b = cuts[(c + 1) % cuts.size()];
    const size_t edges = (b + m - a) % m == 0 ? m : (b + m - a) % m;
    double len = 0;
    for (size_t k = 0; k < edges; ++k) len += length(q(a + k + 1) - q(a + k));
    // One polygon edge is straight to within the polygon's tolerance, and
    // pieces between two corners shorter than the length threshold stay
    // straight as well.
    if (edges == 1 || (corner[a] && corner[b] && len < s.length_threshold)) {
      for (size_t k = 1; k <= edges; ++k) line_to(q(a + k));
      continue;
    }
    piece.clear();
    const size_t from = poly[a], to = poly[b];
    const size_t count = (to + n - from) % n == 0 ? n : (to + n - from) % n;
    for (size_t k = 0; k <= count; ++k) {
      // Inner points are averaged with as many neighbours on either side as
      // the piece holds, so that the wiggle of the pixel outline does not
      // make the curves split (the same number on both sides: points near
      // the ends do not drift along the outline).
      const size_t reach = std::min({kSmoothReach, k, count - k});
      Pt sum;
      for (size_t j = k - reach; j <= k + reach; ++j) sum = sum + pts[(from + j) % n];
      piece.push_back(sum * (1.0 / double(2 * reach + 1)));
    }
    cubics.clear();
    fit_cubics(piece, tangent_out(a), tangent_in(b), s.max_iterations, 0, cubics);
    for (const Cubic& cb : cubics) {
      out += 'C';
      append_point(out, cb.c1, s.decimals);
      out += ' ';
      append_point(out, cb.c2, s.decimals);
      out += ' ';
      append_point(out, cb.p3, s.decimals);
    }
  }
  out += 'Z';
}

}  // namespace

void append_coord(std::string& out, double v, int decimals) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
  std::string_view text(buf, n > 0 ? size_t(n) : 0);
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  out += text;
}

void append_outline_path(std::string& out, const Outline& outline, const FitSettings& settings) {
  if (outline.size() < 3) return;
  if (settings.mode == Simplify::None) {
    std::vector<Pt> pts;
    pts.reserve(outline.size());
    for (const IPoint& p : outline) pts.push_back({double(p.x), double(p.y)});
    append_lines(out, pts, settings.decimals);
    return;
  }
  const std::vector<Pt> smooth = remove_staircase(outline);
  if (settings.mode == Simplify::Polygon) {
    append_lines(out, fit_polygon(smooth, kPolygonTolerance), settings.decimals);
    return;
  }
  append_spline(out, smooth, fit_polygon_indices(smooth, kSplinePolygonTolerance), settings);
}

}  // namespace ops::vectorize::trace
