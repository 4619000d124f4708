#pragma once
// The runner's modules fill their message patterns with the one shared filler.
#include "base/fill.h"

namespace quiba::runner {

using ::quiba::fill;

}  // namespace quiba::runner
