/*
 * Builds and prints the report of handles left at script end: the header counts every handle,
 * while the memory total and per-line sizes count only non-path handles at width × height × 16
 * bytes, shown in decimal megabytes; afterwards all handles are freed.
 */
#include "js/leak_report.h"

#include <cstdint>
#include <cstdio>

#include "js/ops.h"

namespace js::handles {
namespace {

const char* class_name(HandleKind kind) {
  switch (kind) {
    case HandleKind::Image: return "ImageHandle";
    case HandleKind::Canvas: return "CanvasHandle";
    case HandleKind::Path: return "PathHandle";
    case HandleKind::Animation: return "AnimationHandle";
  }
  // Reached only for a value outside the four cases, which falls back to the image name.
  return "ImageHandle";
}

// Bytes held as RGBA floats: 16 per pixel.
uint64_t held_bytes(const RemainingHandle& h) { return uint64_t(h.width) * h.height * 16; }

std::string megabytes(uint64_t bytes) {
  char buf[64];
  // Example: 1000×500 pixels hold 8,000,000 bytes, shown as "8.0".
  std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / 1000000.0);
  return buf;
}

}  // namespace

std::string leak_report(const std::vector<RemainingHandle>& remaining) {
  if (remaining.empty()) return {};
  uint64_t total = 0;
  for (const auto& h : remaining)
    if (h.kind != HandleKind::Path) total += held_bytes(h);
  using js::ops::fill_text;
  std::string out = fill_text(kLeakHeader, {std::to_string(remaining.size()), megabytes(total)});
  out += '\n';
  for (const auto& h : remaining) {
    if (h.kind == HandleKind::Path) {
      out += fill_text(kLeakPathLine, {std::to_string(h.id)});
    } else {
      out += fill_text(kLeakSizedLine, {std::to_string(h.id), class_name(h.kind), std::to_string(h.width),
                                        std::to_string(h.height), megabytes(held_bytes(h))});
    }
    out += '\n';
  }
  return out;
}

void report_and_free_leftovers(bool silent) {
  const auto remaining = list_remaining();
  if (remaining.empty()) return;
  if (!silent) {
    const std::string text = leak_report(remaining);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  // Runs even when silent; with nothing remaining, the early return skips it.
  clear_all();
}

}  // namespace js::handles
