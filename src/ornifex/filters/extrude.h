#pragma once
// Extrude.
#include "ornifex/filters/decl.h"

namespace ornifex_algo::filters {

struct Extrude {
  static constexpr uint8_t kTag = 33;
  static constexpr std::string_view kLabel = "Extrude";
  static constexpr ChoiceWord kTypeWords[] = {{"blocks", 0}, {"pyramids", 1}};
  static constexpr ChoiceWord kDepthModeWords[] = {{"random", 0}, {"levelBased", 1}};
  static constexpr ParamDecl kType = decl::choice("type", kTypeWords, 0, 0);
  static constexpr ParamDecl kSize = decl::number("size", {2.0f, 255.0f, 30.0f});
  static constexpr ParamDecl kDepth = decl::number("depth", {1.0f, 255.0f, 30.0f});
  static constexpr ParamDecl kDepthMode = decl::choice("depthMode", kDepthModeWords, 0, 0);
  static constexpr ParamDecl kSolidFrontFaces = decl::flag("solidFrontFaces");
  static constexpr ParamDecl kMaskIncompleteBlocks = decl::flag("maskIncompleteBlocks");
  static constexpr ParamDecl kSeed = decl::seed_bits();
  static constexpr std::array kParams{kType, kSize, kDepth, kDepthMode, kSolidFrontFaces, kMaskIncompleteBlocks, kSeed};
  static constexpr std::array kRows{CatalogRow{37, "filter.stylize.extrude", "Extrude", "Stylize"}};

  uint8_t type = kType.missing;
  float size = kSize.def;
  float depth = kDepth.def;
  uint8_t depthMode = kDepthMode.missing;
  bool solidFrontFaces = false;
  bool maskIncompleteBlocks = false;
  uint32_t seed = 0;

  static Extrude read(const json& o, const CatalogRow&) {
    return {read::choice(o, kType),           read::number(o, kSize),
            read::number(o, kDepth),          read::choice(o, kDepthMode),
            read::flag(o, kSolidFrontFaces),  read::flag(o, kMaskIncompleteBlocks),
            read::seed(o, kSeed)};
  }
  Halo margin() const {
    using namespace margin;
    return px(plus(ceil_px(3.0f * std::clamp(size, 2.0f, 255.0f) + 0.25f * std::clamp(depth, 0.0f, 255.0f) + 1.0f), 1));
  }
};

}  // namespace ornifex_algo::filters
