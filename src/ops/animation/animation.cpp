// The animation record: frames in memory or spooled to a temporary folder,
// and the frame canvas every writer reads.
#include "ops/animation/animation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "base/debug_quote.h"
#include "base/fill.h"
#include "base/saturate.h"

namespace ops::animation {
namespace {

namespace fs = std::filesystem;
using quiba::fail;
using quiba::fill;

// Turns an errno value into its message text through the generic category.
std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

uint16_t saturate_u16(int32_t v) {
  if (v < 0) return 0;
  if (v > 65535) return 65535;
  return static_cast<uint16_t>(v);
}

// Index 7 gives "frame_00000007.bin". Indexes wider than 8 digits print in full, and 32 bytes hold
// any size_t.
std::string spool_file_name(std::size_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%08zu", index);
  return std::string(kSpoolFilePrefix) + digits + ".bin";
}

// Writes the whole buffer to a new file; "" or the system's reason. A file
// that could not be written completely is removed again.
std::string write_whole_file(const std::string& path, std::span<const uint8_t> data) {
  // O_TRUNC replaces a file already at that path, and mode 0600 gives access to the owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried; any other error removes the partial file.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return sys_error(err);
    }
    done += std::size_t(n);
  }
  // close can report a write failure that happened late, so its error also removes the file.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return sys_error(err);
  }
  return {};
}

}  // namespace

// Saturating rather than truncating: 70,000 gives 65,535, and -5 gives 0.
uint16_t loop_from_int(int32_t loop) { return saturate_u16(loop); }
uint16_t delay_from_int(int32_t delay) { return saturate_u16(delay); }

uint8_t frame_byte(float v) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN fails both tests: 0
  // For example, 0.5 becomes 127.5, which rounds to 128.
  return quiba::sat_round<uint8_t>(c * 255.0f);
}

std::string_view unwritable_reason(const Animation& animation) {
  // Frames are checked first, so an empty animation with a zero canvas reports kNoFrames.
  if (animation.frames().empty()) return kNoFrames;
  if (animation.width() == 0 || animation.height() == 0) return kZeroCanvas;
  return {};
}

Animation::Animation(uint32_t width, uint32_t height, uint16_t loop)
    : width_(width), height_(height), loop_(loop) {}

