#include "js/provenance_reg.h"

#include <pwd.h>
#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "js/io_gate.h"
#include "provenance/backup/backup.h"
#include "provenance/keyproof/keyproof.h"
#include "provenance/register/record.h"

namespace js::provenance::reg {
namespace {

namespace preg = ::provenance::reg;

void member(std::string& out, std::string_view name) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += name;
  out += "\":";
}

void text_member(std::string& out, std::string_view name, std::string_view value) {
  member(out, name);
  quiba::append_json_quote_all_short(out, value);
}

void number_member(std::string& out, std::string_view name, uint64_t value) {
  member(out, name);
  out += std::to_string(value);
}

// The checked identity of the device; kNoKey when there is none.
quiba::Result<preg::Identity> load_identity(const preg::FileStore& s) {
  const auto file = QUIBA_TRY(s.load_identity());
  if (!file) return quiba::fail(std::string(kNoKey));
  return preg::Identity::from_file(*file);
}

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// Bytes from the operating system's secure random source.
quiba::Status system_random(uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return quiba::fail(std::string(kNoRandom) + quiba::error_text(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

quiba::Result<std::string> proof(const preg::Identity& id, quiba::Result<std::string> signature) {
  if (!signature.ok()) return std::move(signature).take_error();
  std::string out = "{";
  text_member(out, "fingerprint", id.fingerprint());
  text_member(out, "publicKey", id.public_key());
  text_member(out, "signature", *signature);
  out += '}';
  return out;
}

}  // namespace

quiba::Result<preg::FileStore> store() {
  const char* qh = std::getenv("QUIBA_HOME");
  if (qh && *qh) return preg::FileStore{std::filesystem::path(qh) / "provenance"};
  const auto home = home_folder();
  if (!home) return quiba::fail(std::string(kNoHome));
  return preg::FileStore{std::filesystem::path(*home) / ".quiba" / "provenance"};
}

std::string now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

std::string identity_json(const preg::Identity& identity, const std::filesystem::path& folder) {
  std::string out = "{";
  text_member(out, "dir", folder.string());
  text_member(out, "fingerprint", identity.fingerprint());
  text_member(out, "owner", identity.owner());
  text_member(out, "publicKey", identity.public_key());
  out += '}';
  return out;
}

quiba::Result<std::optional<std::string>> identity() {
  const preg::FileStore s = QUIBA_TRY(store());
  const auto file = QUIBA_TRY(s.load_identity());
  if (!file) return std::optional<std::string>();
  const preg::Identity id = QUIBA_TRY(preg::Identity::from_file(*file));
  return std::optional<std::string>(identity_json(id, s.dir));
}

quiba::Result<std::string> init(std::string_view owner) {
  if (quiba::trim_white(owner).empty()) return quiba::fail(std::string(kNameMissing));
  std::array<uint8_t, 32> seed{};
  QUIBA_TRY_STATUS(system_random(seed.data(), seed.size()));
  const preg::Identity id(owner, seed);
  sodium_memzero(seed.data(), seed.size());
  const preg::FileStore s = QUIBA_TRY(store());
  QUIBA_TRY_STATUS(s.save_identity(id.to_file(now())));
  return identity_json(id, s.dir);
}

quiba::Result<std::string> key_proof(std::string_view challenge, std::string_view user_id) {
  const preg::FileStore s = QUIBA_TRY(store());
  const preg::Identity id = QUIBA_TRY(load_identity(s));
  return proof(id, ::provenance::keyproof::sign_key_proof(id, challenge, user_id));
}

quiba::Result<std::string> pki_proof(std::string_view challenge) {
  const preg::FileStore s = QUIBA_TRY(store());
  const preg::Identity id = QUIBA_TRY(load_identity(s));
  return proof(id, ::provenance::keyproof::sign_pki_proof(id, challenge));
}

quiba::Result<std::string> backup(std::string_view password) {
  if (::js::io_gate::sandboxed()) return quiba::fail(std::string(kBackupOnSharedServer));
  const preg::FileStore s = QUIBA_TRY(store());
  const auto file = QUIBA_TRY(s.load_identity());
  if (!file) return quiba::fail(std::string(kNoKey));
  std::array<uint8_t, ::provenance::backup::kRandomBytes> random{};
  QUIBA_TRY_STATUS(system_random(random.data(), random.size()));
  std::string identity = preg::identity_file_compact(*file);
  auto text = ::provenance::backup::create_from_dir(identity, s.dir, password, now(), random);
  sodium_memzero(random.data(), random.size());
  sodium_memzero(identity.data(), identity.size());
  if (!text.ok()) return std::move(text).take_error();
  std::string out = "{";
  text_member(out, "backup", *text);
  out += '}';
  return out;
}

quiba::Result<std::string> restore(std::string_view text, std::string_view password) {
  if (::js::io_gate::sandboxed()) return quiba::fail(std::string(kRestoreOnSharedServer));
  const preg::FileStore s = QUIBA_TRY(store());
  const auto device = QUIBA_TRY(s.load_identity());
  std::optional<std::string> device_json;
  if (device) device_json = preg::identity_file_compact(*device);
  const ::provenance::backup::Restored restored =
      QUIBA_TRY(::provenance::backup::restore_into_dir(text, password, s.dir, device_json));
  const preg::IdentityFile file = QUIBA_TRY(preg::parse_identity_file(restored.identity));
  if (!device) QUIBA_TRY_STATUS(s.save_identity(file));
  const preg::Identity id = QUIBA_TRY(preg::Identity::from_file(file));
  std::string out = "{";
  number_member(out, "added", restored.added);
  out += ',';
  out += identity_json(id, s.dir).substr(1);
  return out;
}

quiba::Result<std::string> history() {
  const preg::FileStore s = QUIBA_TRY(store());
  const std::vector<preg::Record> list = QUIBA_TRY(s.records());
  std::string out = "[";
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const preg::Record& r = *it;
    if (out.size() > 1) out += ',';
    std::string e = "{";
    text_member(e, "created", r.claim.created);
    text_member(e, "fingerprint", preg::key_fingerprint(r.claim.key));
    number_member(e, "height", r.claim.height);
    text_member(e, "id", preg::hex16(r.id()));
    text_member(e, "owner", r.claim.owner);
    text_member(e, "sig", r.sig);
    if (r.thumb) text_member(e, "thumb", *r.thumb);
    text_member(e, "title", r.claim.title);
    number_member(e, "width", r.claim.width);
    e += '}';
    out += e;
  }
  out += ']';
  return out;
}

quiba::Result<std::string> history_size() {
  const preg::FileStore s = QUIBA_TRY(store());
  const std::vector<preg::Record> list = QUIBA_TRY(s.records());
  uint64_t thumbs = 0;
  for (const preg::Record& r : list) thumbs += r.thumb ? 1 : 0;
  std::string out = "{";
  number_member(out, "bytes", s.size());
  number_member(out, "entries", list.size());
  number_member(out, "thumbs", thumbs);
  out += '}';
  return out;
}

std::optional<uint64_t> parse_history_id(std::string_view text) {
  std::string digits;
  for (char c : quiba::trim_white(text)) {
    if (c != '-') digits += c;
  }
  std::string_view d = digits;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : d) {
    int v = -1;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    if (v < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return value;
}

quiba::Result<std::string> history_clean(const std::optional<std::string>& id) {
  if (::js::io_gate::sandboxed()) return quiba::fail(std::string(kCleanOnSharedServer));
  const preg::FileStore s = QUIBA_TRY(store());
  std::string out = "{";
  if (id) {
    const auto value = parse_history_id(*id);
    if (!value) return quiba::fail(std::string(kIdUnreadable));
    const bool removed = QUIBA_TRY(s.remove(*value));
    number_member(out, "bytes", s.size());
    member(out, "removed");
    out += removed ? "true" : "false";
  } else {
    const uint64_t freed = QUIBA_TRY(s.strip_thumbs());
    number_member(out, "bytes", s.size());
    number_member(out, "freed", freed);
  }
  out += '}';
  return out;
}

}  // namespace js::provenance::reg
