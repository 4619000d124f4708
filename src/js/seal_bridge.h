#pragma once
// Sealing an encoded image file with the seal helper program. The save native
// calls seal_bytes with the encoded file and the seal options it gathered; the
// helper itself, and how it is found and run, belong to the provenance side.
// Until that lands the helper is never found.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace js::seal {

inline constexpr std::string_view kSealOnSharedServer =
    "save(\u2026, { seal }) is not available on a shared server.";
inline constexpr std::string_view kSealHelperNotFound =
    "quiba-seal nicht gefunden \u2014 es geh\u00f6rt zu ZUD Quendra / Tavrelon und liegt neben quiba-run.";

struct Original {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct Opts {
  std::optional<std::string> title;
  std::optional<std::string> source;
  std::optional<std::string> ai_training;  // "none", "allowed" or "not-allowed"
  std::optional<std::string> id;           // register id
  std::optional<Original> original;
};

// The sealed file's bytes, or an error text. ext: "png", "jpg", "webp" or "avif".
std::variant<std::vector<uint8_t>, std::string> seal_bytes(std::span<const uint8_t> bytes, std::string_view ext,
                                                           const Opts& options);

}  // namespace js::seal
