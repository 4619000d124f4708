/*
 * Builds the catalogue once per process. The ORNIFEX_FILTERS list adds one entry per row of each
 * filter's kInfo, and the result is stable-sorted by row position, so rows with equal positions
 * keep their registration order. Each entry carries its declarations, their schema text and a
 * reader chosen at compile time for the filter type.
 */
#include "ornifex/filters/catalog.h"

#include <algorithm>

namespace ornifex_algo {

namespace {

template <typename T>
FilterParams read_as(const json& options, const CatalogRow& row) {
  if constexpr (requires { T::read(options, row); }) return T::read(options, row);
  else return read_fields<T>(options, T::kInfo.params);
}

// A filter that reads its own options lists its declarations in kParams; the
// others take them from their bound fields, with T{}'s defaults.
template <typename T>
std::span<const ParamDecl> decls_of() {
  if constexpr (requires { T::kParams; }) {
    return T::kParams;
  } else {
    static const auto decls = declarations<T>(T::kInfo.params);
    return decls;
  }
}

template <typename T>
void add_rows(std::vector<CatalogEntry>& out) {
  for (const CatalogRow& row : T::kInfo.rows) {
    // Preset rows get an empty declaration span and so the schema text of no parameters.
    const std::span<const ParamDecl> decls = row.preset ? std::span<const ParamDecl>{} : decls_of<T>();
    out.push_back({row, decls, schema_text(decls), &read_as<T>});
  }
}

}  // namespace

const std::vector<CatalogEntry>& catalog_entries() {
  static const std::vector<CatalogEntry> entries = [] {
    std::vector<CatalogEntry> all;
#define ORNIFEX_ADD_ROWS(T) add_rows<filters::T>(all);
    ORNIFEX_FILTERS(ORNIFEX_ADD_ROWS)
#undef ORNIFEX_ADD_ROWS
    std::stable_sort(all.begin(), all.end(),
                     [](const CatalogEntry& a, const CatalogEntry& b) { return a.row.position < b.row.position; });
    return all;
  }();
  return entries;
}

}  // namespace ornifex_algo
