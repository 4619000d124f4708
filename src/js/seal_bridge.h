#pragma once
// Sealing and checking encoded image files with the seal helper program
// quiba-seal. The runner never reads or writes seals itself: it puts the file
// into a private temporary folder, starts the helper on it and reads the one
// JSON value the helper prints. The save native calls seal_bytes with the
// encoded file and the seal options it gathered; _provenanceVerifySeal calls
// verify_bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace js::seal {

inline constexpr std::string_view kSealOnSharedServer =
    "save(\u2026, { seal }) is not available on a shared server.";
inline constexpr std::string_view kSealHelperNotFound =
    "quiba-seal nicht gefunden \u2014 es geh\u00f6rt zu ZUD Quendra / Tavrelon und liegt neben quiba-run.";
inline constexpr std::string_view kVerifyHelperNotFound = "quiba-seal nicht gefunden";
// Said after either text (made a sentence of its own), so that a runner
// copied without its helper tells where it looked.
inline constexpr std::string_view kSearchedHere =
    "Gesucht: {}, dann quiba-seal in den Ordnern von PATH ({}); QUIBA_SEAL=PFAD nennt es ausdr\u00fccklich.";
inline constexpr std::string_view kSearchedPathOnly =
    "Gesucht: quiba-seal in den Ordnern von PATH ({}); QUIBA_SEAL=PFAD nennt es ausdr\u00fccklich.";
inline constexpr std::string_view kSearchedNowhere = "Gesucht: nirgends, denn QUIBA_SEAL ist leer gesetzt.";
inline constexpr std::string_view kPathUnset = "nicht gesetzt";
// A helper that leaves neither a JSON answer nor a word on standard error
// (killed, crashed) must not pass for a success.
inline constexpr std::string_view kHelperSilent = "quiba-seal ist ohne Antwort beendet ({})";
inline constexpr std::string_view kHelperTimedOut =
    "quiba-seal hat nach {} s nicht geantwortet und wurde abgebrochen";
// A declared output is written after the script; a check of its seal meanwhile can only look at
// what a sealed save stored in it.
inline constexpr std::string_view kOutputNotWritten =
    "{} is a declared output, written only after the script: save it with a seal to check it now, or check "
    "the written file after the run";
// Generous: signing may wait on a time-stamp authority over the network.
inline constexpr uint32_t kHelperLimitSec = 300;

struct Original {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct Opts {
  std::optional<std::string> title;
  std::optional<std::string> source;
  std::optional<std::string> ai_training;  // "none", "allowed" or "not-allowed"
  std::optional<std::string> id;           // register id
  std::optional<Original> original;
};

// The temporary folder of one helper call: created owner-only under a fresh
// name, removed with everything in it when the call ends.
class Tmp {
 public:
  explicit Tmp(std::filesystem::path dir);
  Tmp(Tmp&& o) noexcept : dir_(std::move(o.dir_)), stop_entry_(std::exchange(o.stop_entry_, -1)) { o.dir_.clear(); }
  Tmp& operator=(Tmp&&) = delete;
  Tmp(const Tmp&) = delete;
  ~Tmp();
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int stop_entry_ = -1;  // the folder's entry in the list a process's end removes
};

// The helper program: QUIBA_SEAL when set (empty: none), else quiba-seal
// beside the running executable, else the first on PATH.
std::optional<std::filesystem::path> tool();

// The not-found text `head` followed by where tool() looked.
std::string not_found_text(std::string_view head);

// A fresh folder quiba-seal-{pid}-XXXXXX in the system's temporary folder, or
// "{folder}: {reason}".
std::variant<Tmp, std::string> tmp_dir();

// One helper call with `args` and --json appended: its JSON answer, or the
// error text (its "error" member, else its standard error, else a text naming
// how it ended).
std::variant<nlohmann::json, std::string> run(const std::filesystem::path& program, std::vector<std::string> args,
                                              uint32_t limit_sec = kHelperLimitSec);

// The sealed file's bytes, or an error text. ext: "png", "jpg", "webp" or "avif".
std::variant<std::vector<uint8_t>, std::string> seal_bytes(std::span<const uint8_t> bytes, std::string_view ext,
                                                           const Opts& options);

// The helper's report on the file's seal (without the temporary path), or an
// error text; a file without a seal gives {"present":false,"state":"none"}.
std::variant<nlohmann::json, std::string> verify_bytes(std::span<const uint8_t> bytes);

}  // namespace js::seal
