#include "seal/report.h"

#include "base/utf8.h"
#include "seal/checks.h"

namespace seal {
namespace {

// Reading C2PA manifest stores is not part of this build yet.
constexpr std::string_view kNoSealReader = "C2PA-Siegel kann diese Version noch nicht prüfen";

bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json verify_file(std::string_view bytes, const std::vector<std::string>&) {
  nlohmann::ordered_json report;
  if (!sniff_format(bytes)) {
    report["present"] = false;
    report["state"] = "none";
    return report;
  }
  report["present"] = false;
  report["state"] = "error";
  report["message"] = kNoSealReader;
  return report;
}

nlohmann::ordered_json verify_with_anchors(std::string_view bytes, const std::vector<std::string>& anchors) {
  std::vector<std::string> all = anchors;
  all.emplace_back(pinned_root_pem());
  return verify_file(bytes, all);
}

nlohmann::ordered_json inspect_original(std::string_view bytes, const std::vector<std::string>& anchors,
                                        std::string_view name, std::string_view fingerprint) {
  nlohmann::ordered_json report = verify_with_anchors(bytes, anchors);
  const auto present = report.find("present");
  if (present == report.end() || !present->is_boolean() || !present->get<bool>()) return report;
  bool foreign = false;
  const auto key = report.find("key");
  const bool key_matches = key != report.end() && key->is_string() && key->get<std::string>() == fingerprint;
  if (!key_matches) {
    const auto author = report.find("author");
    if (author != report.end() && author->is_string() && !author->get<std::string>().empty()) {
      foreign = !ascii_case_equal(author->get<std::string>(), quiba::trim_white(name));
    }
  }
  report["foreign"] = foreign;
  return report;
}

}  // namespace seal
