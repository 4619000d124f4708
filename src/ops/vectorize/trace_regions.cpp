// Regions of the tracer and their pixel-edge outlines.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/saturate.h"
#include "ops/vectorize/trace_parts.h"

namespace ops::vectorize::trace {
namespace {

// Pixels with less alpha than this are left unpainted.
constexpr uint8_t kOpaque = 128;

// Union-find over pixels with union by size; each root also keeps the colour
// sums of its pixels and a class (dark or light, for binary tracing).
class Forest {
 public:
  explicit Forest(size_t n) : parent_(n), size_(n, 1) {
    for (size_t i = 0; i < n; ++i) parent_[i] = uint32_t(i);
  }

  uint32_t find(uint32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  uint32_t size(uint32_t root) const { return size_[root]; }

  // Makes the single pixel `i` part of the root's set; the root's root.
  uint32_t attach(uint32_t i, uint32_t root) {
    parent_[i] = root;
    ++size_[root];
    return root;
  }

  // Joins two roots; the larger one (the first on a tie) stays the root.
  uint32_t unite(uint32_t a, uint32_t b) {
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
    return a;
  }

 private:
  std::vector<uint32_t> parent_;
  std::vector<uint32_t> size_;
};

// A 4-neighbour pair: pixel index times 2, plus 1 for the pixel below (else
// the pixel to the right).
inline uint32_t pair_other(uint64_t e, uint32_t width) {
  const uint32_t a = uint32_t(e >> 1);
  return (e & 1) ? a + width : a + 1;
}

// Calls f(pixel, neighbour, pair) for the right and lower neighbour of every
// pixel, in row-major order.
template <typename F>
void for_each_pair(uint32_t width, uint32_t height, F&& f) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t i = y * width + x;
      if (x + 1 < width) f(i, i + 1, uint64_t(i) * 2);
      if (y + 1 < height) f(i, i + width, uint64_t(i) * 2 + 1);
    }
  }
}

// Numbers the parts of the forest in the order of their first pixel: the
// pixels that `keep(pixel, root)` accepts, of parts of at least
// `speckle_area` pixels (smaller ones had no neighbour to join: dropped).
// `paint(region, root)` sets a new region's colour.
template <typename Keep, typename Paint>
Regions number_regions(Forest& forest, uint32_t width, uint32_t height, uint64_t speckle_area, const Keep& keep,
                       const Paint& paint) {
  const uint32_t n = width * height;
  Regions out;
  out.width = width;
  out.height = height;
  out.label.assign(n, kNoRegion);
  std::vector<uint32_t> region_of_root(n, kNoRegion);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t root = forest.find(i);
    if (!keep(i, root) || forest.size(root) < speckle_area) continue;
    if (region_of_root[root] == kNoRegion) {
      region_of_root[root] = uint32_t(out.regions.size());
      Region reg;
      reg.first_pixel = i;
      paint(reg, root);
      out.regions.push_back(reg);
    }
    out.label[i] = region_of_root[root];
  }
  return out;
}

}  // namespace

