#include "runner/driver.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "base/bytes.h"
#include "base/debug_quote.h"
#include "base/json.h"
#include "base/shortage.h"
#include "base/utf8.h"
#include "runner/fill.h"
#include "runner/outputs.h"

namespace quiba::runner {
namespace {

constexpr std::string_view kTwoBatches =
    "--{} and --{} are both multi-valued patterns; only one input may batch";
constexpr std::string_view kListFileError = "--{}={}: {}";
constexpr std::string_view kStreamWithBatch =
    "stdin/stdout (\"-\") cannot be combined with batch mode \u2014 `-` is a single stream";
constexpr std::string_view kMissingPlaceholder =
    "--{} must contain a `{stem}` / `{idx}` placeholder when --{} is multi-valued ({} files)";
constexpr std::string_view kOutputsCollide =
    "{} would be written twice: by --{} for {} and by --{} for {}; no file is written";
constexpr std::string_view kOutputOverwritesInput =
    "--{} would write {} (for {}) before --{} reads it; no file is written";
constexpr std::string_view kMissingInput =
    "missing required input --{}=<path>  (script declares //!INPUT: {})";
constexpr std::string_view kMissingGrid =
    "missing required grid param --{}=<json>  (script declares //!GRID: {})";
constexpr std::string_view kBatchLine = "batch: {} file(s) via --{}\n";
constexpr std::string_view kLeftOut = "warning: --{} leaves out {}\n";
constexpr std::string_view kEvalFailed = "eval failed: {}";
constexpr std::string_view kItemFailed = "--{}={} ({} of {}): {}";
constexpr std::string_view kReadStdin = "read input {} from stdin: {}";
constexpr std::string_view kCannotRead = "cannot read input {}={}: {}";
constexpr std::string_view kCannotDecode = "cannot decode input {}={}: {}";
constexpr std::string_view kLeakHead =
    "\u26A0 {} handle(s) not freed at script end (\u2248 {} MB held). Add `.free()` calls \u2014 "
    "or rely on the FinalizationRegistry via Engine.gc() between hot iterations:\n";
constexpr std::string_view kLeakPath = "    #{} PathHandle\n";
constexpr std::string_view kLeakSized = "    #{} {} {}\u00D7{}  \u2248 {} MB\n";

std::ostream& err_of(const DriverServices& s) { return s.err ? *s.err : std::cerr; }

// A path as the file system resolves it, so that "a/../x.png" and "x.png"
// compare equal.
std::string comparable_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) p = std::filesystem::absolute(path, ec).lexically_normal();
  return p.native();
}

// A batch must not write one file twice, nor a file that a later item still
// has to read: the run would lose a result or read its own output.
std::optional<std::string> batch_collision(const directives::Directives& d, const Bindings& bindings,
                                           const std::string& batch_name,
                                           const std::vector<std::string>& files) {
  std::map<std::string, std::size_t> later_input;  // comparable path -> last item reading it
  for (std::size_t i = 0; i < files.size(); ++i) later_input[comparable_path(files[i])] = i;
  struct Writer {
    std::string output;
    std::size_t item;
  };
  std::map<std::string, Writer> written;
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const auto& out : d.outputs) {
      const auto it = bindings.find(out);
      if (it == bindings.end() || it->second == "-") continue;
      const std::string target = expand_output_template(it->second, BatchItem{files[i], i, files.size()});
      const std::string key = comparable_path(target);
      const auto [at, fresh] = written.try_emplace(key, Writer{out, i});
      if (!fresh)
        return fill(kOutputsCollide, {debug_quote(target), at->second.output, debug_quote(files[at->second.item]),
                                      out, debug_quote(files[i])});
      const auto in = later_input.find(key);
      if (in != later_input.end() && in->second > i)
        return fill(kOutputOverwritesInput, {out, debug_quote(target), debug_quote(files[i]), batch_name});
    }
  }
  return std::nullopt;
}

// Where an output of this item goes ("-" for standard output), or nothing
// when it has no binding.
std::string bound_target(const Bindings& bindings, const std::string& output, const BatchItem& item) {
  const auto it = bindings.find(output);
  return it == bindings.end() ? std::string() : output_target(it->second, item);
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string js_number_literal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  return json_num(v);
}

