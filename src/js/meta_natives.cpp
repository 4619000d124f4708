// The per-handle metadata natives: _getMetaJSON, _getMetaKeyJSON,
// _setMetaKeyJSON, _unsetMetaKey and _metaRegistrySize. None of them checks
// that a handle exists; the table is keyed by id alone.
#include "js/handles.h"
#include "js/metadata.h"
#include "js/natives.h"

namespace js::natives {
namespace {

using quiba::js::natives::NativeArgs;
using quiba::js::natives::NativeResult;
using quiba::js::natives::Undefined;

NativeResult get_meta_json(NativeArgs& a) { return metadata::get_all_json(a.id(0)); }

NativeResult get_meta_key_json(NativeArgs& a) { return metadata::get_key_json(a.id(0), a.text(1)); }

NativeResult set_meta_key_json(NativeArgs& a) {
  return metadata::set_key_json(a.id(0), a.text(1), a.text(2));
}

NativeResult unset_meta_key(NativeArgs& a) {
  metadata::unset_key(a.id(0), a.text(1));
  return Undefined{};
}

NativeResult meta_registry_size(NativeArgs&) { return static_cast<double>(metadata::size()); }

// Freeing a handle drops its metadata and cloning copies it: the registry
// calls back into the metadata table through these hooks.
[[maybe_unused]] const bool kHooksSet = [] {
  handles::set_metadata_hooks({&metadata::clear, &metadata::copy});
  return true;
}();

}  // namespace

QUIBA_NATIVES(metadata) = {
    {"_getMetaJSON", &get_meta_json},
    {"_getMetaKeyJSON", &get_meta_key_json},
    {"_setMetaKeyJSON", &set_meta_key_json},
    {"_unsetMetaKey", &unset_meta_key},
    {"_metaRegistrySize", &meta_registry_size},
};

}  // namespace js::natives
