/*
 * Sealing and checking go through an external helper program rather than in-process code. tool()
 * finds the helper: first an environment variable, then beside the running executable, then PATH.
 * tmp_dir() makes a private folder that Tmp removes again and that stays registered for removal on
 * stop until then. seal_bytes and verify_bytes write the input bytes into that folder, and run()
 * calls the helper with --json under a time limit. run() turns its single JSON answer, or its
 * failure, into either a value or an error text.
 */
#include "js/seal_bridge.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/file_io.h"
#include "base/fill.h"
#include "base/stop_cleanup.h"
#include "base/utf8_lossy.h"
#include "js/io_gate.h"
#include "tools/process.h"

namespace js::seal {
namespace {

namespace fs = std::filesystem;

// The error code is swallowed, so a missing or unreadable path counts as "not a regular file"
// instead of throwing.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

std::string path_text(const fs::path& p) { return quiba::utf8_lossy(p.native()); }

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// How a helper that left no answer ended, from its raw wait status.
std::string ending(int32_t status) {
  if (WIFSIGNALED(status)) return "Signal " + std::to_string(WTERMSIG(status));
  // A stopped but live child is neither exited nor signalled, so the raw status is printed.
  // Examples: exit code 3 gives "Exit-Status 3", and SIGKILL gives "Signal 9".
  return "Exit-Status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  // "  oops\n" gives "oops". Text made only of whitespace gives an empty string, which run()
  // treats as a helper that said nothing.
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// The original's file name as one name inside a folder.
std::string single_name(const std::string& name) {
  // Both separators are cut so no name can reach outside the folder. "a/b\\c.png" gives "c.png",
  // while "dir/" or ".." falls back to "original".
  const size_t at = name.find_last_of("/\\");
  std::string base = at == std::string::npos ? name : name.substr(at + 1);
  if (base.empty() || base == "." || base == "..") return "original";
  return base;
}

}  // namespace

// Listed at once, so that a process ended by a shortage meanwhile takes the
// folder with it too (a stop signal waits for the call to end).
Tmp::Tmp(fs::path dir) : dir_(std::move(dir)), stop_entry_(quiba::stop_cleanup::remove_folder_on_stop(dir_)) {}

Tmp::~Tmp() {
  // A moved-from Tmp has an empty path, so it neither removes anything nor drops a stop entry.
  if (dir_.empty()) return;
  std::error_code ignored;
  // Removal comes before forget(), so the folder stays listed for stop cleanup until it is
  // actually gone.
  fs::remove_all(dir_, ignored);
  quiba::stop_cleanup::forget(stop_entry_);
}

namespace {

// The helper's place beside the running executable, when that is known.
std::optional<fs::path> beside_self() {
  std::error_code ec;
  // The path is read from Linux's /proc link. When it cannot be read, only PATH is searched.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  return self.parent_path() / "quiba-seal";
}

}  // namespace

std::optional<fs::path> tool() {
  if (const char* env = std::getenv("QUIBA_SEAL")) {
    // An empty value switches the search off entirely. A non-empty value is used as given, without
    // a check here; a wrong path surfaces as run()'s failure.
    if (*env == '\0') return std::nullopt;
    return fs::path(env);
  }
  if (const std::optional<fs::path> beside = beside_self(); beside && regular_file(*beside)) return beside;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    const size_t colon = rest.find(':');
    // An empty PATH entry yields the relative path "quiba-seal". For example, "/usr/bin::/bin"
    // tries ./quiba-seal second.
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "quiba-seal";
    if (regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string not_found_text(std::string_view head) {
  std::string where;
  if (const char* env = std::getenv("QUIBA_SEAL"); env && *env == '\0') {
    where = std::string(kSearchedNowhere);
  } else {
    const char* path = std::getenv("PATH");
    const std::string path_text_or = path ? quiba::utf8_lossy(std::string_view(path)) : std::string(kPathUnset);
    const std::optional<fs::path> beside = beside_self();
    where = beside ? quiba::fill(kSearchedHere, {path_text(*beside), path_text_or})
                   : quiba::fill(kSearchedPathOnly, {path_text_or});
  }
  // A head ending in "." gets one space, any other head gets ". ", so both read as separate
  // sentences.
  return std::string(head) + (head.ends_with('.') ? " " : ". ") + where;
}

std::variant<Tmp, std::string> tmp_dir() {
  // mkdtemp creates the folder exclusively and owner-only under a name no
  // other process can have taken or foreseen.
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // This fallback covers a temp_directory_path failure, such as TMPDIR naming something that is
  // not a folder.
  if (ec) base = "/tmp";
  std::string pattern = (base / ("quiba-seal-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return pattern + ": " + quiba::error_text(errno);
  return Tmp(fs::path(pattern));
}

std::variant<nlohmann::json, std::string> run(const fs::path& program, std::vector<std::string> args,
                                              uint32_t limit_sec) {
  // args is taken by value, so appending --json leaves the caller's vector untouched.
  args.emplace_back("--json");
  auto outcome = quiba::tools::process::run("quiba-seal", program, args, limit_sec, std::nullopt);
  if (!outcome.ok()) {
    const quiba::tools::ToolError& e = outcome.failure();
    if (e.kind == quiba::tools::ToolError::Kind::Timeout)
      return quiba::fill(kHelperTimedOut, {std::to_string(limit_sec)});
    return path_text(program) + ": " + e.detail;
  }
  // Parsing does not throw: output that is not JSON, including empty output, comes back discarded.
  nlohmann::json answer = nlohmann::json::parse(outcome->stdout_text, nullptr, false);
  if (answer.is_discarded()) {
    std::string err = trimmed(outcome->stderr_text);
    if (err.empty()) return quiba::fill(kHelperSilent, {ending(outcome->status)});
    return err;
  }
  if (answer.is_object()) {
    auto e = answer.find("error");
    // A string "error" member counts as failure even when the helper exited normally. A non-string
    // "error" passes through inside the answer.
    if (e != answer.end() && e->is_string()) return e->get<std::string>();
  }
  return answer;
}

std::variant<std::vector<uint8_t>, std::string> seal_bytes(std::span<const uint8_t> bytes, std::string_view ext,
                                                           const Opts& options) {
  // Only sealing is refused in the sandbox; verify_bytes runs there as well.
  if (io_gate::sandboxed()) return std::string(kSealOnSharedServer);
  const std::optional<fs::path> program = tool();
  if (!program) return not_found_text(kSealHelperNotFound);
  // Declared before the folder, as for a tool: a stop signal stops the
  // helper and ends the process only once the folder is gone.
  const quiba::tools::process::StopGuard stop_guard;
  auto made = tmp_dir();
  if (auto* err = std::get_if<std::string>(&made)) return std::move(*err);
  const Tmp& tmp = std::get<Tmp>(made);

  // The extension tells the helper the format. With --in-place the helper rewrites this same file,
  // which is read back afterwards.
  const fs::path out = tmp.path() / ("out." + std::string(ext));
  if (quiba::Status w = quiba::write_whole_file(out, as_chars(bytes)); !w.ok()) return w.error();
  // --title is always passed, empty when no title was given.
  std::vector<std::string> args = {"sign", path_text(out), "--in-place", "--title", options.title.value_or("")};
  if (options.source) args.insert(args.end(), {"--source", *options.source});
  if (options.ai_training) args.insert(args.end(), {"--ai-training", *options.ai_training});
  if (options.id) args.insert(args.end(), {"--id", *options.id});
  if (options.original) {
    // A folder of its own, so that an original named like out.EXT cannot
    // take the place of the photograph to be sealed.
    const fs::path dir = tmp.path() / "original";
    // The subfolder is owner-only like its parent. The parent is fresh, so the mkdir should not
    // collide.
    if (::mkdir(dir.c_str(), 0700) != 0) return quiba::error_text(errno);
    const fs::path file = dir / single_name(options.original->name);
    const auto& ob = options.original->bytes;
    if (quiba::Status w = quiba::write_whole_file(file, as_chars(ob)); !w.ok()) return w.error();
    args.insert(args.end(), {"--original", path_text(file)});
  }
  // No limit is passed, so kHelperLimitSec (300 s) applies.
  auto answer = run(*program, std::move(args));
  if (auto* err = std::get_if<std::string>(&answer)) return std::move(*err);
  // The file must be read before returning, because Tmp's destructor deletes the folder.
  quiba::FileRead sealed = quiba::read_whole_file(out);
  if (!sealed.ok()) return quiba::error_text(sealed.error);
  return std::vector<uint8_t>(sealed.bytes.begin(), sealed.bytes.end());
}

std::variant<nlohmann::json, std::string> verify_bytes(std::span<const uint8_t> bytes) {
  const std::optional<fs::path> program = tool();
  if (!program) return not_found_text(kVerifyHelperNotFound);
  const quiba::tools::process::StopGuard stop_guard;
  auto made = tmp_dir();
  if (auto* err = std::get_if<std::string>(&made)) return std::move(*err);
  const Tmp& tmp = std::get<Tmp>(made);

  // No extension: the helper recognises the format from the bytes.
  const fs::path check = tmp.path() / "check";
  if (quiba::Status w = quiba::write_whole_file(check, as_chars(bytes)); !w.ok()) return w.error();
  auto answer = run(*program, {"verify", path_text(check)});
  if (auto* err = std::get_if<std::string>(&answer)) return std::move(*err);
  const nlohmann::json& value = std::get<nlohmann::json>(answer);
  const nlohmann::json none = {{"present", false}, {"state", "none"}};
  if (!value.is_object()) return none;
  auto files = value.find("files");
  // A missing, empty or null-first files list means the helper found no seal.
  if (files == value.end() || !files->is_array() || files->empty() || (*files)[0].is_null()) return none;
  nlohmann::json first = (*files)[0];
  // "file" names the temporary path, which no longer exists once this returns.
  if (first.is_object()) first.erase("file");
  return first;
}

}  // namespace js::seal