// One JSON value as RFC 8259 defines it (white space around it allowed).
bool is_json_value(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;  // the reader would skip a BOM
  return nlohmann::json::accept(text);
}

// Answers, for the first piece of a stream longer than one piece, why the
// stream is not worth keeping (nothing: keep it).
using HeadCheck = std::function<std::optional<std::string>(std::string_view head)>;

// All of a stream up to quiba::kMaxInputBytes, or the reason: the system's,
// or the limit's for a stream that goes on beyond it (/dev/zero, a pipe).
// When `check` refuses the head, the rest is only counted, not kept, and
// `refused` gets the reason (the answer is then empty).
Result<std::string> read_stream_bytes(std::FILE* f, const HeadCheck& check = {},
                                      std::optional<std::string>* refused = nullptr, std::size_t expected = 0) {
  // Pieces of 1 MiB joined once at the end: no copying while the stream
  // grows, and nothing kept when it turns out too long. A file that says its
  // size comes in one piece of that size (and a byte more, to meet its end in
  // the same read): one buffer, nothing to join.
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  std::vector<std::string> pieces;
  std::size_t total = 0;
  bool keep = true;
  std::string piece;
  std::size_t want = expected >= kPiece && expected < kMaxInputBytes ? expected + 1 : kPiece;
  while (true) {
    if (keep || piece.size() != want) piece.assign(want, '\0');
    // The head first: a refused one keeps nothing more.
    std::size_t n = std::fread(piece.data(), 1, kPiece, f);
    if (n == kPiece && total == 0 && check && refused) {
      *refused = check(std::string_view(piece.data(), kPiece));
      keep = !refused->has_value();
    }
    if (keep && n == kPiece && want > kPiece) n += std::fread(piece.data() + kPiece, 1, want - kPiece, f);
    if (total + n > kMaxInputBytes) return fail(std::string(kInputTooLarge));
    total += n;
    if (keep) {
      piece.resize(n);
      pieces.push_back(std::move(piece));
      piece = std::string();
    }
    // A refused head reads on in pieces, only counting.
    if (n < (keep ? want : kPiece)) break;
    want = kPiece;
  }
  if (std::ferror(f)) return fail(std::strerror(errno));
  if (!keep) return std::string();
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string data;
  data.reserve(total);
  for (std::string& p : pieces) {
    data += p;
    p = std::string();
  }
  return data;
}

// A file's bytes (at most the input limit), or the reason.
Result<std::string> read_file_bytes(const std::string& path, const HeadCheck& check = {},
                                    std::optional<std::string>* refused = nullptr) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(std::strerror(errno));
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    if (uint64_t(st.st_size) > kMaxInputBytes) {
      std::fclose(f);
      return fail(std::string(kInputTooLarge));
    }
    expected = std::size_t(st.st_size);
  }
  Result<std::string> r = read_stream_bytes(f, check, refused, expected);
  std::fclose(f);
  return r;
}

// All of standard input (at most the input limit), or the reason.
Result<std::string> read_stdin_bytes(const HeadCheck& check = {}, std::optional<std::string>* refused = nullptr) {
  return read_stream_bytes(stdin, check, refused);
}

// Frees the handles a script left when its item ends, however it ends: the
// report after a written item has freed them already, but a failure anywhere
// from the reading of the item on ends the run at once, and the registry
// outlives the process's own clean-up. What the handles own on disk (an
// animation's spool folder) goes with them.
class HandleCleanup {
 public:
  explicit HandleCleanup(const DriverServices& s) : s_(s) {}
  HandleCleanup(const HandleCleanup&) = delete;
  HandleCleanup& operator=(const HandleCleanup&) = delete;
  ~HandleCleanup() {
    if (!s_.clear_handles) return;
    if (s_.list_remaining_handles && s_.list_remaining_handles().empty()) return;
    s_.clear_handles();
  }

 private:
  const DriverServices& s_;
};

