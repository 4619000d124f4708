// _loadSVG, _writeSVG, _loadFont, _writeArtifact and _env: SVG documents in
// and out, fonts for text drawing, artifacts and the QUIBA_ environment. Every
// file they read goes through the access gate; nothing is thrown.
#include "js/svg_font_natives.h"

#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <set>

#include "base/debug_quote.h"
#include "base/fill.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/percent.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "js/buffers.h"
#include "js/encoded_output.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/image_file_natives.h"
#include "js/io_gate.h"
#include "js/logs.h"
#include "js/metadata.h"
#include "js/natives.h"
#include "js/ops.h"
#include "js/text_data.h"
#include "ops/text/fonts.h"
#include "ops/vectorize/svg_render.h"

namespace js::natives {
namespace {

namespace jr = quiba::json_reader;
using quiba::json_quote_str;

std::string error_object(std::string_view message) { return "{\"error\":" + json_quote_str(message) + "}"; }

// The SVG text a script names: the text itself when it holds a "<", else a
// declared text input, a declared image input's file bytes, or a path or
// artifact reference read through the access gate. A document read from a
// file comes with that file's folder, where its relative references resolve;
// for text the references resolve as they stand.
struct SvgSource {
  std::string text;
  std::string folder;
};

std::string folder_of(const std::string& path) {
  if (path.empty() || io_gate::is_artifact_ref(path)) return {};
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

quiba::Result<SvgSource> svg_source(const std::string& arg) {
  if (arg.find('<') != std::string::npos) return SvgSource{arg, {}};
  if (auto t = buffers::get_text_input(arg))
    return SvgSource{std::string(text_data::strip_utf8_bom(*t)), folder_of(buffers::text_input_file_name(arg))};
  if (auto file = buffers::input_file_bytes(arg)) {
    const std::string_view bytes(reinterpret_cast<const char*>(file->data()), file->size());
    return SvgSource{std::string(text_data::strip_utf8_bom(quiba::utf8_lossy(bytes))),
                     folder_of(buffers::input_file_name(arg))};
  }
  // A file larger than any document the renderer takes is refused by its
  // size, before anything of it is read.
  if (auto size = io_gate::local_file_size(arg))
    if (auto refused = ::ops::vectorize::svg_size_refusal(*size)) return quiba::fail(std::move(*refused));
  // A byte more than a document may hold, so that a file that grew since
  // still gets the size message of the renderer.
  io_gate::TextOutcome r = io_gate::read_string(arg, ::ops::vectorize::kMaxSvgBytes + 1);
  if (!r.ok()) return quiba::fail(std::move(r.error));
  return SvgSource{std::string(text_data::strip_utf8_bom(r.text)), folder_of(arg)};
}

inline constexpr std::string_view kImageLeftOut = "loadSVG: image {} left out: {}";
inline constexpr std::string_view kNotAFileReference = "only local files and artifact references are read";

// Reads the file an image reference names through the access gate (which
// refuses local files while sandboxed; only regular files are read, each
// within its limit before anything of it is read). Only local paths, file:
// URLs and artifact references are read; a relative path is taken in the
// folder of the document that names it, and a path is read as a URL's.
quiba::Result<::ops::vectorize::ImageFile> read_image_file(std::string_view href, std::string_view folder,
                                                         uint64_t limit) {
  std::string path(href);
  bool file_like = !path.empty() && path[0] != '#';
  if (path.starts_with("file://")) {
    path.erase(0, 7);
    if (path.starts_with("localhost")) path.erase(0, 9);
    file_like = !path.empty() && path[0] == '/';
  } else if (!io_gate::is_artifact_ref(path) && path.find("://") != std::string::npos) {
    file_like = false;
  }
  if (file_like && !io_gate::is_artifact_ref(path)) {
    // A reference is a URL: "%20" is a space in the file's name.
    path = quiba::percent_decode(path);
    file_like = !path.empty();
    if (file_like && path[0] != '/' && !folder.empty())
      path = std::string(folder) + (folder.back() == '/' ? "" : "/") + path;
  }
  if (!file_like) return quiba::fail(std::string(kNotAFileReference));
  if (auto size = io_gate::local_file_size(path); size && *size > limit)
    return quiba::fail(quiba::fill(::ops::vectorize::kImageFileTooLarge,
                                   {std::to_string(*size), std::to_string(limit),
                                    std::to_string(::ops::vectorize::kMaxImageFileBytes)}));
  io_gate::BytesOutcome r = io_gate::read_bytes(path, limit);
  if (!r.ok()) return quiba::fail(std::move(r.error));
  ::ops::vectorize::ImageFile file;
  file.bytes.assign(r.bytes.begin(), r.bytes.end());
  file.folder = folder_of(path);
  // The file itself, whatever name leads to it.
  struct stat st {};
  file.key = !io_gate::is_artifact_ref(path) && ::stat(path.c_str(), &st) == 0
                 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                 : path;
  return file;
}

std::string svg_loaded_answer(uint64_t id, uint32_t w, uint32_t h) {
  return "{\"id\":" + std::to_string(id) + ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
         "}";
}

// ---- _writeArtifact options ----

struct ArtifactOpts {
  std::optional<int32_t> quality;
  std::optional<bool> lossy;
  std::optional<std::string> format;
  std::optional<int32_t> bit_depth;
  io_gate::WriteOpts write;
};

quiba::Result<int32_t> i32_of(const jr::Value& v) {
  const std::string& t = v.text;
  const bool integer = v.kind == jr::Value::Kind::Number && t.find_first_of(".eE") == std::string::npos;
  if (!integer) return quiba::fail(jr::invalid_type(v, "i32"));
  long long n = 0;
  bool neg = false;
  size_t i = 0;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    i = 1;
  }
  for (; i < t.size(); ++i) {
    n = n * 10 + (t[i] - '0');
    if (n > (1LL << 31)) break;
  }
  if (neg) n = -n;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return quiba::fail("invalid value: integer `" + t + "`, expected i32" + jr::at(v.end));
  return static_cast<int32_t>(n);
}

quiba::Result<std::string> text_of(const jr::Value& v) {
  if (!v.is_string()) return quiba::fail(jr::invalid_type(v, "a string"));
  return v.text;
}

quiba::Result<bool> flag_of(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Bool) return quiba::fail(jr::invalid_type(v, "a boolean"));
  return v.boolean;
}

quiba::Result<ArtifactOpts> read_artifact_opts(std::string_view text) {
  const jr::Value doc = QUIBA_TRY(jr::parse(text));
  if (doc.kind != jr::Value::Kind::Object) return quiba::fail(jr::invalid_type(doc, "struct WriteArtifactOpts"));
  const auto f = QUIBA_TRY(jr::record_fields(
      doc, {"quality", "lossy", "format", "bitDepth", "mime", "description", "virtualPath", "expiresHours"}));
  ArtifactOpts o;
  if (f[0]) o.quality = QUIBA_TRY(i32_of(*f[0]));
  if (f[1]) o.lossy = QUIBA_TRY(flag_of(*f[1]));
  if (f[2]) o.format = QUIBA_TRY(text_of(*f[2]));
  if (f[3]) o.bit_depth = QUIBA_TRY(i32_of(*f[3]));
  if (f[4]) o.write.mime = QUIBA_TRY(text_of(*f[4]));
  if (f[5]) o.write.description = QUIBA_TRY(text_of(*f[5]));
  if (f[6]) o.write.virtual_path = QUIBA_TRY(text_of(*f[6]));
  if (f[7]) o.write.expires_hours = QUIBA_TRY(i32_of(*f[7]));
  return o;
}

}  // namespace

