#pragma once
// Owning pointers for OpenSSL objects: each frees with its own function.
#include <memory>

namespace seal::c2pa {

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<Free>>;

}  // namespace seal::c2pa
