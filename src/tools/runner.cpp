/*
 * Runs one tool call: a Staging folder is made, each input slot's images are written into it, and
 * the argument templates are expanded with the staged paths and the parameters. The program then
 * runs, under the tool's lock when the manifest is exclusive, and the declared outputs are read
 * back from the same folder in manifest order. The StopGuard is built before the Staging, so it is
 * destroyed after it. Any early return removes the folder and releases the lock through their
 * destructors.
 */
#include "tools/runner.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/file_io.h"
#include "base/regular_file.h"
#include "base/stop_cleanup.h"
#include "base/utf8.h"
#include "tools/process.h"

namespace quiba::tools::runner {
namespace {

namespace fs = std::filesystem;

// The search resumes after the inserted text, so a replacement that contains `what` is not
// expanded again: "{A}{A}" with "{A}" -> "x{A}" gives "x{A}x{A}". An empty `what` would match at
// every position, so it returns early.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// The fresh staging folder of one call, removed with everything in it when
// the call ends, or when the process ends before (a stop signal, a shortage).
class Staging {
 public:
  // The base is made absolute because the tool runs in its own working folder, where a relative
  // staging path would point elsewhere. mkdtemp fills in the XXXXXX of tmpl in place, so tmpl ends
  // up holding the created folder's name.
  static Result<Staging> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    base = fs::absolute(base, ec);
    if (ec) return fail(ec.message());
    std::string tmpl = (base / "quiba-tool-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail(error_text(errno));
    return Staging(fs::path(tmpl));
  }
  // The source's path is cleared and its entry set to -1, so the moved-from object's destructor
  // takes the early return and neither removes the folder nor forgets the entry.
  Staging(Staging&& o) noexcept : dir_(std::move(o.dir_)), stop_entry_(std::exchange(o.stop_entry_, -1)) {
    o.dir_.clear();
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  Staging& operator=(Staging&&) = delete;
  // Removal errors are ignored. The stop entry is dropped only after the folder is gone, so a stop
  // signal that arrives during removal still has it listed.
  ~Staging() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    stop_cleanup::forget(stop_entry_);
  }
  const fs::path& dir() const { return dir_; }

 private:
  // The folder is registered for removal on stop as soon as it exists, so a stop before the
  // destructor runs still cleans it up.
  explicit Staging(fs::path dir) : dir_(std::move(dir)), stop_entry_(stop_cleanup::remove_folder_on_stop(dir_)) {}
  fs::path dir_;
  int stop_entry_ = -1;
};

// The index is zero-padded to four digits so that names sort in frame order: index 1 with "png"
// gives "frame_0001.png". Past 9999 the number simply grows wider.
std::string frame_name(std::size_t index, std::string_view ext) {
  char num[32];
  std::snprintf(num, sizeof num, "%04zu", index);
  return "frame_" + std::string(num) + "." + std::string(ext);
}

Status write_staged(const fs::path& path, const Bytes& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Status w = write_whole_file(path, view); !w.ok()) return fail("write " + path.string() + ": " + w.error());
  return {};
}

}  // namespace

// Only ASCII letters are lowered: "JPEG" gives "jpg", "TIFF" gives "png".
std::string format_extension(std::string_view format) {
  std::string f(format);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (f == "jpg" || f == "jpeg") return "jpg";
  if (f == "gif" || f == "webp" || f == "json") return f;
  return "png";
}

// Parameters are substituted last. A placeholder inside a parameter value is therefore left as it
// is, while a "{NAME}" inside an earlier-inserted path would be replaced.
std::string expand_one(std::string_view tmpl, const PathsByKey& input_files, const PathsByKey& input_dirs,
                       const PathsByKey& output_files, const std::map<std::string, std::string>& parameters) {
  std::string out(tmpl);
  if (input_files.size() == 1 && input_dirs.empty()) replace_all(out, "{INPUT}", input_files.front().second);
  if (output_files.size() == 1) replace_all(out, "{OUTPUT}", output_files.front().second);
  for (const auto& [key, path] : input_files) replace_all(out, "{IN." + key + "}", path);
  for (const auto& [key, path] : input_dirs) replace_all(out, "{INDIR." + key + "}", path);
  for (const auto& [key, path] : output_files) replace_all(out, "{OUT." + key + "}", path);
  for (const auto& [name, value] : parameters) replace_all(out, "{" + name + "}", value);
  return out;
}

// Each template yields exactly one argument and is never split, and the order is kept.
std::vector<std::string> expand_args(const std::vector<std::string>& templates, const PathsByKey& input_files,
                                     const PathsByKey& input_dirs, const PathsByKey& output_files,
                                     const std::map<std::string, std::string>& parameters) {
  std::vector<std::string> args;
  args.reserve(templates.size());
  for (const std::string& t : templates) args.push_back(expand_one(t, input_files, input_dirs, output_files, parameters));
  return args;
}

