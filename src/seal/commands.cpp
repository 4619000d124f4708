/*
 * Runs the command-line tool. run_command resolves the provenance folder, takes the first argument
 * as the command and hands the rest to a cmd_ function, which returns a JSON result or an error.
 * read_options splits the arguments into value options, flags and positional arguments, and
 * Options answers lookups on them. Photos come in through read_photo, which can stop after the
 * header when the file is no sealable format. write_sealed checks the written file before it
 * replaces the target. Verification takes anchors from --anchor files and from seal.json;
 * certificate commands use only the pinned root.
 */
#include "seal/commands.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/file_write.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "provenance/register/identity.h"
#include "seal/certs.h"
#include "seal/checks.h"
#include "seal/local_ca.h"
#include "seal/report.h"
#include "seal/settings.h"
#include "seal/sign.h"
#include "seal/state.h"

namespace seal {

// Given as the error text of any command line that cannot be parsed.
const std::string_view kUsage =
    "quiba-seal — C2PA-Siegel setzen und prüfen\n"
    "\n"
    "  quiba-seal sign FOTO (-o ZIEL | --in-place) [--title T] [--id KENNUNG] [--source capture|ai|digital] "
    "[--original DATEI]\n"
    "                  [--ai-training not-allowed|allowed|none] [--tsa off|public|URL] [--json]\n"
    "  quiba-seal settings [--enabled on|off] [--ai-training not-allowed|allowed|none] [--tsa off|public|URL]\n"
    "  quiba-seal inspect FOTO [--name NAME] [--fingerprint XXXX-…]   # Siegel im Original vor dem Schützen\n"
    "  quiba-seal verify FOTO… [--anchor CA.pem]… [--json]\n"
    "  quiba-seal ca\n"
    "  quiba-seal cert status | cert install --cert DATEI --chain DATEI --not-after ZEIT\n"
    "             [--identity-cert DATEI --identity-chain DATEI --identity-not-after ZEIT]\n"
    "\n"
    "Signiert wird mit dem Schlüssel aus ~/.quiba/provenance\n"
    "(einrichten: ZUD Quendra oder Engine.provenance.init(…) in einem Skript).";

namespace {

using Json = nlohmann::ordered_json;


// Returned as an error, so the caller shows the usage the same way as any other failure.
quiba::Error usage_error() { return quiba::fail(std::string(kUsage)); }

// A file named on the command line, at most the input limit of it (a device
// or pipe may not end); errors "{path}: {description}".
quiba::Result<std::string> read_named_file(const std::string& path) {
  // AnyStream lets devices and pipes be read too; the path is put in front of the library's
  // message.
  quiba::Result<std::string> r = quiba::read_named_file(path, quiba::FileKinds::AnyStream);
  if (!r.ok()) return quiba::fail(path + ": " + r.error());
  return r;
}

// A photo named on the command line: at most the input limit is read (a
// device or pipe may not end). With `only_photos`, a file whose first bytes
// show no format that seals go into is read no further, and those first
// bytes are its bytes. The error is the platform's description alone.
quiba::Result<std::string> read_photo(const std::string& path, bool only_photos) {
  // O_CLOEXEC keeps the descriptor out of child processes, and Closer closes it on every return
  // below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return quiba::fail(quiba::error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string out;
  std::size_t expected = 0;
  struct stat st {};
  // For a regular file the size is known, so a file over the limit fails before any read and the
  // buffer is reserved once.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (uint64_t(st.st_size) > quiba::kMaxInputBytes) return quiba::fail(quiba::kInputTooLarge);
    expected = std::size_t(st.st_size);
  }
  constexpr std::size_t kSniffBytes = 16;  // enough for every format's signature
  // Without only_photos the whole file is read from the start; with it, the first reads fetch at
  // most 16 bytes in total.
  bool sniffed = !only_photos;
  if (sniffed) out.reserve(expected);
  char buf[65536];
  for (;;) {
    // Before sniffing, each read asks only for the bytes still missing up to 16, so no more than
    // the header is read from a file that is no photo.
    const std::size_t want = sniffed ? sizeof buf : kSniffBytes - out.size();
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return quiba::fail(quiba::error_text(errno));
    }
    if (n == 0) break;
    // Checked on every chunk, since a pipe or device has no size to check in advance.
    if (out.size() + std::size_t(n) > quiba::kMaxInputBytes) return quiba::fail(quiba::kInputTooLarge);
    out.append(buf, std::size_t(n));
    // A file shorter than 16 bytes reaches end of file before this and is returned whole without
    // sniffing.
    if (!sniffed && out.size() == kSniffBytes) {
      // Not a sealable format: the 16 bytes read so far are returned as the file's bytes.
      if (!sniff_format(out)) return out;
      sniffed = true;
      out.reserve(expected);
    }
  }
  return out;
}

