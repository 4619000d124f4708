/*
 * Runs the command-line front end, which checks that every argument is UTF-8 and reads any payload
 * appended to the executable. It then answers help and version requests, takes the top-level flags
 * out of the arguments and installs the process-wide HTTP policy. What is left splits into
 * `--KEY=VALUE` bindings and at most one script path. A plain runner needs that path, while a
 * compiled binary refuses it and runs its embedded script. Exit status is 0 for success, help or
 * version, 2 for usage errors and 1 when the run itself fails.
 */
#include "runner/cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <variant>

#include "base/shortage.h"
#include "base/utf8.h"
#include "runner/blob.h"
#include "runner/compiled.h"
#include "runner/driver.h"
#include "runner/fill.h"
#include "runner/runner_mode.h"
#include "runner/services.h"
#include "tools/tool_registry.h"

namespace quiba::runner {
namespace {

constexpr std::string_view kWebAddress = "https://tavrelon.example";
constexpr std::string_view kAttribution =
    "Part of the quiba toolkit \u2014 image scripts for the command line.";

constexpr std::string_view kUsageHead = "quiba-run v{} \u2014 JS script runner\n"
                                        "Created with ZUD Tavrelon \u00B7 {}\n"
                                        "{}\n"
                                        "\n";
constexpr std::string_view kUsageBody = R"(USAGE:
    quiba-run <script.js> [--KEY=<value>]... [TOP-LEVEL FLAGS]

`--KEY=value` flags drive script bindings declared via directives:
  · `//!INPUT: A, B`    — `--A=<path>` / `--B=<path>` load the image.
                          One input may carry a glob/`@list.txt`/`a,b`
                          pattern; the script then runs once per file.
                          `--A=-` reads from stdin.
  · `//!OUTPUT: OUT`    — `--OUT=<path>` is where .save(OUT) lands.
                          `--OUT=-` writes to stdout. Templated paths
                          like `out/{stem}.png` are required when an
                          input is multi-valued.
  · `//!PARAM: N:t=def` — `--N=<value>` overrides the default.
  · `//!GRID: G:RxC`    — `--G=<json>` passes the mesh as JSON.

TOP-LEVEL FLAGS:
  --stdout-format=fmt   Encoding for outputs that go to stdout (`-`).
                        png (default), jpg, webp, avif.
  --silent              Suppress per-iteration progress on stderr.
  --no-extensions       Skip user-prelude bundle loading.
  --rebuild-extensions  Force rebuild of cached extension bundles.
  --http=MODE           Engine.fetch() process-level policy (ceiling).
                        The script's own list (//!HTTP_ALLOW: lines,
                        Engine.allowExternalURL) narrows it further.
                          disabled        — block every fetch (default)
                          auto            — only the hosts the script
                                            declares: its //!HTTP_ALLOW:
                                            lines, else the hosts it
                                            names with allowExternalURL
                                            at run time; deny by default.
                                            It trusts the script: no
                                            guard against a hostile one;
                                            for scripts you did not write
                                            use allow: or disabled
                          all             — allow any host (dev only)
                          allow:host1,h2  — open just these hosts
                                            (glob: `*.example.org`)
  -h, --help            This text.
  -v, --version         Print version and exit.

ENVIRONMENT:
  QUIBA_HOME            Provenance data in `$QUIBA_HOME/provenance`
                        (default `~/.quiba/provenance`).
  QUIBA_KEY_FILE        The signing key (default `key.json` there).
  QUIBA_NO_METADATA     1, yes or true: saved images carry no trace of
                        the program (`Software` tag, version in XMP).
  QUIBA_SEAL            The seal helper (default `quiba-seal` beside
                        quiba-run, then on PATH; set empty: none).
  QUIBA_NET_LOOPBACK_ONLY
                        1: connect to loopback hosts only (tests).
  QUIBA_*               Readable by scripts through Engine.env(name).
  HOME                  The home folder, for `~/.quiba` (provenance,
                        tools.json).
  PATH                  Where quiba-seal and external tools are found.
  TMPDIR                Where temporary folders go (animation spool,
                        seals, tool runs).
  http_proxy, https_proxy, all_proxy, no_proxy (or in capitals)
                        Proxies for Engine.fetch().
  LC_ALL, LC_MESSAGES, LANG, LANGUAGE
                        Language of a compiled binary's help (de…:
                        German, else English).

EXIT STATUS:
  0                     Success, --help, --version.
  1                     The run failed ("error: …" says why); also a
                        value its parameter refuses (`--N=11` above
                        its max, a word not in its enum) and an input
                        that cannot be read.
  2                     Usage error: a bad --http value, a `--KEY`
                        without `=VALUE`, a missing or second script
                        argument, an argument that is not UTF-8 (the
                        usage text follows, except after a bad --http
                        value or an argument that is not UTF-8).
)";

constexpr std::string_view kVersionLine = "quiba-run v{}\n";
constexpr std::string_view kCompiledVersionLine =
    "(compiled-binary mode \u2014 script + {} addon(s) embedded)\n";
