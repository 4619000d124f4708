#pragma once
// The script run driver: maps the bindings onto the script's directives,
// expands a batch, loads the inputs, builds the `const` header and evaluates
// header and script once per batch item, writing outputs and cleaning up after
// each item. The services it calls are gathered in DriverServices so that the
// image, output, batch and handle layers plug in without touching the driver.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "runner/cli.h"
#include "runner/directives.h"

namespace quiba::runner {

// Registers the same input content again under its name (batch items i > 0).
using KeptInput = std::function<void()>;
// The image layer's answer for one input: the re-registration or the
// decoder's text (the services turn it into a Result).
using LoadResult = std::variant<KeptInput, std::string>;

// The current batch item handed to output writing.
struct BatchItem {
  std::optional<std::string> file;  // absent when the run has no batch
  std::size_t index = 0;
  std::size_t count = 1;
  // Without a batch, the file of the first input bound to one file (a
  // pattern that matched one file included); the templates take its parts.
  std::optional<std::string> single_file = std::nullopt;
};

struct OutputJob {
  const std::vector<std::string>& outputs;
  const std::set<std::string>& implicit;
  const Bindings& bindings;  // the run's copy (single-file patterns replaced)
  const BatchItem& item;
  const ExtensionFlags& flags;
};

enum class HandleKind { Image, Canvas, Path, Animation };

struct LeakedHandle {
  std::uint64_t id = 0;
  HandleKind kind = HandleKind::Image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DriverServices {
  // Expands an input binding (list file, wildcard, comma list) into files;
  // an error text only for a list file that cannot be read, names no files
  // or has a line that names no regular file. What a pattern matched but
  // left out goes to `left_out`, one text each (the path quoted and why).
  std::function<Result<std::vector<std::string>>(const std::string& binding, std::vector<std::string>& left_out)>
      expand_pattern;
  // Decodes image bytes and registers them under the input name, with the
  // name of the file they came from (empty for standard input); the error
  // text is the decoder's (the driver adds "cannot decode input ...").
  std::function<Result<KeptInput>(const std::string& name, std::string bytes, const std::string& file)>
      register_image_input;
  // The decoder's error text for every image input that begins with `head`
  // (the first MiB of a longer stream), when the head alone decides that it
  // cannot decode; nothing otherwise. Such a stream is read to its end (or to
  // the input limit) without being kept.
  std::function<std::optional<std::string>(std::string_view head)> image_head_refusal;
  // Registers a text input under its name, with the path it was read from
  // (empty for standard input).
  std::function<void(const std::string& name, const std::string& text, const std::string& file)> register_text_input;
  // Announces a declared output with its target for the current item (the
  // bound path with the templates filled, "-", or empty when unbound), so
  // that a save can match the format the path names.
  std::function<void(const std::string& name, const std::string& target)> register_output_slot;
  // Evaluates the header of `const` lines followed by the script in one fresh
  // engine after the user prelude (which may be empty); the engine's error
  // text on failure. Positions in that text count from the script's first
  // line.
  std::function<Status(const std::string& user_prelude, const std::string& header, const std::string& script)>
      evaluate;
  std::function<void()> clear_logs;
  std::function<Status(const OutputJob& job)> write_declared_outputs;
  std::function<void()> clear_slots;
  std::function<std::vector<LeakedHandle>()> list_remaining_handles;
  std::function<void()> clear_handles;
  std::ostream* err = nullptr;              // standard error; nullptr means std::cerr
};

// The services of this build (engine, slots, outputs, batch expansion, handles).
DriverServices default_services();

// Runs the whole script; on failure the error text that the caller prints as
// "error: {}" and exits with 1.
Status run_with_script(const Opts& opts, const std::string& script, const std::string& user_prelude);
Status run_with_script(const Opts& opts, const std::string& script, const std::string& user_prelude,
                       const DriverServices& services);

// The `const` header of slot names and parameter values, or the first error.
Result<std::string> build_header(const directives::Directives& d, const Bindings& bindings);

// Right-hand sides of the header's parameter and grid lines for a parameter
// whose type is not declared (a declared one goes by its kind). A binding from
// the command line becomes code only when it is a complete literal; any text
// the number rule reads becomes that number as the script spells it ("007"
// gives 7, "inf" Infinity).
std::string param_literal_from_default(std::string_view value);
std::string param_literal_from_binding(std::string_view value);
std::string grid_literal(std::string_view binding);

// The report of handles a script left behind (empty list gives empty text).
std::string format_leak_report(const std::vector<LeakedHandle>& handles);

}  // namespace quiba::runner
