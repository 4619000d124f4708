/*
 * Parses absolute URLs into a Url and serialises them again. parse_url drops surrounding controls
 * and spaces and every tab and line break, reads the scheme, cuts off the fragment and then the
 * query, and splits what is left into an authority and a path. parse_authority separates userinfo,
 * host and port. parse_host sends a bracketed host to the IPv6 parser, keeps an opaque host for
 * other schemes, and otherwise percent-decodes, converts to ASCII through libidn2 and reads a host
 * ending in a number as IPv4. The helpers share no state; href rebuilds the text from the Url's
 * fields.
 */
#include "net/url.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/percent.h"
#include "base/utf8.h"

namespace quiba::net {
namespace {

// The short reasons that every parse failure returns as its error text; callers see only these
// strings.
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadIdna = "invalid international domain name";
constexpr std::string_view kBadDomainChar = "invalid domain character";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The scheme list here also decides which schemes are special (see is_special), so adding a
// default port here makes that scheme special too.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return uint16_t(80);
  if (scheme == "https" || scheme == "wss") return uint16_t(443);
  if (scheme == "ftp") return uint16_t(21);
  return std::nullopt;
}
// Special means having a default port, or being "file"; it switches on backslash separators, host
// decoding and the special query set.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Every byte outside printable ASCII (C0 controls, DEL and each byte of a multi-byte UTF-8
// sequence) is encoded in every set; the sets differ only in the printable characters they add.
// The final return is reached only for a value outside the enum.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any_of = [c](std::string_view chars) { return chars.find(char(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return any_of(" \"<>`");
    case EncodeSet::Query:
      return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::Path:
      return any_of(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any_of(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

// Works byte by byte with upper-case hex: a space gives "%20", and "é" (bytes C3 A9) gives
// "%C3%A9".
std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// ---- IPv4 ----

// One IPv4 part: decimal, octal with a leading 0, hex with 0x. Values above
// 2^32 are clamped there (they are refused by the caller anyway).
std::optional<uint64_t> ipv4_number(std::string_view part) {
  // An empty part fails, so "1..2" is refused. "0x" alone leaves nothing to read after the prefix
  // and counts as 0; a lone "0" stays decimal; "08" is octal and fails on the 8.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : part) {
    int d = 0;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * uint64_t(radix) + uint64_t(d);
    // Clamping keeps a long run of digits from wrapping the 64-bit value; 2^32 is at least every
    // limit parse_ipv4 checks with ">=", so a clamped value is still refused.
    if (v > (uint64_t(1) << 32)) v = uint64_t(1) << 32;
  }
  return v;
}

// Always returns at least one piece: "" gives one empty piece, "a..b" gives "a", "", "b", and a
// trailing separator gives a trailing empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a special host must be read as IPv4. One trailing dot is ignored ("1.2.3.4."
// looks at "4"), while "." leaves an empty last part and gives false. An all-digit last label is a
// number even if it is not valid ("09" gives true, and parse_ipv4 then refuses it). Otherwise the
// label counts only if it reads as hex or octal, such as "0x1f".
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  // Only one trailing dot is forgiven; a second leaves an empty part, which ipv4_number refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kBadIpv4));
  std::vector<uint64_t> numbers;
  numbers.reserve(parts.size());
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(std::string(kBadIpv4));
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(std::string(kBadIpv4));
  // numbers holds one to four values here, because split never returns an empty list and the pop
  // above needs two parts.
  const uint64_t limit = uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(kBadIpv4));
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((v >> shift) & 255);
  }
  return out;
}

// ---- IPv6 ----

