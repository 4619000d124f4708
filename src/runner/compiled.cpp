/*
 * Runs a binary that carries an embedded script. run_compiled joins the add-on bundles into a
 * prelude unless extensions are turned off, installs any embedded tool manifests, then hands the
 * script and prelude to run_with_script. The help of such a binary is built from the script's
 * directives, in English or German depending on the locale variables, and names the running
 * executable.
 */
#include "runner/compiled.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <variant>

#include "base/utf8.h"
#include "runner/directives.h"
#include "runner/driver.h"
#include "runner/fill.h"
#include "tools/tool_registry.h"

namespace quiba::runner {
namespace {

// Informational lines are hidden by --silent; the manifest failure line is not.
constexpr std::string_view kAddonsLoaded = "addons: {} loaded ({})\n";
constexpr std::string_view kToolsEmbedded =
    "tools:  {} manifest(s) embedded (binary resolved at runtime via ~/.quiba/tools.json or $PATH)\n";
constexpr std::string_view kToolsFailed = "tools:  warning: failed to install embedded manifests: {}\n";

// Both language tables have the same fields, so compiled_help_text picks one and lays out the text
// the same way.
struct HelpLabels {
  std::string_view creator, usage, inputs, outputs, parameters, grids, load, save, default_word, mesh,
      footer;
};

// The footer already ends with a line feed and is appended as it is.
constexpr HelpLabels kEnglish{
    "Created with ZUD Tavrelon", "USAGE:", "INPUTS:", "OUTPUTS:", "PARAMETERS:", "GRIDS (JSON):",
    "(load image)", "(save target; `-` for stdout)", "default", "(mesh as JSON)",
    "Batch / filter flags + --stdout-format / --silent etc. are the same\n"
    "as `quiba-run` runner mode \u2014 see `quiba-run --help` on a binary\n"
    "with no embedded script for the full TOP-LEVEL FLAG list.\n"};

constexpr HelpLabels kGerman{
    "Erstellt mit ZUD Tavrelon", "VERWENDUNG:", "EINGABEN:", "AUSGABEN:", "PARAMETER:",
    "RASTER (JSON):", "(Bild laden)", "(Speicherziel; `-` f\u00FCr stdout)", "Standard",
    "(Netz als JSON)",
    "Batch- / Filter-Optionen + --stdout-format / --silent etc. sind dieselben\n"
    "wie im `quiba-run` Runner-Modus \u2014 `quiba-run --help` auf einer\n"
    "Binary ohne eingebettetes Skript zeigt die vollst\u00E4ndige Optionsliste.\n"};

// Lowers ASCII letters only; every other byte, including parts of UTF-8 characters, is kept.
std::string compiled_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool help_language_is_german() {
  // The first variable that is set, non-empty and valid UTF-8 decides, even when it is not German.
  // Example: LC_ALL=C with LANG=de_DE gives English, while LC_ALL unset and LANG "DE_at.UTF-8"
  // lowers to "de_at.utf-8" and gives German.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0' || !is_valid_utf8(v)) continue;
    const std::string l = compiled_lower_ascii(v);
    return l.rfind("de", 0) == 0 || l.rfind("ger", 0) == 0;
  }
  return false;
}

std::string program_name() {
  std::error_code ec;
  // Reads the /proc/self/exe link; any error or an empty file name gives the fallback name.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return "compiled-script";
  std::string name = exe.filename().string();
  // Replace what is not valid text, byte by byte.
  std::string clean;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(name, pos);
    // Only a one-byte step that gives U+FFFD is replaced; a U+FFFD actually written in the name
    // spans three bytes and is copied as it is.
    if (c == U'\uFFFD' && pos - start == 1) clean += "\uFFFD";
    else clean.append(name, start, pos - start);
  }
  return clean;
}

// A script with no INPUT or OUTPUT directive still shows --INPUT and --OUTPUT, because parse adds
// them (the input not under NOIMAGE). Grids appear only in their own section, not on the usage
// line.
std::string compiled_help_text(const std::string& script, bool german, const std::string& program) {
  const HelpLabels& L = german ? kGerman : kEnglish;
  const directives::Directives d = directives::parse(script);
  std::string t;
  t += program + "\n";
  t += fill("{} v{} \u00B7 {}\n", {L.creator, kVersion, web_address()});
  t += std::string(attribution_line()) + "\n\n";
  t += std::string(L.usage) + "\n    " + program;
  for (const auto& in : d.inputs) t += " --" + in.name + "=<path>";
  for (const auto& o : d.outputs) t += " --" + o + "=<path>";
  for (const auto& p : d.params) t += " --" + p.name + "=<value>";
  t += "\n\n";
  if (!d.inputs.empty()) {
    t += std::string(L.inputs) + "\n";
    for (const auto& in : d.inputs) {
      // A non-image input kind is shown untranslated as "(kind file)", e.g. "(json file)".
      const std::string what = in.kind == "image" ? std::string(L.load) : "(" + in.kind + " file)";
      t += fill("    --{}=<path>       {}\n", {in.name, what});
    }
    t += "\n";
  }
  if (!d.outputs.empty()) {
    t += std::string(L.outputs) + "\n";
    for (const auto& o : d.outputs) t += fill("    --{}=<path>       {}\n", {o, L.save});
    t += "\n";
  }
  if (!d.params.empty()) {
    t += std::string(L.parameters) + "\n";
    // The default is shown as written in the directive, quotes included.
    for (const auto& p : d.params)
      t += fill("    --{}=<value>       ({}: {})\n", {p.name, L.default_word, p.default_value});
    t += "\n";
  }
  if (!d.grids.empty()) {
    t += std::string(L.grids) + "\n";
    for (const auto& g : d.grids) t += fill("    --{}=<json>       {}\n", {g, L.mesh});
    t += "\n";
  }
  t += L.footer;
  return t;
}

void print_compiled_help(const std::string& script) {
  const std::string text = compiled_help_text(script, help_language_is_german(), program_name());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// --no-extensions skips only the add-on bundles; embedded tool manifests are installed regardless,
// and a failed install is reported but does not stop the run.
Status run_compiled(const Opts& opts, const blob::EmbeddedBlob& payload) {
  std::string user_prelude;
  if (!opts.flags.no_extensions && !payload.addons.empty()) {
    user_prelude = blob::concat_addon_bundles(payload.addons);
    if (!opts.flags.silent) {
      std::string names;
      for (const auto& a : payload.addons) {
        // Only add-ons whose manifest gives a name are listed, so the count can be larger than the
        // number of names shown.
        if (auto n = blob::extract_addon_name(a.manifest)) {
          if (!names.empty()) names += ", ";
          names += *n;
        }
      }
      std::cerr << fill(kAddonsLoaded, {std::to_string(payload.addons.size()), names}) << std::flush;
    }
  }
  if (!payload.manifests.empty()) {
    const auto r = tools::install_from_json(payload.manifests);
    if (!r.ok())
      std::cerr << fill(kToolsFailed, {r.error()}) << std::flush;
    else if (!opts.flags.silent)
      std::cerr << fill(kToolsEmbedded, {std::to_string(*r)}) << std::flush;
  }
  return run_with_script(opts, payload.script, user_prelude);
}

}  // namespace quiba::runner
