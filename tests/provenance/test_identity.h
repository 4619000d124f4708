#pragma once
// A fixed identity for the provenance tests: the seed of RFC 8032's first
// test vector, so signatures and ids are the same on every run.
#include <array>
#include <cstdint>
#include <string>

#include "provenance/register/identity.h"

namespace provenance_test {

inline std::array<uint8_t, 32> seed_from_hex(const char* hex) {
  std::array<uint8_t, 32> s{};
  for (int i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return s;
}

inline constexpr char kSeedHex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kPublicB64[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

inline provenance::reg::Identity fixed_identity(const char* owner = "Anna") {
  return provenance::reg::Identity(owner, seed_from_hex(kSeedHex));
}

}  // namespace provenance_test
