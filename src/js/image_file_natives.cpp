/*
 * Implements the image load and save natives. A key may name a declared input or output slot, an
 * artifact reference or a filesystem path; after io_gate::check_path the code tries those in that
 * order. Loading by key registers a new image handle and attaches metadata derived from its
 * source, answering id and size or an error object; loading from base64 attaches none. Saving
 * looks up the handle and reads all its metadata, then seals, lends the pixels to an output slot,
 * encodes to an artifact, or writes a file after check_fs. Save errors come back as plain text,
 * empty on success.
 */
#include "js/image_file_natives.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "base/base64.h"
#include "base/debug_quote.h"
#include "base/file_write.h"
#include "base/json.h"
#include "base/utf8_lossy.h"
#include "js/buffers.h"
#include "js/encoded_output.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/io_gate.h"
#include "js/metadata.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/seal_bridge.h"
#include "ops/codecs/codec.h"
#include "ops/meta/load_meta.h"

namespace js::natives {
namespace {

using quiba::json_quote_str;

std::string loaded_answer(uint64_t id, uint32_t width, uint32_t height) {
  return ops::id_size_json(id, width, height);
}

std::string error_quoted(std::string_view message) { return "{\"error\":" + json_quote_str(message) + "}"; }

uint64_t register_loaded(JsImage&& image) { return handles::insert(handles::image_entry(std::move(image))); }

void apply_metadata(uint64_t id, ::ops::load_meta::LoadMetadata&& meta) {
  // Each tavrelon pair is stored separately; exif is set only when present, so an image without
  // EXIF gets no exif key.
  for (auto& [name, value] : meta.tavrelon) metadata::set_tavrelon(id, name, std::move(value));
  if (!meta.exif.empty()) metadata::set_key(id, "exif", std::move(meta.exif));
}

// A decoded declared input or artifact: the handle and its buffer metadata.
std::string register_buffer_image(JsImage&& image, std::string_view name, const std::vector<uint8_t>* bytes) {
  const uint32_t w = image.width, h = image.height;
  const uint64_t id = register_loaded(std::move(image));
  std::span<const uint8_t> view;
  // The view is made only when bytes exist, and for_buffer is called within this scope, so the
  // pointer to the local view stays valid for that call.
  if (bytes) view = std::span<const uint8_t>(*bytes);
  apply_metadata(id, ::ops::load_meta::for_buffer(name, w, h, bytes ? &view : nullptr));
  return loaded_answer(id, w, h);
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// ---- the seal road ----

const char* seal_extension(::ops::io::OutFormat f) {
  switch (f) {
    case ::ops::io::OutFormat::Png: return "png";
    case ::ops::io::OutFormat::Jpeg: return "jpg";
    case ::ops::io::OutFormat::WebP: return "webp";
    case ::ops::io::OutFormat::Avif: return "avif";
  }
  // Reached only by a value outside the four listed cases.
  return "png";
}

const char* seal_mime(::ops::io::OutFormat f) {
  switch (f) {
    case ::ops::io::OutFormat::Png: return "image/png";
    case ::ops::io::OutFormat::Jpeg: return "image/jpeg";
    case ::ops::io::OutFormat::WebP: return "image/webp";
    case ::ops::io::OutFormat::Avif: return "image/avif";
  }
  return "image/png";
}

// The format of a sealed save to a declared output that names none: the
// one the output's bound path names, so that the file's content matches its
// name; JPEG for standard output or a path without a known extension.
std::string sealed_slot_format(const std::string& key) {
  const std::string target = buffers::output_target(key);
  // A slot bound to "out/photo.webp" gives "webp"; bound to "-" or "out/photo.xyz" it gives
  // "jpeg".
  if (target.empty() || target == "-") return "jpeg";
  const std::optional<std::string> ext = ::ops::codec::path_extension(target);
  if (!ext || !::ops::io::out_format_from_name(quiba::utf8_lossy(*ext))) return "jpeg";
  return ascii_lower(quiba::utf8_lossy(*ext));
}

// The value of a seal option when it is a non-empty text.
std::optional<std::string> seal_text(const nlohmann::json& options, const char* key) {
  // A non-object options value, a missing key, a non-text value and an empty text all count as
  // absent.
  if (!options.is_object()) return std::nullopt;
  auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (v.empty()) return std::nullopt;
  return v;
}

std::string normalise_ai_training(const std::string& v) {
  if (v == "none" || v == "unspecified") return "none";
  if (v == "allowed") return "allowed";
  // Every other value falls here, so "yes" becomes "not-allowed".
  return "not-allowed";
}

// The original a seal refers to: the file the image was loaded from, when it
// can still be had.
std::optional<seal::Original> find_original(const nlohmann::json& meta, const std::optional<std::string>& title) {
  auto tav = meta.find("tavrelon");
  if (tav == meta.end() || !tav->is_object()) return std::nullopt;
  auto sp = tav->find("sourcePath");
  if (sp == tav->end() || !sp->is_string()) return std::nullopt;
  const std::string source = sp->get<std::string>();
  if (source.empty()) return std::nullopt;
  constexpr std::string_view kBufferOpen = "(buffer:";
  // "(buffer:" is 8 characters, so with the closing ")" the minimum is 9. For "(buffer:hero)" (13
  // characters) the name is substr(8, 4), "hero".
  if (source.size() >= 9 && source.compare(0, kBufferOpen.size(), kBufferOpen) == 0 && source.back() == ')') {
    const std::string name = source.substr(kBufferOpen.size(), source.size() - kBufferOpen.size() - 1);
    auto bytes = buffers::input_file_bytes(name);
    if (!bytes) return std::nullopt;
    // Named after the file the input was read from, not after the slot.
    const std::string file = buffers::input_file_name(name);
    const std::string file_name =
        file.empty() ? name : quiba::utf8_lossy(std::filesystem::path(file).filename().native());
    return seal::Original{title ? *title : (file_name.empty() ? name : file_name), std::move(*bytes)};
  }
  // In the sandbox an arbitrary source path is not read, so the seal goes ahead without an
  // original.
  if (io_gate::sandboxed()) return std::nullopt;
  std::vector<uint8_t> bytes;
  std::string reason;
  // An unreadable source also leaves the seal without an original; the reason is dropped.
  if (!::ops::codec::read_whole_file(source, bytes, reason)) return std::nullopt;
  return seal::Original{quiba::utf8_lossy(std::filesystem::path(source).filename().native()), std::move(bytes)};
}

std::string key_last_segment(const std::string& key) {
  // Splits on either slash: "a/b\\c.png" gives "c.png"; a key with no separator is returned whole.
  const size_t at = key.find_last_of("/\\");
  return at == std::string::npos ? key : key.substr(at + 1);
}

std::string write_sealed_file(const std::string& key, const std::vector<uint8_t>& bytes) {
  if (quiba::Status w = quiba::write_file(key, bytes); !w.ok()) return key + ": " + w.error();
  return {};
}

std::string save_sealed(JsImage& image, const std::string& key, ::ops::io::SaveOptions options,
                        const nlohmann::json& meta, const std::string& seal_json) {
  nlohmann::json seal_options = nlohmann::json::object();
  {
    nlohmann::json parsed;
    std::string ignored;
    // Seal JSON that fails to parse or is not an object leaves the options empty, so sealing still
    // proceeds with defaults.
    if (metadata::parse_json(seal_json, parsed, ignored) && parsed.is_object()) seal_options = std::move(parsed);
  }
  const bool to_slot = buffers::is_output_slot(key);
  if (to_slot && !options.format) options.format = sealed_slot_format(key);

  std::optional<std::string> name = options.format;
  // Without a format option, the key's own extension decides; an unknown or missing one ends in
  // kCannotSeal.
  if (!name) {
    if (auto ext = ::ops::codec::path_extension(key)) name = quiba::utf8_lossy(*ext);
  }
  const std::optional<::ops::io::OutFormat> format = name ? ::ops::io::out_format_from_name(*name) : std::nullopt;
  if (!format) return ops::fill_text(kCannotSeal, {key});

  const std::string ext = seal_extension(*format);
  // The dummy name "x." + ext selects the encoder by extension alone, so the chosen format applies
  // even when the key has no extension; encode_with_meta lends the values, so the image keeps
  // them.
  BytesOrError encoded = image.encode_with_meta("x." + ext, options, &meta);
  if (auto* err = std::get_if<std::string>(&encoded)) return *err;

  seal::Opts opts;
  const std::optional<std::string> title = seal_text(seal_options, "title");
  opts.original = find_original(meta, title);
  // Title priority: the seal option, then the original's file name, then the key's last segment,
  // so "out/a.png" with neither gives "a.png".
  if (title) opts.title = title;
  else if (opts.original) opts.title = opts.original->name;
  else opts.title = key_last_segment(key);
  opts.source = seal_text(seal_options, "source");
  if (auto ai = seal_text(seal_options, "aiTraining")) opts.ai_training = normalise_ai_training(*ai);
  opts.id = seal_text(seal_options, "registerId");

  auto sealed = seal::seal_bytes(std::get<std::vector<uint8_t>>(encoded), ext, opts);
  if (auto* err = std::get_if<std::string>(&sealed)) return *err;
  auto& bytes = std::get<std::vector<uint8_t>>(sealed);

  // Unlike an unsealed save, the slot receives finished bytes with a MIME type, not lent pixels.
  if (to_slot) {
    buffers::store_binary_output(key, std::move(bytes), seal_mime(*format));
    return {};
  }
  // Artifact references skip check_fs; only plain paths reach it.
  if (io_gate::is_artifact_ref(key)) return encoded_output::save_artifact(key, bytes);
  if (std::string refused = io_gate::check_fs(key); !refused.empty()) return refused;
  return write_sealed_file(key, bytes);
}

}  // namespace

std::string load_image_json(const std::string& key) {
  if (std::string e = io_gate::check_path(key); !e.empty()) return error_quoted(e);
  // A declared input: a fresh handle with the slot's pixels.
  if (auto input = buffers::take_input(key)) {
    JsImage image(std::move(input->pixels), input->width, input->height);
    // file_bytes may be null; register_buffer_image then builds the metadata without bytes.
    return register_buffer_image(std::move(image), key, input->file_bytes.get());
  }
  if (io_gate::is_artifact_ref(key)) {
    io_gate::BytesOutcome read = io_gate::read_bytes(key);
    if (!read.ok()) return error_quoted(read.error);
    JsImageResult decoded = JsImage::from_bytes(read.bytes);
    // Decode errors here are prefixed with the key; a filesystem load error below passes to
    // err_json without it.
    if (auto* err = std::get_if<std::string>(&decoded)) return error_quoted(key + ": " + *err);
    return register_buffer_image(std::get<JsImage>(std::move(decoded)), key, &read.bytes);
  }
  // In the sandbox only slots and artifacts can be loaded; the message names the artifact scheme.
  if (io_gate::sandboxed())
    return error_quoted(ops::fill_text(kSandboxedLoad, {quiba::debug_quote(key), io_gate::kArtifactScheme}));
  JsImageResult decoded = JsImage::load(key);
  if (auto* err = std::get_if<std::string>(&decoded)) return quiba::err_json(*err);
  JsImage& image = std::get<JsImage>(decoded);
  // Size read before the image is moved into the registry.
  const uint32_t w = image.width, h = image.height;
  const uint64_t id = register_loaded(std::move(image));
  apply_metadata(id, ::ops::load_meta::for_path(key, w, h));
  return loaded_answer(id, w, h);
}

std::string load_image_from_b64(const std::string& text) {
  std::string message;
  quiba::Result<std::vector<uint8_t>> bytes = quiba::base64::decode(text);
  if (!bytes.ok()) {
    message = ops::fill_text(kInvalidBase64, {bytes.error()});
  } else {
    JsImageResult decoded = JsImage::from_bytes(*bytes);
    if (auto* err = std::get_if<std::string>(&decoded)) {
      message = *err;
    } else {
      JsImage& image = std::get<JsImage>(decoded);
      const uint32_t w = image.width, h = image.height;
      return loaded_answer(register_loaded(std::move(image)), w, h);
    }
  }
  // Backslashes and double quotes escaped; control characters too, so that
  // the answer always parses.
  return "{\"error\":" + quiba::json_str(message) + "}";
}

::ops::io::SaveOptions save_options_from_args(int32_t quality, int32_t lossy, const std::string& format,
                                            int32_t bit_depth) {
  ::ops::io::SaveOptions o;
  if (!format.empty()) o.format = ascii_lower(format);
  // Negative means unset; above 100 clamps, so 150 becomes 100.
  if (quality >= 0) o.quality = static_cast<uint8_t>(quality > 100 ? 100 : quality);
  // Negative means unset, 0 false, any positive value true.
  if (lossy >= 0) o.lossy = lossy > 0;
  // Only 8 and 16 are kept; any other value is left unset here and rejected below unless it is -1.
  if (bit_depth == 8 || bit_depth == 16) o.bit_depth = static_cast<uint8_t>(bit_depth);
  return o;
}

std::string save_image_result(double id, const std::string& key, int32_t quality, int32_t lossy,
                              const std::string& format, int32_t bit_depth,
                              const std::optional<std::string>& seal) {
  if (std::string e = io_gate::check_path(key); !e.empty()) return e;
  const ::ops::io::SaveOptions options = save_options_from_args(quality, lossy, format, bit_depth);
  // -1 means unset; 12, for example, yields the kBadBitDepth text.
  if (bit_depth != -1 && bit_depth != 8 && bit_depth != 16)
    return ops::fill_text(kBadBitDepth, {std::to_string(bit_depth)});
  const uint64_t handle = handles::id_from_number(id);
  // image_ptr first reclaims values lent to an earlier output slot, so a handle saved twice still
  // has its pixels.
  JsImage* image = handles::image_ptr(handle);
  if (!image) return ops::no_image_handle(id);
  // Read before routing so every route, sealed or not, carries the handle's metadata.
  nlohmann::json meta = metadata::get_all(handle);

  // An empty seal text counts the same as no seal.
  if (seal && !seal->empty()) return save_sealed(*image, key, options, meta, *seal);

  if (buffers::is_output_slot(key)) {
    // The slot takes the pixels; the handle gets a copy only if it is used again.
    buffers::lend_output(key, handle, *image, options, std::move(meta));
    return {};
  }
  if (io_gate::is_artifact_ref(key)) {
    // The key itself is passed as the encoder's name.
    BytesOrError encoded = image->encode_with_meta(key, options, &meta);
    if (auto* err = std::get_if<std::string>(&encoded)) return *err;
    return encoded_output::save_artifact(key, std::get<std::vector<uint8_t>>(encoded));
  }
  if (std::string refused = io_gate::check_fs(key); !refused.empty()) return refused;
  return image->save_with_meta(key, options, &meta);
}

using quiba::js::natives::native;

QUIBA_NATIVES(image_files) = {
    native<&load_image_json>("_loadImageJSON", 13),
    native<&save_image_result>("_saveImageResult", 14),
    native<&load_image_from_b64>("_loadImageFromB64", 151),
};

}  // namespace js::natives
