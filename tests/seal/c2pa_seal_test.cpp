// Seals made by build_seal and read back by verify_file: what the manifest
// says, how trust is judged, and how damage to the file or the store shows.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_exe.h"
#include "ops/codecs/codec.h"
#include "base/base64.h"
#include "seal/c2pa/container.h"
#include "seal/c2pa/cose.h"
#include "seal/c2pa/jumbf.h"
#include "seal/c2pa/manifest.h"
#include "seal/c2pa/validate.h"
#include "seal/checks.h"
#include "seal/local_ca.h"
#include "seal/report.h"
#include "seal/sign.h"
#include "test_pki.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using seal::cbor::Value;

namespace {

// Builds a w×h RGB test image whose pixels depend only on position: red rises with x, green with
// y, blue is the low byte of x XOR y. For example, at x = 48 in the default width 96, red is
// 48*255/96 = 127. The image is then encoded as a three-channel PNG or as a JPEG at quality 90.
std::string photo(bool png, uint32_t w = 96, uint32_t h = 64) {
  // Three bytes per pixel, row-major; the size is computed in size_t so w*h*3 does not wrap in 32
  // bits.
  std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Points at the RGB triplet of pixel (x, y); the index is widened to size_t before
      // multiplying.
      uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  // The encoder result is dereferenced and copied into a string so tests can search, slice and
  // flip bytes with std::string.
  auto out = png ? ops::codec::encode_png8(rgb.data(), w, h, 3) : ops::codec::encode_jpeg_rgb(rgb.data(), w, h, 90);
  return std::string(out->begin(), out->end());
}

// The DER certificates of a PEM chain.
std::vector<std::string> chain_der(const std::string& pem) {
  // Certificates come out in the order certificate_bodies yields them, so leaf_cert + ca_cert
  // gives leaf first, then the authority.
  std::vector<std::string> out;
  for (const std::string& body : seal::certificate_bodies(pem)) {
    // Each PEM body is base64 text; decoding it gives the DER bytes the signer and the COSE header
    // take.
    const auto der = quiba::base64::decode(body);
    out.emplace_back(der->begin(), der->end());
  }
  return out;
}

// Each test gets a fresh directory and a local certificate authority made for the fixture key.
// options_ is the baseline that tests copy and change: title, a 16-hex-digit mark id, and an empty
// time-stamp URL, which goes with reports showing "timestamped": false.
class Seal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new directory per test keeps one test's authority files out of the next.
    dir_ = quiba_test::fresh_test_dir("quiba_c2pa_seal");
    // The fixture identity; a second identity made later with 9 instead of 7 has a different key
    // and fingerprint.
    key_ = seal_test::key_file("Anna Beispiel", 7);
    // The state holds leaf_cert and ca_cert, which later sealing and verifying use; the ASSERT in
    // SetUp stops the test if the authority cannot be made.
    auto st = seal::ensure_local_ca(key_, dir_);
    ASSERT_TRUE(st.ok()) << st.error();
    state_ = *st;
    options_.title = "Bild";
    options_.mark_id = "00ff00ff00ff00ff";
    options_.settings.tsa_url = "";
  }
  // Removes the authority files and any subdirectories tests made under dir_, such as the second
  // identity's.
  void TearDown() override { fs::remove_all(dir_); }

  // Seals with the fixture key and authority and passes the pinned root as the anchor list. On
  // failure it records a nonfatal failure and returns an empty string, so the test goes on and its
  // later checks fail.
  std::string sealed(const std::string& bytes, const seal::SignOptions& o) const {
    auto r = seal::build_seal(bytes, key_, state_, o, {std::string(seal::pinned_root_pem())});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::string();
  }
  // Same, with the fixture's baseline options.
  std::string sealed(const std::string& bytes) const { return sealed(bytes, options_); }
  // Only the local authority is an anchor. This is what lets a seal by the fixture's leaf read
  // "trusted" rather than just "valid".
  Json trusted_report(const std::string& bytes) const { return seal::verify_file(bytes, {state_.ca_cert}); }
  // A JPEG with a manifest of these assertions (and a hard binding) alone,
  // signed with the local leaf, after the ingredients' manifests.
  std::string signed_with(const std::vector<seal::c2pa::Assertion>& assertions,
                          const std::string& ingredient_manifests = "") const {
    // Goes straight to seal_file instead of build_seal, so no option-driven assertions are added;
    // that is how tests build manifests build_seal would not make.
    seal::c2pa::ManifestInput input;
    input.title = "T";
    input.generator_name = "Old";
    input.assertions = assertions;
    input.ingredient_manifests = ingredient_manifests;
    seal::c2pa::Signer signer;
    // Leaf first, then the authority, matching the chain order build_seal's own seals carry.
    signer.chain_der = chain_der(state_.leaf_cert + state_.ca_cert);
    // The key file's seed is base64; its bytes are copied into the fixed-size signer.seed from the
    // start.
    const auto seed = quiba::base64::decode(key_.seed);
    std::copy(seed->begin(), seed->end(), signer.seed.begin());
    const std::string in = photo(false);
    // Sealing an unsealed JPEG, so the only manifests in the store are these and the given
    // ingredient manifests.
    const auto placed = seal::c2pa::seal_file("image/jpeg", in, input, signer);
    EXPECT_TRUE(placed.ok()) << placed.error();
    // bytes() joins the placed pieces into one file; on failure the test continues with an empty
    // string.
    return placed.ok() ? placed->bytes() : std::string();
  }
  // The validator's own view of the active manifest.
  Json active_manifest(const std::string& bytes, const char* mime) const {
    const auto v = seal::c2pa::validate(mime, bytes, "", false);
    // The report names the active manifest by label; that label then selects its entry under
    // "manifests".
    const std::string label = v.report.value("active_manifest", "");
    return v.report["manifests"][label];
  }

  // Deleted in TearDown together with everything under it.
  fs::path dir_;
  provenance::reg::IdentityFile key_;
  // Local authority state from ensure_local_ca; its ca_cert is the anchor trusted_report uses.
  seal::SealState state_;
  // Tests copy this and change fields, so the baseline stays the same for every case.
  seal::SignOptions options_;
};

// Offsets in a sealed file for the tamper cases.
std::size_t offset_of(const std::string& file, const std::string& needle) {
  // The first occurrence is used. On a miss the failure is recorded and 0 is returned, so the
  // tamper case still indexes a valid byte instead of npos.
  const std::size_t at = file.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return at == std::string::npos ? 0 : at;
}

// Returns the "data" of the first assertion with that label, or nullptr. The pointer lives only as
// long as the manifest Json it points into.
const Json* find_assertion(const Json& manifest, const std::string& label) {
  for (const Json& a : manifest["assertions"])
    if (a["label"] == label) return &a["data"];
  return nullptr;
}

