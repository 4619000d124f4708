#include "seal/sign.h"

namespace seal {
namespace {

constexpr std::string_view kSourceTypes = "http://cv.iptc.org/newscodes/digitalsourcetype/";

// Writing the C2PA manifest store (boxes, claim, signature, embedding) is
// not part of this build yet; every path that needs it answers this.
constexpr std::string_view kNoSealWriter = "Siegeln: C2PA-Siegel kann diese Version noch nicht schreiben";

}  // namespace

quiba::Result<std::string> source_type_uri(const std::optional<std::string>& word) {
  const std::string w = word.value_or("capture");
  if (w == "capture") return std::string(kSourceTypes) + "digitalCapture";
  if (w == "ai") return std::string(kSourceTypes) + "trainedAlgorithmicMedia";
  if (w == "digital") return std::string(kSourceTypes) + "digitalCreation";
  return quiba::fail("--source: \"" + w + "\" — erlaubt sind capture, ai, digital");
}

quiba::Result<std::string> sign_photo(std::string_view, const std::filesystem::path&, const SignOptions&) {
  return quiba::fail(std::string(kNoSealWriter));
}

quiba::Status probe_seal(const provenance::reg::IdentityFile&, const SealState&, const std::vector<std::string>&) {
  return quiba::fail(std::string(kNoSealWriter));
}

}  // namespace seal
