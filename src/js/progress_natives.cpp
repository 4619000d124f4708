// The four progress natives behind the script library's Progress class.
#include "js/events.h"
#include "js/natives.h"

namespace quiba::js {

namespace {

using natives::native;

// The script library passes -1 for an indeterminate total; any negative
// total and NaN are written as null.
std::optional<double> total_of(double total) {
  if (total >= 0) return total;
  return std::nullopt;
}

std::string progress_start(const std::string& label, double total) {
  std::string id = events::next_progress_id();
  events::emit_progress("start", id, label, 0.0, total_of(total), std::nullopt, "running");
  return id;
}

// _progressUpdate/_progressDone/_progressFail(id, label, current, total, message)
template <const char* event, const char* state>
std::string progress_step(const std::string& id, const std::string& label, double current, double total,
                          const std::string& message) {
  events::emit_progress(event, id, label, current, total_of(total),
                        message.empty() ? std::nullopt : std::optional<std::string_view>(message), state);
  return std::string();
}

constexpr char kUpdate[] = "update", kDone[] = "done", kFail[] = "fail", kRunning[] = "running";

}  // namespace

QUIBA_NATIVES(progress) = {
    native<&progress_start>("_progressStart", 47),
    native<&progress_step<kUpdate, kRunning>>("_progressUpdate", 48),
    native<&progress_step<kDone, kDone>>("_progressDone", 49),
    native<&progress_step<kFail, kFail>>("_progressFail", 50),
};

}  // namespace quiba::js
