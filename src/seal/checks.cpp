/*
 * Parses and checks certificates, keys, dates and file headers by hand, without a full X.509
 * parser. pem_to_der turns PEM texts into DER, which the serial, name and validity readers then
 * search or walk with der_length. usable_certificate ties the pieces together: end_of_validity,
 * the period of each chain certificate, the seed's public key and the anchor match. Dates pass
 * through parse_rfc3339 and days_from_civil into Instant seconds, and back out through
 * rfc3339_utc.
 */
#include "seal/checks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "base/base64.h"
#include "base/utf8.h"
#include "provenance/register/certificate.h"
#include "provenance/register/identity.h"

namespace seal {
namespace {

// Checking the size first keeps compare from throwing when `at` lies past the end; short input
// simply gives false.
bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
}

// Lines of a text, a line feed ending each; a carriage return before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Example: "a\r\nb\n" gives "a" and "b". A final line feed adds no empty line, "a\n\nb" keeps
  // the empty middle line, and empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> common_name_at(std::string_view pem, int occurrence) {
  const auto der = pem_to_der(pem);
  if (!der) return std::nullopt;
  static const uint8_t kCnOid[] = {0x06, 0x03, 0x55, 0x04, 0x03};
  auto it = der->begin();
  // Occurrence 0 is the first match; after each skipped match the search resumes one byte later.
  for (int k = 0;; ++k) {
    it = std::search(it, der->end(), std::begin(kCnOid), std::end(kCnOid));
    if (it == der->end()) return std::nullopt;
    if (k == occurrence) break;
    ++it;
  }
  const std::size_t pos = static_cast<std::size_t>(it - der->begin()) + sizeof kCnOid;
  // The byte at pos is the string tag (any is accepted), the next its length.
  if (pos + 1 >= der->size()) return std::nullopt;
  // The byte after the tag is used directly as the content length, and the name is the next `len`
  // bytes.
  const std::size_t len = (*der)[pos + 1];
  const std::size_t start = pos + 2;
  if (start + len > der->size()) return std::nullopt;
  std::string name(der->begin() + static_cast<std::ptrdiff_t>(start),
                   der->begin() + static_cast<std::ptrdiff_t>(start + len));
  // A name that is not valid UTF-8 gives nothing rather than lossy text.
  if (!quiba::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Shifts the year to begin in March, so that February and its leap day end the year.
  y -= m <= 2;
  // Floors the division for negative years, so that years before 0 fall into the era before.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080; 4 × 146097 + 135080 =
  // 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace


std::optional<std::string> sniff_format(std::string_view b) {
  // Two bytes suffice for JPEG, so it is tested before the four-byte minimum that the other
  // formats need.
  if (starts_with_bytes(b, "\xFF\xD8")) return "image/jpeg";
  if (b.size() < 4) return std::nullopt;
  if (starts_with_bytes(b, "\x89PNG")) return "image/png";
  if (b.size() >= 12 && starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBP", 8)) return "image/webp";
  // The brand at offset 8 after "ftyp" decides; any other brand gives nothing even when the box is
  // present.
  if (b.size() >= 12 && starts_with_bytes(b, "ftyp", 4)) {
    if (starts_with_bytes(b, "heic", 8)) return "image/heic";
    if (starts_with_bytes(b, "avif", 8)) return "image/avif";
  }
  // Little- and big-endian TIFF headers; the explicit length keeps the NUL byte inside the
  // compared text.
  if (starts_with_bytes(b, std::string_view("II*\0", 4)) || starts_with_bytes(b, std::string_view("MM\0*", 4))) {
    return "image/tiff";
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> pem_to_der(std::string_view pem) {
  std::string body;
  for (std::string_view line : lines_of(pem)) {
    // Begin and end lines are skipped, so only the base64 body is decoded; blank lines add
    // nothing.
    if (line.substr(0, 5) == "-----") continue;
    body += line;
  }
  auto decoded = quiba::base64::decode(body);
  if (!decoded.ok()) return std::nullopt;
  return std::move((*decoded));
}

bool carries_key(std::string_view pem, const std::vector<uint8_t>& key) {
  const auto der = pem_to_der(pem);
  // An empty key would match any DER through std::search, so it is refused first.
  if (!der || key.empty()) return false;
  return std::search(der->begin(), der->end(), key.begin(), key.end()) != der->end();
}

std::vector<std::string> certificate_bodies(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  std::size_t at = pem.find(kBegin);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kBegin.size();
    const std::size_t next = pem.find(kBegin, start);
    // A block runs to the next begin line or to the end of the text. Its end line, when present,
    // cuts it there, so a block without one still yields its text.
    std::string_view piece = pem.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t end = piece.find(kEnd);
    if (end != std::string_view::npos) piece = piece.substr(0, end);
    // Unicode white space (line breaks included) is removed.
    std::string body;
    for (std::size_t i = 0; i < piece.size();) {
      const std::size_t before = i;
      // utf8_next advances `i` past one code point. The bytes from `before` to `i` are copied
      // unchanged when that code point is not white space.
      const char32_t c = quiba::utf8_next(piece, i);
      if (!quiba::is_unicode_white_space(c)) body.append(piece.substr(before, i - before));
    }
    out.push_back(std::move(body));
    at = next;
  }
  return out;
}

bool chains_to_anchor(const std::vector<std::string>& anchors, std::string_view body) {
  for (const std::string& anchor : anchors) {
    const auto bodies = certificate_bodies(anchor);
    // Only the first block of each anchor counts. The comparison is of base64 text with white
    // space removed, so differently wrapped copies of one certificate match.
    if (!bodies.empty() && bodies.front() == body) return true;
  }
  return false;
}

// Occurrence 1, because in the to-be-signed part the issuer's name comes before the subject's.
std::optional<std::string> subject_common_name(std::string_view pem) { return common_name_at(pem, 1); }

std::optional<std::string> issuer_common_name(std::string_view pem) { return common_name_at(pem, 0); }

quiba::Result<std::string> seed_to_private_key_pem(const std::vector<uint8_t>& seed) {
  // A seed of any other length fails here; usable_certificate relies on this before copying into a
  // 32-byte array.
  if (seed.size() != 32) return quiba::fail("Schlüssel: Seed hat nicht 32 Byte");
  // Sixteen fixed bytes before the 32-byte seed make the 48 bytes of the key.
  static constexpr uint8_t kPrefix[16] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                          0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  std::vector<uint8_t> der(sizeof kPrefix + seed.size());
  std::copy(std::begin(kPrefix), std::end(kPrefix), der.begin());
  std::copy(seed.begin(), seed.end(), der.begin() + sizeof kPrefix);
  return pem_armour("PRIVATE KEY", der);
}

std::optional<std::pair<std::size_t, std::size_t>> der_length(const std::vector<uint8_t>& der, std::size_t position) {
  if (position + 1 >= der.size()) return std::nullopt;
  const uint8_t first = der[position + 1];
  // Short form: a length byte below 0x80 is the length itself.
  if (first < 0x80) return std::make_pair(position + 2, std::size_t{first});
  // Long form: the low seven bits count the length bytes that follow. Example: 30 82 01 F4 at
  // position 0 gives content start 4 and length 500.
  const std::size_t n = first & 0x7F;
  if (der.size() - (position + 2) < n) return std::nullopt;
  std::size_t len = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Refuses a length that would overflow size_t when shifted by another byte.
    if (len > (SIZE_MAX >> 8)) return std::nullopt;
    len = (len << 8) | der[position + 2 + k];
  }
  // The length is not compared with the buffer's size; callers check start plus length themselves,
  // as serial_of does.
  return std::make_pair(position + 2 + n, len);
}

std::string hex_upper(const std::vector<uint8_t>& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first, so byte 0x0A gives "0A".
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

std::optional<Instant> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DD T hh:mm:ss [.fraction] (Z | +hh:mm | -hh:mm)
  auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    // Reads n digits at a fixed offset. Text too short, or any non-digit, gives nothing, and that
    // rejects the whole date.
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = t[at + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto ch = [&](std::size_t at, std::string_view allowed) { return at < t.size() && allowed.find(t[at]) != std::string_view::npos; };
  // Fixed positions: year 0–3, month 5–6, day 8–9, hour 11–12, minute 14–15, second 17–18, with
  // the separators checked just below.
  const auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
             second = num(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!ch(4, "-") || !ch(7, "-") || !ch(10, "Tt") || !ch(13, ":") || !ch(16, ":")) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
  // Second 60 is accepted for a leap second and then counts as the first second of the next
  // minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t i = 19;
  int32_t nanos = 0;
  if (ch(i, ".")) {
    ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Digits beyond the ninth are read but dropped, and fewer are padded below, so ".5" gives
      // 500000000 nanoseconds.
      if (digits < 9) nanos = nanos * 10 + (t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  int64_t offset = 0;
  if (ch(i, "Zz")) {
    ++i;
  } else if (ch(i, "+-")) {
    const int sign = t[i] == '-' ? -1 : 1;
    const auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || !ch(i + 3, ":") || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is subtracted below, so "12:00:00+02:00" gives 10:00:00 UTC.
    offset = sign * (*oh * 3600 + *om * 60);
    // Skips the sign, two hour digits, the colon and two minute digits.
    i += 6;
  } else {
    return std::nullopt;
  }
  // Any text after the zone makes the whole date invalid.
  if (i != t.size()) return std::nullopt;
  const int64_t secs = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                       *hour * 3600 + *minute * 60 + *second - offset;
  return Instant{secs, nanos};
}

Instant now_utc() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  // The nanoseconds are what remains after whole seconds, so for a clock after 1970 they stay
  // below one second.
  return Instant{s.count(), static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - s).count())};
}

std::optional<Validity> certificate_validity(std::string_view cert_pem) {
  const auto der = pem_to_der(cert_pem);
  if (!der) return std::nullopt;
  const auto period = provenance::reg::certificate_period(*der);
  if (!period) return std::nullopt;
  // The period comes in whole seconds, so nanos are zero.
  return Validity{Instant{period->not_before, 0}, Instant{period->not_after, 0}};
}

std::string rfc3339_utc(Instant t) {
  const time_t seconds = static_cast<time_t>(t.seconds);
  std::tm tm{};
  // gmtime_r fills the caller's tm rather than a shared one; fractions of a second are dropped.
  gmtime_r(&seconds, &tm);
  char text[32];
  // Twenty characters plus the terminator fit the 32-byte buffer for four-digit years.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<Instant> end_of_validity(std::string_view not_after, std::string_view cert_pem) {
  auto end = parse_rfc3339(not_after);
  if (!end) return std::nullopt;
  // Example: a given end of 2036-05-01 and a certificate ending 2035-12-31 give 2035-12-31. An
  // unreadable certificate leaves the given end.
  if (const auto own = certificate_validity(cert_pem)) end = std::min(*end, own->not_after);
  return end;
}

std::optional<std::string> usable_certificate(const std::optional<std::string>& cert,
                                              const std::optional<std::string>& chain,
                                              const std::optional<std::string>& not_after, std::string_view seed,
                                              const std::vector<std::string>& anchors, Instant now) {
  if (!cert || !chain || !not_after) return std::nullopt;
  const auto end = end_of_validity(*not_after, *cert);
  // The earlier of the two ends is checked first, before any chain certificate is looked at.
  if (!end || *end < now) return std::nullopt;
  // Seals signed while a certificate of the chain is not valid (not begun,
  // or an issuer whose time is over) do not verify.
  for (const std::string& body : certificate_bodies(*cert + "\n" + *chain)) {
    const auto v = certificate_validity(body);
    // A chain certificate that cannot be read is passed over; only a readable one outside its
    // period refuses.
    if (v && (now < v->not_before || v->not_after < now)) return std::nullopt;
  }
  const auto decoded = quiba::base64::decode(seed);
  // seed_to_private_key_pem serves here only to confirm that the decoded seed has 32 bytes, which
  // the copy below needs.
  if (!decoded.ok() || !seed_to_private_key_pem((*decoded)).ok()) return std::nullopt;
  std::array<uint8_t, 32> s{};
  std::copy((*decoded).begin(), (*decoded).end(), s.begin());
  const auto pk = provenance::reg::public_key_of_seed(s);
  // The certificate must hold the public key derived from the seed somewhere in its DER.
  if (!carries_key(*cert, std::vector<uint8_t>(pk.begin(), pk.end()))) return std::nullopt;
  const auto bodies = certificate_bodies(*chain);
  // The chain's last certificate must match the first certificate of an anchor; an empty chain
  // refuses.
  if (bodies.empty() || !chains_to_anchor(anchors, bodies.back())) return std::nullopt;
  return *cert + "\n" + *chain;
}

std::string pem_armour(std::string_view label, const std::vector<uint8_t>& der) {
  const std::string b64 = quiba::base64::encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // Example: 100 base64 characters give one line of 64 and one of 36.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

}  // namespace seal