std::string load_svg(const std::string& svg_or_path, double scale) {
  auto source = svg_source(svg_or_path);
  if (!source.ok()) return error_object(source.error());
  ::ops::vectorize::ImageRefs refs;
  refs.read = read_image_file;
  refs.folder = source->folder;
  refs.left_out = [](std::string_view image, std::string_view why) {
    quiba::js::logs::append_warn(quiba::fill(kImageLeftOut, {image, why}));
  };
  const double s = scale > 0 ? scale : 1.0;
  auto rendered = ::ops::vectorize::svg_to_image(source->text, s, &refs);
  if (auto* err = std::get_if<std::string>(&rendered)) return quiba::err_json(*err);
  auto& im = std::get<::ops::RgbaFloatImage>(rendered);
  const uint32_t w = im.width, h = im.height;
  const uint64_t id = handles::insert(handles::image_entry(JsImage(std::move(im.data), w, h)));
  return svg_loaded_answer(id, w, h);
}

std::string write_svg(const std::string& key_or_path, const std::string& svg) {
  if (buffers::is_output_slot(key_or_path)) {
    buffers::store_svg_output(key_or_path, svg);
    return {};
  }
  if (std::string e = io_gate::check_path(key_or_path); !e.empty()) return e;
  return encoded_output::save_artifact(
      key_or_path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()));
}

