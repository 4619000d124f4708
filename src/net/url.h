#pragma once
// The one URL parser of the network code. The host that the allow-lists check
// and the URL that goes on the wire both come from this parse, so no second
// parser can read a different host out of the same text.
//
// It follows the WHATWG URL Standard for absolute URLs: tabs and line breaks
// removed, surrounding C0 controls and spaces trimmed, lower-case schemes,
// backslashes as slashes in special schemes, domain names lower-cased and
// internationalised names in ASCII (IDNA), IPv4 numbers in every spelling
// the standard allows, IPv6 in its compressed form, default ports dropped,
// dot segments resolved and unsafe characters percent-encoded.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quiba::net {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string userinfo;  // "user" or "user:password", percent-encoded; may be empty
  // Normal form; nullopt when the URL has no authority, empty for an empty
  // authority of a non-special scheme ("foo:///x").
  std::optional<std::string> host;
  std::optional<uint16_t> port;     // nullopt for none or the scheme's default
  std::string path;      // "/a/b" for hierarchical URLs, the opaque text otherwise
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // The serialised URL: what is sent.
  std::string href() const;
  // The same without the fragment, which never leaves the client.
  std::string href_without_fragment() const;
};

// ASCII letters in lower case, every other byte unchanged (host names,
// header names and patterns compare this way).
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// A domain name as the parser gives a host: lower-case ASCII, its
// internationalised labels in their ASCII (IDNA) form ("B\u00fccher.example"
// gives "xn--bcher-kva.example"); the error is the parser's reason.
Result<std::string> ascii_domain(std::string_view domain);

// A host as the parser reads the host of an http or https URL: its normal
// form (IPv4 in dotted decimal, IPv6 compressed in square brackets, a domain
// name as ascii_domain gives it); the error is the parser's reason.
Result<std::string> parse_web_host(std::string_view host);

// Parses an absolute URL; the error is a short reason ("relative URL without
// a base", "invalid port number", ...).
Result<Url> parse_url(std::string_view text);

}  // namespace quiba::net
