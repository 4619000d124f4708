/*
 * Encodes bytes as standard base64 and decodes it two ways. The strict decoder works on groups of
 * four symbols and reports the cause and offset of the first error. The lenient decoder skips
 * white space and feeds symbols through a running bit buffer. Both decoders look symbols up in one
 * table, built at compile time from the alphabet, where -1 marks every byte outside it.
 */
#include "base/base64.h"

#include <array>

namespace quiba::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // Every entry starts at -1, so '=' and every byte outside the alphabet read as invalid until the
  // alphabet loop fills in its 64 entries.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kTable = make_table();

// Printable ASCII is shown quoted; any other byte is shown as two lowercase hex digits, so 0x0a
// gives "byte 0x0a" and the message stays printable.
std::string describe_symbol(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

}  // namespace

std::string encode(const uint8_t* data, size_t size) {
  std::string out;
  // Each started group of three bytes takes four symbols; 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = size - i;
  // One leftover byte gives two symbols with four zero bits in the second, then two pads: "M"
  // (0x4D) gives "TQ==".
  if (rest == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string encode(const std::vector<uint8_t>& bytes) { return encode(bytes.data(), bytes.size()); }

Result<std::vector<uint8_t>> decode(std::string_view text) {
  // This is checked before anything else; an empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) {
    return fail("invalid length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // '=' is accepted only in the last two places of the final group. Shifting v anyway keeps
      // the data bits where an unpadded group would put them. A '=' anywhere else reaches the
      // table and fails as a symbol.
      if (c == '=' && last && k >= 2) {
        // Padding only in the last one or two places, and nothing after it.
        if (k == 2 && text[i + 3] != '=') {
          return fail("invalid padding at offset " + std::to_string(i + k));
        }
        ++pad;
        v <<= 6;
        continue;
      }
      int8_t s = kTable[c];
      if (s < 0 || pad > 0) {
        return fail("invalid symbol " + describe_symbol(c) + " at offset " + std::to_string(i + k));
      }
      v = (v << 6) | uint32_t(s);
    }
    // The low bits are the unused bits of the last symbol plus the padding shift. "TQ==" has 16 <<
    // 12 there, whose low 16 bits are 0, so it is accepted. "TR==" leaves 0x1000, so it is
    // rejected, keeping each byte sequence to one text.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) {
      return fail("invalid trailing bits at offset " + std::to_string(i + 3 - pad));
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode_forgiving(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') symbols += c;
  // Up to two '=' are stripped only from a text whose length is a multiple of four, so "TQ=="
  // becomes "TQ". Any '=' left over later fails the table lookup.
  if (symbols.size() % 4 == 0 && !symbols.empty() && symbols.back() == '=') {
    symbols.pop_back();
    if (symbols.back() == '=') symbols.pop_back();
  }
  // A remainder of one symbol carries only 6 bits, which is too few for a byte.
  if (symbols.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  uint32_t v = 0;
  int bits = 0;
  for (char c : symbols) {
    const int8_t s = kTable[static_cast<uint8_t>(c)];
    if (s < 0) return std::nullopt;
    v = (v << 6) | uint32_t(s);
    bits += 6;
    // Each full 8 bits becomes a byte. "TR" gives 12 bits: one byte 0x4D, and the last 4 bits are
    // dropped. Old bits shifting out of v do no harm, since a read looks only at its low 14 bits.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(v >> bits));
    }
  }
  return out;
}

}  // namespace quiba::base64