Regions colour_regions(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int precision_bits,
                       int layer_difference, uint64_t speckle_area) {
  const uint32_t n = width * height;
  const int bits = std::clamp(precision_bits, 1, 8);
  const uint8_t mask = uint8_t(0xFFu << (8 - bits));
  auto opaque = [&](uint32_t i) { return rgba[size_t(i) * 4 + 3] >= kOpaque; };
  auto key = [&](uint32_t i) {
    const uint8_t* p = &rgba[size_t(i) * 4];
    return uint32_t(p[0] & mask) << 16 | uint32_t(p[1] & mask) << 8 | uint32_t(p[2] & mask);
  };

  Forest forest(n);
  std::vector<std::array<uint64_t, 3>> sums(n);
  for (uint32_t i = 0; i < n; ++i) sums[i] = {rgba[size_t(i) * 4], rgba[size_t(i) * 4 + 1], rgba[size_t(i) * 4 + 2]};
  auto join = [&](uint32_t ra, uint32_t rb) {
    const uint32_t root = forest.unite(ra, rb);
    const uint32_t other = root == ra ? rb : ra;
    for (int c = 0; c < 3; ++c) sums[root][c] += sums[other][c];
  };

  // Pixels of one quantised colour start as one region; the pairs across two
  // colours are kept, ordered by how far apart their colours are.
  std::array<uint32_t, 257> bucket_start{};
  auto weight = [&](uint32_t a, uint32_t b) {
    const uint32_t ka = key(a), kb = key(b);
    int w = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int d = int((ka >> shift) & 0xFF) - int((kb >> shift) & 0xFF);
      w = std::max(w, d < 0 ? -d : d);
    }
    return w;
  };
  for_each_pair(width, height, [&](uint32_t a, uint32_t b, uint64_t) {
    if (!opaque(a) || !opaque(b)) return;
    if (key(a) == key(b)) {
      const uint32_t ra = forest.find(a), rb = forest.find(b);
      if (ra != rb) join(ra, rb);
    } else {
      ++bucket_start[size_t(weight(a, b)) + 1];
    }
  });
  for (size_t w = 1; w < bucket_start.size(); ++w) bucket_start[w] += bucket_start[w - 1];
  std::vector<uint64_t> pairs(bucket_start[256]);
  {
    std::array<uint32_t, 257> fill = bucket_start;
    for_each_pair(width, height, [&](uint32_t a, uint32_t b, uint64_t pair) {
      if (opaque(a) && opaque(b) && key(a) != key(b)) pairs[fill[size_t(weight(a, b))]++] = pair;
    });
  }

  // Bottom-up merging, most similar neighbours first, while the mean colours
  // of the two regions stay closer than the layer difference.
  if (layer_difference > 0) {
    for (uint64_t e : pairs) {
      const uint32_t ra = forest.find(uint32_t(e >> 1)), rb = forest.find(pair_other(e, width));
      if (ra == rb) continue;
      const double na = forest.size(ra), nb = forest.size(rb);
      double diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::fabs(double(sums[ra][c]) / na - double(sums[rb][c]) / nb));
      if (diff < double(layer_difference)) join(ra, rb);
    }
  }
  // Patches below the speckle size join their most similar neighbour.
  if (speckle_area > 1) {
    for (uint64_t e : pairs) {
      const uint32_t ra = forest.find(uint32_t(e >> 1)), rb = forest.find(pair_other(e, width));
      if (ra != rb && (forest.size(ra) < speckle_area || forest.size(rb) < speckle_area)) join(ra, rb);
    }
  }

  return number_regions(
      forest, width, height, speckle_area, [&](uint32_t i, uint32_t) { return opaque(i); },
      [&](Region& reg, uint32_t root) {
        const double count = forest.size(root);
        reg.r = quiba::sat_round<uint8_t>(double(sums[root][0]) / count);
        reg.g = quiba::sat_round<uint8_t>(double(sums[root][1]) / count);
        reg.b = quiba::sat_round<uint8_t>(double(sums[root][2]) / count);
      });
}

std::vector<uint8_t> dark_pixels(std::span<const float> values, size_t pixels) {
  std::vector<uint8_t> dark(pixels);
  quiba::pool::parallel_ranges(0, pixels, 1 << 14, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      const float* p = &values[i * 4];
      const unsigned r = quiba::sat_cast<uint8_t>(p[0] * 255.0f), g = quiba::sat_cast<uint8_t>(p[1] * 255.0f),
                     b = quiba::sat_cast<uint8_t>(p[2] * 255.0f), a = quiba::sat_cast<uint8_t>(p[3] * 255.0f);
      dark[i] = a >= kOpaque && 299u * r + 587u * g + 114u * b < 128000u;
    }
  });
  return dark;
}

Regions binary_regions(const std::vector<uint8_t>& dark, uint32_t width, uint32_t height, uint64_t speckle_area) {
  // A root keeps its own pixel's class, which is the class of the larger
  // part at every join.
  Forest forest(size_t(width) * height);
  // Pixels of one class that touch form one part. Row by row, each run of
  // one class joins the part of every pixel above it of the same class; the
  // parts are the same as joining every such pair, with far fewer lookups.
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t row = y * width;
    uint32_t x = 0;
    while (x < width) {
      const uint8_t cls = dark[row + x];
      uint32_t end = x + 1;
      while (end < width && dark[row + end] == cls) ++end;
      uint32_t root = row + x;
      for (uint32_t i = row + x + 1; i < row + end; ++i) root = forest.attach(i, root);
      if (y > 0) {
        uint32_t i = row + x;
        while (i < row + end) {
          if (dark[i - width] != cls) {
            ++i;
            continue;
          }
          const uint32_t ru = forest.find(i - width);
          root = forest.find(root);
          if (ru != root) root = forest.unite(root, ru);
          // The pixels above that follow are one part with this one already.
          while (i < row + end && dark[i - width] == cls) ++i;
        }
      }
      x = end;
    }
  }
  // Patches below the speckle size join a neighbour, pair by pair in
  // row-major order. Neighbours of one class are one part already, so only
  // the pairs across the two classes can join anything.
  if (speckle_area > 1) {
    for_each_pair(width, height, [&](uint32_t a, uint32_t b, uint64_t) {
      if (dark[a] == dark[b]) return;
      const uint32_t ra = forest.find(a), rb = forest.find(b);
      if (ra != rb && (forest.size(ra) < speckle_area || forest.size(rb) < speckle_area)) forest.unite(ra, rb);
    });
  }
  return number_regions(
      forest, width, height, speckle_area, [&](uint32_t, uint32_t root) { return dark[root] != 0; },
      [](Region&, uint32_t) {});
}

