#pragma once
// The invisible mark: a 64-bit id, guarded by a CRC-16 and a rate-1/2
// convolutional code, spread over a 32 × 32-cell tile together with a fixed
// sync pattern. The tile repeats over the whole picture as a faint brightness
// pattern whose amplitude follows the local contrast.
//
//   auto done = QUIBA_TRY(mark::embed_px(pixels, w, h, id, 0.5f));   // cell, psnr
//   auto found = QUIBA_TRY(mark::detect_deep_px(pixels, w, h));      // found.id
//
// Detection reads the id back from scaled, cropped, re-encoded, quarter-turned
// or mirrored copies (`detect`), and also from copies tilted by a few degrees
// (`detect_deep`). Every function is pure; nothing is cached between calls,
// so any of them may run on any thread at the same time. Pixel buffers are
// flat RGBA single floats, rows top to bottom, nominal range 0 … 1.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace provenance::mark {

// ---- tile layout and payload coding ---------------------------------------

inline constexpr size_t kCells = 32;                       // cells along a tile side
inline constexpr size_t kCellCount = kCells * kCells;      // 1024
inline constexpr size_t kSyncCount = 336;                  // sync cells
inline constexpr size_t kGroupSize = 4;                    // cells per coded bit
inline constexpr size_t kCodedBits = 172;                  // two per frame bit
inline constexpr size_t kFrameBits = 86;                   // id, CRC, six tail bits
inline constexpr size_t kTile = 128;                       // reference tile side (4 samples per cell)
inline constexpr size_t kTileSize = kTile * kTile;

// One cell of the tile with its spreading sign (exactly +1 or −1).
struct CellSign {
  size_t cell = 0;  // row × 32 + column
  float sign = 1.0f;
};

// Which cells carry sync and which carry each coded bit. The 336 + 172 × 4
// cell indices are a permutation of 0 … 1023.
struct Layout {
  std::vector<CellSign> sync_cells;                         // 336
  std::vector<std::array<CellSign, kGroupSize>> data_groups;  // 172; group g carries coded bit g
};

Layout layout();

// CRC-16/CCITT-FALSE of the id's 8 big-endian bytes.
uint16_t crc16(uint64_t id);

// The 172 coded bits (0 or 1) of the id's frame.
std::array<uint8_t, kCodedBits> coded(uint64_t id);

// The chip grid (1024 values by cell index): sync signs, and with `with_data`
// the data signs times ±1 by coded bit; without it the data cells are 0.
std::vector<float> chips(const Layout& layout, bool with_data, uint64_t id);

// The grid's value at (x, y) in cell units, a half-cosine blend between the
// four nearest cell centres; the grid wraps every 32 cells.
float sample(std::span<const float> grid, float x, float y);

// The 128 × 128 reference tile of a chip grid: sampled, high-passed against a
// repeated wrap-around box mean, with mean 0.
std::vector<float> render_reference(std::span<const float> grid);
// The reference tile of the sync pattern alone.
std::vector<float> sync_reference(const Layout& layout);

// One box-mean pass along one axis of a raster in a flat array: element k of
// line l sits at l × stride + k × step; lines are `n` long. With wrap the
// window always holds 2r + 1 elements taken modulo n; without it the window
// shrinks at both ends. Positions no line reaches stay 0.
std::vector<float> box_blur(std::span<const float> data, size_t radius, bool wrap, size_t n, size_t step,
                            size_t lines, size_t stride);

// ---- embedding -------------------------------------------------------------

struct Embedding {
  float cell = 0;  // cell size in pixels (short side / 128)
  float psnr = 0;  // of the marked image against the unmarked one, dB (+inf when nothing changed)
};

// Marks R, G and B of the buffer in place (A untouched); on an error the
// buffer is unchanged. `embed` wants exactly w × h × 4 values, `embed_px`
// only w × h whole pixels.
quiba::Result<Embedding> embed(std::span<float> pixels, size_t w, size_t h, uint64_t id, float strength);
quiba::Result<Embedding> embed_px(std::span<float> pixels, size_t w, size_t h, uint64_t id, float strength);

// A mark checked before it is made. `prepare` works out the marked pixels
// without changing them and refuses (kWouldNotLast) when the fast detection
// would not read `id` back from the image stored with one byte per channel,
// as the 8-bit encoders store it: on a black or very flat image, or at a very
// low strength, the change is lost in the rounding. `apply` then marks the
// same, unchanged pixels exactly as `embed_px` would; it cannot fail.
//
//   const auto mark = QUIBA_TRY(mark::CheckedMark::prepare(pixels, w, h, id, 0.5f));
//   ...  // steps that may still fail, with the pixels untouched
//   const mark::Embedding done = mark.apply(pixels);
class CheckedMark {
 public:
  static quiba::Result<CheckedMark> prepare(std::span<const float> pixels, size_t w, size_t h, uint64_t id,
                                            float strength);
  Embedding apply(std::span<float> pixels) const;

  CheckedMark(CheckedMark&&) noexcept;
  CheckedMark& operator=(CheckedMark&&) noexcept;
  ~CheckedMark();

