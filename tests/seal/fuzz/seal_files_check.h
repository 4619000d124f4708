#pragma once
// The property the readers of the small JSON files (key file, seal.json,
// seal-settings.json) must keep on any input: they never crash, and a record
// they accept is written back by its writer to a text that reads back as the
// same record. Shared by the libFuzzer target and the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_reader.h"
#include "provenance/register/identity.h"
#include "seal/settings.h"
#include "seal/state.h"

namespace seal_files_fuzz {

// 0 when the property holds, otherwise the number of the broken rule.
inline int check_seal_files(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto doc = quiba::json_reader::parse(text); doc.ok()) {
    if (doc->end.line == 0) return 1;
  }
  if (const auto id = provenance::reg::parse_identity_file(text); id.ok()) {
    const auto back = provenance::reg::parse_identity_file(provenance::reg::identity_file_text(*id));
    if (!back.ok() || back->owner != id->owner || back->seed != id->seed || back->key != id->key ||
        back->created != id->created) {
      return 2;
    }
  }
  if (const auto st = seal::parse_state(text); st.ok()) {
    const auto back = seal::parse_state(seal::state_text(*st));
    if (!back.ok() || seal::state_text(*back) != seal::state_text(*st)) return 3;
  }
  if (const auto s = seal::parse_settings(text)) {
    const auto back = seal::parse_settings(seal::settings_text(*s));
    if (!back || back->enabled != s->enabled || back->ai_training != s->ai_training || back->tsa_url != s->tsa_url) {
      return 4;
    }
  }
  return 0;
}

}  // namespace seal_files_fuzz
