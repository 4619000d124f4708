#pragma once
// Colour transforms: two profiles linked for one rendering intent (optionally
// with black-point compensation) into one stage list, optimised and baked
// into a shaper (curve tables and a matrix), one resampled lookup table, or,
// where neither fits, the stage list itself.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ornifex/cms/pipeline.h"
#include "ornifex/cms/profile.h"

namespace ornifex_cms {

// Output curve tables: per channel 4096 samples of the inverse curve at
// (i/4095)^4, so that most samples sit near black.
struct Post {
  static constexpr size_t kSamples = 4096;
  std::vector<std::vector<float>> tables;
};

struct Core {
  struct ShaperMatrix {
    std::vector<float> m;       // rows x cols, row-major
    std::vector<float> offset;  // one per row
    size_t rows = 0;
    size_t cols = 0;
  };
  struct Shaper {
    static constexpr size_t kSamples = 4097;
    std::vector<std::vector<float>> tables;  // per input channel, or none
    std::optional<ShaperMatrix> matrix;
  };
  struct Clut {
    ornifex_cms::Clut table;
  };
  struct Stages {};
  std::variant<Shaper, Clut, Stages> v;
};

namespace transform {
inline constexpr uint32_t kFlagBpc = 0x1;
inline constexpr uint32_t kFlagNew = 0x100;  // set by Transform::create, read nowhere

inline constexpr const char* kMsgClassRefused = "{} profiles cannot be used as a source or destination";
inline constexpr const char* kMsgAbsoluteWhite =
    "absolute colorimetric needs a positive media white point (source {}, destination {})";
// The ICC version 4 perceptual reference black (luminance).
inline constexpr double kV4PerceptualBlack = 0.0034731;
}  // namespace transform

class Transform {
 public:
  // with_options(src, dst, bpc | intent << 16 | 0x100); intent 0..3.
  static Result<Transform> create(const Profile& src, const Profile& dst, uint8_t intent, bool bpc);
  static Result<Transform> with_options(const Profile& src, const Profile& dst, uint32_t flags);
  // Bakes a stage pipeline; never fails.
  static Transform from_pipeline(Pipeline pipeline, uint32_t flags);

  // One pixel: reads in_ch() values, writes out_ch() values; allocates nothing.
  void eval_fast(std::span<const float> in, std::span<float> out) const;

  const Pipeline& pipeline() const { return pipeline_; }
  const std::optional<Post>& post() const { return post_; }
  const Core& core() const { return core_; }
  size_t in_ch() const { return in_ch_; }
  size_t out_ch() const { return out_ch_; }
  uint16_t flags() const { return flags_; }
  uint8_t intent() const { return intent_; }

 private:
  Transform() = default;
  void pin_white(const ColorSpace& src, const ColorSpace& dst);

  Pipeline pipeline_;
  std::optional<Post> post_;
  Core core_;
  size_t in_ch_ = 0;
  size_t out_ch_ = 0;
  uint16_t flags_ = 0;
  uint8_t intent_ = 0;
};

namespace transform {
Result<std::vector<Stage>> link_stages(const Profile& src, const Profile& dst, uint8_t intent, bool bpc);
// Luminance Y (0..0.5) of the profile's black.
Result<double> black_point(const Profile& profile, uint8_t intent);
// Device values of white; none for spaces without a defined white.
std::optional<std::vector<float>> device_white(const ColorSpace& space);
Core shaper(const std::vector<Curve>& curves, const Stage::Matrix* matrix);
}  // namespace transform

}  // namespace ornifex_cms