namespace {

// Sides of a pixel, each walked with the pixel on the right (image
// coordinates, y down): top eastward, right southward, bottom westward, left
// northward. The side number is also its direction of travel.
constexpr std::array<int, 4> kDx{1, 0, -1, 0};
constexpr std::array<int, 4> kDy{0, 1, 0, -1};

IPoint side_start(int x, int y, int side) {
  switch (side) {
    case 0: return {x, y};
    case 1: return {x + 1, y};
    case 2: return {x + 1, y + 1};
    default: return {x, y + 1};
  }
}

// Follows the outline of a pixel set through side `side` of pixel (x, y)
// until it closes; `in(x, y)` tells whether a pixel (possibly outside the
// image) belongs to the set. Diagonal neighbours count as separate (sets are
// 4-connected). `mark(x, y, side)` is told of every side walked.
template <typename In, typename Mark>
Outline follow(int x, int y, int side, const In& in, const Mark& mark) {
  const int x0 = x, y0 = y, s0 = side;
  Outline corners;
  do {
    mark(x, y, side);
    const int out = (side + 3) & 3;
    const int qx = x + kDx[side], qy = y + kDy[side];
    int nx = x, ny = y, ns = (side + 1) & 3;  // turn right around this pixel
    if (in(qx, qy)) {
      if (in(qx + kDx[out], qy + kDy[out])) {
        nx = qx + kDx[out];
        ny = qy + kDy[out];
        ns = out;  // turn left onto the pixel ahead and to the left
      } else {
        nx = qx;
        ny = qy;
        ns = side;  // straight on
      }
    }
    if (ns != side) corners.push_back(side_start(nx, ny, ns));
    x = nx;
    y = ny;
    side = ns;
  } while (x != x0 || y != y0 || side != s0);
  // Start at the corner the walk began from, when it is one.
  const IPoint first = side_start(x0, y0, s0);
  if (!corners.empty() && corners.back().x == first.x && corners.back().y == first.y)
    std::rotate(corners.begin(), corners.end() - 1, corners.end());
  return corners;
}

// Whether side `side` of pixel (x, y) separates it from the outside of a set.
template <typename In>
bool boundary(int x, int y, int side, const In& in) {
  const int out = (side + 3) & 3;
  return !in(x + kDx[out], y + kDy[out]);
}

struct LabelSet {
  const Regions& r;
  uint32_t label;
  bool operator()(int x, int y) const {
    return x >= 0 && y >= 0 && x < int(r.width) && y < int(r.height) &&
           r.label[size_t(y) * r.width + size_t(x)] == label;
  }
};

// Compressed lists: the items of list i are items[start[i] .. start[i + 1]).
struct Lists {
  std::vector<uint32_t> start;
  std::vector<uint32_t> items;
  std::span<const uint32_t> operator[](size_t i) const {
    return std::span<const uint32_t>(items).subspan(start[i], start[i + 1] - start[i]);
  }
};

// Builds lists from (list, item) pairs; items keep the pairs' order.
Lists make_lists(size_t count, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  Lists l;
  l.start.assign(count + 1, 0);
  for (const auto& p : pairs) ++l.start[size_t(p.first) + 1];
  for (size_t i = 1; i <= count; ++i) l.start[i] += l.start[i - 1];
  l.items.resize(pairs.size());
  std::vector<uint32_t> fill(l.start.begin(), l.start.end() - 1);
  for (const auto& p : pairs) l.items[fill[p.first]++] = p.second;
  return l;
}

}  // namespace

