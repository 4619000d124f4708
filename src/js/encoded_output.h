#pragma once
// Where files that natives encode themselves (TIFF, APNG, animated WebP) go:
// a declared output keeps the bytes for the runner, which writes them after
// the evaluation; any other key is written through the access gate to a file
// or an artifact reference.
//
// The declared-output table lives with the slots; until they are wired in
// here (set_output_slot_hooks), no key is a declared output and every key is
// written as a path.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace js::encoded_output {

inline constexpr std::string_view kSavedAs = "saved {} as {}";

struct OutputSlotHooks {
  bool (*is_output_slot)(std::string_view key) = nullptr;
  void (*store_binary_output)(std::string_view key, std::vector<uint8_t> bytes, std::string_view mime) = nullptr;
};
void set_output_slot_hooks(OutputSlotHooks hooks);

// Writes encoded bytes through the access gate with the MIME type of the
// key's extension; a write that yields an artifact reference logs
// "saved {key} as {uri}" as an info line. "" or the write's error text.
std::string save_artifact(std::string_view key, std::span<const uint8_t> bytes);

// A declared output stores the bytes with the given MIME type; anything else
// goes to save_artifact. "" or the error text.
std::string deliver(const std::string& key, std::vector<uint8_t> bytes, std::string_view mime);

}  // namespace js::encoded_output