// Runs the same checks for JPEG and then PNG.
TEST_F(Seal, JpegAndPngSealsAreTrustedWithTheLocalAuthorityAndNameTheAuthor) {
  for (const bool png : {false, true}) {
    const std::string in = photo(png);
    const std::string out = sealed(in);
    ASSERT_GT(out.size(), in.size());
    const Json r = trusted_report(out);
    const std::string fingerprint = provenance::reg::key_fingerprint(key_.key);
    const std::string year = r["copyright"].get<std::string>().substr(3, 4);
    // ordered_json dumps keys in insertion order, so this checks both the values and the order of
    // every report field. "codes" is empty and "predecessors" is empty for a first seal.
    EXPECT_EQ(r.dump(), R"({"present":true,"state":"trusted","codes":[],"generator":"ZUD Quendra 1.3.0",)"
                        R"("signer":"Anna Beispiel","signed":null,"author":"Anna Beispiel","title":"Bild",)"
                        R"("aiGenerated":false,"timestamped":false,"aiTraining":"notAllowed",)"
                        R"("registerId":"00ff00ff00ff00ff","key":")" + fingerprint +
                            R"(","copyright":"© )" + year + R"( Anna Beispiel","predecessors":[]})")
        << png;
    // Without the local authority among the anchors it validates but is not trusted.
    const Json pinned = seal::verify_with_anchors(out, {});
    // verify_with_anchors with an empty list still yields the untrusted-credential code, while
    // verify_file with an empty list (below) yields no codes at all.
    EXPECT_EQ(pinned["state"], "valid");
    EXPECT_EQ(pinned["codes"], Json::array({"signingCredential.untrusted"}));
    const Json no_anchor = seal::verify_file(out, {});
    EXPECT_EQ(no_anchor["state"], "valid");
    EXPECT_EQ(no_anchor["codes"], Json::array());
    // Everything outside the store is the photo as it was.
    const auto found = seal::container::find_store(png ? "image/png" : "image/jpeg", out);
    ASSERT_TRUE(found.ok() && found->found.has_value());
    // Cutting out exactly the store range must give back the input byte for byte, so sealing only
    // inserts the store.
    EXPECT_EQ(out.substr(0, found->found->start) + out.substr(found->found->start + found->found->length), in);
  }
}

// Sealing an already sealed file without a photo name replaces the old store instead of adding a
// second manifest.
TEST_F(Seal, ResealingReplacesTheStore) {
  const std::string once = sealed(photo(false));
  const std::string twice = sealed(once);
  EXPECT_EQ(trusted_report(twice)["state"], "trusted");
  // Equal sizes show the old store was dropped: the new one, made from the same options, takes its
  // place rather than being added beside it.
  EXPECT_EQ(twice.size(), once.size());
}

TEST_F(Seal, ManifestContentFollowsTheOptions) {
  const std::string in = photo(false);
  // Prefix of every digitalSourceType URL; each case gives the expected suffix in first_source.
  const std::string dst = "http://cv.iptc.org/newscodes/digitalsourcetype/";
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> source;
    seal::AiTrainingChoice training;
    std::string title;
    const char* soft_value;  // nullptr: no soft binding
    const char* first_source;
  };
  // The table covers mark ids and sources. A 16-digit id and "+ff" give a soft binding. Empty,
  // "xyz", "-1", 17 digits and no id give none. Source nullopt, "ai" and "digital" map to
  // digitalCapture, trainedAlgorithmicMedia and digitalCreation. An empty title shows the report's
  // default.
  const Case cases[] = {
      {"00ff00ff00ff00ff", std::nullopt, seal::AiTrainingChoice::NotAllowed, "T", "b64'AP8A/wD/AP8='", "digitalCapture"},
      {"+ff", "ai", seal::AiTrainingChoice::Allowed, "T", "b64'AAAAAAAAAP8='", "trainedAlgorithmicMedia"},
      {"", "digital", seal::AiTrainingChoice::Unspecified, "", nullptr, "digitalCreation"},
      {"xyz", std::nullopt, seal::AiTrainingChoice::NotAllowed, "T", nullptr, "digitalCapture"},
      {"-1", std::nullopt, seal::AiTrainingChoice::NotAllowed, "T", nullptr, "digitalCapture"},
      {"fffffffffffffffff", std::nullopt, seal::AiTrainingChoice::NotAllowed, "T", nullptr, "digitalCapture"},
      {std::nullopt, std::nullopt, seal::AiTrainingChoice::NotAllowed, "T", nullptr, "digitalCapture"},
  };
  for (const Case& c : cases) {
    // Each case starts from the baseline options, so no setting carries over between cases.
    seal::SignOptions o = options_;
    o.mark_id = c.id;
    o.source = c.source;
    o.settings.ai_training = c.training;
    o.title = c.title;
    const std::string out = sealed(in, o);
    // Case label for failure messages; a case without an id reads "(none)".
    const std::string what = c.id.value_or("(none)");
    const Json m = active_manifest(out, "image/jpeg");
    // The soft binding is looked up in the validator's view of the active manifest, not in the
    // report.
    const Json* soft = find_assertion(m, "c2pa.soft-binding");
    if (c.soft_value) {
      ASSERT_NE(soft, nullptr) << what;
      // Its algorithm is the mark algorithm, and its first block has an empty scope, that is, the
      // whole asset.
      EXPECT_EQ((*soft)["alg"], seal::kMarkAlgorithm);
      EXPECT_EQ((*soft)["blocks"][0]["value"], c.soft_value) << what;
      EXPECT_EQ((*soft)["blocks"][0]["scope"], Json::object());
    } else {
      EXPECT_EQ(soft, nullptr) << what;
    }
    // The provenance assertion is always present. With an id it holds the id and the register
    // lookup URL, even for ids like "xyz" that give no soft binding.
    const Json* prov = find_assertion(m, std::string(seal::kProvenanceLabel));
    ASSERT_NE(prov, nullptr);
    if (c.id) {
      EXPECT_EQ((*prov)["id"], *c.id);
      EXPECT_EQ((*prov)["registry"], std::string(seal::kRegisterLookupPrefix) + *c.id);
    } else {
      // With no id it holds the key fingerprint alone; the exact dump rules out any other field.
      EXPECT_EQ(prov->dump(), R"({"key":")" + provenance::reg::key_fingerprint(key_.key) + R"("})");
    }
    const Json* actions = find_assertion(m, "c2pa.actions.v2");
    ASSERT_NE(actions, nullptr);
    // The first action always records creation with the source type the options chose.
    EXPECT_EQ((*actions)["actions"][0]["action"], "c2pa.created");
    EXPECT_EQ((*actions)["actions"][0]["digitalSourceType"], dst + c.first_source);
    // The mark action comes only with the soft binding that names the mark.
    if (c.soft_value) {
      ASSERT_EQ((*actions)["actions"].size(), 2u) << what;
      EXPECT_EQ((*actions)["actions"][1]["action"], "c2pa.watermarked");
      // The mark action names the signing software as a name/version map.
      EXPECT_EQ((*actions)["actions"][1]["softwareAgent"].dump(), R"({"name":"ZUD Quendra","version":"1.3.0"})");
    } else {
      EXPECT_EQ((*actions)["actions"].size(), 1u) << what;
    }
    // The CreativeWork assertion is present in every case.
    EXPECT_NE(find_assertion(m, "stds.schema-org.CreativeWork"), nullptr);

    const Json r = trusted_report(out);
    EXPECT_EQ(r["state"], "trusted") << what;
    // An empty title shows as "Foto" in the report.
    EXPECT_EQ(r["title"], c.title.empty() ? "Foto" : c.title);
    // Only the "ai" source marks the photo as AI-generated.
    EXPECT_EQ(r["aiGenerated"], c.source == std::optional<std::string>("ai"));
    // Unspecified leaves the aiTraining key out of the report; the other two choices show as
    // "allowed" or "notAllowed".
    if (c.training == seal::AiTrainingChoice::Unspecified) EXPECT_FALSE(r.contains("aiTraining"));
    else EXPECT_EQ(r["aiTraining"], c.training == seal::AiTrainingChoice::Allowed ? "allowed" : "notAllowed");
    // registerId is the id as given, even when it gave no soft binding, and null without an id.
    EXPECT_EQ(r["registerId"], c.id ? Json(*c.id) : Json());
  }
}

