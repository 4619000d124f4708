#pragma once
// A text shown inside a message: between double quotes, with backslash
// escapes for quotes, backslashes and control characters, so that a path with
// odd characters cannot break the message apart.
#include <string>
#include <string_view>

namespace quiba {

// `"a\"b"`; \n \r \t \0 short forms; other control characters as \u{1b}.
std::string debug_quote(std::string_view text);

}  // namespace quiba
