#pragma once
// The verification report of a file's C2PA seal, and the inspection of an
// original before it is protected.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace seal {

// The flat report of a file's seal; never fails (every problem is in `state`
// and `message`). A file that is not one of the sealable formats has no seal.
nlohmann::ordered_json verify_file(std::string_view bytes, const std::vector<std::string>& anchors);

// verify_file with the pinned root appended to the anchors.
nlohmann::ordered_json verify_with_anchors(std::string_view bytes, const std::vector<std::string>& anchors);

// The report with `foreign` appended when a seal is present: true when it
// names an author and neither the fingerprint nor the owner name matches.
nlohmann::ordered_json inspect_original(std::string_view bytes, const std::vector<std::string>& anchors,
                                        std::string_view name, std::string_view fingerprint);

}  // namespace seal
