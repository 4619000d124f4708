#pragma once
// A text shown inside a message: between double quotes, with backslash
// escapes for quotes, backslashes and control characters, so that a path with
// odd characters cannot break the message apart.
#include <string>
#include <string_view>

namespace quiba {

// `"a\"b"`; \n \r \t \0 short forms; other control characters as \u{1b}.
std::string debug_quote(std::string_view text);

// A text shown on the terminal outside quotes (a file name in a status or
// progress line): control characters (C0, DEL and the C1 range U+0080..U+009F)
// in the forms above, and bytes that are no UTF-8 as \x{9b}, so that a name
// cannot move the cursor or start an escape sequence. Everything else,
// quotes and backslashes included, is copied as it is.
std::string escape_controls(std::string_view text);

}  // namespace quiba
