#pragma once
// Register records: a claim about one photo signed by the user's key. The
// signature covers the claim's canonical bytes, which are rebuilt from the
// parsed values, so a stored line with other member order, white space or
// needless escapes still verifies. A record's 64-bit id (the number the
// invisible mark carries) hashes those bytes and the signature text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/result.h"
#include "provenance/register/identity.h"

namespace provenance::reg {

struct Claim {
  uint32_t v = 1;
  std::string owner;
  std::string title;
  std::string created;
  std::string phash;  // 16 lower-case hexadecimal digits
  uint32_t width = 0;
  uint32_t height = 0;
  std::string key;  // base64 of the signer's public key

  // The compact JSON text that is signed: the eight members in field order,
  // no white space, texts escaped as everywhere in the provenance files.
  std::string canonical() const;
};

struct Record {
  Claim claim;
  std::string sig;                   // base64 of the 64-byte Ed25519 signature
  std::optional<std::string> thumb;  // base64 preview image; not signed

  // First 8 bytes, big-endian, of SHA-256 over the canonical claim followed
  // by the text of `sig`.
  uint64_t id() const;
  // Checks key, signature and that the signature covers the claim.
  quiba::Status verify() const;
  // One register line without its line feed: {"claim":...,"sig":...[,"thumb":...]}.
  std::string line() const;
};

// A record from a parsed JSON value or text: an object with claim and sig
// (thumb optional, null meaning none) or an array of two or three elements.
quiba::Result<Record> parse_record(const quiba::json_reader::Value& doc);
quiba::Result<Record> parse_record(std::string_view text);

// A 64-bit id as 16 lower-case hexadecimal digits.
std::string hex16(uint64_t id);

}  // namespace provenance::reg
