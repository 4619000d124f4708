#pragma once
// QUIBA_ADDRESS_SANITIZER is defined where AddressSanitizer instruments the
// code: GCC says so with __SANITIZE_ADDRESS__, clang (before 15) only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUIBA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIBA_ADDRESS_SANITIZER 1
#endif
#endif