quiba::Result<std::unique_ptr<Animation>> Animation::new_spooled(uint32_t width, uint32_t height, uint16_t loop) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  std::string pattern = (tmp / (std::string(kSpoolFolderPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place inside pattern's buffer, so pattern then holds the
  // folder's real path. The folder is recorded only after it exists.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(sys_error(errno));
  auto anim = std::make_unique<Animation>(width, height, loop);
  anim->spool_folder_ = std::move(pattern);
  return anim;
}

Animation::~Animation() {
  if (!spool_folder_.empty()) {
    std::error_code ec;
    // Removal errors are ignored; a destructor has no way to report them.
    fs::remove_all(spool_folder_, ec);
  }
}

quiba::Status Animation::add_frame(std::span<const float> values, uint32_t w, uint32_t h, int32_t x, int32_t y,
                                 uint16_t delay) {
  // The product is taken in 64 bits, so w * h * 4 cannot wrap around before the comparison.
  const uint64_t expected = uint64_t(w) * h * 4;
  if (values.size() != expected) {
    return fail(fill(kFrameSizeMismatch, {std::to_string(values.size()), std::to_string(w), std::to_string(h),
                                          std::to_string(expected)}));
  }
  // Clipping in 64 bits: the same result as 32-bit arithmetic wherever that
  // does not overflow.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(width_, int64_t(x) + w);
  const int64_t y1 = std::min<int64_t>(height_, int64_t(y) + h);
  try {
    // A frame entirely off the canvas keeps only its delay. It has a zero region and no spool file
    // even in a spooled animation, so spooled() is false for it and it reads back as a transparent
    // canvas.
    if (x1 <= x0 || y1 <= y0) {
      AnimationFrame f;
      f.delay = delay;
      frames_.push_back(std::move(f));
      return {};
    }
    const uint32_t rw = uint32_t(x1 - x0);
    const uint32_t rh = uint32_t(y1 - y0);
    // sx and sy skip the source columns and rows that lie left of or above the canvas. For x = -3,
    // w = 10 on a canvas 5 wide: x0 = 0, x1 = min(5, 7) = 5, rw = 5 and sx = 3.
    const std::size_t sx = x < 0 ? std::size_t(-int64_t(x)) : 0;
    const std::size_t sy = y < 0 ? std::size_t(-int64_t(y)) : 0;
    const std::size_t src_stride = std::size_t(w) * 4;

    AnimationFrame f;
    f.delay = delay;
    if (!spooled()) {
      f.values.resize(std::size_t(rw) * rh * 4);
      for (uint32_t r = 0; r < rh; ++r) {
        const float* src = values.data() + (sy + r) * src_stride + sx * 4;
        std::copy(src, src + std::size_t(rw) * 4, f.values.data() + std::size_t(r) * rw * 4);
      }
      f.width = rw;
      f.height = rh;
      f.x = uint32_t(x0);
      f.y = uint32_t(y0);
      frames_.push_back(std::move(f));
      return {};
    }

    // A spooled frame is stored as the whole canvas in bytes: zero (transparent black) outside the
    // region, and frame_byte of each value inside it.
    std::vector<uint8_t> canvas(std::size_t(width_) * height_ * 4, 0);
    const std::size_t dst_stride = std::size_t(width_) * 4;
    for (uint32_t r = 0; r < rh; ++r) {
      const float* src = values.data() + (sy + r) * src_stride + sx * 4;
      uint8_t* dst = canvas.data() + (std::size_t(y0) + r) * dst_stride + std::size_t(x0) * 4;
      for (std::size_t i = 0; i < std::size_t(rw) * 4; ++i) dst[i] = frame_byte(src[i]);
    }
    // The file is named by the frame's index, so each appended frame gets its own file.
    const std::string path = (fs::path(spool_folder_) / spool_file_name(frames_.size())).string();
    // Room for the frame first, so that the append cannot fail after the write.
    if (frames_.size() == frames_.capacity()) frames_.reserve(frames_.size() * 2 + 8);
    // On failure, write_whole_file has already removed the file, and no frame is appended.
    if (std::string err = write_whole_file(path, canvas); !err.empty()) {
      return fail(fill(kSpoolWrite, {quiba::debug_quote(path), err}));
    }
    f.spool_path = path;
    f.width = width_;
    f.height = height_;
    frames_.push_back(std::move(f));
    return {};
  } catch (const std::bad_alloc&) {
    return fail(std::string(kOutOfMemory));
  }
}

BytesResult materialise_frame_canvas(const AnimationFrame& frame, uint32_t cw, uint32_t ch) {
  std::vector<uint8_t> bytes;
  const uint64_t expected = uint64_t(cw) * ch * 4;
  try {
    if (frame.spooled()) {
      const int fd = ::open(frame.spool_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        return fail(fill(kSpoolRead, {quiba::debug_quote(frame.spool_path), sys_error(errno)}));
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(fill(kSpoolRead, {quiba::debug_quote(frame.spool_path), sys_error(err)}));
      }
      // The size is checked before reading and the byte count after, so a file that grew or shrank
      // is reported with kSpoolWrongSize rather than being padded or cut.
      if (uint64_t(st.st_size) != expected) {
        ::close(fd);
        return fail(fill(kSpoolWrongSize, {quiba::debug_quote(frame.spool_path), std::to_string(st.st_size),
                                         std::to_string(expected)}));
      }
      bytes.resize(std::size_t(expected));
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          const int err = errno;
          ::close(fd);
          return fail(fill(kSpoolRead, {quiba::debug_quote(frame.spool_path), sys_error(err)}));
        }
        if (n == 0) break;  // shrank while being read
        done += std::size_t(n);
      }
      ::close(fd);
      if (done != bytes.size()) {
        return fail(fill(kSpoolWrongSize, {quiba::debug_quote(frame.spool_path), std::to_string(done),
                                           std::to_string(expected)}));
      }
      return bytes;
    }

    // An in-memory frame starts from a zero canvas. A frame with a zero region, such as one
    // add_frame clipped away, is returned as that transparent canvas.
    bytes.assign(std::size_t(expected), 0);
    if (frame.width == 0 || frame.height == 0) return bytes;
    // A region reaching past the canvas cannot come from add_frame; refuse it
    // rather than write outside the buffer.
    if (uint64_t(frame.x) + frame.width > cw || uint64_t(frame.y) + frame.height > ch ||
        frame.values.size() != uint64_t(frame.width) * frame.height * 4) {
      return fail("frame region outside the canvas");
    }
    const std::size_t stride = std::size_t(cw) * 4;
    const std::size_t row_vals = std::size_t(frame.width) * 4;
    for (uint32_t row = 0; row < frame.height; ++row) {
      const float* src = frame.values.data() + std::size_t(row) * row_vals;
      // Each region row lands at canvas row y + row, starting at byte x * 4 of that row.
      uint8_t* dst = bytes.data() + (std::size_t(frame.y) + row) * stride + std::size_t(frame.x) * 4;
      for (std::size_t i = 0; i < row_vals; ++i) dst[i] = frame_byte(src[i]);
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return fail(std::string(kOutOfMemory));
  }
}

}  // namespace ops::animation
