#pragma once
// The process-wide handle registry: every image, canvas, path and animation a
// script creates lives here under a numeric id until it is freed. Ids start at
// 1 and are never reused, across evaluations and batch items. One mutex guards
// the map; a lookup hands the object back after releasing it, which is sound
// because only the evaluating thread calls natives and frees handles.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "js/image.h"

namespace ops::draw {
class DrawCanvas;
class WarpPath;
}  // namespace ops::draw
namespace ops::animation {
class Animation;
}  // namespace ops::animation

namespace js::handles {

enum class HandleKind : uint8_t { Image = 0, Canvas = 1, Path = 2, Animation = 3 };

// An owned object of any of the four kinds. The deleter is fixed where the
// object's type is complete, so this header needs only declarations.
class OwnedObject {
 public:
  OwnedObject() = default;
  template <typename T>
  explicit OwnedObject(std::unique_ptr<T> obj)
      : ptr_(obj.release()), del_([](void* p) { delete static_cast<T*>(p); }) {}
  OwnedObject(OwnedObject&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)), del_(o.del_) {}
  OwnedObject& operator=(OwnedObject&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = std::exchange(o.ptr_, nullptr);
      del_ = o.del_;
    }
    return *this;
  }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  ~OwnedObject() { reset(); }

  void* get() const { return ptr_; }
  void reset() {
    if (ptr_) del_(ptr_);
    ptr_ = nullptr;
  }

 private:
  void* ptr_ = nullptr;
  void (*del_)(void*) = nullptr;
};

struct HandleEntry {
  OwnedObject object;   // JsImage, DrawCanvas, WarpPath or Animation, as kind says
  uint32_t width = 0;   // cached size: image, canvas or frame size; 0 x 0 for paths
  uint32_t height = 0;
  HandleKind kind = HandleKind::Image;
};

// Entry builders; the size of an image entry is the image's own size.
HandleEntry image_entry(JsImage image);
template <typename T>
HandleEntry make_entry(std::unique_ptr<T> obj, HandleKind kind, uint32_t width, uint32_t height) {
  HandleEntry e;
  e.object = OwnedObject(std::move(obj));
  e.width = width;
  e.height = height;
  e.kind = kind;
  return e;
}

// Takes the next id and stores the entry under it.
uint64_t insert(HandleEntry entry);

// Typed lookups: none when no entry has the id or its kind differs. An image
// whose values are lent to an output slot gets a copy of them back first.
JsImage* image_ptr(uint64_t id);
// The image as it is, lent or not (for the output slots themselves).
JsImage* unclaimed_image_ptr(uint64_t id);
::ops::draw::DrawCanvas* canvas_ptr(uint64_t id);
::ops::draw::WarpPath* path_ptr(uint64_t id);
::ops::animation::Animation* animation_ptr(uint64_t id);

// Cached size of an entry of any kind.
std::optional<std::pair<uint32_t, uint32_t>> get_dims(uint64_t id);
// Replaces the cached size; an id without entry is ignored.
void update_dims(uint64_t id, uint32_t width, uint32_t height);

// Removes and destroys the entry if present, then drops the id's metadata in
// every case. Freeing twice, or an id that never existed, does nothing more.
void free(uint64_t id);

// Number of live entries of all kinds.
std::size_t size();

// How many handles have been freed in the process so far (each once).
uint64_t freed_count();

struct RemainingHandle {
  uint64_t id;
  HandleKind kind;
  uint32_t width;
  uint32_t height;
};
// The live entries, sorted by id ascending.
std::vector<RemainingHandle> list_remaining();

// Frees every live entry; the id counter keeps counting.
void clear_all();

// The per-handle metadata store hooks in here so that freeing an id drops its
// metadata and cloning copies it. Both may stay unset.
struct MetadataHooks {
  void (*clear)(uint64_t id) = nullptr;
  void (*copy)(uint64_t from, uint64_t to) = nullptr;
};
void set_metadata_hooks(MetadataHooks hooks);
MetadataHooks metadata_hooks();
void copy_metadata(uint64_t from, uint64_t to);

// A handle id from a script number: truncated toward zero and saturated, so
// negative and NaN ids become 0, which names no handle.
uint64_t id_from_number(double id);

}  // namespace js::handles
