// Path Blur: a list of motion paths, or one straight path from the flat options.
#include "ornifex/algo/gallery.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

// Path Blur keeps a list of motion paths from the paths value. When that list is empty, read
// builds one straight two-point path from the start and end options plus speed and taper. margin
// derives the halo from the fastest path's speed, and run hands the paths to gallery::path.
struct PathBlur {
  static constexpr auto kInfo = decl::info(53, "Path Blur",
                                           decl::row(56, "filter.blurGallery.pathBlur", "Blur Gallery"));
  static constexpr ParamDecl kSpeed = decl::number("speed", {0.0f, 500.0f, 50.0f});
  static constexpr ParamDecl kTaper = decl::number("taper", {0.0f, 100.0f, 0.0f});
  static constexpr ParamDecl kStartX = decl::unclamped("startX", {0.0f, 1.0f, 0.2f});
  static constexpr ParamDecl kStartY = decl::unclamped("startY", {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kEndX = decl::unclamped("endX", {0.0f, 1.0f, 0.8f});
  static constexpr ParamDecl kEndY = decl::unclamped("endY", {0.0f, 1.0f, 0.5f});
  static constexpr ParamDecl kPaths = decl::json_value("paths");
  static constexpr std::array kParams{kSpeed, kTaper, kStartX, kStartY, kEndX, kEndY, kPaths};

  std::vector<BlurPath> paths;

  static PathBlur read(const json& o, const CatalogRow&) {
    PathBlur b{read::list<BlurPath>(o, kPaths.key)};
    if (b.paths.empty()) {
      BlurPath p;
      // The flat path is exactly two points, start then end, and both ends are unclamped
      // fractions.
      p.points = {{read::number(o, kStartX), read::number(o, kStartY)},
                  {read::number(o, kEndX), read::number(o, kEndY)}};
      p.speed = read::number(o, kSpeed);
      p.taper = read::number(o, kTaper);
      b.paths.push_back(p);
    } else {
      // Paths from the list have their speed clamped to kSpeed's 0 to 500 here. Their taper and
      // points are left as read.
      for (BlurPath& p : b.paths) p.speed = std::clamp(p.speed, kSpeed.lo, kSpeed.hi);
    }
    return b;
  }
  Halo margin() const {
    using namespace margin;
    // read always leaves at least one path, so this 2-pixel case applies only to a struct built
    // some other way.
    if (paths.empty()) return px(2);
    float m = 0.0f;
    for (const auto& path : paths) m = std::max(m, std::fabs(path.speed));
    // Half the fastest speed plus 1, rounded up, then plus 1. For example, the default speed 50
    // gives 26 + 1 = 27 pixels, and speed 500 gives 252.
    return px(plus(ceil_px(m * 0.5f + 1.0f), 1));
  }
  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    return gallery::path(image, tile, ctx, paths);
  }
};

}  // namespace ornifex_algo::filters
