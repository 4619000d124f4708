/*
 * Keeps the named image and text inputs and the image, SVG and binary outputs of one evaluation in
 * process-wide tables behind a single mutex, and hands out copies rather than references. An image
 * input's pixels go to the first load by move, and later loads decode the shared file bytes again.
 * Saving an image to an output lends its pixels: the slot records the lending handle's id, and the
 * pixels come back as a copy through reclaim_lent, go back unchanged when replace_output or
 * clear_all drops the slot, or leave with take_output. Calls into the handle registry happen only
 * after the tables' lock is released.
 */
#include "js/buffers.h"

#include <map>
#include <mutex>
#include <set>

#include "js/handles.h"

namespace js::buffers {
namespace {

// Every map uses std::less<> so lookups can take a string_view key without building a std::string.
struct Buffers {
  std::map<std::string, ImageBuf, std::less<>> image_inputs;
  std::map<std::string, std::string, std::less<>> text_inputs;
  std::map<std::string, std::string, std::less<>> text_input_files;  // name -> path read from
  std::map<std::string, std::string, std::less<>> output_names;  // name -> target
  std::map<std::string, ImageBuf, std::less<>> image_outputs;
  std::map<std::string, std::string, std::less<>> svg_outputs;
  std::map<std::string, BinaryBuf, std::less<>> binary_outputs;
};

// Function-local statics: the mutex and the tables are built on first use.
std::mutex& lock() {
  static std::mutex m;
  return m;
}

Buffers& tables() {
  static Buffers b;
  return b;
}

// Returns a copy of the mapped value, so nothing points into a table once the lock is released; a
// missing key gives nullopt.
template <class Map>
auto copy_of(const Map& m, std::string_view key) -> std::optional<typename Map::mapped_type> {
  const auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// A slot's previous contents are being replaced or dropped: pixels lent by a
// handle that is still waiting for them go back to it. Called without the
// tables' lock (the handle registry takes its own).
void give_back(std::string_view key, ImageBuf&& old) {
  // A lender of 0 marks a buffer that was never lent.
  if (old.lender == 0) return;
  JsImage* image = handles::unclaimed_image_ptr(old.lender);
  // The handle may already have reclaimed its pixels or been lent to another slot; in either case
  // its current data must not be overwritten.
  if (!image || image->lent_to != key) return;
  image->data = std::move(old.pixels);
  image->lent_to.clear();
}

// Stores b under key and hands back what was there.
void replace_output(const std::string& key, ImageBuf&& b) {
  // The old entry is moved out under the lock and given back only after the lock is released,
  // because give_back reaches into the handle registry.
  std::optional<ImageBuf> old;
  {
    const std::lock_guard<std::mutex> g(lock());
    // try_emplace leaves an existing entry in place, so its contents can be moved out before the
    // new buffer overwrites them.
    auto [it, inserted] = tables().image_outputs.try_emplace(key);
    if (!inserted) old = std::move(it->second);
    it->second = std::move(b);
  }
  if (old) give_back(key, std::move(*old));
}

// Copies the four save options into their stored form; save_options_of turns them back into
// SaveOptions.
ImageBuf output_buf(std::vector<float> pixels, uint32_t width, uint32_t height, const ::ops::io::SaveOptions& options,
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
  return b;
}

}  // namespace

// Wraps the bytes in a shared pointer to const and registers the input with no file name.
void register_input_with_bytes(const std::string& name, std::vector<float> pixels, uint32_t width,
                               uint32_t height, std::vector<uint8_t> file_bytes) {
  register_input_with_bytes(name, std::move(pixels), width, height,
                            std::make_shared<const std::vector<uint8_t>>(std::move(file_bytes)));
}

void register_input_with_bytes(const std::string& name, std::vector<float> pixels, uint32_t width,
                               uint32_t height, std::shared_ptr<const std::vector<uint8_t>> file_bytes,
                               std::string file_name) {
  ImageBuf b;
  b.pixels = std::move(pixels);
  b.width = width;
  b.height = height;
  b.file_bytes = std::move(file_bytes);
  b.file_name = std::move(file_name);
  const std::lock_guard<std::mutex> g(lock());
  // Registering a name again replaces the earlier input.
  tables().image_inputs.insert_or_assign(name, std::move(b));
}

void register_text_input(const std::string& name, const std::string& text, std::string file_name) {
  const std::lock_guard<std::mutex> g(lock());
  // The text and the path it came from are kept in two maps under the same name.
  tables().text_inputs.insert_or_assign(name, text);
  tables().text_input_files.insert_or_assign(name, std::move(file_name));
}

void register_output_slot(const std::string& name, std::string target) {
  const std::lock_guard<std::mutex> g(lock());
  tables().output_names.insert_or_assign(name, std::move(target));
}

bool is_output_slot(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  return tables().output_names.find(name) != tables().output_names.end();
}

std::string output_target(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().output_names, name).value_or(std::string());
}

// The slot is copied under the lock. Empty pixels with non-empty file bytes mean a load already
// took them; take_input is then called after the lock is released, because it takes the lock
// itself, and decodes the bytes again. If that decode fails, the copy is returned with empty
// pixels.
std::optional<ImageBuf> get_input(std::string_view name) {
  std::optional<ImageBuf> in;
  {
    const std::lock_guard<std::mutex> g(lock());
    in = copy_of(tables().image_inputs, name);
  }
  // Pixels a load has taken are had again the way that load would have them.
  if (in && in->pixels.empty() && in->file_bytes && !in->file_bytes->empty())
    if (auto again = take_input(name)) in->pixels = std::move(again->pixels);
  return in;
}

// Three cases: full-size pixels with decodable bytes are moved out and the slot is left empty;
// without bytes the pixels are copied and the slot keeps them; otherwise (already taken, or the
// wrong size) the bytes are decoded again. For example, the first load of an input moves its
// pixels, and a second load finds them empty and decodes.
std::optional<ImageBuf> take_input(std::string_view name) {
  ImageBuf out;
  {
    const std::lock_guard<std::mutex> g(lock());
    const auto it = tables().image_inputs.find(name);
    if (it == tables().image_inputs.end()) return std::nullopt;
    ImageBuf& in = it->second;
    out.width = in.width;
    out.height = in.height;
    out.file_bytes = in.file_bytes;
    const std::optional<uint64_t> want = JsImage::value_count(in.width, in.height);
    const bool whole = want && in.pixels.size() == *want;
    const bool can_decode = in.file_bytes && !in.file_bytes->empty();
    if (whole && can_decode) {
      out.pixels = std::move(in.pixels);
      // Assigning a fresh vector leaves the slot definitely empty, which get_input and later
      // take_input calls rely on to see that the pixels were taken.
      in.pixels = std::vector<float>();
      return out;
    }
    // Without file bytes to decode again, the slot keeps its pixels.
    if (!can_decode) {
      out.pixels = in.pixels;
      return out;
    }
  }
  // Taken by an earlier load: the same decoding of the same bytes again.
  ::ops::io::DecodedImage d = ::ops::io::read_image_from_bytes(*out.file_bytes);
  // Bytes that cannot be decoded give nothing at all, not an empty image.
  if (!d.ok()) return std::nullopt;
  out.width = d->width;
  out.height = d->height;
  out.pixels = std::move(d->data);
  return out;
}

std::optional<std::vector<uint8_t>> input_file_bytes(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  const auto it = tables().image_inputs.find(name);
  if (it == tables().image_inputs.end()) return std::nullopt;
  if (!it->second.file_bytes) return std::nullopt;
  // Dereferencing the shared pointer and returning it as an optional vector copies the bytes.
  return *it->second.file_bytes;
}

std::string input_file_name(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  const auto it = tables().image_inputs.find(name);
  return it == tables().image_inputs.end() ? std::string() : it->second.file_name;
}

std::optional<std::string> get_text_input(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().text_inputs, name);
}