TEST_F(Seal, ThumbnailAndIconAreEmbeddedFiles) {
  // A 1200×300 PNG, wide enough that both the thumbnail and the icon come out smaller than the
  // photo.
  const std::string out = sealed(photo(true, 1200, 300));
  const auto found = seal::container::find_store("image/png", out);
  // The store's last child is read as the manifest; a first seal has only one.
  auto store = seal::jumbf::parse(found->found->store);
  ASSERT_TRUE(store.ok());
  const auto* assertions = store->children.back().child("c2pa.assertions");
  ASSERT_NE(assertions, nullptr);
  const auto* thumb = assertions->child("c2pa.thumbnail.claim");
  const auto* icon = assertions->child("c2pa.icon");
  ASSERT_TRUE(thumb && icon);
  // An embedded-file box here has two children: the format description and the file's bytes.
  ASSERT_EQ(thumb->children.size(), 2u);
  // The explicit length of 12 keeps the NUL bytes; a plain char* constructor would stop at the
  // first one.
  EXPECT_EQ(thumb->children[0].payload, std::string("\0image/jpeg\0", 12));
  const std::string_view jpeg = thumb->children[1].payload;
  // Only the JPEG header is read, enough to check the thumbnail's size.
  const auto header = ops::codec::read_jpeg_header(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(header.has_value());
  // The 4:1 aspect of 1200×300 is kept at width 512, so the height is 512/4 = 128.
  EXPECT_EQ(header->width, 512u);
  EXPECT_EQ(header->height, 128u);
  // The icon is a PNG with an alpha channel, 64 pixels wide.
  const std::string_view png = icon->children[1].payload;
  const auto icon_header =
      ops::codec::read_png_header(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(icon_header.has_value());
  EXPECT_EQ(icon_header->width, 64u);
  EXPECT_EQ(icon_header->channels, 4);
}

TEST_F(Seal, OriginalBecomesAnOpenedIngredient) {
  // An unsealed PNG given as the original of a JPEG seal.
  seal::SignOptions o = options_;
  o.original = seal::OriginalFile{photo(true), "raw.png"};
  const std::string out = sealed(photo(false), o);
  const Json m = active_manifest(out, "image/jpeg");
  const Json* ing = find_assertion(m, "c2pa.ingredient.v3");
  ASSERT_NE(ing, nullptr);
  // Exact dump: an unsealed original gives only title, format and parentOf, with no activeManifest
  // or validation results.
  EXPECT_EQ(ing->dump(), R"({"dc:title":"raw.png","dc:format":"image/png","relationship":"parentOf"})");
  const Json& first = (*find_assertion(m, "c2pa.actions.v2"))["actions"][0];
  // With an original, the first action is "opened" instead of "created".
  EXPECT_EQ(first["action"], "c2pa.opened");
  // The action refers to the ingredient assertion by its URL within the same manifest.
  EXPECT_EQ(first["parameters"]["ingredients"][0]["url"], "self#jumbf=c2pa.assertions/c2pa.ingredient.v3");
  EXPECT_EQ(trusted_report(out)["state"], "trusted");

  // A sealed original brings its manifest along: a predecessor in the report.
  seal::SignOptions earlier = options_;
  // A distinct mark id makes the earlier seal's text findable in the new file later in this test.
  earlier.mark_id = "1111111111111111";
  // The earlier seal says "ai", and the new report's aiGenerated follows it even though the new
  // options give no source.
  earlier.source = "ai";
  o.original = seal::OriginalFile{sealed(photo(true), earlier), "sealed.png"};
  const std::string from_sealed = sealed(photo(false), o);
  const Json r = trusted_report(from_sealed);
  EXPECT_EQ(r["state"], "trusted") << r.dump();
  EXPECT_EQ(r["aiGenerated"], true);  // the original's manifest says so
  // One predecessor, read from the carried manifest, trusted under the local authority.
  EXPECT_EQ(r["predecessors"].dump(), R"([{"generator":"ZUD Quendra 1.3.0","signer":"Anna Beispiel","signed":null,)"
                                      R"("author":"Anna Beispiel","valid":true,"state":"trusted"}])");
  const Json m2 = active_manifest(from_sealed, "image/jpeg");
  const Json& opened = (*find_assertion(m2, "c2pa.actions.v2"))["actions"][0];
  EXPECT_EQ(opened["action"], "c2pa.opened");
  // Without a source word the opened action carries no source type.
  EXPECT_FALSE(opened.contains("digitalSourceType"));
  const Json* ing2 = find_assertion(m2, "c2pa.ingredient.v3");
  ASSERT_NE(ing2, nullptr);
  // The earlier seal validated without failures when it was taken in.
  EXPECT_EQ((*ing2)["validationResults"]["activeManifest"]["failure"], Json::array());
  // The ingredient points at the earlier manifest inside this file's own store.
  EXPECT_TRUE((*ing2)["activeManifest"]["url"].get<std::string>().starts_with("self#jumbf=/c2pa/urn:c2pa:"));
  // The original's manifest changed inside the new store.
  std::string bad = from_sealed;
  // The earlier mark id appears only in the carried manifest. Changing one character there breaks
  // both the ingredient's hash of that manifest and the hashed URI the new claim holds for the
  // ingredient.
  const std::size_t at = bad.find("1111111111111111");
  ASSERT_NE(at, std::string::npos);
  bad[at] = '2';
  const Json broken = trusted_report(bad);
  EXPECT_EQ(broken["state"], "invalid");
  EXPECT_EQ(broken["codes"], Json::array({"ingredient.manifest.mismatch", "assertion.hashedURI.mismatch"}));
  // The predecessor itself reads as not valid after the change.
  EXPECT_EQ(broken["predecessors"][0]["valid"], false);
  // With a source word the opening action names it.
  o.source = "digital";
  const Json m3 = active_manifest(sealed(photo(false), o), "image/jpeg");
  EXPECT_EQ((*find_assertion(m3, "c2pa.actions.v2"))["actions"][0]["digitalSourceType"],
            "http://cv.iptc.org/newscodes/digitalsourcetype/digitalCreation");

  // An original whose format is not supported makes build_seal fail with this message.
  o.original = seal::OriginalFile{"GIF89a", "x.gif"};
  EXPECT_EQ(seal::build_seal(photo(false), key_, state_, o, {}).error(), "Original: Format wird nicht unterstützt");
}

// Signing a photo that already carries a seal, with the photo's name given
// (as the sign command gives it), keeps that seal as the parent ingredient
// instead of throwing it away.
TEST_F(Seal, APhotoThatCarriesASealIsItsOwnParentUnderItsName) {
  // First seal with its own mark id and the "ai" source, so its traces in the later report can be
  // told apart.
  seal::SignOptions first = options_;
  first.mark_id = "1111111111111111";
  first.source = "ai";
  const std::string once = sealed(photo(false), first);
  seal::SignOptions o = options_;
  // The photo name is what makes the existing seal become the parent instead of being replaced, as
  // ResealingReplacesTheStore shows without it.
  o.photo_name = "once.jpg";
  const std::string twice = sealed(once, o);
  const Json r = trusted_report(twice);
  EXPECT_EQ(r["state"], "trusted") << r.dump();
  // The register id is the new seal's, from the baseline options.
  EXPECT_EQ(r["registerId"], "00ff00ff00ff00ff");
  EXPECT_EQ(r["aiGenerated"], true);  // the earlier manifest says so
  ASSERT_EQ(r["predecessors"].size(), 1u) << r.dump();
  EXPECT_EQ(r["predecessors"][0]["state"], "trusted");
  const Json m = active_manifest(twice, "image/jpeg");
  const Json* ing = find_assertion(m, "c2pa.ingredient.v3");
  ASSERT_NE(ing, nullptr);
  // The ingredient takes the given photo name as its title.
  EXPECT_EQ((*ing)["dc:title"], "once.jpg");
  EXPECT_EQ((*ing)["dc:format"], "image/jpeg");
  EXPECT_EQ((*ing)["relationship"], "parentOf");
  EXPECT_TRUE(ing->contains("activeManifest"));
  const Json& opened = (*find_assertion(m, "c2pa.actions.v2"))["actions"][0];
  EXPECT_EQ(opened["action"], "c2pa.opened");
  // No source option, so the opened action has no source type.
  EXPECT_FALSE(opened.contains("digitalSourceType"));
  // Still one store, which now holds both manifests; signed again, all three.
  EXPECT_EQ(seal::c2pa::stored_manifests("image/jpeg", twice).size(), 2u);
  EXPECT_EQ(seal::c2pa::stored_manifests("image/jpeg", sealed(twice, o)).size(), 3u);
  // A photo without a seal has no parent, named or not.
  o.photo_name = "plain.jpg";
  const Json plain = active_manifest(sealed(photo(false), o), "image/jpeg");
  EXPECT_EQ(find_assertion(plain, "c2pa.ingredient.v3"), nullptr);
  EXPECT_EQ((*find_assertion(plain, "c2pa.actions.v2"))["actions"][0]["action"], "c2pa.created");
}

// A predecessor is trusted when its signer leads to an anchor, valid when its
// seal is intact but no anchor vouches for the signer (another user's local
// authority), and the file's own state follows as for any seal.
TEST_F(Seal, APredecessorFromAnUnknownAuthorityIsValidButNotTrusted) {
  // A second identity with its own authority in a subdirectory, so its CA is not an anchor unless
  // a case adds it.
  const provenance::reg::IdentityFile bob = seal_test::key_file("Bob Muster", 9);
  const fs::path bob_dir = dir_ / "bob";
  fs::create_directories(bob_dir);
  const auto bob_state = seal::ensure_local_ca(bob, bob_dir);
  ASSERT_TRUE(bob_state.ok()) << bob_state.error();
  // The second identity's seal is built with no anchors.
  const auto bob_seal = seal::build_seal(photo(true), bob, *bob_state, options_, {});
  ASSERT_TRUE(bob_seal.ok()) << bob_seal.error();
  seal::SignOptions o = options_;
  o.original = seal::OriginalFile{*bob_seal, "bob.png"};
  const std::string made = sealed(photo(false), o);
  // With only the fixture's authority, the file's own leaf is anchored, yet the unanchored
  // predecessor brings the untrusted code and lowers the file to valid. Both authorities make both
  // trusted. With no anchors, as in the first test, all is valid with no codes.
  const struct {
    const char* what;
    std::vector<std::string> anchors;
    const char* state;
    Json codes;
    const char* predecessor;
  } cases[] = {
      {"own authority", {state_.ca_cert}, "valid", Json::array({"signingCredential.untrusted"}), "valid"},
      {"both authorities", {state_.ca_cert, bob_state->ca_cert}, "trusted", Json::array(), "trusted"},
      {"no anchors", {}, "valid", Json::array(), "valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is judged under each anchor list.
    const Json r = seal::verify_file(made, c.anchors);
    EXPECT_EQ(r["state"], c.state) << r.dump();
    EXPECT_EQ(r["codes"], c.codes);
    ASSERT_EQ(r["predecessors"].size(), 1u);
    EXPECT_EQ(r["predecessors"][0]["author"], "Bob Muster");
    EXPECT_EQ(r["predecessors"][0]["valid"], true);
    EXPECT_EQ(r["predecessors"][0]["state"], c.predecessor);
  }
}

// An original whose signature is broken stays in the history with its fault:
// its manifest comes along, the ingredient records the failure, the new seal
// still validates, the predecessor reads invalid, and signing warns.
TEST_F(Seal, AnOriginalWithABrokenSignatureKeepsItsManifestAndItsFault) {
  // A sealed PNG to be damaged.
  const std::string earlier = sealed(photo(true));
  std::string broken = earlier;
  // A byte 10 past the instance id's prefix lies inside the claim, which gives the signature
  // mismatch checked just below.
  const std::size_t at = offset_of(broken, "xmp:iid:") + 10;
  broken[at] = static_cast<char>(broken[at] ^ 0x01);
  ASSERT_EQ(trusted_report(broken)["codes"], Json::array({"claimSignature.mismatch"}));
  seal::SignOptions o = options_;
  o.original = seal::OriginalFile{broken, "broken.png"};
  std::string warning;
  // build_seal_pieces returns pieces that refer into in, so in must outlive placed.
  const std::string in = photo(false);  // the pieces are views into it
  // The warning is an out parameter that build_seal_pieces fills for a faulty original.
  const auto placed = seal::build_seal_pieces(in, key_, state_, o, {std::string(seal::pinned_root_pem())}, &warning);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(warning, "Vorgänger broken.png: Siegel ungültig (claimSignature.mismatch)");
  const std::string made = placed->bytes();
  // The new file's own seal is sound even though it carries a broken predecessor.
  EXPECT_EQ(seal::sealed_file_fault(made), std::nullopt);
  const Json r = trusted_report(made);
  EXPECT_EQ(r["state"], "trusted") << r.dump();
  EXPECT_EQ(r["codes"], Json::array());
  ASSERT_EQ(r["predecessors"].size(), 1u);
  EXPECT_EQ(r["predecessors"][0]["author"], "Anna Beispiel");
  // The predecessor keeps its fault: not valid, state invalid.
  EXPECT_EQ(r["predecessors"][0]["valid"], false);
  EXPECT_EQ(r["predecessors"][0]["state"], "invalid");
  const Json m = active_manifest(made, "image/jpeg");
  const Json* ing = find_assertion(m, "c2pa.ingredient.v3");
  ASSERT_NE(ing, nullptr);
  EXPECT_TRUE(ing->contains("activeManifest"));
  // The ingredient also holds the hashed URI of the original's signature box.
  EXPECT_TRUE(ing->contains("claimSignature"));
  const Json& failure = (*ing)["validationResults"]["activeManifest"]["failure"];
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]["code"], "claimSignature.mismatch");
  // The intact original gives nothing to warn about.
  o.original = seal::OriginalFile{earlier, "earlier.png"};
  // The warning string is reused, so it is cleared to show this call leaves it empty.
  warning.clear();
  ASSERT_TRUE(seal::build_seal_pieces(in, key_, state_, o, {}, &warning).ok());
  EXPECT_EQ(warning, "");
}

// inspect_original compares the seal with a given name and key fingerprint and reports "foreign"
// when neither matches.
TEST_F(Seal, InspectionMatchesTheSigningKeyAndTheNameOfSoundSealsOnly) {
  const std::string mine = sealed(photo(false));
  const std::string fingerprint = provenance::reg::key_fingerprint(key_.key);
  std::string lower = fingerprint;
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Someone else's seal, made with their own local authority.
  const provenance::reg::IdentityFile bob = seal_test::key_file("Bob Muster", 9);
  const fs::path bob_dir = dir_ / "bob";
  fs::create_directories(bob_dir);
  const auto bob_state = seal::ensure_local_ca(bob, bob_dir);
  ASSERT_TRUE(bob_state.ok()) << bob_state.error();
  auto bob_seal = seal::build_seal(photo(false), bob, *bob_state, options_, {});
  ASSERT_TRUE(bob_seal.ok()) << bob_seal.error();
  // Bob's key writing Anna's fingerprint into the seal under another name.
  provenance::reg::IdentityFile forger = bob;
  forger.key = key_.key;
  forger.owner = "Mallory";
  auto forged = seal::build_seal(photo(false), forger, *bob_state, options_, {});
  ASSERT_TRUE(forged.ok()) << forged.error();
  std::string damaged = mine;
  // A byte 30 from the end lies in the image data, so this seal reads invalid.
  damaged[damaged.size() - 30] ^= 0x01;
  const std::string bob_fingerprint = provenance::reg::key_fingerprint(bob.key);

  // From the cases: foreign is false when the given fingerprint exactly matches the signing key,
  // or when the given name matches the seal's author ignoring case and surrounding spaces. A
  // lower-case fingerprint does not match, a fingerprint written in by another key does not count,
  // and a damaged seal is always foreign.
  const struct {
    const char* what;
    const std::string& bytes;
    const char* name;
    std::string fingerprint;
    const char* state;
    bool foreign;
  } cases[] = {
      {"own seal, own key", mine, "Bob", fingerprint, "trusted", false},
      {"own seal, key in lower case, name with spaces", mine, "  anna BEISPIEL ", lower, "trusted", false},
      {"own seal, key in lower case, other name", mine, "Bob", lower, "trusted", true},
      {"other key, own key and name given", *bob_seal, "Anna Beispiel", fingerprint, "valid", true},
      {"other key, its key given", *bob_seal, "", bob_fingerprint, "valid", false},
      {"other key, its author's name given", *bob_seal, "bob muster", "", "valid", false},
      {"other key claiming the own fingerprint", *forged, "Anna Beispiel", fingerprint, "valid", true},
      {"own seal, damaged", damaged, "Anna Beispiel", fingerprint, "invalid", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json r = seal::inspect_original(c.bytes, {state_.ca_cert}, c.name, c.fingerprint);
    EXPECT_EQ(r["state"], c.state);
    EXPECT_EQ(r["foreign"], c.foreign) << r.dump();
  }
  // A photo without a seal gives just these two fields.
  EXPECT_EQ(seal::inspect_original(photo(false), {}, "", "").dump(),
            R"({"present":false,"state":"none"})");
}

TEST_F(Seal, RefusalsOfBuildSeal) {
  // The first three bytes of a PNG signature are not enough to recognize any format.
  EXPECT_EQ(seal::build_seal(std::string("\x89PN", 3), key_, state_, options_, {}).error(),
            "Format wird nicht unterstützt (JPEG, PNG, WebP, AVIF, HEIC, TIFF)");
  auto short_seed = key_;
  // A seed that decodes, but not to 32 bytes.
  short_seed.seed = "AAAA";
  EXPECT_EQ(seal::build_seal(photo(false), short_seed, state_, options_, {}).error(), "Schlüssel: Seed hat nicht 32 Byte");
  // A seed that is not base64 at all gets a different message, with the decoder's reason after the
  // prefix.
  short_seed.seed = "!";
  EXPECT_TRUE(seal::build_seal(photo(false), short_seed, state_, options_, {}).error().starts_with(
      "Schlüssel nicht lesbar: "));
  seal::SignOptions o = options_;
  // Only the three listed source words are accepted.
  o.source = "film";
  EXPECT_EQ(seal::build_seal(photo(false), key_, state_, o, {}).error(),
            "--source: \"film\" — erlaubt sind capture, ai, digital");
  // A time-stamp authority that cannot be reached: the seal is made without.
  o = options_;
  // The spaces around the URL and a local port that gives no service: signing still succeeds, only
  // without a time stamp.
  o.settings.tsa_url = " http://127.0.0.1:9/ ";
  EXPECT_EQ(trusted_report(sealed(photo(false), o))["timestamped"], false);
}

// A mark action without the soft binding that names the mark is refused, as
// other C2PA readers refuse it (seals made before it was left out then).
TEST_F(Seal, AMarkActionWithoutItsSoftBindingIsInvalid) {
  // An actions assertion with a created action and a mark action but no soft binding.
  Value created = Value::map();
  created.add("action", Value::str("c2pa.created"))
      .add("digitalSourceType", Value::str("http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture"));
  Value mark = Value::map();
  mark.add("action", Value::str("c2pa.watermarked"));
  Value actions = Value::map();
  actions.add("actions", Value::array({created, mark}));
  // signed_with bypasses build_seal, which only adds the mark action together with the soft
  // binding.
  const Json r = trusted_report(signed_with({seal::c2pa::cbor_assertion("c2pa.actions.v2", actions)}));
  EXPECT_EQ(r["state"], "invalid");
  EXPECT_EQ(r["codes"], Json::array({"assertion.action.softBindingMissing"}));
}

// A manifest is made from one sealed parent at most, as other C2PA readers
// hold: a second parent with a manifest (another one or the same) makes it
// invalid; a component beside the parent does not, nor a second parent
// without a manifest or without the manifest's claim signature.
TEST_F(Seal, AManifestMadeFromTwoSealedParentsIsInvalid) {
  // Two single-manifest seals, one JPEG and one PNG, whose manifests serve as ingredient targets.
  std::vector<seal::c2pa::StoredManifest> stored;
  for (const bool png : {false, true}) {
    const auto m = seal::c2pa::stored_manifests(png ? "image/png" : "image/jpeg", sealed(photo(png)));
    ASSERT_EQ(m.size(), 1u);
    stored.push_back(m[0]);
  }
  // Builds an ingredient assertion. With a manifest it adds a hashed URI to that manifest and,
  // when asked, one to its signature box, plus empty validation results; without one it is a plain
  // file ingredient.
  const auto ingredient = [&](const char* label, const char* relationship, const seal::c2pa::StoredManifest* m,
                              bool signature) {
    Value data = Value::map();
    data.add("dc:title", Value::str("a.jpg")).add("dc:format", Value::str("image/jpeg"))
        .add("relationship", Value::str(relationship));
    if (m) {
      const std::string url = "self#jumbf=/c2pa/" + m->label;
      Value manifest = Value::map();
      manifest.add("url", Value::str(url))
          .add("hash", Value::bytes(seal::c2pa::sha256(seal::jumbf::hashed_part(m->manifest_box))));
      data.add("activeManifest", std::move(manifest));
      if (signature) {
        Value sig = Value::map();
        sig.add("url", Value::str(url + "/c2pa.signature"))
            .add("hash", Value::bytes(seal::c2pa::sha256(seal::jumbf::hashed_part(m->signature_box))));
        data.add("claimSignature", std::move(sig));
      }
      Value none = Value::map();
      // All three result lists are present and empty, so the ingredient states it validated
      // cleanly.
      for (const char* kind : {"success", "informational", "failure"}) none.add(kind, Value::array());
      Value results = Value::map();
      results.add("activeManifest", std::move(none));
      data.add("validationResults", std::move(results));
    }
    return seal::c2pa::cbor_assertion(label, data);
  };
  // The second ingredient varies. Another parent with a manifest, or the same one again, is
  // invalid. A component, a parent without a manifest, or one without the claim signature link
  // passes.
  const struct {
    const char* relationship;
    const seal::c2pa::StoredManifest* manifest;
    bool signature;
    const char* state;
    Json codes;
  } cases[] = {
      {"parentOf", &stored[1], true, "invalid", Json::array({"manifest.multipleParents"})},
      {"parentOf", &stored[0], true, "invalid", Json::array({"manifest.multipleParents"})},
      {"componentOf", &stored[1], true, "trusted", Json::array()},
      {"parentOf", nullptr, false, "trusted", Json::array()},
      {"parentOf", &stored[1], false, "trusted", Json::array()},
  };
  for (const auto& c : cases) {
    // The first parent always points at the JPEG seal's manifest and is the one the opened action
    // names.
    const auto parent = ingredient("c2pa.ingredient.v3", "parentOf", &stored[0], true);
    Value opened = Value::map();
    opened.add("action", Value::str("c2pa.opened"));
    Value parameters = Value::map();
    parameters.add("ingredients", Value::array({seal::c2pa::hashed_uri(parent)}));
    opened.add("parameters", std::move(parameters));
    Value actions = Value::map();
    actions.add("actions", Value::array({std::move(opened)}));
    // Both stored manifests go into the new store so every ingredient URL resolves.
    const Json r = trusted_report(
        signed_with({parent, ingredient("c2pa.ingredient.v3__1", c.relationship, c.manifest, c.signature),
                     seal::c2pa::cbor_assertion("c2pa.actions.v2", actions)},
                    stored[0].box + stored[1].box));
    EXPECT_EQ(r["state"], c.state) << c.relationship << " " << r.dump();
    EXPECT_EQ(r["codes"], c.codes);
  }
}

// What sign checks in the file it wrote before it replaces the target.
TEST_F(Seal, ASealedFileThatDoesNotVerifyIsNamedAsSuch) {
  const std::string out = sealed(photo(false));
  // A sound sealed file has no fault.
  EXPECT_EQ(seal::sealed_file_fault(out), std::nullopt);
  std::string bad = out;
  // A byte 20 from the end is image data covered by the hard binding.
  bad[bad.size() - 20] = static_cast<char>(bad[bad.size() - 20] ^ 0x01);
  EXPECT_EQ(seal::sealed_file_fault(bad), "the sealed file does not verify (assertion.dataHash.mismatch)");
  // A photo with no store at all.
  EXPECT_EQ(seal::sealed_file_fault(photo(false)), "the seal cannot be found in the sealed file");
  // The first 300 bytes start the store but end inside it.
  EXPECT_EQ(seal::sealed_file_fault(out.substr(0, 300)), "the seal cannot be read in the sealed file: "
                                                         "JPEG: the manifest store is cut short");
}

TEST_F(Seal, ChangesToTheFileOrTheSealMakeItInvalid) {
  // The same four tamper spots are tried in JPEG and PNG.
  for (const bool png : {false, true}) {
    const std::string out = sealed(photo(png));
    const auto found = seal::container::find_store(png ? "image/png" : "image/jpeg", out);
    // For PNG the found range includes the chunk's 4-byte CRC, so this is the end of the store
    // bytes themselves.
    const std::size_t store_end = found->found->start + found->found->length - (png ? 4 : 0);
    const std::string fingerprint = provenance::reg::key_fingerprint(key_.key);
    const struct {
      std::size_t at;
      const char* code;
    } cases[] = {
        {out.size() - 20, "assertion.dataHash.mismatch"},
        {offset_of(out, fingerprint), "assertion.hashedURI.mismatch"},
        {offset_of(out, "xmp:iid:") + 10, "claimSignature.mismatch"},
        {store_end - 1, "claimSignature.mismatch"},
    };
    for (const auto& c : cases) {
      std::string bad = out;
      // One flipped bit per case, on a fresh copy each time.
      bad[c.at] = static_cast<char>(bad[c.at] ^ 0x01);
      const Json r = trusted_report(bad);
      EXPECT_EQ(r["state"], "invalid") << c.code << " png=" << png;
      EXPECT_EQ(r["codes"], Json::array({c.code})) << png;
    }
  }
}

// A PNG chunk's CRC is checked: the store chunk's own CRC lies inside the
// range the data hash leaves out, yet a change there is a changed file.
TEST_F(Seal, AWrongCrcOfThePngStoreChunkMakesTheSealInvalid) {
  // PNG only; JPEG has no chunk CRC.
  const std::string out = sealed(photo(true));
  const auto found = seal::container::find_store("image/png", out)->found;
  std::string bad = out;
  // The last byte of the found range is the last byte of the chunk's CRC.
  const std::size_t crc_at = found->start + found->length - 1;
  bad[crc_at] = static_cast<char>(bad[crc_at] ^ 0x01);
  const Json r = trusted_report(bad);
  EXPECT_EQ(r["state"], "invalid") << r.dump();
  // The report files the bad CRC under the data hash, while the validator's explanation below
  // names the chunk.
  EXPECT_EQ(r["codes"], Json::array({"assertion.dataHash.mismatch"}));
  EXPECT_EQ(seal::c2pa::validate("image/png", bad, "", false).report["validation_status"][0]["explanation"],
            "PNG: chunk caBX has a wrong CRC");
}

// A JPEG carrying the given bytes as its manifest store.
std::string with_store(const std::string& store) {
  // Places the given store bytes in a fresh JPEG, unsigned. It returns an empty string if
  // placement fails.
  const std::string in = photo(false);
  auto placed = seal::container::place_store("image/jpeg", in, store);
  return placed.ok() ? placed->bytes() : std::string();
}

// A minimal store: one manifest labelled urn:c2pa:x holding an assertions box with the given
// contents and a claim box with the given CBOR. It has no signature box.
std::string manifest_with_claim(const std::string& claim_cbor, const std::string& assertions = "") {
  using seal::jumbf::c2pa_type;
  using seal::jumbf::content_box;
  using seal::jumbf::super_box;
  const std::string store = super_box(c2pa_type("c2as"), "c2pa.assertions", assertions);
  const std::string claim = super_box(c2pa_type("c2cl"), "c2pa.claim.v2", content_box("cbor", claim_cbor));
  // The assertions box comes before the claim inside the manifest.
  return super_box(c2pa_type("c2pa"), "c2pa", super_box(c2pa_type("c2ma"), "urn:c2pa:x", store + claim));
}

TEST_F(Seal, HostileStoresEndInAVerdictWithinTheirBounds) {
  using seal::jumbf::c2pa_type;
  using seal::jumbf::content_box;
  using seal::jumbf::super_box;
  // An 81-byte assertion of maps used as map keys, 40 deep: a verdict, with
  // the assertion shown as text of its size.
  std::string keys(40, '\xa1');
  // 40 heads plus 41 zero bytes make the 81 bytes named above.
  keys += std::string(41, '\0');
  // A four-byte JPEG keeps the whole file small, so the size limits below bound the report, not
  // the picture.
  const std::string nested =
      seal::container::place_store("image/jpeg", std::string("\xFF\xD8\xFF\xD9", 4),
                                   manifest_with_claim(std::string("\xa0", 1),
                                                       super_box(c2pa_type("cbor"), "x.keys", content_box("cbor", keys))))
          ->bytes();
  EXPECT_LT(nested.size(), 400u);
  const Json r = trusted_report(nested);
  EXPECT_EQ(r["state"], "invalid");
  // The claim is rejected as malformed rather than the validator running away on the nested keys.
  EXPECT_EQ(r["codes"], Json::array({"claim.malformed"}));
  const auto v = seal::c2pa::validate("image/jpeg", nested, "", false);
  // The full validator report stays small however deep the keys nest.
  EXPECT_LT(v.report.dump().size(), 5000u);

  // A JSON assertion of many keys, named by the claim: read in time that
  // grows with its size, not with its square.
  std::string keyed = "{";
  // Builds {"k0":0,"k1":0,...}: i = 0 adds "k0":0 with no comma, each later i adds a comma first.
  for (int i = 0; i < 200000; ++i) keyed += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  keyed += "}";
  // A claim entry with only a URL and no hash; it is enough for the assertion to be read and
  // shown.
  Value uri = Value::map();
  uri.add("url", Value::str("self#jumbf=c2pa.assertions/x.keyed"));
  Value claim = Value::map();
  claim.add("created_assertions", Value::array({uri}));
  const std::string keyed_file = with_store(
      manifest_with_claim(seal::cbor::encode(claim), seal::c2pa::json_assertion("x.keyed", keyed).box));
  const auto keyed_report = seal::c2pa::validate("image/jpeg", keyed_file, "", false);
  const Json& shown = keyed_report.report["manifests"]["urn:c2pa:x"]["assertions"];
  ASSERT_EQ(shown.size(), 1u);
  // Every one of the 200000 keys is kept in the shown data.
  EXPECT_EQ(shown[0]["data"].size(), 200000u);

  // A store of more than 100000 assertions is refused before it is kept.
  const std::string one = super_box(c2pa_type("cbor"), "a", content_box("cbor", "\xa0"));
  std::string many;
  many.reserve(one.size() * 100001);
  // 100001 copies, one more than the limit.
  for (int i = 0; i < 100001; ++i) many += one;
  const Json refused = trusted_report(with_store(manifest_with_claim(std::string("\xa0", 1), many)));
  EXPECT_EQ(refused["state"], "invalid");
  // The whole store is refused with a message instead of a code.
  EXPECT_EQ(refused["message"], "the manifest store holds more than 100000 assertions");
}

TEST_F(Seal, DamagedOrHostileStoresVerifyInvalidWithAReason) {
  const std::string good = sealed(photo(false));
  // A good store to damage in several ways.
  const std::string store = seal::container::find_store("image/jpeg", good)->found->store;
  std::string long_box = store;
  // In a box header the first 4 bytes are a big-endian length, so raising byte 3 makes the outer
  // box claim one byte more than it holds.
  long_box[3] = static_cast<char>(long_box[3] + 1);
  std::string inner_long = store;
  inner_long[38 + 1] = '\x7F';  // the manifest box claims more than the store holds
  std::string deep(2000, '\x81');
  deep += '\0';
  // Cases with a message fail while reading the store; cases with a code are read and judged, and
  // carry no author.
  const struct {
    std::string file;
    const char* message;  // nullptr: read, judged by codes
    const char* code;
  } cases[] = {
      {with_store(store.substr(0, store.size() / 2)), "JUMBF box length past the end of its parent", nullptr},
      {with_store(long_box), "JUMBF box length past the end of its parent", nullptr},
      {with_store(inner_long), "JUMBF box length past the end of its parent", nullptr},
      {with_store(seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", "")),
       "the manifest store holds no manifest", nullptr},
      {with_store(seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pb", "")),
       "JUMBF data is not a C2PA manifest store", nullptr},
      {good.substr(0, seal::container::find_store("image/jpeg", good)->found->start + 100),
       "JPEG: the manifest store is cut short", nullptr},
      {with_store(manifest_with_claim(deep)), nullptr, "claim.cbor.invalid"},
      {with_store(manifest_with_claim(std::string("\x9b\xff\xff\xff\xff\xff\xff\xff\xff", 9))), nullptr,
       "claim.cbor.invalid"},
      {with_store(manifest_with_claim(std::string("\xa0", 1))), nullptr, "claim.malformed"},
      {with_store(manifest_with_claim(std::string("\xa0", 1),
                                      seal::c2pa::json_assertion("deep", std::string(300000, '[') + std::string(300000, ']')).box)),
       nullptr, "claim.malformed"},
  };
  // 1-based case number for failure messages.
  int n = 0;
  for (const auto& c : cases) {
    const Json r = trusted_report(c.file);
    ++n;
    // Every case still counts as a seal being present, even when the store cannot be read.
    EXPECT_EQ(r.value("present", false), true) << n;
    EXPECT_EQ(r.value("state", ""), "invalid") << n;
    if (c.message) {
      EXPECT_EQ(r.value("message", ""), c.message) << n;
    } else {
      EXPECT_EQ(r.value("codes", Json()), Json::array({c.code})) << n;
      // A claim that cannot be read gives no author.
      EXPECT_TRUE(r.value("author", Json()).is_null()) << n;
    }
  }
}

// A manifest super box in the compressed form: a "c2cm" super box of the
// same label holding a Brotli box of the manifest's contents.
std::string compressed(const seal::jumbf::Node& manifest) {
  // Drops the 8-byte box header (length and type), keeping the description box and the children.
  const std::string_view contents = manifest.whole.substr(8);
  // The buffer is sized to Brotli's worst case; size goes in as its capacity and comes back as the
  // packed length.
  std::string packed(BrotliEncoderMaxCompressedSize(contents.size()), '\0');
  std::size_t size = packed.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contents.size(),
                                    reinterpret_cast<const uint8_t*>(contents.data()), &size,
                                    reinterpret_cast<uint8_t*>(packed.data())));
  // Shrinks to the bytes actually written.
  packed.resize(size);
  // The brob content starts with the type of the box that was packed, then the packed bytes.
  return seal::jumbf::super_box(seal::jumbf::c2pa_type("c2cm"), manifest.label,
                                seal::jumbf::content_box("brob", "jumb" + packed));
}

TEST_F(Seal, CompressedManifestsAreReadAndCarriedAlong) {
  const std::string original = sealed(photo(false));
  const auto found = seal::container::find_store("image/jpeg", original)->found;
  const auto store = seal::jumbf::parse(found->store);
  ASSERT_TRUE(store.ok());
  // A store holding only the compressed form of the sealed manifest.
  const std::string packed_store =
      seal::jumbf::super_box(seal::jumbf::c2pa_type("c2pa"), "c2pa", compressed(store->children.back()));
  const std::string packed = with_store(packed_store);
  // Read like any other manifest; only its hard binding fails, since the
  // store it left out changed its size.
  const Json r = trusted_report(packed);
  EXPECT_EQ(r["state"], "invalid") << r.dump();
  EXPECT_EQ(r["codes"], Json::array({"assertion.dataHash.mismatch"}));
  // The claim's contents still read: author and register id come through.
  EXPECT_EQ(r["author"], "Anna Beispiel");
  EXPECT_EQ(r["registerId"], "00ff00ff00ff00ff");

  // A photo made from it carries the compressed manifest; the predecessor
  // shows how it validated when it was taken in.
  seal::SignOptions o = options_;
  o.original = seal::OriginalFile{packed, "packed.jpg"};
  // The compressed store's file becomes the original of a new PNG seal.
  const std::string made = sealed(photo(true), o);
  const Json m = trusted_report(made);
  EXPECT_EQ(m["state"], "trusted") << m.dump();
  EXPECT_EQ(m["predecessors"].dump(), R"([{"generator":"ZUD Quendra 1.3.0","signer":"Anna Beispiel","signed":null,)"
                                      R"("author":"Anna Beispiel","valid":false,"state":"invalid"}])");
  // "brob" in the new store shows the manifest was carried in packed form.
  EXPECT_NE(seal::container::find_store("image/png", made)->found->store.find("brob"), std::string::npos);

  // Unpacking is bounded and checked.
  const struct {
    std::string brob;
    const char* message;
  } broken[] = {
      {"jumb" + std::string(40, 'x'), "the compressed manifest cannot be unpacked"},
      {"json" + std::string(40, 'x'), "a compressed manifest holds no manifest"},
  };
  for (const auto& b : broken) {
    const std::string bad = with_store(seal::jumbf::super_box(
        seal::jumbf::c2pa_type("c2pa"), "c2pa",
        seal::jumbf::super_box(seal::jumbf::c2pa_type("c2cm"), "urn:c2pa:x", seal::jumbf::content_box("brob", b.brob))));
    const Json report = trusted_report(bad);
    EXPECT_EQ(report["state"], "invalid");
    EXPECT_EQ(report["message"], b.message);
  }
}

TEST_F(Seal, AnUpdateManifestBindsThroughTheManifestItUpdates) {
  const std::string in = photo(false);
  // A sealed JPEG whose manifest the update will point at.
  const std::string original = sealed(in);
  const auto found = seal::container::find_store("image/jpeg", original)->found;
  const auto store = seal::jumbf::parse(found->store);
  ASSERT_TRUE(store.ok());
  // The store's last child is that one manifest.
  const seal::jumbf::Node& parent = store->children.back();
  const std::string parent_url = "self#jumbf=/c2pa/" + std::string(parent.label);

  // An update manifest: one ingredient naming the manifest it updates, and
  // a CreativeWork assertion; no hard binding; signed with the user's leaf.
  Value ref = Value::map();
  // The reference hashes the parent manifest box's hashed part, as in the ingredient URIs above.
  ref.add("url", Value::str(parent_url)).add("hash", Value::bytes(seal::c2pa::sha256(seal::jumbf::hashed_part(parent.whole))));
  Value ingredient = Value::map();
  // The parent is named through c2pa_manifest rather than activeManifest.
  ingredient.add("dc:title", Value::str("earlier")).add("relationship", Value::str("parentOf")).add("c2pa_manifest", ref);
  const seal::c2pa::Assertion a = seal::c2pa::cbor_assertion("c2pa.ingredient.v3", ingredient);
  const seal::c2pa::Assertion w = seal::c2pa::json_assertion("stds.schema-org.CreativeWork", R"({"@type":"CreativeWork"})");
  // A fixed manifest label, which the signature URL in the claim must repeat.
  const std::string label = "urn:c2pa:00000000-0000-4000-8000-000000000001";
  Value info = Value::map();
  info.add("name", Value::str("Update Tool"));
  Value claim = Value::map();
  // The claim has no hard binding. Its signature URL points at this manifest's own signature box,
  // and its assertion list holds hashed URIs of both assertions.
  claim.add("instanceID", Value::str("xmp:iid:1"))
      .add("claim_generator_info", info)
      .add("signature", Value::str("self#jumbf=/c2pa/" + label + "/c2pa.signature"))
      .add("created_assertions", Value::array({seal::c2pa::hashed_uri(a), seal::c2pa::hashed_uri(w)}))
      .add("alg", Value::str("sha256"));
  const std::string claim_bytes = seal::cbor::encode(claim);
  // The EdDSA protected header carries the chain, leaf first, as the fixture's seals do.
  const std::string prot = seal::cose::protected_header(seal::cose::kEdDsa, chain_der(state_.leaf_cert + state_.ca_cert));
  // COSE signs the structure built from the protected header and the claim bytes, not the claim
  // alone.
  const std::string to_sign = seal::cose::sig_structure(prot, claim_bytes);
  const auto seed = quiba::base64::decode(key_.seed);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Derives the Ed25519 key pair from the key file's 32-byte seed, the same key the local leaf
  // certifies.
  crypto_sign_seed_keypair(pk, sk, seed->data());
  std::string signature(crypto_sign_BYTES, '\0');
  // A detached signature of crypto_sign_BYTES bytes over that structure.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), sk);
  // The signature box is padded to 200 bytes past the header's size; has_value is checked before
  // use.
  const auto cose = seal::cose::sign1_padded(prot, signature, prot.size() + 200);
  ASSERT_TRUE(cose.has_value());
  using seal::jumbf::c2pa_type;
  using seal::jumbf::content_box;
  using seal::jumbf::super_box;
  // The update is a c2um super box holding assertions, claim and signature, in that order.
  const std::string update =
      super_box(c2pa_type("c2um"), label,
                super_box(c2pa_type("c2as"), "c2pa.assertions", a.box + w.box) +
                    super_box(c2pa_type("c2cl"), "c2pa.claim.v2", content_box("cbor", claim_bytes)) +
                    super_box(c2pa_type("c2cs"), "c2pa.signature", content_box("cbor", *cose)));
  // The parent manifest first, then the update, so the update is the last manifest in the store.
  const std::string grown = super_box(c2pa_type("c2pa"), "c2pa", std::string(parent.whole) + update);
  // The store goes into the unsealed photo; the parent's hard binding still covers these pixels.
  const auto placed = seal::container::place_store("image/jpeg", in, grown);
  ASSERT_TRUE(placed.ok());
  const std::string updated = placed->bytes();

  const Json r = trusted_report(updated);
  EXPECT_EQ(r["state"], "trusted") << r.dump();
  // The report takes its generator from the update's claim.
  EXPECT_EQ(r["generator"], "Update Tool");
  // The content is still bound: a changed pixel byte shows.
  std::string changed = updated;
  // Flipping image data still fails the parent's data hash, so the update does not unbind the
  // content.
  changed[changed.size() - 20] ^= 0x01;
  const Json bad = trusted_report(changed);
  EXPECT_EQ(bad["state"], "invalid");
  EXPECT_EQ(bad["codes"], Json::array({"assertion.dataHash.mismatch"}));
}

}  // namespace
