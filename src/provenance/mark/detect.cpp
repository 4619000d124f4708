// Detection (being built): every entry point answers a failure for now.
#include "provenance/mark/mark.h"
#include "provenance/mark/pixels.h"

namespace provenance::mark {
namespace {
quiba::Error not_yet() { return quiba::fail("mark: detection not implemented yet"); }
}  // namespace

quiba::Result<MarkReading> detect(std::span<const float> pixels, size_t w, size_t h) {
  QUIBA_TRY_STATUS(check_values(pixels.size(), w, h));
  return detect_px(pixels, w, h);
}
quiba::Result<MarkReading> detect_px(std::span<const float> pixels, size_t w, size_t h) {
  QUIBA_TRY_STATUS(check_pixels(pixels.size(), w, h));
  return not_yet();
}
quiba::Result<MarkReading> detect_deep(std::span<const float> pixels, size_t w, size_t h) {
  return detect_deep_px(pixels, w, h);
}
quiba::Result<MarkReading> detect_deep_px(std::span<const float> pixels, size_t w, size_t h) {
  QUIBA_TRY_STATUS(check_pixels(pixels.size(), w, h));
  return not_yet();
}
Plane luma_downscaled(std::span<const float>, size_t, size_t) { return {}; }
std::vector<float> whitened(std::span<const float>, size_t, size_t) { return {}; }
std::vector<float> highpass(std::span<const float>, size_t, size_t, size_t) { return {}; }
std::vector<float> fold(std::span<const float>, std::span<const float>, size_t, size_t, float, float, float) { return {}; }
std::vector<float> orient(std::span<const float>, int) { return {}; }
std::string_view orientation_name(int) { return "none"; }
std::vector<float> correlate_full(std::span<const float>, std::span<const float>) { return {}; }
Match correlate(std::span<const float>, std::span<const float>) { return {}; }
std::vector<float> soft_bits(const Layout&, std::span<const float>, size_t, size_t) { return {}; }
std::optional<uint64_t> decode(std::span<const float>) { return std::nullopt; }
MarkReading search(std::span<const float>, size_t, size_t, std::span<const Period>, bool, float, float angle) {
  MarkReading r;
  r.angle = angle;
  return r;
}
quiba::Result<std::vector<Period>> periods(std::span<const float>, size_t, size_t) { return not_yet(); }
quiba::Result<std::vector<LatticeCandidate>> lattice_angles(std::span<const float>, size_t, size_t) { return not_yet(); }
std::vector<ProbeResult> probe(std::span<const float>, size_t, size_t, std::span<const LatticeCandidate>) { return {}; }

}  // namespace provenance::mark