std::string text_input_file_name(std::string_view name) {
  const std::lock_guard<std::mutex> g(lock());
  const auto it = tables().text_input_files.find(name);
  return it == tables().text_input_files.end() ? std::string() : it->second;
}

void store_output_with_opts_and_meta(const std::string& key, std::vector<float> pixels, uint32_t width,
                                     uint32_t height, const ::ops::io::SaveOptions& options,
                                     std::optional<nlohmann::json> metadata) {
  replace_output(key, output_buf(std::move(pixels), width, height, options, std::move(metadata)));
}

void lend_output(const std::string& key, uint64_t id, JsImage& image, const ::ops::io::SaveOptions& options,
                 std::optional<nlohmann::json> metadata) {
  // The handle's values are moved, not copied, and its data is reset to an empty vector.
  ImageBuf b = output_buf(std::move(image.data), image.width, image.height, options, std::move(metadata));
  image.data = std::vector<float>();
  // The lender id lets give_back and take_output find this handle later.
  b.lender = id;
  // If the slot held pixels lent by another handle, replace_output gives them back to it.
  replace_output(key, std::move(b));
  image.lent_to = key;
}

void reclaim_lent(JsImage& image) {
  if (image.lent_to.empty()) return;
  std::optional<std::vector<float>> copy;
  {
    const std::lock_guard<std::mutex> g(lock());
    const auto it = tables().image_outputs.find(image.lent_to);
    // The slot's pixels are copied, not moved, so the output stays whole for the runner to read.
    if (it != tables().image_outputs.end()) copy = JsImage::copy_values(it->second.pixels);
  }
  // Out of memory: the image is left without values and every operation
  // answers its shape error.
  image.data = copy ? std::move(*copy) : std::vector<float>();
  // The loan ends in every case, so the image is not lent again.
  image.lent_to.clear();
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

std::optional<ImageBuf> take_output(std::string_view key) {
  std::optional<ImageBuf> out;
  {
    const std::lock_guard<std::mutex> g(lock());
    auto& outputs = tables().image_outputs;
    const auto it = outputs.find(key);
    if (it == outputs.end()) return std::nullopt;
    // Values that do not fit the size are an error the caller reports; the
    // slot keeps them, so that the same error can be given again.
    const std::optional<uint64_t> want = JsImage::value_count(it->second.width, it->second.height);
    // Returning it->second copies the buffer; the slot keeps its values.
    if (!want || it->second.pixels.size() != *want) return it->second;
    out = std::move(it->second);
    // The slot is removed, not just emptied, so a second take_output for the key gives nothing.
    outputs.erase(it);
  }
  if (out->lender != 0)
    if (JsImage* image = handles::unclaimed_image_ptr(out->lender); image && image->lent_to == key) image->lent_to.clear();
  return out;
}

std::optional<std::string> get_svg_output(std::string_view key) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().svg_outputs, key);
}

std::optional<BinaryBuf> get_binary_output(std::string_view key) {
  const std::lock_guard<std::mutex> g(lock());
  return copy_of(tables().binary_outputs, key);
}

::ops::io::SaveOptions save_options_of(const ImageBuf& output) {
  ::ops::io::SaveOptions o;
  o.format = output.format;
  o.quality = output.quality;
  o.bit_depth = output.bit_depth;
  o.lossy = output.lossy;
  return o;
}

void clear_all() {
  // The tables are swapped with a fresh empty set, so the lock is held only for the swap.
  Buffers empty;
  {
    const std::lock_guard<std::mutex> g(lock());
    std::swap(tables(), empty);
  }
  // The old contents are freed here, outside the lock; lent pixels go back.
  for (auto& [key, buf] : empty.image_outputs) give_back(key, std::move(buf));
}

}  // namespace js::buffers
