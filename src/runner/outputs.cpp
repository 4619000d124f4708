/*
 * Writes a batch item's declared outputs after evaluation, and registers image inputs so that
 * later items can register them again. For each declared name, write_declared_outputs takes the
 * stored form (image, then SVG, then binary). It then judges the binding and resolves the target
 * through output_target and expand_output_template. The output goes to write_image_output, which
 * uses the codec layer for files and encode_for_stdout for "-", or to write_text_like, which
 * creates parent folders or writes the stream. The first failure ends the walk and its text is
 * returned. register_image_input keeps the input bytes in a shared buffer that the returned
 * KeptInput decodes again.
 */
#include "runner/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <utility>

#include "base/debug_quote.h"
#include "base/file_write.h"
#include "base/saturate.h"
#include "base/utf8_lossy.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"
#include "runner/fill.h"

namespace quiba::runner {
namespace {

namespace fs = std::filesystem;
namespace buffers = ::js::buffers;

// Standard-output JPEG always uses this quality; no flag in this file changes it.
constexpr int kStdoutJpegQuality = 75;

// Lowers only ASCII letters, so format names compare without regard to locale and other bytes pass
// through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The parts of a batch file's path a template uses. A file without a
// folder (or no file: standard input) lies in the current folder, so that
// "{dir}/x" lands beside it, never in the root folder.
struct PathParts {
  std::string stem, name, ext;
  std::string dir = ".";
};

// For "out/photo.tar.gz" this gives name "photo.tar.gz", stem "photo.tar", ext "gz" and dir "out";
// for "a.png" dir stays ".".
PathParts path_parts(const std::string& file) {
  PathParts p;
  const fs::path path(file);
  const fs::path name = path.filename();
  // "." and ".." name no file, so stem, name and ext stay empty for them.
  if (!name.empty() && name != "." && name != "..") {
    p.name = utf8_lossy(name.native());
    p.stem = utf8_lossy(path.stem().native());
    const std::string ext = path.extension().native();
    // extension() keeps the leading dot, which substr(1) drops; a name without an extension leaves
    // ext empty.
    if (!ext.empty()) p.ext = utf8_lossy(ext.substr(1));
  }
  if (const fs::path dir = path.parent_path(); !dir.empty()) p.dir = utf8_lossy(dir.native());
  return p;
}

// The width is the digit count of the total: index 7 of 120 gives "007", index 7 of 9 gives "7"; a
// value already as wide is returned unchanged.
std::string zero_padded(std::size_t value, std::size_t count) {
  const std::string digits = std::to_string(value);
  const std::size_t width = std::to_string(count).size();
  return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string system_reason(const std::error_code& ec) { return ec.message(); }

// Creates the target's parent folder with its missing ancestors; "" or the
// failure text.
std::string create_parent(const std::string& target) {
  const fs::path parent = fs::path(target).parent_path();
  // A bare file name has no parent folder, so there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fill(kCannotCreateDir, {parent.native(), system_reason(ec)});
  return {};
}

std::string write_file(const std::string& target, const void* data, std::size_t size) {
  const quiba::Status w = quiba::write_file(target, {static_cast<const uint8_t*>(data), size});
  if (!w.ok()) return fill(kCannotWrite, {target, w.error()});
  return {};
}

// "" or the system's reason.
std::string write_stream(std::FILE* out, const void* data, std::size_t size) {
  // An empty payload skips fwrite but still flushes, so a failing stream is reported here against
  // this output rather than later.
  if (size != 0 && std::fwrite(data, 1, size, out) != size) return std::strerror(errno);
  if (std::fflush(out) != 0) return std::strerror(errno);
  return {};
}

std::optional<std::string> shape_error(const std::string& name, const buffers::ImageBuf& image) {
  // The product is taken in 64 bits so that large dimensions cannot wrap; 100x50 expects 20000
  // values.
  const uint64_t want = uint64_t(image.width) * image.height * 4;
  if (image.pixels.size() == want) return std::nullopt;
  return fill(kShapeMismatch, {name, std::to_string(image.pixels.size()), std::to_string(image.width),
                               std::to_string(image.height)});
}

std::optional<std::string> write_image_output(const std::string& name, const std::string& target,
                                              buffers::ImageBuf image, const OutputJob& job, std::ostream& err,
                                              std::FILE* out) {
  // The length check comes before both branches, so no encoder is handed a buffer of the wrong
  // size.
  if (auto e = shape_error(name, image)) return e;
  // Standard output takes the format from job.flags.stdout_format, and no success line is printed
  // for it.
  if (target == "-") {
    auto encoded = encode_for_stdout(image, job.flags.stdout_format);
    if (auto* e = std::get_if<std::string>(&encoded)) return *e;
    const auto& bytes = std::get<std::vector<uint8_t>>(encoded);
    if (std::string reason = write_stream(out, bytes.data(), bytes.size()); !reason.empty())
      return fill(kWriteStdout, {reason});
    return std::nullopt;
  }
  // Save options and metadata are read from the buffer before its pixels are moved into the float
  // image.
  const ::ops::io::SaveOptions options = buffers::save_options_of(image);
  const std::optional<nlohmann::json> metadata = std::move(image.metadata);
  const ::ops::RgbaFloatImage pixels(image.width, image.height, std::move(image.pixels));
  // An empty text means success; the metadata pointer is null when the buffer had none.
  std::string e = ::ops::io::write_image_with_meta(target, pixels, options, metadata ? &*metadata : nullptr);
  if (!e.empty()) return e;
  if (!job.flags.silent) err << fill(kWritten, {name, escape_controls(target)}) << std::flush;
  return std::nullopt;
}

// An SVG text or encoded bytes: standard output, or a file whose folders are
// created first.
std::optional<std::string> write_text_like(const std::string& target, const void* data, std::size_t size,
                                           std::string_view stdout_error, const std::string& name,
                                           std::FILE* out) {
  if (target == "-") {
    if (std::string reason = write_stream(out, data, size); !reason.empty())
      return fill(stdout_error, {name, reason});
    return std::nullopt;
  }
  // Missing folders are created first; either failure text is returned as it stands.
  if (std::string e = create_parent(target); !e.empty()) return e;
  if (std::string e = write_file(target, data, size); !e.empty()) return e;
  return std::nullopt;
}

// Registers decoded pixels and the file's bytes under the input's name.
std::optional<std::string> decode_and_register(const std::string& name,
                                               const std::shared_ptr<const std::vector<uint8_t>>& bytes,
                                               const std::string& file) {
  ::ops::io::DecodedImage r = ::ops::io::read_image_from_bytes(*bytes);
  // The decoder's text is returned without a prefix; the caller adds its own.
  if (!r.ok()) return r.error();
  // Width and height are copied before r->data is moved out.
  const uint32_t w = r->width, h = r->height;
  buffers::register_input_with_bytes(name, std::move(r->data), w, h, bytes, file);
  return std::nullopt;
}

}  // namespace

std::string expand_output_template(std::string_view tmpl, const BatchItem& item) {
  // A batch file wins over single_file; with neither, the default PathParts gives empty stem, name
  // and ext and dir ".".
  const std::optional<std::string>& file = item.file ? item.file : item.single_file;
  const PathParts p = file ? path_parts(*file) : PathParts{};
  // Every value is computed once per call, whether or not the template uses it.
  const std::pair<std::string_view, std::string> values[] = {
      {"{stem}", p.stem}, {"{name}", p.name}, {"{ext}", p.ext}, {"{dir}", p.dir},
      {"{idx}", zero_padded(item.index, item.count)}, {"{n}", std::to_string(item.count)},
  };
  // One pass over the template: a value is taken as it stands, so that a
  // file named "{dir}.png" cannot bring in a placeholder of its own.
  std::string out;
  std::size_t at = 0;
  // Text of the template itself. Placeholders that stood before it and gave
  // nothing ("{stem}/x.png" without a file, "{ext}/{name}" for a name
  // without one) must not make a relative template an absolute path: the
  // empty folder they leave is the current one.
  const auto append_literal = [&](std::string_view text) {
    // "{stem}/x.png" without a file: {stem} gives "", at is 6, so "/x.png" becomes "./x.png". A
    // template that itself starts with "/" reaches here with at 0 and stays absolute.
    if (out.empty() && at > 0 && text.starts_with('/')) out += '.';
    out += text;
  };
  while (at < tmpl.size()) {
    // With no brace left, the rest is appended after the loop.
    const std::size_t open = tmpl.find('{', at);
    if (open == std::string_view::npos) break;
    append_literal(tmpl.substr(at, open - at));
    at = open;
    // Matching is by prefix; no placeholder is a prefix of another ("{n}" does not match
    // "{name}"), so table order does not matter.
    const auto placeholder = std::find_if(std::begin(values), std::end(values), [&](const auto& v) {
      return tmpl.substr(open).starts_with(v.first);
    });
    // An unknown brace is copied as one "{" and the scan resumes after it, so "{x}" stays literal
    // and "{{stem}" gives "{" followed by the stem.
    if (placeholder == std::end(values)) {
      append_literal("{");
      ++at;
      continue;
    }
    // The value bypasses append_literal and is never scanned again.
    out += placeholder->second;
    at += placeholder->first.size();
  }
  append_literal(tmpl.substr(at));
  return out;
}

std::string output_target(const std::string& binding, const BatchItem& item) {
  // A binding without '{' is used verbatim, so "-" and plain paths skip expansion.
  return binding.find('{') != std::string::npos ? expand_output_template(binding, item) : binding;
}

std::variant<std::vector<uint8_t>, std::string> encode_for_stdout(const buffers::ImageBuf& image,
                                                                  std::string_view stdout_format) {
  using R = std::variant<std::vector<uint8_t>, std::string>;
  // The lowered form selects the encoder; encoder failures quote the spelling as given.
  const std::string format = ascii_lower(stdout_format);
  const auto encoder_error = [&](std::string_view message) {
    return R(std::in_place_index<1>, fill(kEncodeStdout, {stdout_format, message}));
  };
  // The 8-bit RGBA copy is made before the format is known; only png and jpeg use it.
  const std::vector<uint8_t> rgba = ::ops::io::to_rgba8(image.pixels);
  if (format == "png") {
    auto r = ::ops::codec::encode_png8(rgba.data(), image.width, image.height, 4);
    if (!r.ok()) return encoder_error(r.error());
    return R(std::in_place_index<0>, std::move(r.value()));
  }
  if (format == "jpg" || format == "jpeg") {
    // Composited over white on the 8-bit values.
    std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
    // The i + 3 guard ignores a trailing partial pixel. Alpha 0 gives white, alpha 255 the colour
    // itself; red 0 at alpha 128 gives about 127.
    for (std::size_t i = 0, o = 0; i + 3 < rgba.size(); i += 4, o += 3) {
      const float a = float(rgba[i + 3]) / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float v = a * float(rgba[i + c]) + (1.0f - a) * 255.0f;
        rgb[o + c] = v >= 255.0f ? uint8_t{255} : sat_cast<uint8_t>(v);
      }
    }
    auto r = ::ops::codec::encode_jpeg_rgb(rgb.data(), image.width, image.height, kStdoutJpegQuality);
    if (!r.ok()) return encoder_error(r.error());
    return R(std::in_place_index<0>, std::move(r.value()));
  }
  if (format == "webp" || format == "avif") {
    // The encoders make the same 8-bit values from the floats themselves.
    const ::ops::RgbaFloatImage pixels(image.width, image.height, image.pixels);
    ::ops::io::SaveOptions options;
    ::ops::io::OutFormat out = ::ops::io::OutFormat::Avif;
    // WebP is written lossless; AVIF keeps the default SaveOptions.
    if (format == "webp") {
      options.lossy = false;
      out = ::ops::io::OutFormat::WebP;
    }
    ::ops::io::BytesResult r = ::ops::io::encode_image(pixels, out, options, nullptr);
    if (!r.ok()) return encoder_error(r.error);
    return R(std::in_place_index<0>, std::move(r.bytes));
  }
  // The unsupported-format text names the lowered spelling.
  return R(std::in_place_index<1>, fill(kUnsupportedStdoutFormat, {format}));
}

std::optional<std::string> write_declared_outputs(const OutputJob& job, std::ostream& err, std::FILE* out) {
  for (const std::string& name : job.outputs) {
    const auto binding = job.bindings.find(name);
    // The image is taken out of its slot; SVG is looked up only without an image, binary only
    // without either, so a name holding several forms writes just the first.
    std::optional<buffers::ImageBuf> image = buffers::take_output(name);
    std::optional<std::string> svg = image ? std::nullopt : buffers::get_svg_output(name);
    std::optional<buffers::BinaryBuf> binary = image || svg ? std::nullopt : buffers::get_binary_output(name);
    const bool stored = image || svg || binary;

    // An implicit output that is unbound and unstored is skipped. Any other unbound output fails
    // the whole call, even when the script stored nothing for it.
    if (binding == job.bindings.end()) {
      const bool implicit = job.implicit.count(name) != 0;
      if (implicit && !stored) continue;
      return fill(kMissingOutput, {name, implicit ? kReasonImplicit : kReasonDeclared, name});
    }
    const std::string target = output_target(binding->second, job.item);
    // A bound output the script never stored only warns, and the warning ignores the silent flag.
    if (!stored) {
      err << fill(kNotWritten, {name}) << std::flush;
      continue;
    }
    if (image) {
      if (auto e = write_image_output(name, target, std::move(*image), job, err, out)) return e;
      continue;
    }
    if (svg) {
      if (auto e = write_text_like(target, svg->data(), svg->size(), kWriteSvgStdout, name, out)) return e;
      // The success line is printed only for file targets and only without the silent flag.
      if (target != "-" && !job.flags.silent) err << fill(kWritten, {name, escape_controls(target)}) << std::flush;
      continue;
    }
    if (auto e = write_text_like(target, binary->bytes.data(), binary->bytes.size(), kWriteBinaryStdout, name, out))
      return e;
    if (target != "-" && !job.flags.silent)
      err << fill(kWrittenBinary, {name, binary->mime, escape_controls(target)}) << std::flush;
  }
  return std::nullopt;
}

std::optional<std::string> write_declared_outputs(const OutputJob& job) {
  // Lines go to std::cerr and standard-output targets to C stdout.
  return write_declared_outputs(job, std::cerr, stdout);
}

LoadResult register_image_input(const std::string& name, std::string bytes, const std::string& file) {
  // The bytes are copied into a shared immutable vector and the string is released, so one copy
  // lives on while the KeptInput holds it.
  auto kept = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  bytes.clear();
  bytes.shrink_to_fit();
  if (auto e = decode_and_register(name, kept, file)) return *e;
  // Later items decode the kept bytes anew and ignore the result; the same bytes decoded once
  // already.
  return KeptInput([name, kept, file] { (void)decode_and_register(name, kept, file); });
}

}  // namespace quiba::runner
