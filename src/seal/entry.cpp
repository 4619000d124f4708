/*
 * Turns one argument list into the program's output and exit status. seal_entry drops the first
 * --json, rejects arguments that are not UTF-8, and runs run_command inside a catch so that memory
 * exhaustion and other exceptions also come back as a German error. A success is written either as
 * one line of compact JSON or as German lines from human_text, which picks its wording by the
 * result's "action". seal_main copies argv and writes the collected texts, standard output first.
 * The lookups text_of and is_true return a fallback for a missing key or a value of the wrong
 * type, so a malformed result never throws here.
 */
#include "seal/entry.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "base/utf8.h"
#include "seal/commands.h"

namespace seal {

// Printed, followed by the usage text, only when the call has no arguments at all; that call ends
// with status 0.
const std::string_view kAbout =
    "quiba-seal — digitales Siegel (C2PA) für ZUD Quendra\n"
    "=========================================================\n"
    "\n"
    "Ein Hilfsprogramm von ZUD Quendra. Die App ruft es nach dem Schützen\n"
    "selbst auf; Sie müssen es nicht starten. Lassen Sie es im selben Ordner\n"
    "wie ZudQuendra.exe.\n"
    "\n"
    "Das Siegel (Standard C2PA, „Content Credentials“) nennt Sie als Urheber\n"
    "und zeigt jede Änderung an der Datei an. Die unsichtbare Kennung im Bild\n"
    "übersteht Bearbeitung, das Siegel nicht — beide ergänzen sich.\n"
    "\n"
    "Auf der Kommandozeile prüft es auch fremde Dateien:\n"
    "  quiba-seal verify FOTO\n"
    "\n"
    "---------------------------------------------------------\n"
    "\n"
    "A helper of ZUD Quendra. The app runs it after protecting a photo;\n"
    "you do not need to start it. Keep it in the same folder as\n"
    "ZudQuendra.exe.\n"
    "\n"
    "The seal (C2PA standard, \"Content Credentials\") names you as the author\n"
    "and reveals any change to the file. The invisible ID in the picture\n"
    "survives editing, the seal does not — they complement each other.\n"
    "\n"
    "On the command line it also checks other files:\n"
    "  quiba-seal verify PHOTO\n";

namespace {

using Json = nlohmann::ordered_json;

// A member's string value, or `fallback` when it is missing or not a string.
std::string text_of(const Json& obj, const char* key, std::string_view fallback = "") {
  // A value that is not an object gets the fallback as well, so array elements of any shape can be
  // passed in.
  if (!obj.is_object()) return std::string(fallback);
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Only a JSON boolean true counts: the string "true" or the number 1 gives false.
bool is_true(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A missing or unknown "state" reads as having no certificate. The name is shown only when the
// identity's state is "valid" or "renew"; otherwise the line says no name is included.
std::string cert_line(const Json& r) {
  const std::string state = text_of(r, "state");
  std::string phrase;
  if (state == "valid") phrase = "gültig";
  else if (state == "renew") phrase = "läuft bald ab — neu holen (quiba-seal cert install)";
  else if (state == "invalid") phrase = "unbrauchbar (abgelaufen oder andere Root) — neu holen";
  else phrase = "keins — Siegel mit eigener lokaler CA";
  const std::string not_after = text_of(r, "notAfter");
  const std::string validity = not_after.empty() ? "" : ", bis " + not_after;
  std::string identity = " · ohne Namen (keine Einwilligung)";
  const auto id = r.find("identity");
  if (id != r.end() && id->is_object()) {
    const std::string id_state = text_of(*id, "state");
    if (id_state == "valid" || id_state == "renew") identity = " · Name im Siegel: " + text_of(*id, "subject", "?");
  }
  std::string out = "Orvel-Zertifikat: " + phrase + validity + identity + "\n";
  if (const std::string leaf = text_of(r, "leafNotAfter"); !leaf.empty()) out += "Lokales Zertifikat: bis " + leaf + "\n";
  return out;
}

// What a predecessor line adds about its seal: nothing when it is trusted,
// that its issuer is not confirmed when it is intact but no anchor vouches
// for its signer, that it is invalid otherwise. A line without a state
// goes by `valid` alone.
std::string predecessor_note(const Json& p) {
  const std::string state = text_of(p, "state");
  if (state == "trusted") return "";
  if (state == "valid") return " (Aussteller nicht bestätigt)";
  // For example, {"valid":true} gives no note, while {"state":"","valid":false} and
  // {"state":"expired"} both give "Siegel ungültig".
  if (state.empty() && is_true(p, "valid")) return "";
  return " (Siegel ungültig)";
}

// Whether a seal failed only because a certificate was outside its
// validity when it was judged (ended, or not begun on a clock set back):
// every failure code says so, or is the want of trust that follows from it.
// Such a seal says nothing about changes to the file.
bool failed_only_in_time(const Json& e) {
  // For example, ["signingCredential.expired","signingCredential.untrusted"] gives true, while
  // ["signingCredential.untrusted"] alone gives false because no time code was met. An empty
  // array, a non-string entry or any other code also gives false.
  static constexpr std::string_view kTimeCodes[] = {"signingCredential.expired", "claimSignature.outsideValidity"};
  static constexpr std::string_view kTrustCodes[] = {"signingCredential.untrusted", "cawg.x509.credential.untrusted"};
  const auto codes = e.find("codes");
  if (codes == e.end() || !codes->is_array()) return false;
  const auto among = [](const auto& list, const std::string& code) {
    return std::find(std::begin(list), std::end(list), code) != std::end(list);
  };
  bool in_time = false;
  for (const Json& c : *codes) {
    if (!c.is_string()) return false;
    const std::string code = c.get<std::string>();
    if (among(kTimeCodes, code)) in_time = true;
    else if (!among(kTrustCodes, code)) return false;
  }
  return in_time;
}

// The headline comes from "state". "invalid" is split into a time failure or a changed file, and
// any other state, including a missing one, is shown as an error with the entry's "message".
std::string verify_block(const Json& e) {
  const std::string file = text_of(e, "file");
  const std::string state = text_of(e, "state");
  std::string out;
  if (state == "none") out = file + ": kein Siegel\n";
  else if (state == "valid")
    out = file + ": Siegel gültig — " + text_of(e, "author") + ", ohne Orvel-Zertifikat gesiegelt: Aussteller nicht bestätigt\n";
  else if (state == "trusted") out = file + ": Siegel gültig — " + text_of(e, "author") + ", Aussteller bekannt\n";
  else if (state == "invalid" && failed_only_in_time(e))
    out = file + ": Siegel UNGÜLTIG — Zertifikat abgelaufen oder noch nicht gültig\n";
  else if (state == "invalid") out = file + ": Siegel UNGÜLTIG — Datei oder Siegel wurde verändert\n";
  else out = file + ": Fehler — " + text_of(e, "message") + "\n";
  // The lines about the seal need a manifest that could be read.
  if (!is_true(e, "present") || !e.contains("generator")) return out;
  // "generator" and "signed" are shown as they stand; either one is empty when it is not a string.
  out += "  Programm: " + text_of(e, "generator") + " · gesiegelt " + text_of(e, "signed") +
         (is_true(e, "timestamped") ? " (Zeitstempel)" : "") + "\n";
  if (is_true(e, "aiGenerated")) out += "  KI-erzeugt (laut Siegel)\n";
  const std::string training = text_of(e, "aiTraining");
  if (training == "allowed") out += "  KI-Training: erlaubt\n";
  else if (training == "notAllowed") out += "  KI-Training: nicht erlaubt\n";
  const auto preds = e.find("predecessors");
  if (preds != e.end() && preds->is_array()) {
    for (const Json& p : *preds) {
      std::string who = text_of(p, "author");
      // An "author" that is present as a string keeps its value even when empty. Only a missing or
      // non-string author falls back to "signer", then to "?". For example, {"signer":"X"} shows
      // "X" and {"author":""} shows an empty name.
      if (who.empty() && !(p.is_object() && p.contains("author") && p["author"].is_string())) {
        who = text_of(p, "signer", "?");
      }
      out += "  Vorgänger: " + text_of(p, "generator", "?") + " — " + who + predecessor_note(p) + "\n";
    }
  }
  return out;
}

}  // namespace

// An indent of -1 puts everything on one line, and the replace handler substitutes invalid UTF-8
// in strings instead of throwing.
std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string human_text(const Json& r) {
  const std::string action = text_of(r, "action");
  if (action == "ca") return text_of(r, "pem");
  // "added" 1234 gives "(+1234 Byte)" and -5 gives "(-5 Byte)". A missing "added" gives "(+null
  // Byte)"; any other non-number is printed with a plus sign in front.
  if (action == "sign") {
    const auto added = r.find("added");
    // A file that got smaller shows its own minus sign.
    const bool negative = added != r.end() && added->is_number() && added->get<double>() < 0;
    return "✓ gesiegelt: " + text_of(r, "file") + " (" + (negative ? "" : "+") +
           (added != r.end() ? compact_json(*added) : "null") + " Byte)\n";
  }
  if (action == "cert") return cert_line(r);
  if (action == "verify") {
    std::string out;
    const auto files = r.find("files");
    if (files != r.end() && files->is_array()) {
      for (const Json& e : *files) out += verify_block(e);
    }
    return out;
  }
  if (action == "settings") {
    const std::string training = text_of(r, "aiTraining");
    // Any other value, including a missing one, reads as "nicht erlaubt".
    const std::string phrase = training == "allowed" ? "erlaubt" : training == "unspecified" ? "keine Angabe" : "nicht erlaubt";
    const std::string tsa = text_of(r, "tsaUrl");
    return "KI-Training: " + phrase + " · Zeitstempel: " + (tsa.empty() ? "aus" : tsa) + "\n";
  }
  // An unknown action is still shown, as its raw JSON.
  return compact_json(r) + "\n";
}

EntryOutput seal_entry(const std::vector<std::string>& args_in) {
  EntryOutput o;
  if (args_in.empty()) {
    o.out = std::string(kAbout) + "\n" + std::string(kUsage) + "\n";
    return o;
  }
  std::vector<std::string> args = args_in;
  bool json = false;
  // Only the first --json is removed, and the loop stops at once because erase invalidates the
  // iterator. A second --json stays in the list for run_command.
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--json") {
      args.erase(it);
      json = true;
      break;
    }
  }
  // The immediately invoked lambda lets the UTF-8 refusal and both catches end in the same Result
  // that is handled below.
  quiba::Result<Json> result = [&]() -> quiba::Result<Json> {
    for (const std::string& a : args) {
      if (!quiba::is_valid_utf8(a)) return quiba::fail("Argument ist kein gültiges UTF-8");
    }
    // Whatever happens, the caller gets an answer (JSON under --json).
    try {
      return run_command(std::move(args));
    } catch (const std::bad_alloc&) {
      return quiba::fail("Nicht genug Arbeitsspeicher");
    } catch (const std::exception& e) {
      return quiba::fail(std::string("Interner Fehler: ") + e.what());
    }
  }();
  // A failure always exits with status 1. Under --json the error goes to standard output as
  // {"error":…}; otherwise it goes to standard error after a cross mark.
  if (!result.ok()) {
    o.status = 1;
    if (json) {
      Json e;
      e["error"] = result.error();
      o.out = compact_json(e) + "\n";
    } else {
      o.err = "✗ " + result.error() + "\n";
    }
    return o;
  }
  o.out = json ? compact_json(*result) + "\n" : human_text(*result);
  // A sign that succeeded with something to tell (the parent's seal does
  // not validate) says so on a line of its own.
  if (!json && text_of(*result, "action") == "sign" && !text_of(*result, "warning").empty())
    o.err = "⚠ " + text_of(*result, "warning") + "\n";
  return o;
}

int seal_main(int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0], the program name, is skipped, matching what seal_entry expects.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const EntryOutput o = seal_entry(args);
  if (!o.out.empty()) std::fwrite(o.out.data(), 1, o.out.size(), stdout);
  if (!o.err.empty()) std::fwrite(o.err.data(), 1, o.err.size(), stderr);
  // A failed flush of standard output turns even a success into status 1; the writes to standard
  // error are not checked.
  return std::fflush(stdout) == 0 ? o.status : 1;
}

}  // namespace seal
