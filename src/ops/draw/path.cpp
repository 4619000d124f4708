#include "ops/draw/path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "base/fill.h"
#include "base/saturate.h"

namespace ops::draw {

// ------------------------------------------------------------ builder

void PathBuilder::move_to(float x, float y) {
  path_.verbs.push_back(Verb::Move);
  path_.points.push_back({x, y});
  has_current_ = true;
  current_ = start_ = {x, y};
}

// Segments need a contour to extend: without a current point one starts at
// (x, y); after a close a new one starts at the closed contour's start.
void PathBuilder::ensure_contour(float x, float y) {
  if (!has_current_) {
    move_to(x, y);
  } else if (path_.verbs.back() == Verb::Close) {
    path_.verbs.push_back(Verb::Move);
    path_.points.push_back(start_);
  }
}

void PathBuilder::line_to(float x, float y) {
  if (!has_current_) {
    move_to(x, y);
    return;
  }
  ensure_contour(x, y);
  path_.verbs.push_back(Verb::Line);
  path_.points.push_back({x, y});
  current_ = {x, y};
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
  ensure_contour(x1, y1);
  // The cubic with the same curve: controls two thirds of the way from each
  // end point to the quadratic control.
  const Point p0 = current_;
  const float k = 2.0f / 3.0f;
  cubic_to(p0.x + k * (x1 - p0.x), p0.y + k * (y1 - p0.y), x + k * (x1 - x), y + k * (y1 - y), x, y);
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  ensure_contour(x1, y1);
  path_.verbs.push_back(Verb::Cubic);
  path_.points.push_back({x1, y1});
  path_.points.push_back({x2, y2});
  path_.points.push_back({x, y});
  current_ = {x, y};
}

void PathBuilder::close() {
  if (!has_current_ || path_.verbs.back() == Verb::Close) return;
  path_.verbs.push_back(Verb::Close);
  current_ = start_;
}

bool PathBuilder::rect(float x, float y, float w, float h) {
  const float right = x + w;
  const float bottom = y + h;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(right) || !std::isfinite(bottom) || !(w >= 0) ||
      !(h >= 0)) {
    return false;
  }
  move_to(x, y);
  line_to(right, y);
  line_to(right, bottom);
  line_to(x, bottom);
  close();
  return true;
}

void PathBuilder::circle(float cx, float cy, float r) {
  const float k = 0.5522848f * r;
  move_to(cx + r, cy);
  cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  close();
}

std::optional<Point> PathBuilder::current() const {
  if (!has_current_) return std::nullopt;
  return current_;
}

