#pragma once
// After each evaluation the runner frees the handles a script left behind and,
// unless silent, says how many and how much memory they held.
#include <string>
#include <vector>

#include "js/handles.h"

namespace js::handles {

inline constexpr const char* kLeakHeader =
    "⚠ {} handle(s) not freed at script end (≈ {} MB held). Add `.free()` calls — or rely on "
    "the FinalizationRegistry via Engine.gc() between hot iterations:";
inline constexpr const char* kLeakPathLine = "    #{} PathHandle";
inline constexpr const char* kLeakSizedLine = "    #{} {} {}×{}  ≈ {} MB";

// The report text for these handles (each line ends with a line break); empty
// when the list is empty.
std::string leak_report(const std::vector<RemainingHandle>& remaining);

// list_remaining, the report on standard error unless silent, then clear_all.
void report_and_free_leftovers(bool silent);

}  // namespace js::handles
