#pragma once
// Password-protected identity backups: the device identity (seed included)
// and the provenance folder's companion files, encrypted with
// XChaCha20-Poly1305 under a key that Argon2id derives from the password. The
// text is an exchange format shared with other programs that hold the same
// identity, so every field and its order binds. Restoring puts an opened
// backup into a folder without losing what the device already holds.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "provenance/register/identity.h"

namespace provenance::backup {

inline constexpr std::string_view kFormat = "zud-quendra-backup";
// The companion files a backup carries, in the order they are read.
inline constexpr std::string_view kCompanions[] = {"register.jsonl", "registry.json", "seal.json"};
inline constexpr std::size_t kRandomBytes = 40;  // 16 salt bytes, then 24 nonce bytes
inline constexpr std::size_t kMinPasswordChars = 8;

inline constexpr std::string_view kNotABackup = "Das ist keine Quendra-Sicherung.";
inline constexpr std::string_view kNewerBackup = "Das ist keine Quendra-Sicherung (oder eine neuere Fassung).";
inline constexpr std::string_view kBadParameters = "Sicherung mit ungültigen Parametern.";
inline constexpr std::string_view kWrongPassword = "Passwort falsch oder Datei beschädigt.";
inline constexpr std::string_view kEncryptFailed = "Verschlüsseln fehlgeschlagen";
inline constexpr std::string_view kOtherIdentity =
    "Auf diesem Gerät gibt es schon eine andere Unterschrift. Die Sicherung gehört zu einer anderen Unterschrift "
    "und wird nicht darübergelegt.";

using Files = std::map<std::string, std::string>;  // name → text, in byte order

struct Kdf {
  std::string alg = "argon2id";
  uint32_t m = 65536;  // KiB
  uint32_t t = 3;      // passes
  uint32_t p = 1;      // lanes
  std::string salt;    // base64, as written in the text
};

struct OpenedBackup {
  std::string identity;  // the IdentityFile as compact JSON
  std::string created;
  Files files;
};

struct Restored {
  std::string identity;  // the backup's IdentityFile as compact JSON
  std::string owner;
  uint64_t added = 0;  // register lines the merge added
};

// The associated data that binds the header: the constants, alg, m, t, p and
// the salt text on seven lines.
std::string header_aad(const Kdf& kdf);

// The 32-byte Argon2id key (version 0x13); "Argon2: {}" on a failure.
quiba::Result<std::array<uint8_t, 32>> derive(std::string_view password, std::span<const uint8_t> salt, uint32_t m,
                                              uint32_t t, uint32_t p);

// The backup text of an identity (IdentityFile JSON) and companion files;
// `random` gives the salt and the nonce.
quiba::Result<std::string> create(std::string_view identity, const Files& files, std::string_view password,
                                  std::string_view created, std::span<const uint8_t, kRandomBytes> random);
// The same with the companion files found in `folder` (each only when it
// reads as UTF-8 text).
quiba::Result<std::string> create_from_dir(std::string_view identity, const std::filesystem::path& folder,
                                           std::string_view password, std::string_view created,
                                           std::span<const uint8_t, kRandomBytes> random);

quiba::Result<OpenedBackup> open(std::string_view text, std::string_view password);

// Installs the backup's identity as the device's key.
using InstallKey = std::function<quiba::Status(const reg::IdentityFile& identity)>;

// Puts a backup into `folder`: refuses one of another identity before
// touching anything, merges the register, the sent map of registry.json and
// the certificate authorities of seal.json (judged at `now`, seconds since
// 1970), and writes seal.json and registry.json whole where the device has
// none. `device_identity` is the device's IdentityFile as JSON, when it has
// one.
// On a device without one, `install_key` (when given) is called with the
// backup's identity before any companion file is written: the files are
// signed with that key, and a restore that stops half-way (killed, or a
// failing write) must never leave them behind without it, or the device
// would take a new key and refuse this backup from then on. Its error ends
// the restore with nothing else written.
quiba::Result<Restored> restore_into_dir(std::string_view text, std::string_view password,
                                         const std::filesystem::path& folder,
                                         const std::optional<std::string>& device_identity,
                                         const InstallKey& install_key, int64_t now);
// The same at the current time.
quiba::Result<Restored> restore_into_dir(std::string_view text, std::string_view password,
                                         const std::filesystem::path& folder,
                                         const std::optional<std::string>& device_identity,
                                         const InstallKey& install_key = {});

// The device's register lines followed by the backup's register entries
// whose signature the device does not know yet, and how many were added.
std::pair<std::string, uint64_t> merge_register(std::string_view device, std::string_view backup);
// The device's registry.json with the backup's sent entries added, or
// nothing when it stays as it is.
std::optional<std::string> merge_sent(std::string_view device, std::string_view backup);
// The device's seal.json with the backup's certificate authorities taken
// in, or nothing when it stays as it is. Both must be seal states whose leaf
// certifies the key of `identity`'s seed: a state of another key is never
// merged. Of the two current authorities the one valid at `now` (seconds
// since 1970) and made last stays or becomes current, with the key and the
// leaf it issued; every other authority certificate of either side, former
// ones included, is kept among the former ones, each once. Installed
// certificates stay the device's.
std::optional<std::string> merge_seal_state(std::string_view device, std::string_view backup,
                                            const reg::IdentityFile& identity, int64_t now);
// Writes `text` through "<stem>.restore.tmp" with mode 0600, then renames it
// over `path`.
quiba::Status write_owner_only(const std::filesystem::path& path, std::string_view text);

}  // namespace provenance::backup
