#pragma once
// The script library as engine bytecode: one compiled global script in the
// engine's serialized-object format, made at build time from the modules
// under src/prelude (see src/prelude/CMakeLists.txt).
#include <cstdint>
#include <span>

namespace quiba::prelude {

std::span<const uint8_t> bytecode();

}  // namespace quiba::prelude
