#pragma once
// The commands of quiba-seal: sign, verify, inspect, settings, ca and cert.
// run_command consumes the argument list and returns a result object or one
// German error text; it prints nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "provenance/register/identity.h"

namespace seal {

// The usage text (no line break after its last line); also the error of a
// wrong call.
extern const std::string_view kUsage;

// The command line without the program name and without the first --json.
using Args = std::vector<std::string>;

quiba::Result<nlohmann::ordered_json> run_command(Args args);

// The provenance folder: $QUIBA_HOME/provenance when QUIBA_HOME is set and not
// empty, else ~/.quiba/provenance.
quiba::Result<std::filesystem::path> provenance_folder();

// The key file of the provenance folder; the no-key message when there is
// none, the reader's message when it is damaged.
quiba::Result<provenance::reg::IdentityFile> read_key_file(const std::filesystem::path& folder);

// A command's options, read left to right: an element that names one of the
// command's options takes the element after it as its value, whatever that
// looks like (so a title that is literally "-o" stays a title); a flag is
// taken once. What is left are the positional arguments.
struct Options {
  std::vector<std::pair<std::string, std::string>> values;  // in command-line order
  std::vector<std::string> seen;                            // option names met, with or without a value
  Args positional;

  // All values of `name`, in order.
  std::vector<std::string> all(std::string_view name) const;
  // The last value of `name`; nothing when it has none.
  std::optional<std::string> last(std::string_view name) const;
  bool has(std::string_view name) const;
};
Options read_options(const Args& args, const std::vector<std::string_view>& value_options,
                     const std::vector<std::string_view>& flags = {});

// The text of the file named by the last value of `name` (a byte-order mark
// at its start left out); "{name} fehlt" without one.
quiba::Result<std::string> file_option_text(const Options& options, std::string_view name);

// One report per path, in order; a file that cannot be read gives an entry
// with state "error" and the platform's message.
std::vector<nlohmann::ordered_json> verify_files(const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& anchors);

}  // namespace seal