const char* class_name(HandleKind k) {
  switch (k) {
    case HandleKind::Image: return "ImageHandle";
    case HandleKind::Canvas: return "CanvasHandle";
    case HandleKind::Path: return "PathHandle";
    case HandleKind::Animation: return "AnimationHandle";
  }
  return "ImageHandle";
}

// Reads an image input's bytes and hands them to the image layer.
Result<KeptInput> load_input(const DriverServices& s, const std::string& name, const std::string& source) {
  std::string bytes;
  // A long stream whose first bytes name no decodable format is not kept.
  std::optional<std::string> refused;
  if (source == "-") {
    auto r = read_stdin_bytes(s.image_head_refusal, &refused);
    if (!r.ok()) return fail(fill(kReadStdin, {name, r.error()}));
    bytes = std::move(r).value();
  } else {
    auto r = read_file_bytes(source, s.image_head_refusal, &refused);
    if (!r.ok()) return fail(fill(kCannotRead, {name, debug_quote(source), r.error()}));
    bytes = std::move(r).value();
  }
  if (refused) return fail(fill(kCannotDecode, {name, debug_quote(source), *refused}));
  if (!s.register_image_input)
    return fail(fill(kCannotDecode, {name, debug_quote(source), "image inputs are not available"}));
  Result<KeptInput> r = s.register_image_input(name, std::move(bytes), source == "-" ? std::string() : source);
  if (!r.ok()) return fail(fill(kCannotDecode, {name, debug_quote(source), r.error()}));
  return r;
}

Result<KeptInput> load_text_input(const DriverServices& s, const std::string& name, const std::string& source) {
  std::string text;
  if (source == "-") {
    auto r = read_stdin_bytes();
    if (!r.ok()) return fail(fill(kReadStdin, {name, r.error()}));
    text = std::move(r).value();
    if (auto e = check_utf8(text); !e.ok())
      return fail(fill(kReadStdin, {name, "stream did not contain valid UTF-8: " + e.error()}));
  } else {
    auto r = read_file_bytes(source);
    if (!r.ok()) return fail(fill(kCannotRead, {name, debug_quote(source), r.error()}));
    text = std::move(r).value();
    if (auto e = check_utf8(text); !e.ok())
      return fail(fill(kCannotRead, {name, debug_quote(source), "stream did not contain valid UTF-8: " + e.error()}));
  }
  auto reg = s.register_text_input;
  const std::string file = source == "-" ? std::string() : source;
  if (reg) reg(name, text, file);
  return KeptInput([reg, name, text, file] {
    if (reg) reg(name, text, file);
  });
}

Result<KeptInput> load_by_kind(const DriverServices& s, const std::string& kind, const std::string& name,
                               const std::string& source) {
  return directives::is_text_input_kind(kind) ? load_text_input(s, name, source)
                                              : load_input(s, name, source);
}

}  // namespace

std::string param_literal_from_default(std::string_view value) {
  const std::string_view t = trim_white(value);
  if (t.empty()) return "\"\"";
  if (const auto n = directives::read_f64(t)) return js_number_literal(*n);
  const bool paste = t.front() == '[' || t.front() == '{' ||
                     (t.starts_with("\"") && t.ends_with("\"")) ||
                     (t.starts_with("'") && t.ends_with("'")) ||
                     t == "true" || t == "false" || t == "null" || t == "undefined";
  return paste ? std::string(t) : json_quote(t);
}

std::string param_literal_from_binding(std::string_view value) {
  const std::string_view t = trim_white(value);
  if (t.empty()) return "\"\"";
  if (const auto n = directives::read_f64(t)) return js_number_literal(*n);
  const bool paste = is_json_value(t) || t == "undefined" || directives::is_simple_single_quoted(t);
  return paste ? std::string(t) : json_quote(t);
}

namespace {

// The right-hand side of a parameter's line for its value: the binding when
// `from_binding`, else the directive's default.
std::string param_literal(const directives::ParamSpec& p, std::string_view value, bool from_binding) {
  // A declared text parameter is text, whatever it looks like ("2024",
  // "true", "null" or "007" included).
  if (directives::is_text_param(p))
    return json_quote(from_binding ? std::string(trim_white(value)) : directives::default_text(p));
  // A boolean's word goes in as the boolean it means: the string "no" would
  // be true to the script, and 0 or 1 would be numbers.
  if (p.kind == "boolean")
    if (const std::optional<bool> b = directives::read_bool(trim_white(value))) return *b ? "true" : "false";
  return from_binding ? param_literal_from_binding(value) : param_literal_from_default(value);
}

}  // namespace

