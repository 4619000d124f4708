#include "tools/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

#include "base/file_io.h"
#include "base/regular_file.h"
#include "base/fill.h"
#include "base/json_reader.h"
#include "base/owned_path.h"
#include "base/utf8.h"

namespace quiba::tools {
namespace {

namespace jr = quiba::json_reader;
namespace fs = std::filesystem;

constexpr std::string_view kNotFound =
    "installed, but its program is missing: '{}' was found neither next to the manifest, nor in the registry, "
    "nor on PATH. Reinstalling in the Add-ons window usually fixes this; `quiba-ext register-tool` points at a "
    "binary by hand.";
constexpr std::string_view kGone = "the registered program {} no longer exists \u2014 moved or deleted after registration";
constexpr std::string_view kMalformed = "warning: tool registry at {} is malformed ({}); ignoring.\n";

// Something exists at the path (links followed, any kind of file).
bool something_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> on_search_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path || program.empty()) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
    if (executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

ResolveError ResolveError::not_found(std::string command) {
  ResolveError e;
  e.message = fill(kNotFound, {command});
  e.kind = Kind::NotFound;
  e.detail = std::move(command);
  return e;
}

ResolveError ResolveError::untrusted(std::string program, std::string warning) {
  ResolveError e;
  e.message = std::move(warning);
  e.kind = Kind::Untrusted;
  e.detail = std::move(program);
  return e;
}

ResolveError ResolveError::gone(std::string path) {
  ResolveError e;
  e.message = fill(kGone, {path});
  e.kind = Kind::Gone;
  e.detail = std::move(path);
  return e;
}

std::optional<fs::path> ToolRegistry::default_path() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".quiba" / "tools.json";
}

ToolRegistry ToolRegistry::load() {
  auto path = default_path();
  return path ? load_from(*path) : ToolRegistry{};
}

Result<ToolRegistry> ToolRegistry::parse(std::string_view text) {
  // A file written by hand, perhaps by an editor that marks its encoding.
  const jr::Value doc = QUIBA_TRY(jr::parse(without_byte_order_mark(text)));
  if (doc.kind != jr::Value::Kind::Object) return fail(jr::invalid_type(doc, "struct ToolRegistry"));
  const auto f = QUIBA_TRY(jr::record_fields(doc, {"version", "tools"}));
  ToolRegistry reg;
  if (const jr::Value* v = f[0]) {
    const bool digits = v->kind == jr::Value::Kind::Number && !v->text.empty() &&
                        v->text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || v->text.size() > 10 || std::stoull(v->text) > std::numeric_limits<uint32_t>::max())
      return fail(jr::invalid_type(*v, "u32"));
    reg.version = static_cast<uint32_t>(std::stoull(v->text));
  }
  if (const jr::Value* t = f[1]) {
    if (t->kind != jr::Value::Kind::Object) return fail(jr::invalid_type(*t, "a map"));
    for (const jr::Member& m : t->members) {
      if (!m.v().is_string()) return fail(jr::invalid_type(m.v(), "a string"));
      if (reg.tools.count(m.key)) return fail("duplicate entry `" + m.key + "`" + jr::at(m.key_end));
      reg.tools.emplace(m.key, m.v().text);
    }
  }
  return reg;
}

ToolRegistry ToolRegistry::load_from(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // no file: nothing to trust
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Whoever may write the file or its folder could point a tool's name at a
  // program of their own. Nor is anything but a regular file read: a pipe
  // would hold every tool call until something writes to it.
  std::optional<std::string> why = addon_skip_warning(folder);
  if (!why) why = addon_file_skip_warning(path);
  if (why) {
    std::cerr << fill(kToolsWarningLine, {*why}) << std::flush;
    return {};
  }
  const Result<std::string> read = read_regular_file(path);
  if (!read.ok()) {
    // One put in its place since it was looked at is skipped all the same.
    if (read.error() == kNotRegularFile) {
      if (auto w = addon_file_skip_warning(path)) std::cerr << fill(kToolsWarningLine, {*w}) << std::flush;
    }
    return {};
  }
  if (!is_valid_utf8(*read)) return {};
  Result<ToolRegistry> reg = parse(*read);
  if (reg.ok()) return std::move(reg).value();
  std::cerr << fill(kMalformed, {path.string(), reg.error()}) << std::flush;
  return {};
}

Result<ResolvedTool, ResolveError> ToolRegistry::resolve(const ToolRegistry& registry, std::string_view tool_name,
                                                         const Manifest& manifest,
                                                         const std::optional<fs::path>& tool_dir) {
  // The program runs as this user: taken only when nobody else can have
  // put it there or changed it.
  const auto take = [&](const fs::path& program) -> Result<ResolvedTool, ResolveError> {
    if (std::optional<std::string> why = program_skip_warning(program))
      return ResolveError::untrusted(program.string(), std::move(*why));
    return ResolvedTool{program, tool_dir};
  };
  const std::string& command = manifest.command;
  if (is_absolute_command(command)) {
    if (something_at(command)) return take(command);
    return ResolveError::gone(command);
  }
  if (tool_dir) {
    const fs::path beside = *tool_dir / command;
    if (something_at(beside)) return take(beside);
  }
  if (auto it = registry.tools.find(std::string(tool_name)); it != registry.tools.end() && something_at(it->second))
    return take(it->second);
  const fs::path last = fs::path(command).filename();
  const std::string program = is_valid_utf8(last.native()) ? last.native() : command;
  // The first one found counts: a program that others could have planted
  // ahead of the one meant is refused, not passed over.
  if (auto found = on_search_path(program)) return take(*found);
  return ResolveError::not_found(command);
}

}  // namespace quiba::tools
