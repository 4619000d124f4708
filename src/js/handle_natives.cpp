#include "js/handle_natives.h"

#include <optional>

#include "base/saturate.h"
#include "js/handles.h"
#include "js/image.h"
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
