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

// The pieces of the report, over the validator's report object.
// The `data` of the manifest's first assertion with this label (`found` tells
// whether there is one; the result is nullptr when it has no data).
const nlohmann::ordered_json* assertion_data(const nlohmann::ordered_json& manifest, std::string_view label,
                                             bool& found);
// generator (when the manifest has generator info), signer, signed, author.
nlohmann::ordered_json manifest_summary(const nlohmann::ordered_json& manifest);
bool is_ai_generated(const nlohmann::ordered_json& manifests);
bool is_timestamped(const nlohmann::ordered_json& success_list);
// How an ingredient's manifest validated, by the results the ingredient
// shows: "invalid" with a failure other than an untrusted signer or
// identity, "trusted" with none at all and a trusted signer, else "valid".
std::string predecessor_state(const nlohmann::ordered_json& ingredient);
// Per parent or component ingredient with a manifest in the store, in order:
// manifest_summary, then `valid` (the state is not "invalid") and `state`.
nlohmann::ordered_json predecessor_summary(const nlohmann::ordered_json& manifest,
                                           const nlohmann::ordered_json& manifests);

// verify_file with the pinned root appended to the anchors.
nlohmann::ordered_json verify_with_anchors(std::string_view bytes, const std::vector<std::string>& anchors);

// The report with `foreign` appended when a seal is present: true when it
// names an author and neither the fingerprint (of the signing certificate's
// key) nor the owner name matches; only a valid or trusted seal can match.
nlohmann::ordered_json inspect_original(std::string_view bytes, const std::vector<std::string>& anchors,
                                        std::string_view name, std::string_view fingerprint);

}  // namespace seal
