// The animation natives: create, add a frame, count, and the three savers,
// plus the one-page TIFF save of an image.
#include "js/animation_natives.h"

#include <memory>
#include <variant>

#include "base/saturate.h"
#include "js/encoded_output.h"
#include "js/handles.h"
#include "js/image.h"
#include "js/io_gate.h"
#include "js/natives.h"
#include "js/ops.h"
#include "ops/animation/animation.h"
#include "ops/codecs/io.h"

namespace js::natives {
namespace {

namespace anim = ::ops::animation;

// Returned as the handle number when no animation is made; the script side tells a failed create
// by this value.
constexpr double kNoAnimation = -1;

// A failed encode returns its own error text and delivers nothing; otherwise the encoded bytes go
// to encoded_output::deliver under key with the given media type, and whatever that returns is
// what the saver natives return.
std::string deliver(const std::string& key, anim::BytesResult r, std::string_view mime) {
  if (!r.ok()) return r.error();
  return encoded_output::deliver(key, std::move(r).value(), mime);
}

}  // namespace

// Sides below 1 are refused before anything is allocated. A spooled animation comes from
// new_spooled, which can fail and then also gives -1; an in-memory one cannot fail here. The
// handle entry records w and h as its size.
double animation_create(int32_t w, int32_t h, int32_t loop, bool spool) {
  if (w < 1 || h < 1) return kNoAnimation;
  const uint16_t loop16 = anim::loop_from_int(loop);
  std::unique_ptr<anim::Animation> a;
  if (spool) {
    auto r = anim::Animation::new_spooled(uint32_t(w), uint32_t(h), loop16);
    if (!r.ok()) return kNoAnimation;
    a = std::move(r).value();
  } else {
    a = std::make_unique<anim::Animation>(uint32_t(w), uint32_t(h), loop16);
  }
  // The id from handles::insert is handed to the script as a number, hence the conversion to
  // double.
  return double(handles::insert(handles::make_entry(std::move(a), handles::HandleKind::Animation, uint32_t(w),
                                                    uint32_t(h))));
}

// Both handles are looked up before anything changes, so a bad image id leaves the animation
// untouched.
std::string animation_add_frame(double anim_id, double image_id, int32_t delay, int32_t x, int32_t y) {
  anim::Animation* a = handles::animation_ptr(handles::id_from_number(anim_id));
  if (!a) return ops::invalid_animation_handle(anim_id);
  const JsImage* img = handles::image_ptr(handles::id_from_number(image_id));
  if (!img) return ops::invalid_image_handle(image_id);
  // The frame is built from the image's float values and its own width and height, placed at x, y;
  // the result's error text is what the script receives.
  return a->add_frame(img->data, img->width, img->height, x, y, anim::delay_from_int(delay)).error();
}

int32_t animation_frame_count(double anim_id) {
  const anim::Animation* a = handles::animation_ptr(handles::id_from_number(anim_id));
  if (!a) return -1;
  // frame_count is 64-bit; counts above INT32_MAX are reported as INT32_MAX rather than wrapping
  // to a negative number that could be mistaken for the -1 of a bad handle.
  return a->frame_count() > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(a->frame_count());
}

std::string animation_save_apng(double anim_id, const std::string& key) {
  // The key is checked before the handle, so a refused path is reported even when the handle is
  // also bad.
  if (std::string e = io_gate::check_path(key); !e.empty()) return e;
  const anim::Animation* a = handles::animation_ptr(handles::id_from_number(anim_id));
  if (!a) return ops::invalid_animation_handle(anim_id);
  return deliver(key, anim::encode_apng(*a), kMimeApng);
}

std::string animation_save_webp(double anim_id, const std::string& key, bool lossy, float quality, double kmin,
                                double kmax) {
  if (std::string e = io_gate::check_path(key); !e.empty()) return e;
  const anim::Animation* a = handles::animation_ptr(handles::id_from_number(anim_id));
  if (!a) return ops::invalid_animation_handle(anim_id);
  // kmin and kmax arrive as doubles and are saturated into the int32 range, so 1e12 becomes
  // INT32_MAX instead of an out-of-range conversion.
  return deliver(key,
                 anim::encode_webp(*a, lossy, quiba::sat_cast<int32_t>(kmin), quiba::sat_cast<int32_t>(kmax), quality),
                 kMimeWebp);
}

std::string animation_save_tiff(double anim_id, const std::string& key) {
  if (std::string e = io_gate::check_path(key); !e.empty()) return e;
  const anim::Animation* a = handles::animation_ptr(handles::id_from_number(anim_id));
  if (!a) return ops::invalid_animation_handle(anim_id);
  return deliver(key, anim::encode_tiff(*a), kMimeTiff);
}

std::string image_save_tiff(double image_id, const std::string& key) {
  if (std::string e = io_gate::check_path(key); !e.empty()) return e;
  const JsImage* img = handles::image_ptr(handles::id_from_number(image_id));
  if (!img) return ops::invalid_image_handle(image_id);
  // An image failing shape_ok gets its shape error before any conversion to 8-bit values.
  if (!img->shape_ok()) return ops::shape_error(*img);
  // The one-page TIFF truncates: value x 255, clamped, toward zero.
  const std::vector<uint8_t> rgba = ::ops::io::to_rgba8(img->data);
  return deliver(key, anim::encode_single_tiff(img->width, img->height, rgba), kMimeTiff);
}

using quiba::js::natives::native;

// Binds each function to its script-facing name and number; the engine converts the script's
// arguments to the parameter types shown.
QUIBA_NATIVES(animation) = {
    native<&animation_create>("_animationCreate", 26),
    native<&animation_add_frame>("_animationAddFrame", 27),
    native<&animation_frame_count>("_animationFrameCount", 28),
    native<&animation_save_apng>("_animationSaveAPNG", 29),
    native<&animation_save_webp>("_animationSaveWebP", 30),
    native<&animation_save_tiff>("_animationSaveTIFF", 31),
    native<&image_save_tiff>("_imageSaveTIFF", 32),
};

}  // namespace js::natives
