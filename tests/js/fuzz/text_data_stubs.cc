// The input lookups the CSV and JSON readers' source refers to (for script
// text inputs), answered empty: the fuzzers feed the readers directly.
#include "js/buffers.h"
#include "js/io_gate.h"

namespace js::buffers {
std::optional<ImageBuf> get_input(std::string_view) { return std::nullopt; }
std::optional<std::vector<uint8_t>> input_file_bytes(std::string_view) { return std::nullopt; }
std::optional<std::string> get_text_input(std::string_view) { return std::nullopt; }
}  // namespace js::buffers

namespace js::io_gate {
std::string check_path(std::string_view) { return {}; }
TextOutcome read_string(std::string_view) { return TextOutcome{{}, "no file access while fuzzing"}; }
}  // namespace js::io_gate
