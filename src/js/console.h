#pragma once
// The global `console` of every evaluation, over the host function __js_print.
#include <optional>
#include <string>

#include "engine/qjs.h"

namespace quiba::js::runtime {

// Installs __js_print and console. Nothing on success, else the engine's
// description of the failure.
std::optional<std::string> inject_console(qjs::Context& ctx);

}  // namespace quiba::js::runtime
