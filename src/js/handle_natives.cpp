#include "js/handle_natives.h"

#include <optional>

#include "base/saturate.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/natives.h"
#include "js/ops.h"

namespace js::natives {

void free_handle(double id) { handles::free(handles::id_from_number(id)); }

double registry_size() { return static_cast<double>(handles::size()); }

std::string handle_dims_json(double id) {
  auto dims = handles::get_dims(handles::id_from_number(id));
  if (!dims) return "null";
  return "{\"width\":" + std::to_string(dims->first) + ",\"height\":" + std::to_string(dims->second) +
         "}";
}

}  // namespace js::natives

namespace js::natives {
namespace {

using quiba::js::natives::NativeArgs;
using quiba::js::natives::NativeResult;
using quiba::js::natives::Undefined;

// Runs after the garbage collector: the clean-up callbacks of collected
// script objects are queued as jobs, and these jobs free their handles.
constexpr uint64_t kGcJobLimit = 256;

NativeResult free_handle_native(NativeArgs& a) {
  free_handle(a.number(0));
  return Undefined{};
}
NativeResult registry_size_native(NativeArgs&) { return registry_size(); }
NativeResult run_gc_native(NativeArgs& a) {
  auto& rt = a.context().runtime();
  rt.run_gc();
  rt.run_pending_jobs(kGcJobLimit);
  return Undefined{};
}
NativeResult handle_dims_json_native(NativeArgs& a) { return handle_dims_json(a.number(0)); }

}  // namespace

QUIBA_NATIVES(handles) = {
    {"freeHandle", &free_handle_native},
    {"_registrySize", &registry_size_native},
    {"_runGc", &run_gc_native},
    {"_handleDimsJSON", &handle_dims_json_native},
};

}  // namespace js::natives
