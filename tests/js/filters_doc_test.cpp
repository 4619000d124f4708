// docs/filters.md is written from the filter catalogue as a script sees it
// (Engine.filters({source: "ox"}), with the German labels): the test makes
// the page again and compares. After a catalogue or label change, write the
// page anew with
//   QUIBA_WRITE_DOCS=1 build/tests/test_js --gtest_filter='FiltersDoc.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/run_exe.h"
#include "script_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* kPage = R"JS(
const entries = Engine.filters({source: "ox"});
const both = (l) => (l && l.de ? `${l.en} · ${l.de}` : (l ? l.en : ""));
const value = (v) => (v === null || v === undefined ? "—" : typeof v === "string" ? `\`${v}\`` : String(v));
const range = (p) => {
  const unit = p.unit ? ` ${p.unit}` : "";
  switch (p.type) {
    case "number": case "integer": case "seed": return `${p.min} to ${p.max}${unit}`;
    case "choice": return p.choices.map((c, i) => `\`${c}\` (${both(p.choiceLabels[i])})`).join(", ");
    case "boolean": return "true or false";
    case "color": return "a colour";
    case "image": return p.required ? "an image (required)" : "an image";
    default: return "JSON";
  }
};
const kinds = {};
for (const e of entries) kinds[e.kind] = (kinds[e.kind] ?? 0) + 1;
const out = [
  "# Filters",
  "",
  "<!-- Written from the filter catalogue; do not edit by hand. After a change to the catalogue or",
  "     its German labels, write it anew with",
  "     QUIBA_WRITE_DOCS=1 build/tests/test_js --gtest_filter='FiltersDoc.*' -->",
  "",
  `The ${entries.length} filters of the catalogue by category (kinds: ${Object.entries(kinds).map(([k, n]) => `${n} ${k}`).join(", ")}),`,
  "with their English and German labels. A script applies one by name with the parameters it wants",
  "to change; the others keep their defaults, and values outside a range are brought into it:",
  "",
  "```js",
  'img.filter("gaussianBlur", {radius: 2});',
  'img.gallery("patchwork", {squareSize: 4});',
  "```",
  "",
  "`Engine.filters()` gives the same list at run time, together with the script library's own",
  'filters (source "os") and filters that scripts define; see [scripting.md](scripting.md). Filters',
  "that this build does not have yet answer so when applied.",
  "",
  "A filter is found by its name, its id or its English label, in any letter case, and the catalogue",
  "is searched first. The German labels below are labels only: a German text finds only a filter of",
  'the script library or of a script that carries it, so "Gaußscher Weichzeichner" is the library\'s',
  '`os.gaussianBlur` (parameter `sigma`) and "Ölfarbe" is no name at all.',
];
const categories = [...new Set(entries.map((e) => e.category))];
for (const e of categories.flatMap((c) => entries.filter((x) => x.category === c))) {
  if (e === entries.find((x) => x.category === e.category)) out.push("", `## ${both(e.categoryLabels)}`);
  out.push("", `### ${both(e.labels)}`, "", `\`${e.name}\` · ${e.kind} · \`${e.id}\``, "");
  if (e.parameters.length === 0) {
    out.push("No parameters · Keine Parameter");
    continue;
  }
  out.push("| Parameter | Label · Bezeichnung | Range | Default |", "|---|---|---|---|");
  for (const p of e.parameters) {
    out.push(`| \`${p.name}\` | ${both(p.label)} | ${range(p)} | ${value(p.default)} |`);
  }
}
out.join("\n") + "\n"
)JS";

class FiltersDoc : public quiba_test::ScriptTest {};

TEST_F(FiltersDoc, PageMatchesTheCatalogue) {
  const fs::path page = fs::path(QUIBA_SOURCE_DIR) / "docs" / "filters.md";
  const std::string made = run(kPage);
  ASSERT_NE(made.find("\n### Gaussian Blur · Gaußscher Weichzeichner\n"), std::string::npos) << made.substr(0, 2000);
  const char* write = std::getenv("QUIBA_WRITE_DOCS");
  if (write != nullptr && std::string(write) == "1") {
    std::ofstream(page, std::ios::binary) << made;
  }
  const std::string have = quiba_test::slurp(page);
  if (have == made) return;
  // The first line that differs, not the whole page.
  std::istringstream a(have), b(made);
  std::string la, lb;
  int line = 1;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
  ADD_FAILURE() << "docs/filters.md is out of date from line " << line << " (\"" << la << "\", now \"" << lb
                << "\"); write it anew with\n"
                   "  QUIBA_WRITE_DOCS=1 build/tests/test_js --gtest_filter='FiltersDoc.*'";
}

}  // namespace