// The last path component as text (invalid UTF-8 replaced), empty if none.
std::string file_name_text(const std::string& path) {
  return quiba::utf8_lossy(std::filesystem::path(path).filename().string());
}

// A certificate, its chain and its end date from the options `{prefix}cert`,
// `{prefix}chain` and `{prefix}not-after`.
quiba::Result<CertTriple> read_cert_triple(const Options& opt, const std::string& prefix) {
  CertTriple t;
  // Certificate and chain options are file paths read as text; the end date is the option's own
  // text and is not parsed here.
  t.cert = QUIBA_TRY(file_option_text(opt, prefix + "cert"));
  t.chain = QUIBA_TRY(file_option_text(opt, prefix + "chain"));
  const std::string not_after_name = prefix + "not-after";
  const auto not_after = opt.last(not_after_name);
  if (!not_after) return quiba::fail(not_after_name + " fehlt");
  t.not_after = *not_after;
  return t;
}

// The local authority's certificate from seal.json, when it can be read,
// and those of earlier local authorities (for the seals they signed).
void add_local_anchor(const std::filesystem::path& folder, std::vector<std::string>& anchors) {
  const quiba::FileRead r = quiba::read_whole_file(folder / kStateFile);
  if (!r.ok()) return;
  // Parsed without exceptions, so malformed JSON or a non-object adds no anchor.
  const Json doc = Json::parse(r.bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  for (const char* field : {"ca_cert", "former_ca_certs"}) {
    const auto ca = doc.find(field);
    // Only string values are taken; a field of any other type is passed over.
    if (ca != doc.end() && ca->is_string()) anchors.push_back(ca->get<std::string>());
  }
}

// Writes a sealed photo to `target`: into a fresh temporary file beside it,
// which is read back and verified once the photo is let go (so that only one
// copy of a large photo is held at a time), and only then renamed over the
// target. A seal that does not verify replaces nothing.
quiba::Status write_sealed(const std::string& target, container::Placed sealed, std::string& photo) {
  auto pending = quiba::PendingFile::create(target);
  if (!pending.ok()) return quiba::fail(target + ": " + pending.error());
  for (const std::string_view piece : sealed.pieces()) {
    // Pieces are written in order, and the first failing write returns before any commit.
    if (auto w = pending->write(piece); !w.ok()) return quiba::fail(target + ": " + w.error());
  }
  // Releasing the sealed pieces and the caller's photo before the read-back keeps only one copy of
  // the photo in memory. The caller's photo is empty afterwards.
  sealed = container::Placed();
  photo.clear();
  photo.shrink_to_fit();
  // Read back with only_photos off, so the whole written file is checked whatever its first bytes.
  const auto written = read_photo(pending->temp_path(), false);
  if (!written.ok()) return quiba::fail(target + ": " + written.error());
  // Only commit touches the target, and it comes after this check, so a faulty seal leaves the
  // target as it was.
  if (const auto fault = sealed_file_fault(*written)) return quiba::fail("Siegeln: " + *fault);
  if (auto c = pending->commit(); !c.ok()) return quiba::fail(target + ": " + c.error());
  return {};
}

quiba::Result<Json> cmd_sign(const Args& args, const std::filesystem::path& folder) {
  const Options opt = read_options(
      args, {"-o", "--title", "--id", "--source", "--original", "--ai-training", "--tsa"}, {"--in-place"});
  const auto target = opt.last("-o");
  const bool in_place = opt.has("--in-place");
  const auto title = opt.last("--title");
  const auto id = opt.last("--id");
  const auto source = opt.last("--source");
  const auto original = opt.last("--original");
  SignOptions options;
  // Stored settings come first. --ai-training and --tsa override them for this run only, since
  // nothing here saves them.
  options.settings = load_settings(folder);
  if (const auto word = opt.last("--ai-training")) options.settings.ai_training = QUIBA_TRY(parse_ai_training(*word));
  if (const auto tsa = opt.last("--tsa")) options.settings.tsa_url = QUIBA_TRY(parse_tsa(*tsa));
  // Checks --source before any file is read; the value itself is discarded.
  QUIBA_TRY(source_type_uri(source));
  if (opt.positional.size() != 1) return usage_error();
  const std::string photo_path = opt.positional.front();
  // Exactly one of -o and --in-place is required; giving both, or neither, fails here.
  if (target.has_value() == in_place) return quiba::fail("Ziel angeben: -o ZIEL oder --in-place");
  const std::string out_path = in_place ? photo_path : *target;
  auto photo_read = read_photo(photo_path, true);
  if (!photo_read.ok()) return quiba::fail(photo_path + ": " + photo_read.error());
  std::string photo = std::move(*photo_read);
  // An empty --title counts as none, and the photo's file name is used instead.
  options.title = title && !title->empty() ? *title : file_name_text(photo_path);
  options.mark_id = id;
  options.source = source;
  options.photo_name = file_name_text(photo_path);
  if (original) {
    // The original goes through the same sniffing, so a file of another kind yields only its first
    // 16 bytes.
    auto original_read = read_photo(*original, true);
    if (!original_read.ok()) return quiba::fail(*original + ": " + original_read.error());
    options.original = OriginalFile{std::move(*original_read), file_name_text(*original)};
  }
  std::string warning;
  container::Placed sealed = QUIBA_TRY(sign_photo(photo, folder, options, &warning));
  // Dropping the original before writing frees its memory while the sealed photo is written and
  // read back.
  options.original.reset();
  const std::size_t sealed_size = sealed.size();
  // Taken before write_sealed, which empties `photo`. Example: a 4000000-byte photo sealed to
  // 4030000 bytes gives added 30000.
  const auto added = static_cast<int64_t>(sealed_size) - static_cast<int64_t>(photo.size());
  QUIBA_TRY_STATUS(write_sealed(out_path, std::move(sealed), photo));
  Json result;
  result["action"] = "sign";
  result["file"] = out_path;
  result["bytes"] = sealed_size;
  result["added"] = added;
  if (!warning.empty()) result["warning"] = warning;
  return result;
}

quiba::Result<Json> cmd_verify(const Args& args, const std::filesystem::path& folder) {
  const Options opt = read_options(args, {"--anchor"});
  std::vector<std::string> anchors;
  // Each --anchor file is read whole, and one that cannot be read ends the command before any
  // photo is read.
  for (const std::string& path : opt.all("--anchor")) anchors.push_back(QUIBA_TRY(read_named_file(path)));
  // The local anchors are appended after the given ones.
  add_local_anchor(folder, anchors);
  if (opt.positional.empty()) return usage_error();
  Json result;
  result["action"] = "verify";
  result["files"] = verify_files(opt.positional, anchors);
  return result;
}

quiba::Result<Json> cmd_inspect(const Args& args, const std::filesystem::path& folder) {
  const Options opt = read_options(args, {"--name", "--fingerprint"});
  const auto name = opt.last("--name");
  const auto fingerprint = opt.last("--fingerprint");
  if (opt.positional.size() != 1) return usage_error();
  const auto read = read_photo(opt.positional.front(), true);
  if (!read.ok()) return quiba::fail(opt.positional.front() + ": " + read.error());
  const std::string& bytes = *read;
  std::vector<std::string> anchors;
  add_local_anchor(folder, anchors);
  // A missing --name or --fingerprint becomes an empty string.
  Json result = inspect_original(bytes, anchors, name.value_or(""), fingerprint.value_or(""));
  result["action"] = "inspect";
  return result;
}

quiba::Result<Json> cmd_settings(const Args& args, const std::filesystem::path& folder) {
  const Options opt = read_options(args, {"--ai-training", "--tsa", "--enabled"});
  SealSettings s = load_settings(folder);
  if (const auto word = opt.last("--ai-training")) s.ai_training = QUIBA_TRY(parse_ai_training(*word));
  if (const auto tsa = opt.last("--tsa")) s.tsa_url = QUIBA_TRY(parse_tsa(*tsa));
  if (const auto enabled = opt.last("--enabled")) {
    // Any word but on or off fails before anything is saved.
    if (*enabled == "on") s.enabled = true;
    else if (*enabled == "off") s.enabled = false;
    else return quiba::fail("--enabled on|off");
  }
  // Saved even when no option was given, so the file gets the loaded or default values.
  QUIBA_TRY_STATUS(save_settings(s, folder));
  Json result;
  result["action"] = "settings";
  result["enabled"] = s.enabled;
  result["aiTraining"] = ai_training_word(s.ai_training);
  result["tsaUrl"] = s.tsa_url;
  return result;
}

quiba::Result<Json> cmd_ca(const std::filesystem::path& folder) {
  Json result;
  result["action"] = "ca";
  const auto key = QUIBA_TRY(read_key_file(folder));
  // The answer is the local authority's certificate from the state that ensure_local_ca returns.
  const SealState state = QUIBA_TRY(ensure_local_ca(key, folder));
  result["pem"] = state.ca_cert;
  return result;
}

quiba::Result<Json> cmd_cert(Args args, const std::filesystem::path& folder) {
  std::string sub;
  if (!args.empty()) {
    sub = args.front();
    args.erase(args.begin());
  }
  // The key is read before the subcommand is checked, so a missing key fails even for an unknown
  // subcommand.
  const auto key = QUIBA_TRY(read_key_file(folder));
  // Only the pinned root serves as an anchor here; the local authority's certificate is not
  // accepted for installed certificates.
  const std::vector<std::string> anchors = {std::string(pinned_root_pem())};
  if (sub == "install") {
    const Options opt = read_options(args, {"--cert", "--chain", "--not-after", "--identity-cert", "--identity-chain",
                                            "--identity-not-after"});
    const CertTriple issued = QUIBA_TRY(read_cert_triple(opt, "--"));
    std::optional<CertTriple> identity;
    // The identity triple is read only when --identity-cert is given, and its chain and end are
    // then required too.
    if (opt.has("--identity-cert")) identity = QUIBA_TRY(read_cert_triple(opt, "--identity-"));
    // The probe seal is made with the default settings, as if there were
    // no settings file.
    QUIBA_TRY_STATUS(cert_install(folder, key, issued, identity, anchors, now_utc(), SealSettings{}));
  } else if (sub != "status") {
    // An empty or unknown subcommand gives the usage; "status" falls through to the report.
    return usage_error();
  }
  // After an install, the report shows the state just saved.
  Json result = cert_status(folder, key.seed, anchors, now_utc());
  result["action"] = "cert";
  return result;
}

}  // namespace