std::string grid_literal(std::string_view binding) {
  return is_json_value(binding) ? std::string(binding) : json_quote(binding);
}

Result<std::string> build_header(const directives::Directives& d, const Bindings& bindings) {
  std::string header;
  const auto line = [&header](std::string_view name, std::string_view rhs) {
    header += "const ";
    header += name;
    header += " = ";
    header += rhs;
    header += ";\n";
  };
  for (const auto& in : d.inputs) line(in.name, json_quote(in.name));
  for (const auto& out : d.outputs) line(out, json_quote(out));
  for (const auto& p : d.params) {
    // The directive's own default is held to the rule of an override, used
    // or not: a script whose default it would refuse is wrong either way.
    QUIBA_TRY_STATUS(directives::validate_param_default(p));
    const auto it = bindings.find(p.name);
    if (it != bindings.end()) {
      QUIBA_TRY_STATUS(directives::validate_param_override(p, it->second));
      line(p.name, param_literal(p, it->second, true));
    } else {
      line(p.name, param_literal(p, p.default_value, false));
    }
  }
  for (const auto& g : d.grids) {
    const auto it = bindings.find(g);
    if (it == bindings.end()) return fail(fill(kMissingGrid, {g, g}));
    line(g, grid_literal(it->second));
  }
  return header;
}

std::string format_leak_report(const std::vector<LeakedHandle>& handles) {
  if (handles.empty()) return {};
  std::vector<LeakedHandle> sorted = handles;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::uint64_t bytes = 0;
  for (const auto& h : sorted)
    if (h.kind != HandleKind::Path) bytes += std::uint64_t(h.width) * h.height * 16;
  std::string out = fill(kLeakHead, {std::to_string(sorted.size()), one_decimal(double(bytes) / 1'000'000.0)});
  for (const auto& h : sorted) {
    if (h.kind == HandleKind::Path) {
      out += fill(kLeakPath, {std::to_string(h.id)});
    } else {
      const double mb = double(std::uint64_t(h.width) * h.height * 16) / 1'000'000.0;
      out += fill(kLeakSized, {std::to_string(h.id), class_name(h.kind), std::to_string(h.width),
                               std::to_string(h.height), one_decimal(mb)});
    }
  }
  return out;
}

Status run_with_script(const Opts& opts, const std::string& script, const std::string& user_prelude) {
  return run_with_script(opts, script, user_prelude, default_services());
}