 private:
  struct Work;
  explicit CheckedMark(std::unique_ptr<Work> work);
  std::unique_ptr<Work> work_;
};

// ---- detection -------------------------------------------------------------

// The outcome of every mark search. Without an id it describes the best
// attempt (or holds no soft values, "none" and zeros when none was made).
struct MarkReading {
  std::optional<uint64_t> id;   // only when a decoding passed the CRC
  std::vector<float> soft;      // 172 soft values of the reported attempt
  std::string orientation = "none";
  float sync = 0;               // sync z-score
  float cell = 0;               // cell size in input pixels
  float angle = 0;              // tilt in degrees
};

// Fast detection: scaled, cropped, re-encoded, quarter-turned or mirrored
// copies. `detect` wants exactly w × h × 4 values, `detect_px` w × h pixels.
quiba::Result<MarkReading> detect(std::span<const float> pixels, size_t w, size_t h);
quiba::Result<MarkReading> detect_px(std::span<const float> pixels, size_t w, size_t h);

// Fast detection, then, when it finds no id, a search over the tilted
// lattices the autocorrelation shows. Both check only the pixel count.
quiba::Result<MarkReading> detect_deep(std::span<const float> pixels, size_t w, size_t h);
quiba::Result<MarkReading> detect_deep_px(std::span<const float> pixels, size_t w, size_t h);

// ---- detection building blocks ----------------------------------------------

// A luma plane, row-major.
struct Plane {
  std::vector<float> values;
  size_t width = 0;
  size_t height = 0;
};

// Luma, area-averaged so that the long side is at most 1024.
Plane luma_downscaled(std::span<const float> pixels, size_t w, size_t h);
// The same reduction of a full-size luma plane (w × h values).
Plane plane_downscaled(std::vector<float> luma, size_t w, size_t h);
// Fast detection on a plane made by one of the two above from an image `w`
// pixels wide.
quiba::Result<MarkReading> detect_plane(Plane plane, size_t w);
// Local-contrast-normalised high-pass of the plane (for the lattice analysis).
std::vector<float> whitened(std::span<const float> plane, size_t w, size_t h);
// The plane minus its repeated box mean of the given radius, clamped to ±0.03.
std::vector<float> highpass(std::span<const float> plane, size_t w, size_t h, size_t radius);
// The weighted values folded modulo the period (px, py), rotated by `angle`
// degrees, into one 128 × 128 tile with mean 0.
std::vector<float> fold(std::span<const float> values, std::span<const float> weights, size_t w, size_t h, float px,
                        float py, float angle);

inline constexpr int kOrientations = 8;
// Kind k undoes the transform its name describes ("none", "rotated 90 cw", …).
std::vector<float> orient(std::span<const float> tile, int kind);
std::string_view orientation_name(int kind);

// Circular cross-correlation of two 128 × 128 tiles (unnormalised, element
// dy × 128 + dx sums a[p + (dx, dy)] × b[p]).
std::vector<float> correlate_full(std::span<const float> a, std::span<const float> b);
struct Match {
  size_t dx = 0;
  size_t dy = 0;
  float z = 0;  // the peak's z-score over the surface
};
Match correlate(std::span<const float> a, std::span<const float> b);

// A tile period in plane pixels (horizontal, vertical).
struct Period {
  float px = 0;
  float py = 0;
};

// The 172 soft values read from an oriented tile whose sync peak is at (dx, dy).
std::vector<float> soft_bits(const Layout& layout, std::span<const float> tile, size_t dx, size_t dy);
// Viterbi decoding of 172 soft values (positive means 1); the id when the
// received CRC matches.
std::optional<uint64_t> decode(std::span<const float> soft);

// The search over period candidates on a plane; `ratio` converts input pixels
// to plane pixels, `angle` is the starting tilt.
MarkReading search(std::span<const float> plane, size_t w, size_t h, std::span<const Period> candidates,
                   bool tilt_refinement, float ratio, float angle);

// ---- lattice analysis --------------------------------------------------------

// A tilted lattice proposed by the autocorrelation.
struct LatticeCandidate {
  float angle = 0;   // degrees
  float period = 0;  // plane pixels
};

struct ProbeResult {
  float score = 0;
  float angle = 0;
  float period = 0;
};

// Tile periods read from the plane's autocorrelation; refuses planes whose
// short side is under 97 pixels.
quiba::Result<std::vector<Period>> periods(std::span<const float> plane, size_t w, size_t h);
// Tilt angles and periods of the autocorrelation's lattice (at most 24).
quiba::Result<std::vector<LatticeCandidate>> lattice_angles(std::span<const float> plane, size_t w, size_t h);
// Scores each lattice candidate by its best sync match, highest first.
std::vector<ProbeResult> probe(std::span<const float> plane, size_t w, size_t h,
                               std::span<const LatticeCandidate> lattice);

// ---- messages ------------------------------------------------------------------

inline constexpr std::string_view kTooSmallToSearch = "mark: image too small to search for a watermark";
inline constexpr std::string_view kWouldNotLast =
    "mark: the mark would not read back once the image is saved with 8 bits per channel — the image is too dark "
    "or too flat, or the strength too low";

}  // namespace provenance::mark
