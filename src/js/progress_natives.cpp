// The four progress natives behind the script library's Progress class.
#include "js/events.h"
#include "js/natives.h"

namespace quiba::js {

namespace {

using natives::NativeArgs;
using natives::NativeResult;

// The script library passes -1 for an indeterminate total; any negative
// total and NaN are written as null.
std::optional<double> total_of(double total) {
  if (total >= 0) return total;
  return std::nullopt;
}

NativeResult progress_start(NativeArgs& a) {
  std::string id = events::next_progress_id();
  events::emit_progress("start", id, a.text(0), 0.0, total_of(a.number(1)), std::nullopt, "running");
  return id;
}

NativeResult progress_step(NativeArgs& a, std::string_view event, std::string_view state) {
  const std::string& message = a.text(4);
  events::emit_progress(event, a.text(0), a.text(1), a.number(2), total_of(a.number(3)),
                        message.empty() ? std::nullopt : std::optional<std::string_view>(message), state);
  return std::string();
}

NativeResult progress_update(NativeArgs& a) { return progress_step(a, "update", "running"); }
NativeResult progress_done(NativeArgs& a) { return progress_step(a, "done", "done"); }
NativeResult progress_fail(NativeArgs& a) { return progress_step(a, "fail", "fail"); }

}  // namespace

QUIBA_NATIVES(progress) = {
    {"_progressStart", &progress_start},
    {"_progressUpdate", &progress_update},
    {"_progressDone", &progress_done},
    {"_progressFail", &progress_fail},
};

}  // namespace quiba::js