Status run_with_script(const Opts& opts, const std::string& script, const std::string& user_prelude,
                       const DriverServices& s) {
  // 1. Directives.
  const directives::Directives d = directives::parse(script);
  Bindings bindings = opts.bindings;

  // 2. Classify input bindings; find the batch.
  std::optional<std::string> batch_name;
  std::vector<std::string> batch_files;
  std::optional<std::string> single_file;
  bool uses_stream = false;
  for (const auto& in : d.inputs) {
    const auto it = bindings.find(in.name);
    if (it == bindings.end()) continue;
    if (it->second == "-") {
      uses_stream = true;
      continue;
    }
    std::vector<std::string> files;
    if (s.expand_pattern) {
      std::vector<std::string> left_out;
      auto r = s.expand_pattern(it->second, left_out);
      if (!r.ok()) return fail(fill(kListFileError, {in.name, debug_quote(it->second), r.error()}));
      files = std::move(r).value();
      // Told also when silent: a file a pattern names but the run leaves out
      // is never dropped without a word.
      for (const std::string& why : left_out) err_of(s) << fill(kLeftOut, {in.name, why});
      err_of(s) << std::flush;
    } else {
      files = {it->second};
    }
    if (files.empty()) {
      // Nothing matched: the binding names its file literally (a name such
      // as "x[1].png"), and the templates take their parts from it.
      if (!single_file) single_file = it->second;
      continue;
    }
    if (files.size() == 1) {
      it->second = files.front();
      if (!single_file) single_file = files.front();
      continue;
    }
    if (batch_name) return fail(fill(kTwoBatches, {*batch_name, in.name}));
    batch_name = in.name;
    batch_files = std::move(files);
  }
  // 3-5. Standard streams and templates.
  for (const auto& out : d.outputs) {
    const auto it = bindings.find(out);
    if (it != bindings.end() && it->second == "-") uses_stream = true;
  }
  if (batch_name && uses_stream) return fail(std::string(kStreamWithBatch));
  if (batch_name) {
    for (const auto& out : d.outputs) {
      const auto it = bindings.find(out);
      if (it != bindings.end() && it->second.find('{') == std::string::npos)
        return fail(fill(kMissingPlaceholder, {out, *batch_name, std::to_string(batch_files.size())}));
    }
    if (auto e = batch_collision(d, bindings, *batch_name, batch_files)) return fail(std::move(*e));
  }

  // 6. Inputs that do not batch.
  std::vector<KeptInput> kept;
  for (const auto& in : d.inputs) {
    if (batch_name && in.name == *batch_name) continue;
    const auto it = bindings.find(in.name);
    if (it == bindings.end()) {
      if (d.implicit.count(in.name)) continue;
      return fail(fill(kMissingInput, {in.name, in.name}));
    }
    kept.push_back(QUIBA_TRY(load_by_kind(s, in.kind, in.name, it->second)));
  }

  // 7. Header. The engine host puts it in front of the script and counts
  // lines from the script's first, so that positions in errors are its own.
  const std::string header = QUIBA_TRY(build_header(d, bindings));

  // 8-9. Items.
  std::vector<std::optional<std::string>> items;
  if (batch_name) {
    for (auto& f : batch_files) items.emplace_back(f);
    if (!opts.flags.silent)
      err_of(s) << fill(kBatchLine, {std::to_string(items.size()), *batch_name}) << std::flush;
  } else {
    items.emplace_back(std::nullopt);
  }
  std::string batch_kind = "image";
  if (batch_name)
    for (const auto& in : d.inputs)
      if (in.name == *batch_name) {
        batch_kind = in.kind;
        break;
      }

  // 10. One evaluation per item.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const HandleCleanup handle_cleanup(s);
    // A failure of one item of a batch, its reading included, says which
    // one it was; so does a shortage that ends the process meanwhile.
    const std::string place =
        batch_name ? fill(kItemFailed, {*batch_name, debug_quote(*items[i]), std::to_string(i + 1),
                                        std::to_string(items.size()), ""})
                   : std::string();
    const shortage::Place in_place(place);
    const auto item_failure = [&](const std::string& text) { return fail(place + text); };
    if (items[i]) {
      if (Result<KeptInput> loaded = load_by_kind(s, batch_kind, *batch_name, *items[i]); !loaded.ok())
        return item_failure(loaded.error());
    }
    if (i > 0)
      for (const auto& k : kept)
        if (k) k();
    const BatchItem item{items[i], i, items.size(), batch_name ? std::nullopt : single_file};
    if (s.register_output_slot)
      for (const auto& out : d.outputs) s.register_output_slot(out, bound_target(bindings, out, item));
    const Status evaluated = s.evaluate ? s.evaluate(user_prelude, header, script) : Status(fail("no script engine"));
    if (s.clear_logs) s.clear_logs();
    if (!evaluated.ok()) return item_failure(fill(kEvalFailed, {evaluated.error()}));
    if (s.write_declared_outputs) {
      const OutputJob job{d.outputs, d.implicit, bindings, item, opts.flags};
      if (Status w = s.write_declared_outputs(job); !w.ok()) return item_failure(w.error());
    }
    if (s.clear_slots) s.clear_slots();
    if (s.list_remaining_handles) {
      const auto left = s.list_remaining_handles();
      if (!left.empty()) {
        if (!opts.flags.silent) err_of(s) << format_leak_report(left) << std::flush;
        if (s.clear_handles) s.clear_handles();
      }
    }
  }
  return {};
}

}  // namespace quiba::runner
