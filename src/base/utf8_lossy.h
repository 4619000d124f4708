#pragma once
// Lossy UTF-8 decoding for outside text that is shown rather than checked:
// every maximal ill-formed subsequence becomes one U+FFFD (the Unicode
// standard's recommended practice), well-formed text passes unchanged.
#include <string>
#include <string_view>

namespace quiba {

std::string utf8_lossy(std::string_view bytes);

// Latin-1 reading: each byte becomes the character of the same number.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace quiba
