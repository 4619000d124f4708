#include "js/buffers.h"

#include <map>
#include <mutex>
#include <set>

namespace js::buffers {
namespace {

struct Buffers {
  std::map<std::string, ImageBuf, std::less<>> image_inputs;
  std::map<std::string, std::string, std::less<>> text_inputs;
  std::set<std::string, std::less<>> output_names;
  std::map<std::string, ImageBuf, std::less<>> image_outputs;
  std::map<std::string, std::string, std::less<>> svg_outputs;
  std::map<std::string, BinaryBuf, std::less<>> binary_outputs;
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Buffers& tables() {
  static Buffers b;
  return b;
}

template <class Map>
auto copy_of(const Map& m, std::string_view key) -> std::optional<typename Map::mapped_type> {
  const auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void register_input_with_bytes(const std::string& name, std::vector<float> pixels, uint32_t width,
                               uint32_t height, std::vector<uint8_t> file_bytes) {
  ImageBuf b;
  b.pixels = std::move(pixels);
  b.width = width;
  b.height = height;
  b.file_bytes = std::move(file_bytes);
  const std::lock_guard<std::mutex> g(lock());
  tables().image_inputs.insert_or_assign(name, std::move(b));
}

void register_text_input(const std::string& name, const std::string& text) {
  const std::lock_guard<std::mutex> g(lock());
  tables().text_inputs.insert_or_assign(name, text);
}

void register_output_slot(const std::string& name) {
  const std::lock_guard<std::mutex> g(lock());
  tables().output_names.insert(name);
}

bool is_output_slot(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  return tables().output_names.find(name) != tables().output_names.end();
}

std::optional<ImageBuf> get_input(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().image_inputs, name);
}

std::optional<std::string> get_text_input(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().text_inputs, name);
}

void store_output_with_opts_and_meta(const std::string& key, std::vector<float> pixels, uint32_t width,
                                     uint32_t height, const ops::io::SaveOptions& options,
                                     std::optional<nlohmann::json> metadata) {
  ImageBuf b;
  b.pixels = std::move(pixels);
  b.width = width;
  b.height = height;
  b.format = options.format;
  b.quality = options.quality;
  b.bit_depth = options.bit_depth;
  b.lossy = options.lossy;
  b.metadata = std::move(metadata);
  const std::lock_guard<std::mutex> g(lock());
  tables().image_outputs.insert_or_assign(key, std::move(b));
}

void store_svg_output(const std::string& key, const std::string& svg) {
  const std::lock_guard<std::mutex> g(lock());
  tables().svg_outputs.insert_or_assign(key, svg);
}

void store_binary_output(const std::string& key, std::vector<uint8_t> bytes, const std::string& mime) {
  BinaryBuf b{std::move(bytes), mime};
  const std::lock_guard<std::mutex> g(lock());
  tables().binary_outputs.insert_or_assign(key, std::move(b));
}

std::optional<ImageBuf> get_output(std::string_view key) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().image_outputs, key);
}

std::optional<std::string> get_svg_output(std::string_view key) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().svg_outputs, key);
}

std::optional<BinaryBuf> get_binary_output(std::string_view key) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().binary_outputs, key);
}

ops::io::SaveOptions save_options_of(const ImageBuf& output) {
  ops::io::SaveOptions o;
  o.format = output.format;
  o.quality = output.quality;
  o.bit_depth = output.bit_depth;
  o.lossy = output.lossy;
  return o;
}

void clear_all() {
  Buffers empty;
  {
    const std::lock_guard<std::mutex> g(lock());
    std::swap(tables(), empty);
  }
  // The old contents are freed here, outside the lock.
}

}  // namespace js::buffers
