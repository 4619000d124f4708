#pragma once
// Where files that natives encode themselves (TIFF, APNG, animated WebP) go:
// a declared output keeps the bytes for the runner, which writes them after
// the evaluation; any other key is written through the access gate to a file
// or an artifact reference.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace js::encoded_output {

inline constexpr std::string_view kSavedAs = "saved {} as {}";

// Writes encoded bytes through the access gate with the MIME type of the
// key's extension; a write that yields an artifact reference logs
// "saved {key} as {uri}" as an info line. "" or the write's error text.
std::string save_artifact(std::string_view key, std::span<const uint8_t> bytes);

// A declared output stores the bytes with the given MIME type; anything else
// goes to save_artifact. "" or the error text.
std::string deliver(const std::string& key, std::vector<uint8_t> bytes, std::string_view mime);

}  // namespace js::encoded_output
