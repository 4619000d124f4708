/*
 * Runs the provenance commands behind the script natives: a device key identity stored in a
 * folder, signed key and PKI proofs, password backup and restore, the history of protected images,
 * and protecting and verifying images. Every command starts from store(), which picks the folder.
 * key_proof, pki_proof and protect also load and check the identity before doing anything with it.
 * Answers are compact JSON built by hand through member, text_member and number_member. backup,
 * restore, history_clean and protect refuse at once when io_gate reports a sandbox, and verify
 * then skips the local register.
 */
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
#include "base/base64.h"
#include "base/fill.h"
#include "base/saturate.h"
#include "js/ops.h"
#include "ops/codecs/io.h"
#include "ops/geometry/geometry.h"
#include "provenance/backup/backup.h"
#include "provenance/flow/flow.h"
#include "provenance/keyproof/keyproof.h"
#include "provenance/register/record.h"

namespace js::provenance::reg {
namespace {

namespace preg = ::provenance::reg;

void member(std::string& out, std::string_view name) {
  // The comma rule depends on the object holding only "{" before its first member, which is size
  // 1. The first member therefore gets no comma and every later one does. This is why each builder
  // starts from "{" and why restore first writes a comma by hand.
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
  // Numbers are written as bare decimal digits, without quotes.
  out += std::to_string(value);
}

// The checked identity of the device; kNoKey when there is none.
quiba::Result<preg::Identity> load_identity(const preg::FileStore& s) {
  const auto file = QUIBA_TRY(s.load_identity());
  // A missing identity file is not a store error, so it becomes the kNoKey failure here. A file
  // that exists but is malformed fails inside Identity::from_file instead.
  if (!file) return quiba::fail(std::string(kNoKey));
  return preg::Identity::from_file(*file);
}

std::optional<std::string> home_folder() {
  // A set, non-empty HOME wins. An empty HOME falls through to the password database.
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  // getpwuid_r writes the entry's strings into this 16384-byte buffer. If the buffer is too small,
  // the call fails and the function answers nullopt.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // Success needs all three: a zero return, a found entry, and a non-empty pw_dir.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// Bytes from the operating system's secure random source.
quiba::Status system_random(uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // getrandom may return fewer bytes than requested, so the loop asks again starting from done.
    // For example, if a 32-byte request first yields 20, the next call asks for 12.
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      // A signal interrupting the call is not an error, so the same read is simply retried.
      if (errno == EINTR) continue;
      return quiba::fail(std::string(kNoRandom) + quiba::error_text(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

quiba::Result<std::string> proof(const preg::Identity& id, quiba::Result<std::string> signature) {
  // A signing failure is passed on unchanged, and no partial JSON is built.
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
  // QUIBA_HOME takes precedence and gives QUIBA_HOME/provenance. Otherwise the folder is
  // .quiba/provenance under the home folder.
  if (qh && *qh) return preg::FileStore{std::filesystem::path(qh) / "provenance"};
  const auto home = home_folder();
  if (!home) return quiba::fail(std::string(kNoHome));
  return preg::FileStore{std::filesystem::path(*home) / ".quiba" / "provenance"};
}

std::string now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  // tm_gmtoff is the local offset east of UTC in seconds.
  const long offset = local.tm_gmtoff;
  // Worked example: an offset of -19800 gives 330 minutes, which prints as "-05:30". An offset of
  // 0 prints as "+00:00".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buf[64];
  // The format is ISO 8601 local time with the numeric offset, for example a timestamp ending in
  // T14:03:09+02:00.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

std::string identity_json(const preg::Identity& identity, const std::filesystem::path& folder) {
  std::string out = "{";
  // Keys are written in alphabetical order, as in the other answers built here.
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
  // No identity file counts as success with no value, and the native answers that as null.
  if (!file) return std::optional<std::string>();
  const preg::Identity id = QUIBA_TRY(preg::Identity::from_file(*file));
  return std::optional<std::string>(identity_json(id, s.dir));
}

quiba::Result<std::string> init(std::string_view owner) {
  // A name made only of white space counts as missing.
  if (quiba::trim_white(owner).empty()) return quiba::fail(std::string(kNameMissing));
  std::array<uint8_t, 32> seed{};
  QUIBA_TRY_STATUS(system_random(seed.data(), seed.size()));
  const preg::Identity id(owner, seed);
  // The seed is wiped as soon as the Identity holds it, so it is cleared even when store() fails
  // next.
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
  // The sandbox refusal comes before any folder or file is touched.
  if (::js::io_gate::sandboxed()) return quiba::fail(std::string(kBackupOnSharedServer));
  const preg::FileStore s = QUIBA_TRY(store());
  const auto file = QUIBA_TRY(s.load_identity());
  if (!file) return quiba::fail(std::string(kNoKey));
  std::array<uint8_t, ::provenance::backup::kRandomBytes> random{};
  QUIBA_TRY_STATUS(system_random(random.data(), random.size()));
  // This compact identity text holds the key material, so it is wiped together with the random
  // bytes.
  std::string identity = preg::identity_file_compact(*file);
  auto text = ::provenance::backup::create_from_dir(identity, s.dir, password, now(), random);
  // The wiping happens before text is checked, so the failure path is wiped too.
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
  // A key save killed in an earlier run may have left a temporary holding a
  // whole private key beside the key file.
  s.remove_key_leftovers();
  const auto device = QUIBA_TRY(s.load_identity());
  std::optional<std::string> device_json;
  // The device's own key, if it has one, is passed to restore_into_dir as compact text; otherwise
  // nullopt.
  if (device) device_json = preg::identity_file_compact(*device);
  // The key goes in before the register and the other files that need it,
  // and only a usable one: a key file is never replaced.
  const auto install = [&s](const preg::IdentityFile& file) -> quiba::Status {
    // Parsing the file as an Identity first means an unusable key in the backup fails here and is
    // never saved.
    QUIBA_TRY(preg::Identity::from_file(file));
    return s.save_identity(file);
  };
  const ::provenance::backup::Restored restored =
      QUIBA_TRY(::provenance::backup::restore_into_dir(text, password, s.dir, device_json, install));
  // The identity text from the restore is parsed again to report the identity now in the folder.
  const preg::IdentityFile file = QUIBA_TRY(preg::parse_identity_file(restored.identity));
  const preg::Identity id = QUIBA_TRY(preg::Identity::from_file(file));
  std::string out = "{";
  number_member(out, "added", restored.added);
  out += ',';
  // substr(1) drops the leading "{" from identity_json, so its members continue this object and
  // its "}" closes it. The result looks like {"added":3,"dir":...}.
  out += identity_json(id, s.dir).substr(1);
  return out;
}

quiba::Result<std::string> history() {
  const preg::FileStore s = QUIBA_TRY(store());
  const std::vector<preg::Record> list = QUIBA_TRY(s.records());
  std::string out = "[";
  // Records are written in the reverse of the order s.records() gives them.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const preg::Record& r = *it;
    // Arrays use their own comma rule: after "[", only a non-empty array gets a comma.
    if (out.size() > 1) out += ',';
    std::string e = "{";
    text_member(e, "created", r.claim.created);
    text_member(e, "fingerprint", preg::key_fingerprint(r.claim.key));
    number_member(e, "height", r.claim.height);
    text_member(e, "id", preg::hex16(r.id()));
    text_member(e, "owner", r.claim.owner);
    text_member(e, "sig", r.sig);
    // An entry without a thumbnail leaves out the thumb key entirely instead of writing null.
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
  // Counts the records that hold a thumbnail.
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
  // Only surrounding white space is trimmed, and every '-' is dropped. For example, "
  // 0123-4567-89ab-cdef " becomes "0123456789abcdef", and any other stray character is left for
  // parse_hex64 to reject.
  for (char c : quiba::trim_white(text)) {
    if (c != '-') digits += c;
  }
  return ::provenance::flow::parse_hex64(digits);
}

quiba::Result<std::string> history_clean(const std::optional<std::string>& id) {
  if (::js::io_gate::sandboxed()) return quiba::fail(std::string(kCleanOnSharedServer));
  const preg::FileStore s = QUIBA_TRY(store());
  std::string out = "{";
  if (id) {
    const auto value = parse_history_id(*id);
    // An unreadable id fails before anything is removed.
    if (!value) return quiba::fail(std::string(kIdUnreadable));
    const bool removed = QUIBA_TRY(s.remove(*value));
    number_member(out, "bytes", s.size());
    member(out, "removed");
    // Written as a bare JSON boolean.
    out += removed ? "true" : "false";
  } else {
    // With no id given, the thumbnails are stripped and the entries kept. The answer reports the
    // freed byte count instead of removed.
    const uint64_t freed = QUIBA_TRY(s.strip_thumbs());
    number_member(out, "bytes", s.size());
    number_member(out, "freed", freed);
  }
  out += '}';
  return out;
}

quiba::Result<std::string> thumbnail(const ::ops::RgbaFloatImage& image) {
  // The scale makes the longer side 256, so images smaller than that are enlarged. For example,
  // 1024x512 gives a scale of 0.25 and a size of 256x128.
  const float scale = 256.0f / static_cast<float>(std::max(image.width, image.height));
  // Rounding can bring a thin side to 0, and max keeps it at least 1. For example, 10000x1 gives a
  // scale of 0.0256, and the height rounds to 0 and becomes 1.
  const uint64_t w = std::max<uint64_t>(1, quiba::sat_round<uint64_t>(scale * static_cast<float>(image.width)));
  const uint64_t h = std::max<uint64_t>(1, quiba::sat_round<uint64_t>(scale * static_cast<float>(image.height)));
  const ::ops::RgbaFloatImage small =
      QUIBA_TRY(::ops::geometry::resize(image, w, h, ::ops::geometry::ResizeMode::Bilinear));
  ::ops::io::SaveOptions options;
  options.quality = 70;
  // The image is encoded as JPEG at quality 70 and then carried as base64 text.
  const ::ops::io::BytesResult jpeg = ::ops::io::encode_image(small, ::ops::io::OutFormat::Jpeg, options, nullptr);
  if (!jpeg.ok()) return quiba::fail(jpeg.error);
  return quiba::base64::encode(jpeg.bytes);
}

quiba::Result<std::string> protect(js::JsImage& image, std::string_view title, float strength) {
  namespace flow = ::provenance::flow;
  // The checks run in order: sandbox, store, identity, shape. A missing key is therefore reported
  // before a bad image shape.
  if (::js::io_gate::sandboxed()) return quiba::fail(std::string(kProtectOnSharedServer));
  const preg::FileStore s = QUIBA_TRY(store());
  const preg::Identity identity = QUIBA_TRY(load_identity(s));
  if (!image.shape_ok()) return quiba::fail(::js::ops::shape_error(image));
  // Made from the photo before its mark; a photo too odd to shrink is simply
  // stored without one.
  std::optional<std::string> thumb;
  auto made = ::js::ops::with_view(image, [](const ::ops::RgbaFloatImage& im) { return thumbnail(im); });
  // A failed thumbnail, either from a non-zero alternative of with_view or from a failed Result,
  // only leaves thumb empty.
  if (auto* r = std::get_if<0>(&made); r && r->ok()) thumb = std::move(*r).value();
  const std::string created = now();
  auto result = flow::protect(image.data, image.width, image.height, identity, s, title, strength, created,
                              std::move(thumb));
  if (auto* err = std::get_if<flow::ProtectError>(&result)) {
    // The id found in the image is shown as hex in the error messages.
    const std::string found = preg::hex16(err->id);
    switch (err->kind) {
      case flow::ProtectError::Kind::AlreadyProtected:
        return quiba::fail(quiba::fill(kAlreadyProtected, {found}));
      case flow::ProtectError::Kind::ForeignMark:
        return quiba::fail(quiba::fill(kForeignMark, {found}));
      case flow::ProtectError::Kind::Failure:
        return quiba::fail(err->text);
    }
  }
  const flow::Protected& done = std::get<flow::Protected>(result);
  std::string out = "{";
  text_member(out, "created", done.record.claim.created);
  text_member(out, "fingerprint", identity.fingerprint());
  text_member(out, "id", preg::hex16(done.id));
  text_member(out, "owner", identity.owner());
  member(out, "psnr");
  // PSNR is written unquoted, using json_f32.
  out += flow::json_f32(done.psnr);
  text_member(out, "title", title);
  out += '}';
  return out;
}

quiba::Result<std::vector<preg::Record>> load_register_file(const std::string& path) {
  // Register files are read through io_gate, so its access rules apply to them.
  const ::js::io_gate::TextOutcome read = ::js::io_gate::read_string(path);
  if (!read.ok()) return quiba::fail(read.error);
  auto records = ::provenance::flow::parse_register(read.text);
  // Parse errors are prefixed with the register's path.
  if (!records.ok()) return quiba::fail(path + ": " + records.error());
  return std::move(records).value();
}

quiba::Result<std::string> verify(js::JsImage& image, const std::vector<std::string>& paths) {
  std::vector<preg::Record> records;
  // Under the sandbox only the named register files are used.
  if (!::js::io_gate::sandboxed()) {
    const preg::FileStore s = QUIBA_TRY(store());
    records = QUIBA_TRY(s.records());
  }
  for (const std::string& path : paths) {
    // The first unreadable or malformed file fails the whole verification.
    std::vector<preg::Record> more = QUIBA_TRY(load_register_file(path));
    for (preg::Record& r : more) records.push_back(std::move(r));
  }
  // The shape is checked after the registers are loaded, so a register error is reported first.
  if (!image.shape_ok()) return quiba::fail(::js::ops::shape_error(image));
  auto verdict = ::provenance::flow::verify(image.data, image.width, image.height, records);
  if (!verdict.ok()) return std::move(verdict).take_error();
  // The verdict's JSON becomes the answer as it is.
  return ::provenance::flow::to_json(*verdict);
}

}  // namespace js::provenance::reg
