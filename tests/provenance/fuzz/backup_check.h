#pragma once
// The property the backup fuzzer checks, shared with the corpus test. The
// first byte chooses what the rest is:
// - even: a whole backup text. Opening it either succeeds or fails with one
//   of the backup messages, whatever the text; texts whose key derivation
//   would be costly (more than 64 KiB or 2 passes) are passed over, so that
//   the fuzzer spends its time on reading rather than on Argon2.
// - odd: the content inside the encryption. The harness encrypts it under a
//   cheap key derivation as a backup of this system would be, so that the
//   reading of the decrypted content is reached: opening succeeds only with
//   an identity that reads back and companion files that are text.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf8.h"
#include "provenance/backup/backup.h"
#include "provenance/register/identity.h"

namespace backup_fuzz {

inline constexpr std::string_view kPassword = "correct horse battery";

inline bool known_failure(const std::string& e) {
  namespace b = provenance::backup;
  return e == b::kNotABackup || e == b::kNewerBackup || e == b::kBadParameters || e == b::kWrongPassword ||
         e.rfind("Argon2: ", 0) == 0;
}

// Whether opening the text would derive its key cheaply: numbers that are
// no whole numbers are refused before any derivation; a text this reader
// cannot read is passed over, to be sure.
inline bool cheap(std::string_view text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return false;
  if (!doc.is_object()) return true;
  const auto kdf = doc.find("kdf");
  if (kdf == doc.end() || !kdf->is_object()) return true;
  for (const char* name : {"m", "t", "p"}) {
    const auto v = kdf->find(name);
    if (v != kdf->end() && v->is_number_unsigned() && v->get<std::uint64_t>() > (name[0] == 'm' ? 64u : 2u))
      return false;
  }
  return true;
}

// A backup text around `plain` with a cheap key derivation.
inline std::string seal(std::string_view plain) {
  provenance::backup::Kdf kdf;
  kdf.m = 8;
  kdf.t = 1;
  kdf.p = 1;
  const std::array<std::uint8_t, 16> salt{};
  const std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
  kdf.salt = quiba::base64::encode(salt.data(), salt.size());
  auto key = provenance::backup::derive(kPassword, salt, kdf.m, kdf.t, kdf.p);
  if (!key.ok()) return {};
  const std::string aad = provenance::backup::header_aad(kdf);
  std::vector<std::uint8_t> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), reinterpret_cast<const unsigned char*>(aad.data()),
                                             aad.size(), nullptr, nonce.data(), key->data());
  sealed.resize(n);
  return "{\"format\":\"zud-quendra-backup\",\"v\":1,\"kdf\":{\"alg\":\"argon2id\",\"m\":8,\"t\":1,\"p\":1,\"salt\":" +
         quiba::json_quote(kdf.salt) + "},\"nonce\":" + quiba::json_quote(quiba::base64::encode(nonce.data(), nonce.size())) +
         ",\"data\":" + quiba::json_quote(quiba::base64::encode(sealed)) + "}";
}

inline int check_backup(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  if (data[0] % 2 == 0) {
    if (!cheap(rest)) return 0;
    text = std::string(rest);
  } else {
    text = seal(rest);
    if (text.empty()) return 1;
  }
  auto opened = provenance::backup::open(text, kPassword);
  if (!opened.ok()) return known_failure(opened.error()) ? 0 : 2;
  if (!provenance::reg::parse_identity_file(opened->identity).ok()) return 3;
  for (const auto& [name, body] : opened->files)
    if (!quiba::is_valid_utf8(name) || !quiba::is_valid_utf8(body)) return 4;
  return 0;
}

}  // namespace backup_fuzz
