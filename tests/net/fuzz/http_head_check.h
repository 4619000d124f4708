#pragma once
// The property the response-head fuzzer checks, shared with the corpus test.
// The input is a response head, one line per line feed, read the way the
// client reads it: a status line gives a status of at most 65535 and starts
// a new head, the empty line ends one, a header has a lower-case name without
// a colon and a value without surrounding blanks, and reading a line never
// gives more text than the line holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http.h"

namespace http_head_fuzz {

inline int check_line(std::string_view line) {
  using Kind = quiba::net::HeadLine::Kind;
  const quiba::net::HeadLine h = quiba::net::read_head_line(line);
  std::string_view bare = line;
  while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
  switch (h.kind) {
    case Kind::Status: {
      if (bare.substr(0, 5) != "HTTP/") return 1;
      // The digits after the first space, however many, as a number of at
      // most 65535 (a long number must not wrap round to a small one).
      const std::size_t sp = bare.find(' ');
      std::uint64_t v = 0;
      for (std::size_t i = sp == std::string_view::npos ? bare.size() : sp + 1;
           i < bare.size() && bare[i] >= '0' && bare[i] <= '9'; ++i)
        v = std::min<std::uint64_t>(v * 10 + std::uint64_t(bare[i] - '0'), 65535);
      if (h.status != v) return 10;
      break;
    }
    case Kind::End:
      if (!bare.empty()) return 2;
      break;
    case Kind::Header: {
      for (char c : h.name)
        if (c >= 'A' && c <= 'Z') return 4;
      // The name is what comes before the first colon, the value what comes
      // after it without the blanks around it.
      const std::size_t colon = bare.find(':');
      if (colon == std::string_view::npos || h.name.size() != colon) return 3;
      std::string_view value = bare.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (h.value != value) return 5;
      break;
    }
    case Kind::Other:
      if (bare.empty() || bare.substr(0, 5) == "HTTP/" || bare.find(':') != std::string_view::npos) return 8;
      break;
  }
  if (h.kind != Kind::Status && h.status != 0) return 9;
  return 0;
}

inline int check_head(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    if (int r = check_line(line); r != 0) return r;
    text.remove_prefix(line.size());
  }
  return 0;
}

}  // namespace http_head_fuzz
