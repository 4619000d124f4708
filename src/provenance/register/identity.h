#pragma once
// The user's signing identity and its key file (key.json): an owner name and
// an Ed25519 key pair derived from a 32-byte seed. quiba-run creates the file
// once and never rewrites it; quiba-run and quiba-seal both read it through
// this one reader.
//
// (The namespace is `reg` because `register` is a C++ keyword.)
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/result.h"

namespace provenance::reg {

struct Record;

// The answer wherever an identity is needed and none exists: it is made once,
// by a script.
inline constexpr std::string_view kNoKey =
    "Noch kein Schl\u00fcssel eingerichtet \u2014 einmal: Engine.provenance.init(\"Vorname Nachname\") in einem "
    "Skript";

// The largest key file read or written. A key file holds four short texts;
// anything larger (or anything but a regular file: a pipe, a device) is
// refused before it is read, so no key file can hold up or exhaust a caller.
inline constexpr std::size_t kMaxKeyFileBytes = 16384;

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
quiba::Result<IdentityFile> parse_identity_file(const quiba::json_reader::Value& doc);

// The key file text: one field per line, two-space indent, no line break
// after the closing brace.
std::string identity_file_text(const IdentityFile& file);
// The same record as compact JSON (no white space), as it travels in backups.
std::string identity_file_compact(const IdentityFile& file);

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

  // The deterministic Ed25519 signature of `message` as base64 (88 characters).
  std::string sign_base64(std::string_view message) const;
  // A register record for a photo: the claim (version 1, this identity's
  // owner and key, the hash as 16 lower-case hexadecimal digits) signed over
  // its canonical bytes; no thumbnail. Defined with the records.
  Record sign(std::string_view title, std::string_view created, uint64_t phash, uint32_t width, uint32_t height) const;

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
// Creates a missing provenance folder owner-only (0700), its missing parents
// with the usual mode; an existing folder is left as it is. The errno of a
// failure, else 0.
int create_private_dir(const std::filesystem::path& dir);
// Forces a written file's contents to the disk; the errno of a failure, else 0.
int sync_file(const std::filesystem::path& path);

struct FileStore {
  std::filesystem::path dir;  // the provenance folder

  // QUIBA_KEY_FILE when set and not empty, else key.json inside dir.
  std::filesystem::path key_file_path() const;
  // Nothing when there is no key file; "key.json: {}" when it cannot be read
  // or parsed, and, naming the file, when it is not a regular file or is
  // larger than kMaxKeyFileBytes (checked before anything is read).
  quiba::Result<std::optional<IdentityFile>> load_identity() const;
  // Writes the key file once; never replaces an existing one. The text goes
  // through an owner-only temporary file beside it (".key.json.part-" and
  // the writer's process id and a random part), which is then linked to the key file's
  // name; temporaries that an interrupted earlier save left there are removed
  // first. A text larger than kMaxKeyFileBytes (an owner name of thousands
  // of characters) is refused, since no reader would take it. Errors name the
  // key file.
  quiba::Status save_identity(const IdentityFile& file) const;
  // Removes what interrupted key saves left beside the key file (temporaries
  // that may hold a whole private key); waits for a save in progress.
  void remove_key_leftovers() const;

  // The register of protected photos, register.jsonl inside dir: one record
  // per line in the order of appending. Appends and every read-modify-write
  // hold an advisory lock on the register file, so runners in several
  // processes never lose each other's entries; an append lands whole or not
  // at all, and a rewrite goes through register.jsonl.tmp and a rename, so the
  // register is never half written.
  std::filesystem::path register_path() const;
  // Adds one line (creating dir and the file when missing).
  quiba::Status append(const Record& record) const;
  // All records in file order; none when the file is missing. A bad line:
  // "register.jsonl Zeile {n}: {why}", n counting the non-blank lines.
  quiba::Result<std::vector<Record>> records() const;
  // The first record with this id.
  quiba::Result<std::optional<Record>> find(uint64_t id) const;
  // The register file's length in bytes; 0 when missing or unreadable.
  uint64_t size() const;
  // Drops every thumbnail; the bytes saved (0, writing nothing, when no record
  // had one).
  quiba::Result<uint64_t> strip_thumbs() const;
  // Drops every record with this id; false, writing nothing, when none had it.
  quiba::Result<bool> remove(uint64_t id) const;
  // Replaces the register with these records.
  quiba::Status rewrite(const std::vector<Record>& list) const;
  // Replaces the register's whole text under the lock: `change` gets the
  // current text (empty when the file is missing) and gives the new text, or
  // nothing to leave the file as it is. The new text goes through a temporary
  // file and a rename; a new register gets the usual mode for new files.
  // Errors are the system's descriptions alone.
  quiba::Status update_text(
      const std::function<quiba::Result<std::optional<std::string>>(std::string_view current)>& change) const;
};

}  // namespace provenance::reg