std::optional<Path> PathBuilder::finish() && {
  const bool drawable = std::any_of(path_.verbs.begin(), path_.verbs.end(),
                                    [](Verb v) { return v == Verb::Line || v == Verb::Cubic; });
  const bool finite = std::all_of(path_.points.begin(), path_.points.end(),
                                  [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  if (!drawable || !finite) return std::nullopt;
  return std::move(path_);
}

// ------------------------------------------------------------ arcs

namespace {

// The signed angle from u to v. atan2 of the cross and dot products keeps
// small angles exact where the arc cosine of a quotient rounds them to 0.
double signed_angle(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// A double as a float; beyond the float range an infinity (the narrowing
// conversion of such a value would be undefined).
float narrow(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

// The arc is worked out in double precision, as the SVG renderer does: an
// arc that nearly closes on itself has an end point so close to its start
// that in 32-bit arithmetic the swept angle rounds to zero and the large arc
// (all but a sliver of the ellipse) vanishes.
void add_arc(PathBuilder& builder, Point from, float rx_in, float ry_in, float rotation_deg, bool large_arc,
             bool sweep, Point to) {
  // An arc whose ends coincide has no ellipse to follow and is left out.
  if (from.x == to.x && from.y == to.y) return;
  double rx = std::fabs(double(rx_in));
  double ry = std::fabs(double(ry_in));
  if (rx == 0 || ry == 0) {
    builder.line_to(to.x, to.y);
    return;
  }
  const double phi = double(rotation_deg) * (std::numbers::pi / 180);
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double hx = (double(from.x) - double(to.x)) / 2;
  const double hy = (double(from.y) - double(to.y)) / 2;
  const double x1p = c * hx + s * hy;
  const double y1p = c * hy - s * hx;

  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  if (lambda > 1) {
    const double grow = std::sqrt(lambda);
    rx *= grow;
    ry *= grow;
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  double q = (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / (rx2 * y1p * y1p + ry2 * x1p * x1p);
  if (!(q > 0)) q = 0;
  double k = std::sqrt(q);
  if (large_arc == sweep) k = -k;
  const double cxp = k * rx * y1p / ry;
  const double cyp = -k * ry * x1p / rx;

  const double ux = (x1p - cxp) / rx;
  const double uy = (y1p - cyp) / ry;
  const double theta1 = signed_angle(1, 0, ux, uy);
  double delta = signed_angle(ux, uy, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
  constexpr double kTwoPi = 2 * std::numbers::pi;
  if (!sweep && delta > 0) delta -= kTwoPi;
  if (sweep && delta < 0) delta += kTwoPi;
  if (!std::isfinite(delta) || !std::isfinite(theta1)) return;

  const double cx = (double(from.x) + double(to.x)) / 2 + c * cxp - s * cyp;
  const double cy = (double(from.y) + double(to.y)) / 2 + s * cxp + c * cyp;

  const int n = std::max(1, quiba::sat_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2))));
  const double step = delta / n;
  const double t = 4.0 / 3.0 * std::tan(step / 4);
  // A point of the unit circle scaled by the radii, rotated and moved to the
  // centre.
  auto map = [&](double ex, double ey) {
    const double sx = ex * rx;
    const double sy = ey * ry;
    return Point{narrow(cx + c * sx - s * sy), narrow(cy + s * sx + c * sy)};
  };
  for (int i = 0; i < n; ++i) {
    const double a = theta1 + i * step;
    const double b = a + step;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const Point p1 = map(ca - t * sa, sa + t * ca);
    const Point p2 = map(cb + t * sb, sb - t * cb);
    // The last curve ends exactly on the arc's end point.
    const Point p3 = i + 1 == n ? to : map(cb, sb);
    builder.cubic_to(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
  }
}

// ------------------------------------------------------------ path data

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  size_t pos() const { return pos_; }
  void advance() { ++pos_; }
  void skip_spaces() {
    while (!at_end() && is_space(peek())) ++pos_;
  }
  // Spaces with at most one comma among them.
  void skip_separator() {
    skip_spaces();
    if (!at_end() && peek() == ',') {
      ++pos_;
      skip_spaces();
    }
  }
  bool at_number() const {
    if (at_end()) return false;
    const char c = peek();
    return is_digit(c) || c == '+' || c == '-' || c == '.';
  }

  // sign? digits? ('.' digits?)? exponent?, with at least one digit before
  // the exponent; then a separator.
  quiba::Result<float> number() {
    const size_t start = pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    size_t digits = 0;
    while (!at_end() && is_digit(peek())) ++pos_, ++digits;
    if (!at_end() && peek() == '.') {
      ++pos_;
      while (!at_end() && is_digit(peek())) ++pos_, ++digits;
    }
    if (digits == 0) return fail_at(kPathDataNumber, start);
    bool negative_exponent = false;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      // An exponent only when digits follow; otherwise the letter is left
      // for the next token.
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) {
        negative_exponent = s_[p] == '-';
        ++p;
      }
      if (p < s_.size() && is_digit(s_[p])) {
        pos_ = p;
        while (!at_end() && is_digit(peek())) ++pos_;
      }
    }
    size_t first = start;
    if (s_[first] == '+') ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(s_.data() + first, s_.data() + pos_, value);
    if (ec == std::errc::result_out_of_range) {
      // Too large gives infinity (such a path has nothing finite to draw),
      // too small gives zero.
      value = negative_exponent ? 0.0 : HUGE_VAL;
      if (s_[start] == '-') value = -value;
    } else if (ec != std::errc() || end != s_.data() + pos_) {
      return fail_at(kPathDataNumber, start);
    }
    skip_separator();
    // Beyond the float range the number is an infinity (a narrowing
    // conversion of such a value would be undefined).
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  }

  quiba::Result<bool> flag() {
    if (at_end() || (peek() != '0' && peek() != '1')) return fail_at(kPathDataFlag, pos_);
    const bool on = peek() == '1';
    ++pos_;
    skip_separator();
    return on;
  }

  static quiba::Error fail_at(std::string_view pattern, size_t at) {
    return quiba::fail(quiba::fill(pattern, {std::to_string(at)}));
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool is_command(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

Point reflect(Point p, Point about) { return {2 * about.x - p.x, 2 * about.y - p.y}; }

}  // namespace

quiba::Status read_path_data(std::string_view text, PathBuilder& builder) {
  Reader r(text);
  r.skip_spaces();
  Point cur;
  Point start;
  Point last_cubic_control;
  Point last_quad_control;
  char cmd = 0;   // the command in effect (repeats while numbers follow)
  char prev = 0;  // the command executed last
  while (!r.at_end()) {
    const size_t at = r.pos();
    if (is_command(r.peek())) {
      cmd = r.peek();
      r.advance();
      r.skip_spaces();
    } else if (cmd == 0 || upper(cmd) == 'Z' || !r.at_number()) {
      return Reader::fail_at(kPathDataCommand, at);
    }
    if (prev == 0 && upper(cmd) != 'M') return Reader::fail_at(kPathDataNoMove, at);

    const bool rel = cmd >= 'a' && cmd <= 'z';
    auto coord = [&](float v, float base) { return rel ? base + v : v; };
    auto point = [&]() -> quiba::Result<Point> {
      const float x = QUIBA_TRY(r.number());
      const float y = QUIBA_TRY(r.number());
      return Point{coord(x, cur.x), coord(y, cur.y)};
    };

    switch (upper(cmd)) {
      case 'M': {
        const Point p = QUIBA_TRY(point());
        builder.move_to(p.x, p.y);
        cur = start = p;
        // Further pairs after a move are lines.
        cmd = rel ? 'l' : 'L';
        break;
      }
      case 'L': {
        const Point p = QUIBA_TRY(point());
        builder.line_to(p.x, p.y);
        cur = p;
        break;
      }
      case 'H': {
        const float x = coord(QUIBA_TRY(r.number()), cur.x);
        builder.line_to(x, cur.y);
        cur.x = x;
        break;
      }
      case 'V': {
        const float y = coord(QUIBA_TRY(r.number()), cur.y);
        builder.line_to(cur.x, y);
        cur.y = y;
        break;
      }
      case 'C':
      case 'S': {
        Point c1 = cur;
        if (upper(cmd) == 'C') {
          c1 = QUIBA_TRY(point());
        } else if (upper(prev) == 'C' || upper(prev) == 'S') {
          c1 = reflect(last_cubic_control, cur);
        }
        const Point c2 = QUIBA_TRY(point());
        const Point p = QUIBA_TRY(point());
        builder.cubic_to(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        last_cubic_control = c2;
        cur = p;
        break;
      }
      case 'Q':
      case 'T': {
        Point q = cur;
        if (upper(cmd) == 'Q') {
          q = QUIBA_TRY(point());
        } else if (upper(prev) == 'Q' || upper(prev) == 'T') {
          q = reflect(last_quad_control, cur);
        }
        const Point p = QUIBA_TRY(point());
        builder.quad_to(q.x, q.y, p.x, p.y);
        last_quad_control = q;
        cur = p;
        break;
      }
      case 'A': {
        const float rx = QUIBA_TRY(r.number());
        const float ry = QUIBA_TRY(r.number());
        const float rotation = QUIBA_TRY(r.number());
        const bool large_arc = QUIBA_TRY(r.flag());
        const bool sweep = QUIBA_TRY(r.flag());
        const Point p = QUIBA_TRY(point());
        add_arc(builder, cur, rx, ry, rotation, large_arc, sweep, p);
        cur = p;
        break;
      }
      default: {  // Z
        builder.close();
        cur = start;
        break;
      }
    }
    prev = cmd;
  }
  return {};
}

}  // namespace ops::draw
