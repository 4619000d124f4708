#pragma once
// The catalogue rows of every registered filter, in catalogue order, each
// with its parameter text and the reader that turns options into the
// filter's FilterParams.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ornifex/algo/params.h"

namespace ornifex_algo {

struct CatalogEntry {
  CatalogRow row;
  std::span<const ParamDecl> decls;  // none for a preset row
  std::string params;                 // the catalogue's parameter text, "{...}"
  FilterParams (*read)(const json& options, const CatalogRow& row);
};

// Built once, on first use.
const std::vector<CatalogEntry>& catalog_entries();

}  // namespace ornifex_algo
