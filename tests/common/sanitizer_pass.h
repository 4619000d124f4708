// Whether the tests run in the sanitizer pass: its test programs link the
// AddressSanitizer runtime (the tests themselves are compiled alike in both
// passes, so this is asked at run time). The heaviest cases take smaller
// inputs of the same shapes there, where instrumented code runs several times
// slower and the normal pass already checks the full sizes.
#pragma once

extern "C" void __asan_init() __attribute__((weak));

namespace quiba_test {

inline bool sanitizer_pass() { return &__asan_init != nullptr; }

}  // namespace quiba_test
