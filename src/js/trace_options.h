#pragma once
// The tracing options of _imageToSVG: the configuration that an options text
// (the script's options object as JSON) asks for.
#include <string_view>

#include "ops/vectorize/trace.h"

namespace js::natives {

// Each key the text names replaces its default; a key that is missing, or
// whose value does not read as the key's kind, keeps it. Numbers are taken
// toward zero into the field's type (saturating; negative sizes become 0);
// text values are taken up to the next double quote, escapes unread.
::ops::vectorize::VectorizeConfig trace_options(std::string_view options);

}  // namespace js::natives
