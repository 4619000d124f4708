#pragma once
// Older name of the shared child-process helper of the end-to-end tests.
#include "common/run_exe.h"
