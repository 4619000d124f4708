// Extrude.
#include "ornifex/algo/stylize2.h"
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Extrude {
  static constexpr ChoiceWord kTypeWords[] = {{"blocks", 0}, {"pyramids", 1}};
  static constexpr ChoiceWord kDepthModeWords[] = {{"random", 0}, {"levelBased", 1}};

  uint8_t type = 0;
  float size = 30.0f;
  float depth = 30.0f;
  uint8_t depthMode = 0;
  bool solidFrontFaces = false;
  bool maskIncompleteBlocks = false;
  uint32_t seed = 0;
  // Unlisted words give blocks and random. Flags must be JSON booleans, or they stay false. The
  // seed keeps the low 32 bits of the saturated int64.
  static constexpr auto kInfo = decl::info(33, "Extrude", decl::row(37, "filter.stylize.extrude", "Stylize"),
                                           decl::choice("type", &Extrude::type, kTypeWords, 0),
                                           decl::number("size", &Extrude::size, {2.0f, 255.0f}),
                                           decl::number("depth", &Extrude::depth, {1.0f, 255.0f}),
                                           decl::choice("depthMode", &Extrude::depthMode, kDepthModeWords, 0),
                                           decl::flag("solidFrontFaces", &Extrude::solidFrontFaces),
                                           decl::flag("maskIncompleteBlocks", &Extrude::maskIncompleteBlocks),
                                           decl::seed_bits(&Extrude::seed));

  Halo margin() const {
    using namespace margin;
    // Depth is clamped here to 2..255 although the reader allows 1. With the defaults, 3*30 +
    // 0.25*30 + 1 = 98.5, which rounds up to 99, plus one gives a 100-pixel margin.
    return px(plus(ceil_px(3.0f * std::clamp(size, 2.0f, 255.0f) + 0.25f * std::clamp(depth, 2.0f, 255.0f) + 1.0f), 1));
  }

  TilePixels run(const Image& image, const Rect& tile, const TileContext& ctx) const {
    // Codes become flags: type 1 means pyramids and depthMode 1 means level based. Any other code
    // reads as blocks or random.
    stylize2::ExtrudeParams p;
    p.pyramids = type == 1;
    p.level_based = depthMode == 1;
    p.solid_front_faces = solidFrontFaces;
    p.mask_incomplete_blocks = maskIncompleteBlocks;
    p.size = size;
    p.depth = depth;
    p.seed = seed;
    return stylize2::extrude(image, tile, ctx, p);
  }
};

}  // namespace ornifex_algo::filters
