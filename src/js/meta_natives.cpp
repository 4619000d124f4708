// The per-handle metadata natives: _getMetaJSON, _getMetaKeyJSON,
// _setMetaKeyJSON, _unsetMetaKey and _metaRegistrySize. None of them checks
// that a handle exists; the table is keyed by id alone.
#include "js/handles.h"
#include "js/metadata.h"
#include "js/natives.h"

namespace js::natives {
namespace {

using quiba::js::natives::native;
using handles::id_from_number;

std::string get_meta_json(double id) { return metadata::get_all_json(id_from_number(id)); }
std::string get_meta_key_json(double id, const std::string& key) {
  return metadata::get_key_json(id_from_number(id), key);
}
std::string set_meta_key_json(double id, const std::string& key, const std::string& json) {
  return metadata::set_key_json(id_from_number(id), key, json);
}
void unset_meta_key(double id, const std::string& key) { metadata::unset_key(id_from_number(id), key); }
double meta_registry_size() { return static_cast<double>(metadata::size()); }

// Freeing a handle drops its metadata and cloning copies it: the registry
// calls back into the metadata table through these hooks.
[[maybe_unused]] const bool kHooksSet = [] {
  handles::set_metadata_hooks({&metadata::clear, &metadata::copy});
  return true;
}();

}  // namespace

QUIBA_NATIVES(metadata) = {
    native<&get_meta_json>("_getMetaJSON", 7),
    native<&get_meta_key_json>("_getMetaKeyJSON", 8),
    native<&set_meta_key_json>("_setMetaKeyJSON", 9),
    native<&unset_meta_key>("_unsetMetaKey", 10),
    native<&meta_registry_size>("_metaRegistrySize", 11),
};

}  // namespace js::natives
