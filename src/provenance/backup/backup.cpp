/*
 * Makes and opens password-protected backups of an identity and its companion files, and merges an
 * opened backup into a device folder. create builds a compact JSON content text, derives a key
 * with Argon2id from the password and a salt cut from caller-supplied random bytes, seals it with
 * XChaCha20-Poly1305 using the header fields as associated data, and wraps the base64 parts in a
 * pretty-printed envelope. open reverses this, first rejecting unknown formats and outsized cost
 * parameters. restore_into_dir opens a backup, checks it against the device's identity, then
 * merges register.jsonl, registry.json and seal.json into the folder, replacing files owner-only
 * through a temporary file and a rename. KeyGuard wipes each derived key on every exit path.
 */
#include "provenance/backup/backup.h"

#include <argon2.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "base/base64.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "provenance/register/certificate.h"
#include "provenance/register/fields.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"

namespace provenance::backup {
namespace {

namespace jr = quiba::json_reader;
namespace preg = ::provenance::reg;

// The caller's random span is laid out as salt first, then nonce; the nonce length is libsodium's
// XChaCha20 nonce size.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kKeyBytes = 32;
// open checks the envelope's lanes, passes and memory against these caps before deriving anything;
// memory is in KiB, so the cap is 1 GiB.
constexpr uint32_t kMaxLanes = 8;
constexpr uint32_t kMaxPasses = 16;
constexpr uint32_t kMaxMemoryKiB = 1048576;

// The callbacks below treat index i as the i-th name of these lists, so reordering a list changes
// which member lands in which field.
constexpr std::string_view kEnvelopeFields[] = {"format", "v", "kdf", "nonce", "data"};
constexpr std::string_view kKdfFields[] = {"alg", "m", "t", "p", "salt"};
constexpr std::string_view kContentFields[] = {"v", "created", "identity", "files"};

// The outer document as read back; nonce and data stay base64 text until open decodes them.
struct Envelope {
  std::string format;
  uint32_t v = 0;
  Kdf kdf;
  std::string nonce;
  std::string data;
};

// Wipes the key when it goes out of scope, whatever path leaves.
struct KeyGuard {
  // The guard keeps only a reference, so the key array must outlive it; declaring the guard right
  // after the key makes it die first.
  std::array<uint8_t, kKeyBytes>& key;
  ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

// Counts Unicode scalars, not bytes, so the minimum password length is in characters: "äöü" is six
// bytes but counts as three.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) quiba::utf8_next(text, pos);
  return n;
}

void quoted(std::string& out, std::string_view text) { quiba::append_json_quote_all_short(out, text); }

// The format and version 1 are written as constants; open accepts only version 1 and this format.
std::string envelope_text(const Kdf& kdf, std::string_view nonce, std::string_view data) {
  std::string out = "{\n  \"format\": ";
  quoted(out, kFormat);
  out += ",\n  \"v\": 1,\n  \"kdf\": {\n    \"alg\": ";
  quoted(out, kdf.alg);
  out += ",\n    \"m\": " + std::to_string(kdf.m);
  out += ",\n    \"t\": " + std::to_string(kdf.t);
  out += ",\n    \"p\": " + std::to_string(kdf.p);
  out += ",\n    \"salt\": ";
  quoted(out, kdf.salt);
  out += "\n  },\n  \"nonce\": ";
  quoted(out, nonce);
  out += ",\n  \"data\": ";
  quoted(out, data);
  out += "\n}";
  return out;
}

// The identity is re-serialised in compact form; read_content compacts the identity it reads the
// same way, so an opened backup carries the same text form.
std::string content_text(std::string_view created, const preg::IdentityFile& identity, const Files& files) {
  std::string out = "{\"v\":1,\"created\":";
  quoted(out, created);
  out += ",\"identity\":";
  out += preg::identity_file_compact(identity);
  out += ",\"files\":{";
  bool first = true;
  for (const auto& [name, text] : files) {
    if (!first) out += ',';
    first = false;
    quoted(out, name);
    out += ':';
    quoted(out, text);
  }
  out += "}}";
  return out;
}

// The two parallel arrays choose per index whether the value is a number or a text: indices 0 and
// 4 (alg, salt) are texts, 1 to 3 are u32. Any bad field fails the whole read.
quiba::Result<Kdf> read_kdf(const jr::Value& doc) {
  Kdf k;
  std::string* texts[] = {&k.alg, nullptr, nullptr, nullptr, &k.salt};
  uint32_t* numbers[] = {nullptr, &k.m, &k.t, &k.p, nullptr};
  QUIBA_TRY_STATUS(
      preg::read_record(doc, kKdfFields, 5, "struct Kdf", [&](std::size_t i, const jr::Value& v) -> quiba::Status {
        if (numbers[i]) {
          *numbers[i] = QUIBA_TRY(preg::u32_field(v));
        } else {
          *texts[i] = QUIBA_TRY(preg::text_field(v));
        }
        return quiba::Status{};
      }));
  return k;
}

// Every parse or shape failure propagates; open turns all of them into kNotABackup.
quiba::Result<Envelope> read_envelope(std::string_view text) {
  const jr::Value doc = QUIBA_TRY(jr::parse(text));
  Envelope e;
  QUIBA_TRY_STATUS(preg::read_record(doc, kEnvelopeFields, 5, "struct Envelope",
                                     [&](std::size_t i, const jr::Value& v) -> quiba::Status {
                                       switch (i) {
                                         case 0:
                                           e.format = QUIBA_TRY(preg::text_field(v));
                                           break;
                                         case 1:
                                           e.v = QUIBA_TRY(preg::u32_field(v));
                                           break;
                                         case 2:
                                           e.kdf = QUIBA_TRY(read_kdf(v));
                                           break;
                                         case 3:
                                           e.nonce = QUIBA_TRY(preg::text_field(v));
                                           break;
                                         // Index 4, the data field.
                                         default:
                                           e.data = QUIBA_TRY(preg::text_field(v));
                                           break;
                                       }
                                       return quiba::Status{};
                                     }));
  return e;
}

quiba::Result<OpenedBackup> read_content(std::string_view plain) {
  const jr::Value doc = QUIBA_TRY(jr::parse(plain));
  OpenedBackup out;
  QUIBA_TRY_STATUS(preg::read_record(
      doc, kContentFields, 4, "struct Content", [&](std::size_t i, const jr::Value& v) -> quiba::Status {
        switch (i) {
          case 0:
            // The version is read only to require a u32; its value is not compared.
            QUIBA_TRY(preg::u32_field(v));
            break;
          case 1:
            out.created = QUIBA_TRY(preg::text_field(v));
            break;
          case 2:
            // Parsing validates the identity; what is kept is its compact text.
            out.identity = preg::identity_file_compact(QUIBA_TRY(preg::parse_identity_file(v)));
            break;
          default:
            // files must be an object whose members are all texts; a repeated key keeps the later
            // text.
            if (v.kind != jr::Value::Kind::Object) return quiba::fail(jr::invalid_type(v, "a map"));
            for (const jr::Member& m : v.members) out.files[m.key] = QUIBA_TRY(preg::text_field(m.v()));
            break;
        }
        return quiba::Status{};
      }));
  return out;
}

// The "sig" text of a line that reads as a JSON object carrying one.
std::optional<std::string> sig_of(std::string_view line) {
  // Lines that are not JSON, not objects, or lack a string "sig" give nothing; the first string
  // "sig" member wins.
  auto doc = jr::parse(line);
  if (!doc.ok() || doc->kind != jr::Value::Kind::Object) return std::nullopt;
  for (const jr::Member& m : doc->members) {
    if (m.key == "sig" && m.v().is_string()) return m.v().text;
  }
  return std::nullopt;
}

// A seal state as a merge sees it: the whole document, its current
// authority's certificate and the former authorities' certificates.
struct SealSide {
  nlohmann::ordered_json doc;
  preg::PemCertificate ca;
  std::vector<preg::PemCertificate> former;
};

// The side of a seal.json text whose leaf certifies `key`; nothing for any
// other text.
std::optional<SealSide> seal_side(std::string_view text, const std::array<uint8_t, 32>& key) {
  SealSide side;
  // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing.
  side.doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (side.doc.is_discarded() || !side.doc.is_object()) return std::nullopt;
  const auto text_of = [&](const char* name) -> const std::string* {
    const auto it = side.doc.find(name);
    return it != side.doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* ca_cert = text_of("ca_cert");
  const std::string* leaf_cert = text_of("leaf_cert");
  // All three texts must exist, though ca_key's content is never inspected; only the first
  // certificate of each PEM text is used.
  if (!text_of("ca_key") || !ca_cert || !leaf_cert) return std::nullopt;
  const auto leaf = preg::pem_certificates(*leaf_cert);
  // A seal state whose leaf certifies another key yields nothing, so it is never merged.
  if (leaf.empty() || leaf.front().ed25519_key != key) return std::nullopt;
  auto ca = preg::pem_certificates(*ca_cert);
  if (ca.empty()) return std::nullopt;
  side.ca = std::move(ca.front());
  // An absent or null former_ca_certs means none; any other non-string rejects the whole side.
  if (const auto f = side.doc.find("former_ca_certs"); f != side.doc.end() && !f->is_null()) {
    if (!f->is_string()) return std::nullopt;
    side.former = preg::pem_certificates(f->get_ref<const std::string&>());
  }
  return side;
}

bool is_missing(const std::filesystem::path& path) {
  struct stat st {};
  // lstat makes a dangling link count as present, and any error other than ENOENT also counts as
  // present.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Binds the format, version and every KDF parameter to the ciphertext, so altering any of them in
// the envelope makes decryption fail. With m=65536, t=3, p=1 the text ends
// "\n1\nargon2id\n65536\n3\n1\n" followed by the base64 salt.
std::string header_aad(const Kdf& kdf) {
  std::string out(kFormat);
  out += "\n1\n" + kdf.alg + "\n" + std::to_string(kdf.m) + "\n" + std::to_string(kdf.t) + "\n" +
         std::to_string(kdf.p) + "\n" + kdf.salt;
  return out;
}

quiba::Result<std::array<uint8_t, 32>> derive(std::string_view password, std::span<const uint8_t> salt, uint32_t m,
                                              uint32_t t, uint32_t p) {
  const auto failed = [](std::string_view why) { return quiba::fail("Argon2: " + std::string(why)); };
  // Memory must be at least 8 KiB per lane: with p=4, m must be at least 32.
  if (m < 8 || static_cast<uint64_t>(m) < 8ull * p) return failed("memory cost is too small");
  if (t == 0) return failed("time cost is too small");
  if (p == 0) return failed("not enough threads");
  if (p >= (1u << 24)) return failed("too many threads");
  std::array<uint8_t, 32> key{};
  const int rc =
      argon2id_hash_raw(t, m, p, password.data(), password.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    std::string why = argon2_error_message(rc);
    // Lowercases the first letter of Argon2's message so it reads on after the "Argon2: " prefix.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return failed(why);
  }
  return key;
}

quiba::Result<std::string> create(std::string_view identity, const Files& files, std::string_view password,
                                  std::string_view created, std::span<const uint8_t, kRandomBytes> random) {
  // The length check comes before anything is parsed or derived.
  if (scalar_count(password) < kMinPasswordChars) {
    return quiba::fail("Das Passwort braucht mindestens " + std::to_string(kMinPasswordChars) + " Zeichen.");
  }
  auto parsed = preg::parse_identity_file(identity);
  if (!parsed.ok()) return quiba::fail("Schlüssel: " + parsed.error());
  std::string plain = content_text(created, *parsed, files);

  const std::span<const uint8_t> salt = random.first(kSaltBytes);
  const std::span<const uint8_t> nonce = random.subspan(kSaltBytes, kNonceBytes);
  // The cost parameters and algorithm come from Kdf's defaults; only the salt is set here.
  Kdf kdf;
  kdf.salt = quiba::base64::encode(salt.data(), salt.size());
  std::array<uint8_t, kKeyBytes> key = QUIBA_TRY(derive(password, salt, kdf.m, kdf.t, kdf.p));
  const KeyGuard guard{key};

  const std::string aad = header_aad(kdf);
  // Room for the plaintext plus the authentication tag; sealed_len reports the length actually
  // written.
  std::vector<uint8_t> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long sealed_len = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), &sealed_len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr, nonce.data(), key.data());
  // The plaintext is wiped right after encryption, whether it succeeded or not.
  sodium_memzero(plain.data(), plain.size());
  if (rc != 0) return quiba::fail(std::string(kEncryptFailed));
  sealed.resize(sealed_len);
  return envelope_text(kdf, quiba::base64::encode(nonce.data(), nonce.size()), quiba::base64::encode(sealed));
}

quiba::Result<std::string> create_from_dir(std::string_view identity, const std::filesystem::path& folder,
                                           std::string_view password, std::string_view created,
                                           std::span<const uint8_t, kRandomBytes> random) {
  Files files;
  // A companion that is missing, unreadable or not UTF-8 is silently left out, so a backup may
  // hold fewer files than kCompanions.
  for (std::string_view name : kCompanions) {
    quiba::FileRead r = quiba::read_whole_file(folder / name);
    if (r.ok() && quiba::is_valid_utf8(r.bytes)) files.emplace(name, std::move(r.bytes));
  }
  return create(identity, files, password, created, random);
}

quiba::Result<OpenedBackup> open(std::string_view text, std::string_view password) {
  auto read = read_envelope(text);
  if (!read.ok()) return quiba::fail(std::string(kNotABackup));
  const Envelope& e = *read;
  // A different format, version or algorithm is reported as a newer backup, not a broken one.
  if (e.format != kFormat || e.v != 1 || e.kdf.alg != "argon2id") return quiba::fail(std::string(kNewerBackup));
  if (e.kdf.p > kMaxLanes || e.kdf.t > kMaxPasses || e.kdf.m > kMaxMemoryKiB) {
    return quiba::fail(std::string(kBadParameters));
  }
  // Bad base64, a wrong nonce size, short data, a failed tag check and unreadable content all give
  // the same wrong-password message; only derive's own failures come back with Argon2 text.
  const auto wrong = [] { return quiba::fail(std::string(kWrongPassword)); };
  auto salt = quiba::base64::decode(e.kdf.salt);
  if (!salt.ok()) return wrong();
  auto nonce = quiba::base64::decode(e.nonce);
  if (!nonce.ok()) return wrong();
  auto data = quiba::base64::decode(e.data);
  if (!data.ok()) return wrong();
  if (nonce->size() != kNonceBytes) return wrong();

  std::array<uint8_t, kKeyBytes> key = QUIBA_TRY(derive(password, *salt, e.kdf.m, e.kdf.t, e.kdf.p));
  const KeyGuard guard{key};
  // Fewer bytes than a tag cannot be a sealed text.
  if (data->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return wrong();
  const std::string aad = header_aad(e.kdf);
  std::string plain(data->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, data->data(), data->size(),
          reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nonce->data(), key.data()) != 0) {
    return wrong();
  }
  plain.resize(plain_len);
  auto content = read_content(plain);
  // The plaintext is wiped once parsed; content holds its own copies.
  sodium_memzero(plain.data(), plain.size());
  if (!content.ok()) return wrong();
  return std::move(content).value();
}

// Device lines are all kept in order, with their sigs noted even when a line is not a full record;
// backup lines are appended only when they parse as records with an unseen sig, which also drops
// repeats within the backup. Device sigs {a, b} and backup {b, c, c} append one c, so added is 1.
std::pair<std::string, uint64_t> merge_register(std::string_view device, std::string_view backup) {
  std::set<std::string> known;
  std::string out;
  for (std::string_view line : preg::content_lines(device)) {
    if (auto sig = sig_of(line)) known.insert(std::move(*sig));
    out += line;
    out += '\n';
  }
  uint64_t added = 0;
  for (std::string_view line : preg::content_lines(backup)) {
    // Only whole register entries come over; a line that merely looks like
    // one would make the device's register unreadable.
    auto record = preg::parse_record(line);
    if (!record.ok() || !known.insert(record->sig).second) continue;
    out += line;
    out += '\n';
    ++added;
  }
  return {std::move(out), added};
}

std::optional<std::string> merge_sent(std::string_view device, std::string_view backup) {
  nlohmann::json dev = nlohmann::json::parse(device, nullptr, false);
  const nlohmann::json bak = nlohmann::json::parse(backup, nullptr, false);
  if (dev.is_discarded() || bak.is_discarded() || !dev.is_object() || !bak.is_object()) return std::nullopt;
  const auto fp = dev.find("fingerprint");
  const auto bfp = bak.find("fingerprint");
  // Both sides must carry the same non-empty fingerprint, and the backup must have a non-empty
  // sent object, or nothing is merged.
  if (fp == dev.end() || !fp->is_string() || fp->get_ref<const std::string&>().empty()) return std::nullopt;
  if (bfp == bak.end() || *bfp != *fp) return std::nullopt;
  const auto bsent = bak.find("sent");
  if (bsent == bak.end() || !bsent->is_object() || bsent->empty()) return std::nullopt;
  if (!dev.contains("sent")) dev["sent"] = nlohmann::json::object();
  nlohmann::json& sent = dev["sent"];
  if (!sent.is_object()) return std::nullopt;
  bool changed = false;
  for (const auto& [key, value] : bsent->items()) {
    // Only entries that are exactly true come over; device entries are never cleared, and nothing
    // new returns nullopt so the caller leaves the file untouched.
    if (value != true) continue;
    const auto have = sent.find(key);
    if (have != sent.end() && *have == true) continue;
    sent[key] = true;
    changed = true;
  }
  if (!changed) return std::nullopt;
  // The replace handler substitutes invalid UTF-8 instead of throwing.
  return dev.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> merge_seal_state(std::string_view device, std::string_view backup,
                                            const preg::IdentityFile& identity, int64_t now) {
  const auto id = preg::Identity::from_file(identity);
  if (!id.ok()) return std::nullopt;
  // Both sides must certify this identity's public key, or the device file stays as it is.
  auto dev = seal_side(device, id->public_key_bytes());
  const auto bak = seal_side(backup, id->public_key_bytes());
  if (!dev || !bak) return std::nullopt;
  // An authority valid now before one that is not, then the one made last;
  // the device's own on a tie.
  const auto rank = [now](const preg::PemCertificate& c) {
    // Validity now is compared first, then not_before: an expired device authority loses to a
    // valid backup one; of two valid ones, not_before 200 beats 100.
    return std::pair(c.period.contains(now), c.period.not_before);
  };
  // The backup's authority is taken only when it differs and ranks strictly higher.
  const bool take = bak->ca.der != dev->ca.der && rank(dev->ca) < rank(bak->ca);
  const std::vector<uint8_t>& current = take ? bak->ca.der : dev->ca.der;
  // Seeding with the current authority keeps it out of the former list.
  std::set<std::vector<uint8_t>> known = {current};
  for (const preg::PemCertificate& c : dev->former) known.insert(c.der);
  const auto stored = dev->doc.find("former_ca_certs");
  std::string former = stored != dev->doc.end() && stored->is_string() ? stored->get<std::string>() : std::string();
  // An authority that becomes current again leaves the former ones.
  if (take && std::any_of(dev->former.begin(), dev->former.end(), [&](const auto& c) { return c.der == current; })) {
    former.clear();
    for (const preg::PemCertificate& c : dev->former)
      if (c.der != current) former += c.pem;
  }
  bool added = false;
  // Seals signed under any of them stay verifiable: no certificate that
  // either side held is dropped.
  const auto keep = [&](const preg::PemCertificate& c) {
    if (!known.insert(c.der).second) return;
    // Keeps appended PEM blocks on separate lines.
    if (!former.empty() && former.back() != '\n') former += '\n';
    former += c.pem;
    added = true;
  };
  // When the backup's authority is taken, the device's old one becomes former; otherwise the
  // backup's authority is kept as former if it is new.
  if (take) keep(dev->ca);
  for (const preg::PemCertificate& c : bak->former) keep(c);
  if (!take) keep(bak->ca);
  // Nothing to change returns nullopt, so the caller writes nothing.
  if (!take && !added) return std::nullopt;
  if (take) {
    // The key and the leaf go with their authority: a leaf chains only to
    // the authority that issued it.
    for (const std::string name : {"ca_key", "ca_cert", "leaf_cert"}) dev->doc[name] = bak->doc.at(name);
  }
  // An empty former list removes the key rather than storing an empty text.
  if (!former.empty()) dev->doc["former_ca_certs"] = former;
  else dev->doc.erase("former_ca_certs");
  return dev->doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

quiba::Status write_owner_only(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path tmp = path;
  // The temporary sits beside the target so rename replaces it within one directory: seal.json
  // gets seal.restore.tmp.
  tmp.replace_extension("restore.tmp");
  // One left by an interrupted restore goes; ours is made anew, owner-only
  // from the start and never through a link.
  ::unlink(tmp.c_str());
  // O_EXCL with O_NOFOLLOW fails if anything reappears at the temporary name or it is a link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return quiba::fail(tmp.string() + ": " + quiba::error_text(errno));
  quiba::Status st = quiba::write_all(fd, text);
  // fsync before the rename so the contents reach disk before the name points at them.
  if (st.ok() && ::fsync(fd) != 0) st = quiba::fail(quiba::error_text(errno));
  if (::close(fd) != 0 && st.ok()) st = quiba::fail(quiba::error_text(errno));
  if (!st.ok()) return quiba::fail(tmp.string() + ": " + st.error());
  // The creation mode passes through the umask; chmod sets exactly 0600.
  if (::chmod(tmp.c_str(), 0600) != 0) return quiba::fail(quiba::error_text(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return quiba::fail(quiba::error_text(errno));
  return {};
}

quiba::Result<Restored> restore_into_dir(std::string_view text, std::string_view password,
                                         const std::filesystem::path& folder,
                                         const std::optional<std::string>& device_identity,
                                         const InstallKey& install_key) {
  // The clock reading, in whole seconds since the epoch, only feeds the seal-state ranking.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return restore_into_dir(text, password, folder, device_identity, install_key,
                          std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

quiba::Result<Restored> restore_into_dir(std::string_view text, std::string_view password,
                                         const std::filesystem::path& folder,
                                         const std::optional<std::string>& device_identity,
                                         const InstallKey& install_key, int64_t now) {
  // open's errors pass through unchanged.
  const OpenedBackup opened = QUIBA_TRY(open(text, password));
  const preg::IdentityFile identity = QUIBA_TRY(preg::parse_identity_file(opened.identity));
  if (device_identity) {
    auto device = preg::parse_identity_file(*device_identity);
    if (!device.ok()) return quiba::fail("Schlüssel auf dem Gerät: " + device.error());
    // With a device identity present, the backup must hold the same key; without one, no check is
    // made.
    if (device->key != identity.key) return quiba::fail(std::string(kOtherIdentity));
  }
  if (const int err = preg::create_private_dir(folder); err != 0) return quiba::fail(quiba::error_text(err));
  // install_key runs only when the device has no identity and a callback was given; its failure
  // stops the restore before any companion file is written.
  if (!device_identity && install_key) QUIBA_TRY_STATUS(install_key(identity));

  // added stays 0 unless the backup holds a register.
  Restored out{opened.identity, identity.owner, 0};
  for (const auto& file : opened.files) {
    const std::string& name = file.first;
    const std::string& body = file.second;
    const std::filesystem::path path = folder / name;
    // File names other than these three are ignored.
    if (name == "register.jsonl") {
      const preg::FileStore store{folder};
      // The callback hands back the merged text; out.added records how many lines it appended.
      QUIBA_TRY_STATUS(store.update_text([&](std::string_view current) -> quiba::Result<std::optional<std::string>> {
        auto [merged, added] = merge_register(current, body);
        out.added = added;
        return std::optional<std::string>(std::move(merged));
      }));
    } else if (name == "registry.json") {
      const quiba::FileRead r = quiba::read_whole_file(path);
      // A missing file takes the backup's text; any other read error aborts; a merge with nothing
      // new leaves the file.
      if (r.missing()) {
        QUIBA_TRY_STATUS(write_owner_only(path, body));
      } else if (!r.ok()) {
        return quiba::fail(quiba::error_text(r.error));
      } else if (auto merged = merge_sent(r.bytes, body)) {
        QUIBA_TRY_STATUS(write_owner_only(path, *merged));
      }
    } else if (name == "seal.json") {
      // An existing seal.json that cannot be read is skipped, unlike registry.json, whose read
      // errors abort.
      if (is_missing(path)) {
        QUIBA_TRY_STATUS(write_owner_only(path, body));
      } else if (const quiba::FileRead r = quiba::read_whole_file(path); r.ok()) {
        // The device's state stays; only authorities it lacks come over.
        if (auto merged = merge_seal_state(r.bytes, body, identity, now)) {
          QUIBA_TRY_STATUS(write_owner_only(path, *merged));
        }
      }
    }
  }
  return out;
}

}  // namespace provenance::backup
