#pragma once
// The user's signing identity and its key file (key.json): an owner name and
// an Ed25519 key pair derived from a 32-byte seed. quiba-run creates the file
// once and never rewrites it; quiba-run and quiba-seal both read it through
// this one reader.
//
// (The namespace is `reg` because `register` is a C++ keyword.)
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace provenance::reg {

// The key file's record, fields as stored (nothing checked).
struct IdentityFile {
  std::string owner;
  std::string seed;     // base64 of the 32-byte seed
  std::string key;      // base64 of the 32-byte public key
  std::string created;  // creation time as text; never read
};

// The record from a key file text: an object with the four fields in any
// order (others skipped) or an array of four texts in field order; the JSON
// reader's description of a fault otherwise (without the "key.json: " prefix).
quiba::Result<IdentityFile> parse_identity_file(std::string_view text);

// The key file text: one field per line, two-space indent, no line break
// after the closing brace.
std::string identity_file_text(const IdentityFile& file);

// Derives the Ed25519 public key from a 32-byte seed.
std::array<uint8_t, 32> public_key_of_seed(const std::array<uint8_t, 32>& seed);

class Identity {
 public:
  // Trims Unicode white space from the owner and derives the key pair.
  Identity(std::string_view owner, const std::array<uint8_t, 32>& seed);

  // Checks the seed and that the stored public key is the one it derives.
  static quiba::Result<Identity> from_file(const IdentityFile& file);
  IdentityFile to_file(std::string created) const;

  const std::string& owner() const { return owner_; }
  const std::array<uint8_t, 32>& seed() const { return seed_; }
  const std::array<uint8_t, 32>& public_key_bytes() const { return public_key_; }
  // base64 of the public key (44 characters).
  std::string public_key() const;
  // key_fingerprint over the text of public_key().
  std::string fingerprint() const;

 private:
  std::string owner_;
  std::array<uint8_t, 32> seed_;
  std::array<uint8_t, 32> public_key_;
};

// XXXX-XXXX-XXXX-XXXX: the first 8 bytes of SHA-256 over `bytes` in
// upper-case hexadecimal, in four groups.
std::string key_fingerprint(std::string_view bytes);

// Creates `path` owner-only (0600) and writes `bytes`; refuses when anything
// exists at the path. Errors: "{path}: {description}".
quiba::Status write_private(const std::filesystem::path& path, std::string_view bytes);

struct FileStore {
  std::filesystem::path dir;  // the provenance folder

  // QUIBA_KEY_FILE when set and not empty, else key.json inside dir.
  std::filesystem::path key_file_path() const;
  // Nothing when there is no key file; "key.json: {}" when it cannot be read
  // or parsed.
  quiba::Result<std::optional<IdentityFile>> load_identity() const;
  // Writes the key file once; never replaces an existing one.
  quiba::Status save_identity(const IdentityFile& file) const;
};

}  // namespace provenance::reg
