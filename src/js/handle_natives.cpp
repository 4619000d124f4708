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

namespace {

using quiba::js::natives::native;

// Runs after the garbage collector: the clean-up callbacks of collected
// script objects are queued as jobs, and these jobs free their handles.
constexpr uint64_t kGcJobLimit = 256;

void run_gc(quiba::js::qjs::Context& ctx) {
  auto& rt = ctx.runtime();
  rt.run_gc();
  rt.run_pending_jobs(kGcJobLimit);
}

}  // namespace

QUIBA_NATIVES(handles) = {
    native<&free_handle>("freeHandle", 3),
    native<&registry_size>("_registrySize", 4),
    native<&run_gc>("_runGc", 5),
    native<&handle_dims_json>("_handleDimsJSON", 6),
};

}  // namespace js::natives