std::string load_font(const std::string& path) {
  io_gate::BytesOutcome r = io_gate::read_bytes(path);
  if (!r.ok()) return r.error;
  ::ops::text::add_font_data(r.bytes);
  return {};
}

std::string env_value(const std::string& name) {
  if (name.size() < 6 || name.compare(0, 6, "QUIBA_") != 0 || io_gate::sandboxed()) return {};
  if (name.find('\0') != std::string::npos) return {};
  const char* v = std::getenv(name.c_str());
  if (!v || !quiba::is_valid_utf8(v)) return {};
  return v;
}

std::string write_artifact(double image_id, const std::string& text, const std::string& name,
                           const std::string& opts_json) {
  ArtifactOpts opts;
  if (!opts_json.empty()) {
    auto read = read_artifact_opts(opts_json);
    if (!read.ok()) return error_object(quiba::fill(kInvalidArtifactOpts, {read.error()}));
    opts = std::move(*read);
  }
  std::vector<uint8_t> data;
  if (image_id < 0) {
    data.assign(text.begin(), text.end());
  } else {
    const uint64_t handle = handles::id_from_number(image_id);
    JsImage* image = handles::image_ptr(handle);
    if (!image) return error_object(ops::no_image_handle(image_id));
    ::ops::io::SaveOptions save;
    if (opts.format) {
      std::string f = *opts.format;
      for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      save.format = f;
    }
    if (opts.quality) save.quality = static_cast<uint8_t>(std::clamp(*opts.quality, 0, 100));
    if (opts.lossy) save.lossy = *opts.lossy;
    if (opts.bit_depth) {
      if (*opts.bit_depth != 8 && *opts.bit_depth != 16)
        return error_object(quiba::fill(kBadBitDepth, {std::to_string(*opts.bit_depth)}));
      save.bit_depth = static_cast<uint8_t>(*opts.bit_depth);
    }
    const nlohmann::json meta = metadata::get_all(handle);
    BytesOrError encoded = image->encode_with_meta(name, save, meta.is_object() ? &meta : nullptr);
    if (auto* err = std::get_if<std::string>(&encoded)) return error_object(*err);
    data = std::move(std::get<std::vector<uint8_t>>(encoded));
  }
  io_gate::WriteOpts write = opts.write;
  if (write.mime.empty()) write.mime = io_gate::mime_for(name);
  io_gate::ArtifactOutcome stored = io_gate::artifact_write(name, data, write);
  if (!stored.ok()) return error_object(stored.error);
  return stored.ref.to_json();
}

namespace {
using quiba::js::natives::native;
}  // namespace

QUIBA_NATIVES(svg_font) = {
    native<&load_svg>("_loadSVG", 12),
    native<&write_svg>("_writeSVG", 15),
    native<&write_artifact>("_writeArtifact", 16),
    native<&load_font>("_loadFont", 46),
    native<&env_value>("_env", 152),
};

}  // namespace js::natives
