#include "runner/services.h"

#include "runner/cli_events.h"
#include "runner/driver.h"

namespace quiba::runner {

void register_event_renderer() {}

DriverServices default_services() {
  DriverServices s;
  s.evaluate = [](const std::string&, const std::string&) -> std::optional<std::string> {
    return std::string("no script engine in this build");
  };
  return s;
}

}  // namespace quiba::runner