Result<RunResult, ToolError> run_tool(const Manifest& m, const ResolvedTool& resolved, const RunInputs& inputs) {
  // Declared before the staging folder, so that a stop signal is raised
  // again only once the folder (and the input images in it) is removed.
  const process::StopGuard stop_guard;
  auto staging_error = [&](const std::string& detail) { return ToolError::staging(m.name, detail); };
  Result<Staging> made = Staging::create();
  if (!made.ok()) return staging_error("tempdir: " + made.error());
  const Staging staging = std::move(made).value();
  const fs::path& dir = staging.dir();

  PathsByKey input_files, input_dirs, output_files;
  for (const IOSlot& slot : m.inputs) {
    const auto it = inputs.images.find(slot.key);
    // A slot whose key is absent or whose image list is empty both count as missing.
    if (it == inputs.images.end() || it->second.empty()) return ToolError::missing_input(m.name, slot.key);
    const std::vector<Bytes>& images = it->second;
    const std::string ext = format_extension(slot.format);
    // A multiple slot becomes the folder in_KEY with frames numbered from 1. Its presence in
    // input_dirs turns off {INPUT}.
    if (slot.multiple) {
      const fs::path folder = dir / ("in_" + slot.key);
      if (::mkdir(folder.c_str(), 0777) != 0) return staging_error("mkdir " + folder.string() + ": " + error_text(errno));
      for (std::size_t i = 0; i < images.size(); ++i) {
        if (Status w = write_staged(folder / frame_name(i + 1, ext), images[i]); !w.ok()) return staging_error(w.error());
      }
      input_dirs.emplace_back(slot.key, folder.string());
    } else {
      // Extra images are refused rather than silently dropped.
      if (images.size() > 1) return ToolError::too_many_images(m.name, slot.key, images.size());
      const fs::path file = dir / ("in_" + slot.key + "." + ext);
      if (Status w = write_staged(file, images.front()); !w.ok()) return staging_error(w.error());
      input_files.emplace_back(slot.key, file.string());
    }
  }
  // Only paths are computed here; the tool itself must create these files.
  for (const IOSlot& slot : m.outputs)
    output_files.emplace_back(slot.key, (dir / ("out_" + slot.key + "." + format_extension(slot.format))).string());
  const std::vector<std::string> args = expand_args(m.args, input_files, input_dirs, output_files, inputs.parameters);

  // The lock lives until run_tool returns, so it also covers reading the outputs back.
  std::optional<process::LockFile> lock;
  if (m.exclusive) {
    auto locked = process::lock_exclusive(m.name);
    if (!locked.ok()) return std::move(locked).take_error();
    lock.emplace(std::move(locked).value());
  }
  auto ran = process::run(m.name, resolved.program, args, m.time_limit_sec(), resolved.cwd);
  if (!ran.ok()) return std::move(ran).take_error();
  const process::Outcome& outcome = *ran;
  // A zero wait status means a normal exit with code 0. Otherwise code or sig is set, or neither
  // when the status is of another kind.
  if (outcome.status != 0) {
    std::optional<int32_t> code, sig;
    if (WIFEXITED(outcome.status)) code = WEXITSTATUS(outcome.status);
    else if (WIFSIGNALED(outcome.status)) sig = WTERMSIG(outcome.status);
    return ToolError::failed(m.name, outcome.stderr_text, outcome.stdout_text, code, sig);
  }

  RunResult result;
  for (std::size_t i = 0; i < m.outputs.size(); ++i) {
    const IOSlot& slot = m.outputs[i];
    // Index i matches because output_files was filled from m.outputs in the same order.
    const std::string& path = output_files[i].second;
    struct stat st {};
    // A missing file is reported as missing_output rather than as a read error.
    if (::stat(path.c_str(), &st) != 0) return ToolError::missing_output(m.name, slot.key, path);
    // Only a regular file of bounded size: a pipe left there would block the
    // runner and a link to a device would be read without end.
    Result<std::string> read = read_regular_file(path, kMaxInputBytes);
    if (!read.ok()) return staging_error("read " + path + ": " + read.error());
    std::string bytes = std::move(read).value();
    // JSON slots must be valid UTF-8 and are kept as text; all other slots are returned as raw
    // bytes.
    if (slot.is_json()) {
      if (Status utf8 = check_utf8(bytes); !utf8.ok()) return staging_error("read " + path + ": " + utf8.error());
      result.json.emplace_back(slot.key, std::move(bytes));
    } else {
      result.outputs.emplace_back(slot.key, Bytes(bytes.begin(), bytes.end()));
    }
  }
  return result;
}

}  // namespace quiba::tools::runner