constexpr std::string_view kAllowListError =
    "--http=allow: expects a comma-separated host list (e.g. allow:api.example.com,*.example.org)";
constexpr std::string_view kAllowPatternError = "--http=allow: {}";
constexpr std::string_view kUnknownHttpMode =
    "unknown --http={} mode. Use disabled, auto, all, or allow:host1,host2,\u2026";
constexpr std::string_view kNeedsKeyValue = "flag `{}` needs `--KEY=VALUE` form";
constexpr std::string_view kUnexpectedPositional = "unexpected positional argument `{}`";
constexpr std::string_view kMissingScript = "missing positional <script.js> argument";
constexpr std::string_view kCompiledTakesNoScript =
    "compiled binary doesn't take a script argument \u2014 the script is embedded (got positional `{}`)";
constexpr std::string_view kArgNotUtf8 = "argument #{} is not valid UTF-8: {}";
constexpr std::string_view kErrorLine = "error: {}\n";


// Each write is flushed at once, so that text on stdout and stderr keeps the order in which it was
// issued, for example an error line followed by the help text.
void cli_out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
void cli_err(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Only the head goes through fill, with the version, web address and attribution line; the body,
// which itself contains `{stem}`, is appended unchanged.
std::string usage_text() {
  return fill(kUsageHead, {kVersion, kWebAddress, kAttribution}) + std::string(kUsageBody);
}

std::string_view web_address() { return kWebAddress; }
std::string_view attribution_line() { return kAttribution; }

// Any argument equal to "-h" or "--help" counts, wherever it stands; a binding such as `--A=-h` is
// a different string and does not.
bool wants_help(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// Checked after wants_help in quiba_run_main, so "-h -v" prints help, not the version.
bool wants_version(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--version" || a == "-v") return true;
  return false;
}

// Takes out the top-level flags and passes every other argument to `remaining` in its original
// order. A repeated flag overwrites the earlier one: "--http=auto --http=all" leaves "all".
ExtensionFlags scan_flags(const std::vector<std::string>& args, std::vector<std::string>& remaining) {
  ExtensionFlags f;
  // The long form is tried first, and the two prefixes cannot both match one argument because the
  // short form's second character is not a dash.
  const auto value_after = [](std::string_view a, std::string_view long_form,
                              std::string_view short_form) -> std::optional<std::string_view> {
    if (a.starts_with(long_form)) return a.substr(long_form.size());
    if (a.starts_with(short_form)) return a.substr(short_form.size());
    return std::nullopt;
  };
  for (const std::string& a : args) {
    // A single dash is accepted only for silent, http and stdout-format; "-no-extensions" goes to
    // `remaining`, where scan_bindings takes it as a positional argument.
    if (a == "--silent" || a == "-silent") {
      f.silent = true;
    } else if (auto v = value_after(a, "--http=", "-http=")) {
      f.http_mode = std::string(*v);
    } else if (auto v2 = value_after(a, "--stdout-format=", "-stdout-format=")) {
      std::string_view fmt = *v2;
      while (!fmt.empty() && fmt.front() == '.') fmt.remove_prefix(1);
      f.stdout_format = std::string(fmt);
    } else if (a == "--no-extensions") {
      f.no_extensions = true;
    } else if (a == "--rebuild-extensions") {
      f.rebuild_extensions = true;
    } else {
      remaining.push_back(a);
    }
  }
  return f;
}

// Without the flag the policy is disabled, and so it is for an explicit "disabled". The modes are
// exact, case-sensitive words, and any other text, "Auto" included, is an unknown mode.
Result<net::HttpPolicy> apply_http_policy(const std::optional<std::string>& http_mode) {
  if (!http_mode || *http_mode == "disabled") return net::HttpPolicy::disabled();
  const std::string& m = *http_mode;
  if (m == "auto") return net::HttpPolicy::automatic();
  if (m == "all") return net::HttpPolicy::all();
  if (m.starts_with("allow:")) {
    std::vector<std::string> hosts;
    // Skips the six characters of "allow:".
    std::string_view rest = std::string_view(m).substr(6);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = rest.find(',', start);
      const std::string_view piece = trim_white(
          rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      // Empty pieces are dropped: "allow: a.org,,b.org " gives ["a.org", "b.org"], while "allow:"
      // or "allow:, ," leaves no hosts and fails.
      if (!piece.empty()) hosts.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (hosts.empty()) return fail(std::string(kAllowListError));
    // Compared with hosts in their ASCII form, so written the same way.
    auto ascii = net::ascii_host_patterns(std::move(hosts));
    // A pattern that cannot be put into ASCII form fails the whole flag, with its reason after
    // "--http=allow: ".
    if (!ascii.ok()) return fail(fill(kAllowPatternError, {ascii.error()}));
    return net::HttpPolicy::allow(std::move(ascii).value());
  }
  return fail(fill(kUnknownHttpMode, {m}));
}

// Only an argument that begins with two dashes can be a binding. Anything else, a single-dash
// argument or "-" included, is positional, and the first positional becomes the script path.
// Scanning stops at the first error, so later arguments are not looked at.
ArgScan scan_bindings(const std::vector<std::string>& remaining) {
  ArgScan scan;
  for (const std::string& a : remaining) {
    if (a.size() >= 2 && a.starts_with("--")) {
      const std::string_view body = std::string_view(a).substr(2);
      const std::size_t eq = body.find('=');
      if (eq == std::string_view::npos) {
        scan.usage_error = fill(kNeedsKeyValue, {a});
        return scan;
      }
      // The key runs up to the first "=", and the value keeps any later ones: "--OUT=a=b.png"
      // gives key "OUT" and value "a=b.png". "--=x" gives an empty key, and when a key is repeated
      // the last value wins.
      scan.bindings[std::string(body.substr(0, eq))] = std::string(body.substr(eq + 1));
    } else if (!scan.script_path) {
      scan.script_path = a;
    } else {
      // A second positional argument ends the scan with an error, even if the first one was meant
      // as the script.
      scan.usage_error = fill(kUnexpectedPositional, {a});
      return scan;
    }
  }
  return scan;
}

// The numbered steps below follow the order in which the checks must run. UTF-8 errors and a bad
// --http value exit 2 without the help text, other usage errors exit 2 with it, and a failed run
// exits 1.
int quiba_run_main(const std::vector<std::string>& argv_bytes) {
  // A thread or memory a library cannot get where it does not report it
  // ends the run with a message, not a crash.
  shortage::handle_fatal_exceptions();
  // 1. Arguments as text.
  for (std::size_t i = 0; i < argv_bytes.size(); ++i) {
    // Arguments are numbered from 1 in the message, and the first one that is not UTF-8 stops the
    // run before anything else is read.
    if (auto e = check_utf8(argv_bytes[i]); !e.ok()) {
      cli_err(fill(kErrorLine, {fill(kArgNotUtf8, {std::to_string(i + 1), e.error()})}));
      return 2;
    }
  }
  // Once every argument has passed the check, the same vector is used as text; this is a
  // reference, not a copy.
  const std::vector<std::string>& args = argv_bytes;
  // 2. Payload.
  const std::optional<blob::EmbeddedBlob> payload = blob::read_self_blob();
  const auto print_help = [&] {
    if (payload) cli_out(compiled_help_text(payload->script, help_language_is_german(), program_name()));
    else cli_out(usage_text());
  };
  // 3-5. Help and version.
  if (wants_help(args)) {
    print_help();
    return 0;
  }
  if (wants_version(args)) {
    std::string text = fill(kVersionLine, {kVersion});
    if (payload) text += fill(kCompiledVersionLine, {std::to_string(payload->addons.size())});
    cli_out(text);
    return 0;
  }
  // A compiled binary started without arguments shows its help and exits 0. The plain runner goes
  // on instead and stops later with the missing-script usage error.
  if (args.empty() && payload) {
    print_help();
    return 0;
  }
  // 6-8. Flags and the HTTP policy.
  std::vector<std::string> remaining;
  Opts opts;
  opts.flags = scan_flags(args, remaining);
  // The policy is checked and installed before any binding is parsed or any script runs, so a bad
  // mode fails the run before any work is done.
  auto policy = apply_http_policy(opts.flags.http_mode);
  if (!policy.ok()) {
    cli_err(fill(kErrorLine, {policy.error()}));
    return 2;
  }
  net::set_http_policy(std::move(policy).value());
  // 9. Progress and log renderer.
  if (!opts.flags.silent) register_event_renderer();
  // 10-11. Bindings, script path, mode.
  ArgScan scan = scan_bindings(remaining);
  // Writes the error line and an empty line, then the help text that fits the mode (compiled or
  // plain), and returns exit status 2.
  const auto usage_error = [&](const std::string& message) {
    cli_err(fill(kErrorLine, {message}) + "\n");
    print_help();
    return 2;
  };
  if (scan.usage_error) return usage_error(*scan.usage_error);
  opts.bindings = std::move(scan.bindings);
  opts.script_path = std::move(scan.script_path);
  Status result;
  if (!payload) {
    if (!opts.script_path) return usage_error(std::string(kMissingScript));
    // Called in both branches only after every usage check has passed, just before the script
    // runs.
    start_early_under_address_space_limit();
    result = run(opts);
  } else {
    // The embedded script takes the place of a path, so any positional argument is a usage error
    // here.
    if (opts.script_path) return usage_error(fill(kCompiledTakesNoScript, {*opts.script_path}));
    start_early_under_address_space_limit();
    result = run_compiled(opts, *payload);
  }
  // 12. Exit.
  if (!result.ok()) {
    cli_err(fill(kErrorLine, {result.error()}));
    return 1;
  }
  return 0;
}

}  // namespace quiba::runner