Result<std::string> parse_ipv6(std::string_view in) {
  // index is the next piece to fill, and compress is the piece where "::" stood (-1 when there is
  // none).
  std::array<uint16_t, 8> pieces{};
  int index = 0;
  int compress = -1;
  size_t p = 0;
  const auto bad = [] { return fail(std::string(kBadIpv6)); };
  // A leading colon must be part of "::"; a single ":1:2..." is refused.
  if (p < in.size() && in[p] == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return bad();
    p += 2;
    compress = ++index;
  }
  while (p < in.size()) {
    if (index == 8) return bad();
    // A colon at the start of a piece can only be the second half of "::", because the single
    // colon after a piece is consumed below; a second "::" fails.
    if (in[p] == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++index;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    // Reads at most four hex digits; a fifth is then neither ':' nor '.' and fails below.
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + uint32_t(hex_value(in[p]));
      ++p;
      ++length;
    }
    // A '.' means the digits just read were the start of an embedded IPv4 address. They are
    // re-read as decimal and must fit in the last two pieces (index at most 6). Two octets fill
    // each piece, and an octet with a leading zero such as "01" is refused.
    if (p < in.size() && in[p] == '.') {
      if (length == 0) return bad();
      p -= size_t(length);
      if (index > 6) return bad();
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) ++p;
          else return bad();
        }
        if (p >= in.size() || !is_digit(in[p])) return bad();
        while (p < in.size() && is_digit(in[p])) {
          const int d = in[p] - '0';
          if (v4 == -1) v4 = d;
          else if (v4 == 0) return bad();
          else v4 = v4 * 10 + d;
          if (v4 > 255) return bad();
          ++p;
        }
        pieces[size_t(index)] = uint16_t(pieces[size_t(index)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return bad();
      break;
    }
    // A colon after a piece must be followed by more text, so a trailing single colon ("1:2:")
    // fails.
    if (p < in.size() && in[p] == ':') {
      ++p;
      if (p >= in.size()) return bad();
    } else if (p < in.size()) {
      return bad();
    }
    pieces[size_t(index)] = uint16_t(value);
    ++index;
  }
  // Moves the pieces read after "::" to the end. For "1::2", the pieces are [1,2,0,0,0,0,0,0] with
  // index 2 and compress 1; one swap of pieces 7 and 1 gives [1,0,0,0,0,0,0,2]. Without "::", all
  // 8 pieces must have been read.
  if (compress != -1) {
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[size_t(index)], pieces[size_t(compress + swaps - 1)]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return bad();
  }
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[size_t(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  // Pieces are printed in lower-case hex without leading zeros. At the start of the best run, the
  // text gets "::" at piece 0, or else one ':' after the previous piece's own colon, and the run's
  // zeros are skipped. [1,0,0,0,0,0,0,2] gives "[1::2]", and [1,0,0,0,0,0,0,0] gives "[1::]".
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[size_t(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = pieces[size_t(i)];
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v = uint16_t(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts ----

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
         c == '|';
}
// Adds all C0 controls, '%' and DEL. The check runs after percent-decoding, so "a%25b" decodes to
// "a%b" and is refused.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Pure ASCII without any "xn--" label is only lower-cased. Anything else goes through libidn2 with
// nontransitional processing and NFC input, so even an ASCII "xn--" label must be valid Punycode.
// libidn2's buffer is freed with idn2_free on both paths.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode = false;
  for (std::string_view label : split(domain, '.'))
    punycode = punycode || (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
                            label[2] == '-' && label[3] == '-');
  if (ascii && !punycode) {
    return ascii_lower(domain);
  }
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || out == nullptr) {
    if (out != nullptr) idn2_free(out);
    return fail(std::string(kBadIdna));
  }
  std::string result = ascii_lower(out);
  idn2_free(out);
  return result;
}

// "[" alone fails because its last byte is not ']', and "[]" reaches the IPv6 parser empty and
// fails because it has fewer than 8 pieces. A non-special host is opaque: forbidden characters
// fail and only bytes outside printable ASCII are encoded. A special host is decoded and converted
// to ASCII before it is checked.
Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(std::string(kBadIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return fail(std::string(kBadDomainChar));
    return percent_encode(input, EncodeSet::C0);
  }
  const std::string decoded = quiba::percent_decode(input);
  if (decoded.find('\0') != std::string::npos) return fail(std::string(kBadDomainChar));
  if (!is_valid_utf8(decoded)) return fail(std::string(kBadIdna));
  std::string ascii = QUIBA_TRY(domain_to_ascii(decoded));
  if (ascii.empty()) return fail(std::string(kEmptyHost));
  for (char c : ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail(std::string(kBadDomainChar));
  // Once a special host ends in a number it must be valid IPv4: "example.123" fails rather than
  // staying a domain.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ---- paths ----

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Two-byte segments can only be a literal ".."; the lower-cased comparison covers every case mix
// of the encoded forms, such as "%2E%2e".
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  const std::string l = ascii_lower(s);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The hierarchical path after the authority (or after the scheme), with its
// dot segments resolved.
std::string parse_path(std::string_view in, bool special) {
  const auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };
  // An empty path is "/" for special schemes and stays empty for the others.
  if (in.empty()) return special ? "/" : "";
  // One leading separator is dropped, so "/a" and "a" both give "/a". For example, "/a/b/../c/."
  // collects a and b, pops b, adds c, and turns the final "." into an empty segment, giving
  // "/a/c/".
  if (is_sep(in.front())) in.remove_prefix(1);
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < in.size() && !is_sep(in[end])) ++end;
    const bool last = end >= in.size();
    const std::string_view seg = in.substr(start, end - start);
    if (is_double_dot(seg)) {
      // ".." at the root has nothing to pop, so "/../x" gives "/x". A final ".." or "." leaves an
      // empty last segment, so the result ends in '/'.
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(seg, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  // When every segment was removed ("/.."), the path is "/".
  return out.empty() ? "/" : out;
}

Result<void> parse_authority(std::string_view authority, const std::string& scheme, Url& url) {
  const bool special = is_special(scheme);
  // The last '@' splits off the userinfo, so "a@b@host" gives the user "a%40b" and the host
  // "host". An empty password is dropped: "user:@h" keeps only "user".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const size_t colon = info.find(':');
    std::string user = percent_encode(info.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      std::string password = percent_encode(info.substr(colon + 1), EncodeSet::Userinfo);
      if (!password.empty()) user += ":" + password;
    }
    url.userinfo = std::move(user);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  size_t scan = 0;
  // For a bracketed host, the port colon is searched from the ']' on, so the colons inside an IPv6
  // address are not taken as a port.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    scan = close == std::string_view::npos ? host.size() : close;
  }
  const size_t colon = host.find(':', scan);
  if (colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    has_port = true;
  }
  // An empty host fails for special schemes other than file, and for any scheme when userinfo or a
  // port is present. A file URL then keeps no host, while other schemes keep an empty one.
  if (host.empty()) {
    if (special && scheme != "file") return fail(std::string(kEmptyHost));
    if (!url.userinfo.empty() || has_port) return fail(std::string(kEmptyHost));
    // A URL of another scheme with an authority keeps it, empty: "foo:///x"
    // stays apart from "foo:/x".
    if (!special) url.host = std::string();
    return {};
  }
  std::string parsed = QUIBA_TRY(parse_host(host, special));
  if (scheme == "file" && parsed == "localhost") parsed.clear();
  if (!parsed.empty()) url.host = std::move(parsed);
  if (has_port && !port.empty()) {
    uint32_t v = 0;
    for (char c : port) {
      if (!is_digit(c)) return fail(std::string(kBadPort));
      v = v * 10 + uint32_t(c - '0');
      if (v > 65535) return fail(std::string(kBadPort));
    }
    if (default_port(scheme) != std::optional<uint16_t>(uint16_t(v))) url.port = uint16_t(v);
  }
  return {};
}

}  // namespace

// The public entry points share the internal host code, so they give the same normal form and the
// same reasons as parse_url.
Result<std::string> ascii_domain(std::string_view domain) { return domain_to_ascii(std::string(domain)); }

Result<std::string> parse_web_host(std::string_view host) { return parse_host(host, true); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

Result<Url> parse_url(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  size_t p = 0;
  // Text that does not start with a letter followed by a scheme and ':' cannot be absolute, so it
  // fails as a relative URL.
  if (text.empty() || !is_alpha(text[0])) return fail(std::string(kNoBase));
  while (p < text.size() && (is_alpha(text[p]) || is_digit(text[p]) || text[p] == '+' || text[p] == '-' ||
                             text[p] == '.'))
    ++p;
  if (p >= text.size() || text[p] != ':') return fail(std::string(kNoBase));
  for (size_t i = 0; i < p; ++i) url.scheme += ascii_lower(text[i]);
  std::string_view rest = std::string_view(text).substr(p + 1);
  const bool special = is_special(url.scheme);

  // The fragment and the query end the URL whatever comes before them.
  const size_t hash = rest.find('#');
  // The fragment is cut first, so a '?' after the '#' stays in the fragment.
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, question);
  }

  const auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };
  const bool two_slashes = rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1]);
  // A special scheme other than file skips any number of slashes and backslashes, so
  // "http:example.com" and "http:\\\\example.com" both read "example.com" as the host. Other URLs
  // need exactly two separators for an authority. A non-special URL whose rest does not start with
  // '/' keeps it as an opaque path, and the remaining cases are a path with no authority.
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  } else if (two_slashes) {
    rest.remove_prefix(2);
  } else if (!special && (rest.empty() || rest.front() != '/')) {
    url.path = percent_encode(rest, EncodeSet::C0);  // an opaque path, as in data: or mailto:
    return url;
  } else {
    url.path = parse_path(rest, special);
    return url;
  }
  // The authority ends at the first separator; everything from there on, separator included, is
  // the path.
  size_t end = 0;
  while (end < rest.size() && !is_sep(rest[end])) ++end;
  QUIBA_TRY_STATUS(parse_authority(rest.substr(0, end), url.scheme, url));
  url.path = parse_path(rest.substr(end), special);
  return url;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (scheme == "file") {
    out += "//";
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without an authority a path that begins with an empty segment would
    // read back as one ("foo://x"); "/." keeps it a path.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace quiba::net
