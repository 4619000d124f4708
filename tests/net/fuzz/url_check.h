#pragma once
// The property the URL parser fuzzer checks, shared with the corpus test: a
// text that parses serialises to a URL that parses again to the same URL
// (the same serialisation, host and parts), and the serialisation without the
// fragment is the serialisation cut before its fragment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/url.h"

namespace url_fuzz {

inline int check_url(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = quiba::net::parse_url(text);
  if (!u.ok()) return u.error().empty() ? 1 : 0;
  const std::string href = u->href();
  auto again = quiba::net::parse_url(href);
  if (!again.ok()) return 2;
  if (again->href() != href) return 3;
  if (again->host != u->host || again->port != u->port || again->scheme != u->scheme) return 4;
  if (again->path != u->path || again->query != u->query || again->fragment != u->fragment) return 5;
  const std::string bare = u->href_without_fragment();
  if (href.compare(0, bare.size(), bare) != 0) return 6;
  if (u->fragment ? href.size() != bare.size() + 1 + u->fragment->size() : href != bare) return 7;
  // What goes on the wire is one line of ASCII without control characters.
  for (char c : href)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return 8;
  return 0;
}

}  // namespace url_fuzz
