/*
 * Keeps a fixed table of 128 slots naming spool folders, so that a stop handler can delete them
 * without allocating. enter claims a free slot by compare-exchange from Free to Filling, copies
 * the path and only then marks the slot Live. note_files records how many frame files may exist,
 * and leave frees the slot. remove_listed_folders is registered once with the stop handler on the
 * first enter. For every Live slot it unlinks each frame file, named from the prefix, an index of
 * at least eight digits and ".bin", and then removes the folder.
 */
#include "ops/animation/spool_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/stop_cleanup.h"
#include "ops/animation/animation.h"

namespace ops::animation::spool_cleanup {
namespace {

constexpr int kSlots = 128;
constexpr std::size_t kPathRoom = 1024;

// Filling keeps a half-written slot away from the handler: only Live slots are removed, and Live
// is stored after the path and the count are set.
enum : int { kFree = 0, kFilling = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<std::size_t> files{0};
  char path[kPathRoom] = {};
};

Slot g_slots[kSlots];

// Appends `text` to `out` at `at`; false when it does not fit.
bool append(char* out, std::size_t& at, std::size_t room, const char* text, std::size_t n) {
  // The >= keeps one byte free for the terminating NUL that is written after the text.
  if (at + n >= room) return false;
  std::memcpy(out + at, text, n);
  at += n;
  out[at] = '\0';
  return true;
}

// Only async-signal-safe calls: unlink, rmdir and plain memory.
void remove_slot(const Slot& slot) {
  char name[kPathRoom + 32];
  std::size_t base = std::strlen(slot.path);
  std::memcpy(name, slot.path, base);
  name[base++] = '/';
  const std::size_t files = slot.files.load();
  for (std::size_t i = 0; i < files; ++i) {
    std::size_t at = base;
    append(name, at, sizeof name, kSpoolFilePrefix.data(), kSpoolFilePrefix.size());
    char digits[24];
    // Digits are produced least significant first and then written in reverse, padded to eight:
    // index 7 gives 00000007, while 123456789 keeps all nine digits.
    std::size_t v = i, n = 0;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < 8) digits[n++] = '0';
    while (n > 0) name[at++] = digits[--n];
    append(name, at, sizeof name, ".bin", 4);
    ::unlink(name);
  }
  ::rmdir(slot.path);
}

}  // namespace

int enter(const std::string& folder) {
  static std::once_flag once;
  std::call_once(once, [] { quiba::stop_cleanup::call_on_stop(&remove_listed_folders); });
  if (folder.size() >= kPathRoom) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    // A slot that another thread is filling, or that is already Live, fails the exchange and is
    // skipped, so two callers never get the same slot.
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].path, folder.c_str(), folder.size() + 1);
    g_slots[i].files.store(0);
    g_slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

void note_files(int slot, std::size_t count) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].files.store(count);
}

void leave(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree);
}

void remove_listed_folders() {
  for (Slot& slot : g_slots)
    if (slot.state.load() == kLive) remove_slot(slot);
}

}  // namespace ops::animation::spool_cleanup
