#pragma once
// The declared input and output slots: one process-wide set of tables keyed
// by slot name, behind one mutex. The runner registers inputs and output
// names before an evaluation, the natives read inputs and store outputs, the
// runner reads the outputs and empties everything before the next item.
// Lookups return copies; nothing outside holds a reference into the tables.
//
// Full-size pixels move rather than copy along the everyday road: the first
// load of a declared input takes the slot's decoded pixels (a later load of
// the same input decodes the kept file again), and saving an image to an
// output slot lends the handle's pixels to the slot. A lent handle gets a copy
// back only when the script uses it again (handles::image_ptr asks for it); if
// the slot is overwritten first, the pixels go back to the handle unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "js/image.h"
#include "ops/codecs/io.h"

namespace js::buffers {

// One decoded image in a slot: RGBA floats, row-major, width x height x 4.
struct ImageBuf {
  std::vector<float> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  // The save options of an output, in stored form; empty for inputs.
  std::optional<std::string> format;
  std::optional<uint8_t> quality;
  std::optional<uint8_t> bit_depth;
  std::optional<bool> lossy;
  std::optional<nlohmann::json> metadata;  // outputs: the handle's metadata at save time
  // Inputs: the file as read, shared by the slot, the runner that keeps it for
  // the next batch item and the handles loaded from it (never copied).
  std::shared_ptr<const std::vector<uint8_t>> file_bytes;
  // Inputs: the path of the file they were read from (empty for standard input).
  std::string file_name;
  uint64_t lender = 0;  // outputs: the handle whose pixels these are while lent
};

// An output that is already encoded, with its media type.
struct BinaryBuf {
  std::vector<uint8_t> bytes;
  std::string mime;
};

void register_input_with_bytes(const std::string& name, std::vector<float> pixels, uint32_t width,
                               uint32_t height, std::vector<uint8_t> file_bytes);
void register_input_with_bytes(const std::string& name, std::vector<float> pixels, uint32_t width,
                               uint32_t height, std::shared_ptr<const std::vector<uint8_t>> file_bytes,
                               std::string file_name = {});
// A text input, with the path it was read from (empty for standard input).
void register_text_input(const std::string& name, const std::string& text, std::string file_name = {});
// An output name, with the path the runner will write it to when it knows
// one ("-" for standard output; empty when the output is unbound).
void register_output_slot(const std::string& name, std::string target = {});
bool is_output_slot(std::string_view name);
// The target an output name was registered with; empty when none.
std::string output_target(std::string_view name);

std::optional<ImageBuf> get_input(std::string_view name);
// The input's pixels for a new handle: moved out of the slot the first time,
// decoded again from the kept file bytes afterwards; the file bytes are
// shared. Nothing when no image input has the name or it cannot be decoded.
std::optional<ImageBuf> take_input(std::string_view name);
// The file bytes an image input was read from.
std::optional<std::vector<uint8_t>> input_file_bytes(std::string_view name);
// The path of the file an image input was read from; empty when there is
// none (standard input) or no such input.
std::string input_file_name(std::string_view name);
std::optional<std::string> get_text_input(std::string_view name);
// The path of the file a text input was read from; empty when there is none
// (standard input) or no such input.
std::string text_input_file_name(std::string_view name);

void store_output_with_opts_and_meta(const std::string& key, std::vector<float> pixels, uint32_t width,
                                     uint32_t height, const ::ops::io::SaveOptions& options,
                                     std::optional<nlohmann::json> metadata);
// Moves the pixels of the image behind handle `id` into the output slot `key`
// and marks the image as lent to it (see above).
void lend_output(const std::string& key, uint64_t id, JsImage& image, const ::ops::io::SaveOptions& options,
                 std::optional<nlohmann::json> metadata);
// Gives a lent image a copy of its pixels from the slot and ends the loan.
void reclaim_lent(JsImage& image);
void store_svg_output(const std::string& key, const std::string& svg);
void store_binary_output(const std::string& key, std::vector<uint8_t> bytes, const std::string& mime);

std::optional<ImageBuf> get_output(std::string_view key);
// The stored output with its pixels moved out of the slot (which is emptied);
// a handle that lent them keeps none.
std::optional<ImageBuf> take_output(std::string_view key);
std::optional<std::string> get_svg_output(std::string_view key);
std::optional<BinaryBuf> get_binary_output(std::string_view key);

// The save options an output was stored with.
::ops::io::SaveOptions save_options_of(const ImageBuf& output);

// Empties every table, the output names included.
void clear_all();

}  // namespace js::buffers
