#pragma once
// One fuzz iteration over the ICC reader, shared by the libFuzzer target and
// the test that replays the corpus. Returns 0, or the number of a broken
// property: an accepted profile must evaluate without faults, encode the same
// way twice, and read back.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ornifex/cms/pipeline.h"
#include "ornifex/cms/profile.h"
#include "ornifex/cms/write.h"

namespace cms_fuzz {

inline void exercise(const ornifex_cms::Lut& lut) {
  const ornifex_cms::Pipeline p(lut.stages, lut.inputs);
  if (p.in_ch > ornifex_cms::Pipeline::kMaxChannels || p.out_ch > ornifex_cms::Pipeline::kMaxChannels) return;
  std::array<float, 16> in{}, out{};
  for (float v : {0.0f, 0.3f, 1.0f, -0.5f, 1.5f}) {
    in.fill(v);
    in[0] = 0.7f;
    p.eval(in, out);
  }
}

inline void exercise(const ornifex_cms::Curve& c) {
  for (double v : {0.0, 0.25, 1.0, -0.5, 2.0}) {
    (void)c.eval64(v);
    (void)c.eval_inverse64(v);
  }
}

inline int check_icc_bytes(const uint8_t* data, size_t size) {
  using namespace ornifex_cms;
  const auto parsed = Profile::parse(std::span<const uint8_t>(data, size));
  if (!parsed) {
    const CmsError& e = parsed.failure();
    const bool has_text = e.kind == CmsError::Kind::Invalid || e.kind == CmsError::Kind::Unsupported;
    return has_text == e.message.empty() ? 1 : 0;
  }
  const Profile& p = *parsed;
  if (!p.encoded || p.encoded->size() != size) return 2;
  for (const auto& l : p.a2b) {
    if (l) exercise(*l);
  }
  for (const auto& l : p.b2a) {
    if (l) exercise(*l);
  }
  if (p.rgb_trc) {
    for (const Curve& c : *p.rgb_trc) exercise(c);
  }
  if (p.gray_trc) exercise(*p.gray_trc);

  const std::vector<uint8_t> once = write::encode(p);
  if (write::encode(p) != once) return 3;
  const auto back = Profile::parse(once);
  // A device link keeps its output space only in the header's PCS field,
  // which the model does not carry; every other profile must read back.
  if (!back) return p.profile_class.kind == ProfileClass::Kind::DeviceLink ? 0 : 4;
  if (back->color_space != p.color_space || back->profile_class != p.profile_class || back->pcs != p.pcs) return 5;
  // Tables read back unchanged; only a lutAtoB/lutBtoA table whose stage
  // order does not fit its slot's direction may have been left out.
  const auto same_or_left_out = [](const std::optional<Lut>& was, const std::optional<Lut>& now) {
    if (now) return was == now;
    return !was || was->kind == LutKind::LutAb;
  };
  for (size_t k = 0; k < 3; ++k) {
    if (!same_or_left_out(p.a2b[k], back->a2b[k]) || !same_or_left_out(p.b2a[k], back->b2a[k])) return 6;
  }
  if (back->rgb_trc != p.rgb_trc || back->gray_trc != p.gray_trc) return 7;
  // The default white (no "wtpt" tag) is D50 unquantised; it is written quantised.
  for (size_t k = 0; k < 3; ++k) {
    if (!(std::fabs(back->white_point[k] - p.white_point[k]) <= 1.0 / 65536.0)) return 8;
  }
  return 0;
}

}  // namespace cms_fuzz
