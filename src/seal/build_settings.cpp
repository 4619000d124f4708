// The two build settings of the seal helper, alone in their own object so
// that a test build of the helper can link other values in their place.
#include "seal/build_settings.h"
#include "seal/checks.h"
#include "seal/settings.h"

namespace seal {

std::string_view pinned_root_pem() { return build::kPinnedRootPem; }
std::string_view public_tsa_url() { return build::kPublicTsaUrl; }

}  // namespace seal
