/*
 * Keeps one process-wide map from numeric id to owned object behind a single mutex, with ids drawn
 * from an atomic counter so that insert takes its id before locking. Every lookup, size read or
 * update and free holds the lock only briefly; the typed lookups check the entry's kind and return
 * a raw pointer after the lock is released. Freeing erases under the lock, counts the erase, then
 * calls the metadata clear hook outside it. Bulk readers copy what they need under the lock and
 * work on the copy afterwards.
 */
#include "js/handles.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "base/saturate.h"
#include "js/buffers.h"

namespace js::handles {
namespace {

// Starts at 1 and only grows, so id 0, which id_from_number gives for negative and NaN numbers,
// never names an entry.
std::atomic<uint64_t> g_next_id{1};
// Raised only when an erase actually removed an entry, so freeing the same id twice counts once.
std::atomic<uint64_t> g_freed{0};

struct Registry {
  std::mutex mu;
  std::unordered_map<uint64_t, HandleEntry> map;
};

// Created on first use and never destroyed: natives may run late in process
// shutdown, and entries may own objects whose destructors are not safe to run
// from static destruction order.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<void (*)(uint64_t)> g_meta_clear{nullptr};
std::atomic<void (*)(uint64_t, uint64_t)> g_meta_copy{nullptr};

template <typename T>
T* typed(uint64_t id, HandleKind kind) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.map.find(id);
  // The kind check is what makes the static_cast below sound: a Canvas id asked for as an image
  // gives null rather than a miscast pointer.
  if (it == r.map.end() || it->second.kind != kind) return nullptr;
  return static_cast<T*>(it->second.object.get());
}

}  // namespace

HandleEntry image_entry(JsImage image) {
  const uint32_t w = image.width, h = image.height;
  return make_entry(std::make_unique<JsImage>(std::move(image)), HandleKind::Image, w, h);
}

uint64_t insert(HandleEntry entry) {
  // Taken outside the lock; fetch_add is atomic, so concurrent inserts still get distinct ids and
  // emplace never meets an existing key.
  const uint64_t id = g_next_id.fetch_add(1);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.map.emplace(id, std::move(entry));
  return id;
}

uint64_t freed_count() { return g_freed.load(); }

JsImage* image_ptr(uint64_t id) {
  JsImage* image = typed<JsImage>(id, HandleKind::Image);
  // Only image_ptr reclaims lent values; unclaimed_image_ptr below returns the same object without
  // doing so.
  if (image && !image->lent_to.empty()) buffers::reclaim_lent(*image);
  return image;
}

JsImage* unclaimed_image_ptr(uint64_t id) { return typed<JsImage>(id, HandleKind::Image); }
::ops::draw::DrawCanvas* canvas_ptr(uint64_t id) {
  return typed<::ops::draw::DrawCanvas>(id, HandleKind::Canvas);
}
::ops::draw::WarpPath* path_ptr(uint64_t id) { return typed<::ops::draw::WarpPath>(id, HandleKind::Path); }
::ops::animation::Animation* animation_ptr(uint64_t id) {
  return typed<::ops::animation::Animation>(id, HandleKind::Animation);
}

std::optional<std::pair<uint32_t, uint32_t>> get_dims(uint64_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.map.find(id);
  if (it == r.map.end()) return std::nullopt;
  return std::make_pair(it->second.width, it->second.height);
}

void update_dims(uint64_t id, uint32_t width, uint32_t height) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.map.find(id);
  if (it == r.map.end()) return;
  it->second.width = width;
  it->second.height = height;
}

void free(uint64_t id) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // The object is destroyed with the lock still held; nothing else can
    // reach it once it is out of the map.
    if (r.map.erase(id) != 0) g_freed.fetch_add(1);
  }
  // The metadata lock is taken only after the registry lock is released.
  if (auto clear = g_meta_clear.load()) clear(id);
}

std::size_t size() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.map.size();
}

std::vector<RemainingHandle> list_remaining() {
  std::vector<RemainingHandle> out;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    out.reserve(r.map.size());
    for (const auto& [id, e] : r.map) out.push_back({id, e.kind, e.width, e.height});
  }
  // The map's iteration order is unspecified, hence the sort, done after the lock is released.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

void clear_all() {
  std::vector<uint64_t> ids;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    ids.reserve(r.map.size());
    for (const auto& kv : r.map) ids.push_back(kv.first);
  }
  // free takes the registry lock itself and calls the metadata hook, so it must run after the
  // snapshot's lock is released; calling it inside that scope would try to lock the non-recursive
  // mutex twice.
  for (uint64_t id : ids) free(id);
}

void set_metadata_hooks(MetadataHooks hooks) {
  g_meta_clear.store(hooks.clear);
  g_meta_copy.store(hooks.copy);
}

MetadataHooks metadata_hooks() { return {g_meta_clear.load(), g_meta_copy.load()}; }

void copy_metadata(uint64_t from, uint64_t to) {
  if (auto copy = g_meta_copy.load()) copy(from, to);
}

uint64_t id_from_number(double id) { return quiba::sat_cast<uint64_t>(id); }

}  // namespace js::handles
