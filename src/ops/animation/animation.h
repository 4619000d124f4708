#pragma once
// Animations recorded frame by frame, and their writers: APNG (with the
// animation chunks written here, since the PNG library has no APNG support),
// animated WebP through libwebp's animation encoder, and multi-page TIFF. The
// TIFF writer also saves a single image as a one-page TIFF.
//
// An animation keeps its frames either in memory (each frame's clipped region
// as floats) or spooled: each frame placed on the whole canvas as 8-bit RGBA in
// a file of a temporary folder that the animation owns and removes when it is
// destroyed. Frames are never composited over earlier ones: every frame canvas
// shows only that frame.
//
// Plain functions on values; every failure is a quiba::Result error, nothing
// throws.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ops::animation {

// A writer's file bytes, or the reason it could not make them.
using BytesResult = quiba::Result<std::vector<uint8_t>>;

// ---- messages ----
inline constexpr std::string_view kFrameSizeMismatch = "frame buffer size mismatch: got {} for {}×{} (expected {})";
inline constexpr std::string_view kSpoolWrite = "spool write {}: {}";
inline constexpr std::string_view kSpoolRead = "spool read {}: {}";
inline constexpr std::string_view kSpoolWrongSize = "spool file {} has wrong size: got {}, expected {}";
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kNoFrames = "animation has no frames";
inline constexpr std::string_view kZeroCanvas = "canvas has zero dimension";
inline constexpr std::string_view kImageZeroDimension = "image has zero dimension";
inline constexpr std::string_view kTiffRgbaLength = "tiff: rgba buffer length {} ≠ width({}) * height({}) * 4 = {}";
// Failure prefixes of the writers: the step, a colon, a blank, the reason.
inline constexpr std::string_view kApngWriteHeader = "write_header: {}";
inline constexpr std::string_view kApngSetAnimated = "set_animated: {}";
inline constexpr std::string_view kApngSetFrameDelay = "set_frame_delay: {}";
inline constexpr std::string_view kApngSetFrameDimension = "set_frame_dimension: {}";
inline constexpr std::string_view kApngSetFramePosition = "set_frame_position: {}";
inline constexpr std::string_view kApngWriteImageData = "write_image_data: {}";
inline constexpr std::string_view kApngFinish = "finish: {}";
inline constexpr std::string_view kWebpEncoderInit = "encoder init: {}";
inline constexpr std::string_view kWebpAddFrame = "add_frame: {}";
inline constexpr std::string_view kWebpFinalize = "finalize: {}";
inline constexpr std::string_view kTiffEncoderInit = "tiff encoder init: {}";
inline constexpr std::string_view kTiffWritePage = "tiff write page: {}";
inline constexpr std::string_view kTiffWriteImage = "tiff write image: {}";
// Our own reason after "add_frame: " when a frame would not start after the
// one before it (libwebp itself lets equal timestamps through).
inline constexpr std::string_view kWebpTimestampNotIncreasing =
    "timestamp {} ms of frame {} is not after the previous frame's {} ms";

// Name of the spool folder inside the system's temporary folder (then 6
// random characters) and of the spool files (then the frame index in 8
// zero-padded digits, then ".bin").
inline constexpr std::string_view kSpoolFolderPrefix = "quiba-anim-";
inline constexpr std::string_view kSpoolFilePrefix = "frame_";

// Loop count and delay are 16-bit in the record. A script's 32-bit value is
// saturated into that range: below 0 is 0, above 65,535 is 65,535 (keeping
// only the low bits would turn a loop count of 65,536 into "forever" and a
// delay of 70,000 ms into 4,464 ms).
uint16_t loop_from_int(int32_t loop);
uint16_t delay_from_int(int32_t delay);

// A frame value as a byte: clamped to 0..1 (NaN 0), times 255, rounded half
// away from zero.
uint8_t frame_byte(float v);

struct AnimationFrame {
  // In memory: the clipped region's RGBA floats, width x height x 4 values.
  std::vector<float> values;
  // Spooled: the file holding the frame on the whole canvas as RGBA8; empty
  // for an in-memory frame.
  std::string spool_path;
  uint32_t width = 0;   // region size
  uint32_t height = 0;
  uint32_t x = 0;       // region's top-left corner on the canvas
  uint32_t y = 0;
  uint16_t delay = 0;   // milliseconds

  bool spooled() const { return !spool_path.empty(); }
};

class Animation {
 public:
  // An in-memory animation without frames. loop 0 repeats forever.
  Animation(uint32_t width, uint32_t height, uint16_t loop);
  // A spooled animation without frames, or an error when its temporary
  // folder cannot be created.
  static quiba::Result<std::unique_ptr<Animation>> new_spooled(uint32_t width, uint32_t height, uint16_t loop);

  ~Animation();  // removes the spool folder with everything in it
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;

  // Appends a frame of w x h RGBA floats placed with its top-left corner at
  // (x, y), clipped to the canvas. A frame outside the canvas is kept as an
  // empty region (it still shows a transparent canvas for its delay). On
  // failure nothing is appended.
  quiba::Status add_frame(std::span<const float> values, uint32_t w, uint32_t h, int32_t x, int32_t y,
                        uint16_t delay);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint16_t loop() const { return loop_; }
  bool spooled() const { return !spool_folder_.empty(); }
  // The owned temporary folder; empty for an in-memory animation.
  const std::string& spool_folder() const { return spool_folder_; }
  const std::vector<AnimationFrame>& frames() const { return frames_; }
  std::size_t frame_count() const { return frames_.size(); }

 private:
  uint32_t width_;
  uint32_t height_;
  uint16_t loop_;
  std::string spool_folder_;
  int spool_slot_ = -1;  // the folder's entry in the list a stop signal cleans
  std::vector<AnimationFrame> frames_;
};

// The frame on a canvas of cw x ch RGBA8 bytes, transparent black outside the
// frame's region; a spooled frame is its file, checked for length.
BytesResult materialise_frame_canvas(const AnimationFrame& frame, uint32_t cw, uint32_t ch);

// Why no writer can make a file of `animation` (kNoFrames, kZeroCanvas, in
// that order of checking); empty when one can. Every writer asks this first.
std::string_view unwritable_reason(const Animation& animation);

BytesResult encode_apng(const Animation& animation);
BytesResult encode_tiff(const Animation& animation);
// kmin, kmax: libwebp's key-frame distances (kmax <= 0: no key frames inserted,
// 1: every frame a key frame); kmax < 0 asks for the automatic choice below.
// quality is clamped to 0..100 (the effort in lossless mode).
BytesResult encode_webp(const Animation& animation, bool lossy, int32_t kmin, int32_t kmax, float quality);
// One page of w x h RGBA8 bytes.
BytesResult encode_single_tiff(uint32_t w, uint32_t h, std::span<const uint8_t> rgba8);

// ---- parts of the WebP writer, open for tests ----

struct Keyframes {
  int32_t kmin = 0;
  int32_t kmax = 0;
};
// The share of pixels whose largest change over R, G and B (alpha ignored) is
// 1 to 8 levels, between two canvases of equal length.
float creeping_share(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The key-frame distances the WebP writer uses: as given when kmax >= 0 (kmin
// below 0 taken as 0), otherwise the automatic choice, which samples up to 5
// frame pairs and makes every frame a key frame when most pixels creep.
Keyframes choose_keyframes(const Animation& animation, int32_t kmin, int32_t kmax);

}  // namespace ops::animation
