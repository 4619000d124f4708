#pragma once
// The register functions behind the provenance natives: they find the
// provenance folder, load the device's identity, make key proofs and list or
// clean the register, back it up and restore it, and protect and verify
// photos. Each call goes to the files anew and gives a compact
// JSON text (keys in byte order) or a German error text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "js/image.h"
#include "ops/image/rgba_image.h"
#include "provenance/register/identity.h"
#include "provenance/register/record.h"

namespace js::provenance::reg {

inline constexpr std::string_view kNoKey =
    "Noch kein Schl\u00fcssel eingerichtet \u2014 einmal: Engine.provenance.init(\"Vorname Nachname\") in einem "
    "Skript";
inline constexpr std::string_view kNoHome = "kein Benutzerverzeichnis gefunden";
inline constexpr std::string_view kNameMissing = "Name fehlt";
inline constexpr std::string_view kNoRandom = "keine Zufallszahlen vom System: ";
inline constexpr std::string_view kIdUnreadable = "Kennung unlesbar";
inline constexpr std::string_view kBackupOnSharedServer =
    "Engine.provenance.backup() is not available on a shared server.";
inline constexpr std::string_view kRestoreOnSharedServer =
    "Engine.provenance.restore() is not available on a shared server.";
inline constexpr std::string_view kProtectOnSharedServer =
    "img.protect() is not available on a shared server \u2014 the register belongs to a person. Use img.mark(id) "
    "with an id from your own register.";
inline constexpr std::string_view kAlreadyProtected =
    "Dieses Foto ist schon gesch\u00fctzt (Kennung {}, im eigenen Register).";
inline constexpr std::string_view kForeignMark =
    "Dieses Foto tr\u00e4gt bereits eine Kennung ({}) \u2014 es ist schon jemandes gesch\u00fctztes Bild. Nicht noch "
    "einmal markiert; wem es geh\u00f6rt, sagt img.verify().";
inline constexpr std::string_view kCleanOnSharedServer =
    "Engine.provenance.historyRemove()/historyStripThumbs() are not available on a shared server.";

// $QUIBA_HOME/provenance when that is set and not empty, else
// <home>/.quiba/provenance. Creates nothing.
quiba::Result<::provenance::reg::FileStore> store();
// The local time as RFC 3339 with whole seconds and a numeric offset.
std::string now();
// {"dir","fingerprint","owner","publicKey"}.
std::string identity_json(const ::provenance::reg::Identity& identity, const std::filesystem::path& folder);

// The identity object; nothing when no key is set up yet.
quiba::Result<std::optional<std::string>> identity();
// Creates the key once (never overwriting one) and gives the identity object.
quiba::Result<std::string> init(std::string_view owner);
// {"fingerprint","publicKey","signature"}.
quiba::Result<std::string> key_proof(std::string_view challenge, std::string_view user_id);
quiba::Result<std::string> pki_proof(std::string_view challenge);
// {"backup": text}: the identity and the companion files, encrypted under
// the password.
quiba::Result<std::string> backup(std::string_view password);
// Merges a backup into the provenance folder (installing its key on a device
// without one): the identity object with "added" first.
quiba::Result<std::string> restore(std::string_view text, std::string_view password);
// The register's entries, the last appended first.
quiba::Result<std::string> history();
// {"bytes","entries","thumbs"}.
quiba::Result<std::string> history_size();
// With an id (hexadecimal, "-" allowed): {"bytes","removed"}; without:
// {"bytes","freed"} after dropping the thumbnails.
quiba::Result<std::string> history_clean(const std::optional<std::string>& id);

// Signs and stores a register entry for the image and marks its pixels with
// the entry's id: {"created","fingerprint","id","owner","psnr","title"}.
quiba::Result<std::string> protect(js::JsImage& image, std::string_view title, float strength);
// The verdict for the image against the device register (not on a shared
// server) and the register exports at `paths`, in that order.
quiba::Result<std::string> verify(js::JsImage& image, const std::vector<std::string>& paths);
// The records of a register export read through the access gate; a parse
// error names the path.
quiba::Result<std::vector<::provenance::reg::Record>> load_register_file(const std::string& path);
// A JPEG (quality 70) whose long edge is 256 pixels, as base64.
quiba::Result<std::string> thumbnail(const ::ops::RgbaFloatImage& image);

// A register id as scripts write it: hexadecimal digits of either case with
// one optional leading "+", "-" anywhere (A3F2-9C81-0BAD-F00D); nothing else.
std::optional<uint64_t> parse_history_id(std::string_view text);

}  // namespace js::provenance::reg