RegionOutlines trace_outlines(const Regions& regions, bool holes) {
  RegionOutlines out;
  out.outlines.resize(regions.regions.size());
  const uint32_t w = regions.width;
  auto no_mark = [](int, int, int) {};
  if (!holes) {
    // The top side of a region's first pixel lies on its outer outline.
    quiba::pool::parallel_for(0, regions.regions.size(), [&](size_t r) {
      const uint32_t p = regions.regions[r].first_pixel;
      out.outlines[r].push_back(follow(int(p % w), int(p / w), 0, LabelSet{regions, uint32_t(r)}, no_mark));
    });
    return out;
  }
  // Row-major order meets each region's outer outline first.
  std::vector<uint8_t> visited(regions.label.size(), 0);
  auto mark = [&](int x, int y, int side) { visited[size_t(y) * w + size_t(x)] |= uint8_t(1u << side); };
  for (int y = 0; y < int(regions.height); ++y) {
    for (int x = 0; x < int(w); ++x) {
      const size_t i = size_t(y) * w + size_t(x);
      const uint32_t label = regions.label[i];
      if (label == kNoRegion) continue;
      const LabelSet in{regions, label};
      for (int side = 0; side < 4; ++side) {
        if ((visited[i] >> side) & 1) continue;
        if (!boundary(x, y, side, in)) continue;
        out.outlines[label].push_back(follow(x, y, side, in, mark));
      }
    }
  }
  return out;
}

RegionOutlines trace_stacked(const Regions& regions, const std::vector<size_t>& order) {
  const size_t count = regions.regions.size();
  const uint32_t w = regions.width, h = regions.height;
  std::vector<uint32_t> rank(count);
  for (size_t k = 0; k < count; ++k) rank[order[k]] = uint32_t(k);

  // Each region's neighbours that are painted after it, and its pixels.
  std::vector<std::pair<uint32_t, uint32_t>> later;
  std::vector<std::pair<uint32_t, uint32_t>> pixels;
  pixels.reserve(regions.label.size());
  for (uint32_t i = 0; i < uint32_t(regions.label.size()); ++i) {
    const uint32_t a = regions.label[i];
    if (a == kNoRegion) continue;
    pixels.push_back({a, i});
    const uint32_t x = i % w, y = i / w;
    for (const uint32_t j : {x + 1 < w ? i + 1 : i, y + 1 < h ? i + w : i}) {
      const uint32_t b = regions.label[j];
      if (b == kNoRegion || b == a) continue;
      later.push_back(rank[a] < rank[b] ? std::pair{a, b} : std::pair{b, a});
    }
  }
  std::sort(later.begin(), later.end());
  later.erase(std::unique(later.begin(), later.end()), later.end());
  const Lists neighbours = make_lists(count, later);
  const Lists members_pixels = make_lists(count, pixels);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(later);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(pixels);

  // Region r is painted as the set of its own pixels and those of its later
  // neighbours, with that set's holes: the regions on top of it then never
  // have bare canvas under their smoothed edges.
  RegionOutlines out;
  out.outlines.resize(count);
  std::vector<uint32_t> member_of(count, UINT32_MAX);
  std::vector<uint32_t> seen_by(regions.label.size(), UINT32_MAX);
  std::vector<uint8_t> seen(regions.label.size(), 0);
  for (uint32_t r = 0; r < uint32_t(count); ++r) {
    member_of[r] = r;
    uint32_t first = regions.regions[r].first_pixel;
    for (uint32_t m : neighbours[r]) {
      member_of[m] = r;
      first = std::min(first, regions.regions[m].first_pixel);
    }
    auto in = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= int(w) || y >= int(h)) return false;
      const uint32_t l = regions.label[size_t(y) * w + size_t(x)];
      return l != kNoRegion && member_of[l] == r;
    };
    auto mark = [&](int x, int y, int side) {
      const size_t i = size_t(y) * w + size_t(x);
      if (seen_by[i] != r) {
        seen_by[i] = r;
        seen[i] = 0;
      }
      seen[i] |= uint8_t(1u << side);
    };
    auto walk_from = [&](uint32_t p) {
      const int x = int(p % w), y = int(p / w);
      for (int side = 0; side < 4; ++side) {
        if (seen_by[p] == r && ((seen[p] >> side) & 1)) continue;
        if (!boundary(x, y, side, in)) continue;
        out.outlines[r].push_back(follow(x, y, side, in, mark));
      }
    };
    // The set's first pixel in row-major order gives its outer outline.
    walk_from(first);
    for (uint32_t p : members_pixels[r]) walk_from(p);
    for (uint32_t m : neighbours[r])
      for (uint32_t p : members_pixels[m]) walk_from(p);
  }
  return out;
}

int64_t twice_area(const Outline& outline) {
  int64_t sum = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    const IPoint& a = outline[i];
    const IPoint& b = outline[(i + 1) % outline.size()];
    sum += int64_t(a.x) * b.y - int64_t(b.x) * a.y;
  }
  return sum;
}

}  // namespace ops::vectorize::trace
