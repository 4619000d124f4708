#pragma once
// The entry of quiba-seal: the about and usage texts, the --json switch,
// compact JSON for programs or German lines for people, and the exit status.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace seal {

extern const std::string_view kAbout;

struct EntryOutput {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs one call with the arguments after the program name.
EntryOutput seal_entry(const std::vector<std::string>& args);

// The German lines for a result, chosen by its `action`.
std::string human_text(const nlohmann::ordered_json& result);

// Compact JSON: no white space, non-ASCII as UTF-8, keys in insertion order.
std::string compact_json(const nlohmann::ordered_json& value);

// The process entry point.
int seal_main(int argc, char** argv);

}  // namespace seal