quiba::Result<provenance::reg::IdentityFile> read_key_file(const std::filesystem::path& folder) {
  const provenance::reg::FileStore store{folder};
  auto loaded = QUIBA_TRY(store.load_identity());
  // A folder with no stored identity gives the kNoKey message.
  if (!loaded) return quiba::fail(std::string(provenance::reg::kNoKey));
  return std::move(*loaded);
}

quiba::Result<std::filesystem::path> provenance_folder() {
  // QUIBA_HOME comes first, then HOME, then the passwd entry of the real user id; an empty value
  // counts as unset.
  const char* home_env = std::getenv("QUIBA_HOME");
  if (home_env && *home_env) return std::filesystem::path(home_env) / "provenance";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return quiba::fail("kein Benutzerverzeichnis gefunden");
  return std::filesystem::path(home) / ".quiba" / "provenance";
}

std::vector<std::string> Options::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : values) {
    // Values come in command-line order, with duplicates kept.
    if (n == name) out.push_back(v);
  }
  return out;
}

std::optional<std::string> Options::last(std::string_view name) const {
  // Searched from the end, so the last value of a repeated option wins: "--tsa off --tsa public"
  // gives "public".
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

bool Options::has(std::string_view name) const {
  // Looks in `seen`, which also holds value options given without a value.
  for (const auto& n : seen) {
    if (n == name) return true;
  }
  return false;
}

Options read_options(const Args& args, const std::vector<std::string_view>& value_options,
                     const std::vector<std::string_view>& flags) {
  auto is_one_of = [](const std::string& a, const std::vector<std::string_view>& names) {
    for (std::string_view n : names) {
      if (a == n) return true;
    }
    return false;
  };
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (is_one_of(a, value_options)) {
      o.seen.push_back(a);
      // A value option as the last argument is recorded in `seen` but gets no value. "sign a.jpg
      // -o" leaves has("-o") true and last("-o") empty, so cmd_sign reports the missing target.
      // The next argument is always taken as the value, so "-o --in-place" makes "--in-place" the
      // target.
      if (i + 1 < args.size()) o.values.emplace_back(a, args[++i]);
    } else if (is_one_of(a, flags) && !o.has(a)) {
      // A flag counts once; a repeated one stays as a stray argument.
      o.seen.push_back(a);
    } else {
      // Anything else, unknown options included, is positional; the commands count positionals to
      // spot a bad command line.
      o.positional.push_back(a);
    }
  }
  return o;
}

