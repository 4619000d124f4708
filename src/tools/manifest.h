#pragma once
// The manifest of an external tool: a small JSON document naming the tool,
// its program, the argument templates, the input and output slots with their
// file formats, the time limit and whether runs are serialised across
// processes. A manifest is read once and never changed afterwards.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quiba::tools {

// One input or output slot.
struct IOSlot {
  std::string key;     // [A-Z0-9_]; names the staged file and the placeholders
  std::string format;  // png, jpg, jpeg, gif, webp, json (any case); empty: png
  bool multiple = false;  // inputs only: a list of images staged as frames

  // The slot rules; messages begin with "{list}[{index}]: ".
  static Status validate(const IOSlot& slot, std::string_view list, std::size_t index);
  bool is_json() const;
};

struct Manifest {
  std::string name;
  std::string version;
  std::string display_name;
  std::string description;
  std::string author;
  std::string homepage;
  std::string command;
  std::vector<std::string> args;
  std::vector<IOSlot> inputs;
  std::vector<IOSlot> outputs;
  uint32_t timeout_sec = 0;  // 0: the default limit
  bool exclusive = false;
  std::string engine_min_version;

  static Status validate(const Manifest& manifest);
  // The run time limit in seconds: timeoutSec, or 120 when it is 0.
  uint32_t time_limit_sec() const { return timeout_sec == 0 ? 120 : timeout_sec; }
};

// A command is absolute when it starts with '/' or '\', or is longer than
// two characters and starts with a drive letter, ':' and a slash.
bool is_absolute_command(std::string_view command);

// One manifest text read and validated, or "parse manifest JSON: {}" /
// "invalid manifest: {}". A byte-order mark at its start is skipped.
Result<Manifest> parse_manifest(std::string_view text);

// A list of texts read as one set: the first failure gives
// "manifest #{index}: {message}" and nothing; a later manifest of the same
// name replaces an earlier one.
Result<std::map<std::string, Manifest>> parse_manifest_set(const std::vector<std::string>& texts);

}  // namespace quiba::tools
