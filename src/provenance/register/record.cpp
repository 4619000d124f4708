/*
 * Builds, signs, identifies, verifies and parses register records. A claim is parsed member by
 * member against the kClaimFields table, and canonical() rebuilds its signed bytes from the parsed
 * values in that table's order. line() wraps those bytes with the signature and an optional
 * thumbnail. id() hashes the canonical bytes plus the signature text, verify() checks key and
 * signature against the same bytes, and Identity::sign fills a claim before signing its canonical
 * text.
 */
#include "provenance/register/record.h"

#include <sodium.h>

#include <array>

#include "base/base64.h"
#include "base/json.h"
#include "provenance/register/fields.h"

namespace provenance::reg {
namespace {

namespace jr = quiba::json_reader;

// Claim member names in canonical order; canonical() picks names from this table by position, so
// reordering it changes every signature and id.
constexpr std::string_view kClaimFields[] = {"v", "owner", "title", "created", "phash", "width", "height", "key"};
constexpr std::string_view kRecordFields[] = {"claim", "sig", "thumb"};

quiba::Result<Claim> parse_claim(const jr::Value& doc) {
  Claim c;
  // Slot k of texts and numbers matches kClaimFields[k], and exactly one of the two pointers is
  // non-null for each slot, which selects how the value is read.
  std::string* texts[] = {nullptr, &c.owner, &c.title, &c.created, &c.phash, nullptr, nullptr, &c.key};
  uint32_t* numbers[] = {&c.v, nullptr, nullptr, nullptr, nullptr, &c.width, &c.height, nullptr};
  QUIBA_TRY_STATUS(
      read_record(doc, kClaimFields, 8, "struct Claim", [&](std::size_t k, const jr::Value& v) -> quiba::Status {
        if (numbers[k])
          *numbers[k] = QUIBA_TRY(u32_field(v));
        else
          *texts[k] = QUIBA_TRY(text_field(v));
        return {};
      }));
  return c;
}

void append_member(std::string& out, std::string_view name, bool first) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace

std::string hex16(uint64_t id) {
  static const char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit leftward, shifting four bits per step and keeping leading zeros; id
  // 255 gives "00000000000000ff".
  for (int i = 15; i >= 0; --i, id >>= 4) out[static_cast<std::size_t>(i)] = hex[id & 0xF];
  return out;
}

std::string Claim::canonical() const {
  std::string out = "{";
  const std::string* texts[] = {&owner, &title, &created, &phash};
  append_member(out, "v", true);
  out += std::to_string(v);
  // texts[k] pairs with kClaimFields[k + 1], which are owner, title, created and phash, so v is
  // written first and the numbers follow.
  for (std::size_t k = 0; k < 4; ++k) {
    append_member(out, kClaimFields[k + 1], false);
    quiba::append_json_quote_all_short(out, *texts[k]);
  }
  append_member(out, "width", false);
  out += std::to_string(width);
  append_member(out, "height", false);
  out += std::to_string(height);
  append_member(out, "key", false);
  quiba::append_json_quote_all_short(out, key);
  out += '}';
  return out;
}

std::string Record::line() const {
  std::string out = "{";
  append_member(out, "claim", true);
  out += claim.canonical();
  append_member(out, "sig", false);
  quiba::append_json_quote_all_short(out, sig);
  if (thumb) {
    append_member(out, "thumb", false);
    quiba::append_json_quote_all_short(out, *thumb);
  }
  out += '}';
  return out;
}

uint64_t Record::id() const {
  // The base64 text of sig is hashed as stored, not its decoded bytes, so two encodings of one
  // signature give different ids.
  const std::string bytes = claim.canonical() + sig;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  uint64_t out = 0;
  // Big-endian: digest[0] ends up as the top byte of the id.
  for (int i = 0; i < 8; ++i) out = (out << 8) | digest[i];
  return out;
}

quiba::Status Record::verify() const {
  auto key = quiba::base64::decode(claim.key);
  if (!key.ok()) return quiba::fail("Schlüssel nicht lesbar: " + key.error());
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return quiba::fail("Schlüssel hat nicht 32 Bytes");
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1) {
    return quiba::fail("Schlüssel ungültig: kein gültiger Punkt der Ed25519-Kurve");
  }
  auto signature = quiba::base64::decode(sig);
  if (!signature.ok()) return quiba::fail("Signatur nicht lesbar: " + signature.error());
  if (signature->size() != crypto_sign_BYTES) return quiba::fail("Signatur hat nicht 64 Bytes");
  // Verifies against bytes rebuilt from parsed values, not the stored line, so member order or
  // white space in the file does not matter.
  const std::string bytes = claim.canonical();
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                  key->data()) != 0) {
    return quiba::fail("Signatur passt nicht zum Eintrag");
  }
  return {};
}

quiba::Result<Record> parse_record(const jr::Value& doc) {
  Record r;
  QUIBA_TRY_STATUS(
      read_record(doc, kRecordFields, 2, "struct Record", [&](std::size_t k, const jr::Value& v) -> quiba::Status {
        if (k == 0)
          r.claim = QUIBA_TRY(parse_claim(v));
        else if (k == 1)
          r.sig = QUIBA_TRY(text_field(v));
        else if (v.kind != jr::Value::Kind::Null)
          r.thumb = QUIBA_TRY(text_field(v));
        return {};
      }));
  return r;
}

quiba::Result<Record> parse_record(std::string_view text) {
  const jr::Value doc = QUIBA_TRY(jr::parse(text));
  return parse_record(doc);
}

Record Identity::sign(std::string_view title, std::string_view created, uint64_t phash, uint32_t width,
                      uint32_t height) const {
  Record r;
  r.claim.v = 1;
  r.claim.owner = owner_;
  r.claim.title = std::string(title);
  r.claim.created = std::string(created);
  r.claim.phash = hex16(phash);
  r.claim.width = width;
  r.claim.height = height;
  r.claim.key = public_key();
  // Signed only after every claim field is set, because the signature covers canonical() of the
  // whole claim; no thumbnail is added.
  r.sig = sign_base64(r.claim.canonical());
  return r;
}

}  // namespace provenance::reg