quiba::Result<std::string> file_option_text(const Options& options, std::string_view name) {
  const auto path = options.last(name);
  if (!path) return quiba::fail(std::string(name) + " fehlt");
  const std::string text = QUIBA_TRY(read_named_file(*path));
  // UTF-8 is checked on the full text before the byte-order mark is removed.
  if (!quiba::is_valid_utf8(text)) return quiba::fail(*path + ": stream did not contain valid UTF-8");
  // A certificate pasted into an editor may come back with the editor's
  // byte-order mark first, where its first line must begin with "-----".
  return std::string(quiba::without_byte_order_mark(text));
}

std::vector<nlohmann::ordered_json> verify_files(const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& anchors) {
  std::vector<Json> entries;
  for (const std::string& path : paths) {
    const auto r = read_photo(path, true);
    Json entry;
    // A file that cannot be read becomes an "error" entry, and the remaining files are still
    // checked.
    if (!r.ok()) {
      entry["file"] = path;
      entry["state"] = "error";
      entry["message"] = r.error();
    } else {
      entry = verify_with_anchors(*r, anchors);
      // Set after the verification result, so the given path is what the entry reports.
      entry["file"] = path;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

quiba::Result<nlohmann::ordered_json> run_command(Args args) {
  // The folder is resolved before the arguments are looked at, so a missing home directory fails
  // even an empty command line.
  const std::filesystem::path folder = QUIBA_TRY(provenance_folder());
  if (args.empty()) return usage_error();
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "sign") return cmd_sign(args, folder);
  if (command == "verify") return cmd_verify(args, folder);
  if (command == "inspect") return cmd_inspect(args, folder);
  if (command == "settings") return cmd_settings(args, folder);
  if (command == "ca") return cmd_ca(folder);
  if (command == "cert") return cmd_cert(std::move(args), folder);
  return usage_error();
}

}  // namespace seal
