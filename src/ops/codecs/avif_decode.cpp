/*
 * Decodes a still AVIF image into float RGBA. parse_container reads the meta layout through
 * icc_avif, finds the primary item's location and, when an iinf box exists, checks that the
 * primary item is av01. It then collects the primary item's bytes and looks for an auxiliary alpha
 * item linked to it by an auxl reference. decode_av1 runs dav1d on one item's AV1 bytes to get a
 * planar Frame. decode runs it on the primary item and, if there is one, the alpha item, and
 * to_rgba converts YUV to RGB, taking alpha from the alpha frame's luma plane.
 */
#include "ops/codecs/avif_decode.h"

#include <dav1d/dav1d.h>

#include <algorithm>
#include <cstring>

#include "base/parallel.h"
#include "ops/codecs/codec.h"
#include "ops/meta/icc_avif.h"

namespace ops::avif_decode {
namespace {

constexpr const char* kContainer = "avif: container could not be read: ";
constexpr const char* kOpen = "avif: decoder could not be opened (";
constexpr const char* kAlloc = "avif: could not allocate the decoder input buffer";
constexpr const char* kRejected = "avif: decoder rejected the bitstream (";
constexpr const char* kNoFrame = "avif: no frame came out of the decoder (";
constexpr const char* kZeroSized = "avif: decoder returned a zero-sized frame";
constexpr const char* kBitDepth = "avif: unsupported bit depth ";

using icc_avif::BoxRef;

// The bytes of one item: its extents from the file (construction method 0)
// or from the meta box's idat (method 1).
std::optional<std::vector<uint8_t>> item_data(std::span<const uint8_t> d, const icc_avif::ItemLocation& loc,
                                              const std::optional<BoxRef>& idat, std::string& err) {
  // Method 0 extent offsets count from the start of the file, and method 1 offsets from the start
  // of the idat payload. The extents are joined in order.
  if (loc.data_ref != 0) return err = "item data in another file", std::nullopt;
  std::span<const uint8_t> src;
  if (loc.construction_method == 0) src = d;
  else if (loc.construction_method == 1 && idat) src = d.subspan(idat->start + idat->header, idat->end - idat->start - idat->header);
  else return err = "unsupported item construction", std::nullopt;
  std::vector<uint8_t> out;
  for (const icc_avif::Extent& e : loc.extents) {
    uint64_t len = e.length;
    // The offset is checked before the length is computed, so src.size() - e.offset cannot
    // underflow. Example: with 100 source bytes, an extent at offset 40 with length 0 takes the
    // last 60 bytes.
    if (e.offset > src.size()) return err = "item extent outside the file", std::nullopt;
    if (len == 0) len = src.size() - e.offset;  // length 0: to the end
    if (len > src.size() - e.offset) return err = "item extent outside the file", std::nullopt;
    out.insert(out.end(), src.begin() + ptrdiff_t(e.offset), src.begin() + ptrdiff_t(e.offset + len));
  }
  // An empty item is an error, so the decoder is never given empty input.
  if (out.empty()) return err = "empty item", std::nullopt;
  return out;
}

bool is_alpha_aux(std::span<const uint8_t> d, const BoxRef& b) {
  // auxC is a full box: 4 bytes of version and flags come before the NUL-terminated URN, and
  // strnlen keeps the read inside the box.
  if (!b.is("auxC") || b.end - b.start < b.header + 4) return false;
  const char* p = reinterpret_cast<const char*>(d.data() + b.start + b.header + 4);
  const size_t n = b.end - b.start - b.header - 4;
  const std::string urn(p, strnlen(p, n));
  return urn == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" || urn == "urn:mpeg:hevc:2015:auxid:1";
}

// Copies one plane into 16-bit samples, one row at a time, following dav1d's stride; both chroma
// planes use stride[1]. 8-bit samples are widened and deeper ones copied as 16-bit words. A
// missing plane gives an empty vector.
std::vector<uint16_t> read_picture(const Dav1dPicture& pic, int plane, uint32_t cols, uint32_t rows) {
  std::vector<uint16_t> out;
  if (!pic.data[plane]) return out;
  out.resize(size_t(cols) * rows);
  const ptrdiff_t stride = pic.stride[plane == 0 ? 0 : 1];
  const uint8_t* base = static_cast<const uint8_t*>(pic.data[plane]);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = base + ptrdiff_t(r) * stride;
    uint16_t* o = out.data() + size_t(r) * cols;
    if (pic.p.bpc == 8)
      for (uint32_t c = 0; c < cols; ++c) o[c] = row[c];
    else
      std::memcpy(o, row, size_t(cols) * 2);
  }
  return out;
}

}  // namespace

ItemsResult parse_container(std::span<const uint8_t> d) {
  ItemsResult r;
  auto fail = [&](const char* why) {
    r.error = why;
    return r;
  };
  auto l = icc_avif::layout(d);
  if (!l) return fail("missing or malformed meta, pitm or item property boxes");
  if (!l->iloc) return fail("no iloc box");
  auto locs = icc_avif::item_locations(d, *l->iloc);
  if (!locs) return fail("malformed iloc box");
  std::optional<BoxRef> idat;
  // meta is a full box, so its children begin 4 bytes after its header; if there are several idat
  // boxes, the last one is used.
  if (auto mc = icc_avif::children(d, l->meta.start + l->meta.header + 4, l->meta.end))
    for (const BoxRef& b : *mc)
      if (b.is("idat")) idat = b;
  auto find_loc = [&](uint32_t id) -> const icc_avif::ItemLocation* {
    for (const auto& x : *locs)
      if (x.item_id == id) return &x;
    return nullptr;
  };
  const icc_avif::ItemLocation* ploc = find_loc(l->primary);
  if (!ploc) return fail("no location for the primary item");
  if (l->iinf) {
    auto infos = icc_avif::item_infos(d, *l->iinf);
    if (!infos) return fail("malformed iinf box");
    for (const auto& i : *infos)
      if (i.id == l->primary && std::memcmp(i.type, "av01", 4) != 0) return fail("primary item is not AV1");
  }
  std::string err;
  auto primary = item_data(d, *ploc, idat, err);
  if (!primary) {
    r.error = err;
    return r;
  }
  r.items.primary = std::move(*primary);
  // The alpha item: an auxiliary image of the primary item with an alpha auxC.
  if (l->iref) {
    // An iref that cannot be parsed is ignored rather than failing, and the image then decodes
    // without alpha. The first auxl reference to the primary item from an item carrying an alpha
    // auxC is used.
    if (auto refs = icc_avif::item_refs(d, *l->iref)) {
      for (const auto& ref : *refs) {
        if (std::memcmp(ref.type, "auxl", 4) != 0 ||
            std::find(ref.to.begin(), ref.to.end(), l->primary) == ref.to.end())
          continue;
        bool alpha = false;
        for (const auto& e : l->entries)
          if (e.item_id == ref.from)
            for (const auto& a : e.assocs)
              if (a.index >= 1 && a.index <= l->properties.size() && is_alpha_aux(d, l->properties[a.index - 1]))
                alpha = true;
        if (!alpha) continue;
        if (const auto* aloc = find_loc(ref.from)) {
          std::string aerr;
          // If the alpha item's bytes cannot be gathered, its error is dropped and the image is
          // decoded without alpha.
          r.items.alpha = item_data(d, *aloc, idat, aerr);
        }
        break;
      }
    }
  }
  return r;
}

FrameResult decode_av1(std::span<const uint8_t> av1) {
  FrameResult r;
  Dav1dSettings s;
  dav1d_default_settings(&s);
  // One thread and a frame delay of 1 keep decoding serial for this single send-then-get call
  // pair.
  s.n_threads = 1;
  s.max_frame_delay = 1;
  // No frame larger than the data can plausibly fill (or the general limit).
  s.frame_size_limit = unsigned(std::min<uint64_t>(
      codec::kMaxPixels, std::max<uint64_t>(codec::kPlausibleFloor, uint64_t(av1.size()) * codec::kFlatCodingPixelsPerByte)));
  Dav1dContext* ctx = nullptr;
  int rc = dav1d_open(&ctx, &s);
  if (rc < 0) {
    r.error = kOpen + std::to_string(rc) + ")";
    return r;
  }
  Dav1dData data{};
  Dav1dPicture pic{};
  bool have_pic = false;
  uint8_t* buf = dav1d_data_create(&data, av1.size());
  if (!buf) {
    r.error = kAlloc;
  } else {
    std::memcpy(buf, av1.data(), av1.size());
    rc = dav1d_send_data(ctx, &data);
    if (rc < 0) {
      r.error = kRejected + std::to_string(rc) + ")";
    } else {
      rc = dav1d_get_picture(ctx, &pic);
      if (rc < 0) r.error = kNoFrame + std::to_string(rc) + ")";
      else have_pic = true;
    }
  }
  if (have_pic) {
    Frame& f = r.frame;
    if (pic.p.w <= 0 || pic.p.h <= 0) {
      r.error = kZeroSized;
    } else if (pic.p.bpc < 8 || pic.p.bpc > 16) {
      r.error = kBitDepth + std::to_string(pic.p.bpc);
    } else if (codec::check_dimensions(uint64_t(pic.p.w), uint64_t(pic.p.h)).empty()) {
      f.width = uint32_t(pic.p.w);
      f.height = uint32_t(pic.p.h);
      f.bit_depth = pic.p.bpc;
      f.monochrome = pic.p.layout == DAV1D_PIXEL_LAYOUT_I400;
      f.subsampled_x = pic.p.layout == DAV1D_PIXEL_LAYOUT_I420 || pic.p.layout == DAV1D_PIXEL_LAYOUT_I422;
      f.subsampled_y = pic.p.layout == DAV1D_PIXEL_LAYOUT_I420;
      // Without a sequence header, full range and matrix 2 are assumed; to_rgba uses BT.601
      // coefficients for any matrix code it does not list.
      f.full_range = pic.seq_hdr ? pic.seq_hdr->color_range != 0 : true;
      f.matrix = pic.seq_hdr ? int(pic.seq_hdr->mtrx) : 2;
      f.y = read_picture(pic, 0, f.width, f.height);
      if (!f.monochrome) {
        f.u = read_picture(pic, 1, f.chroma_width(), f.chroma_height());
        f.v = read_picture(pic, 2, f.chroma_width(), f.chroma_height());
      }
    } else {
      r.error = kZeroSized;  // unreachable for sizes dav1d accepts; keeps allocations bounded
    }
    dav1d_picture_unref(&pic);
  }
  // The input buffer is released here only while data still holds bytes.
  if (data.sz) dav1d_data_unref(&data);
  dav1d_close(&ctx);
  // On any failure an empty Frame is returned, so no partly filled planes reach the caller.
  if (!r.ok()) r.frame = Frame{};
  return r;
}

RgbaFloatImage to_rgba(const Frame& f, const Frame* alpha) {
  RgbaFloatImage img(f.width, f.height);
  const int d = f.bit_depth;
  // For 10-bit input, max is 1023 and mid is 512. In limited range, 16, 219 and 224 are scaled by
  // 2^(d - 8), giving an offset of 64, a luma range of 876 and a chroma range of 896.
  const float max = float((1u << d) - 1);
  const float mid = float(1u << (d - 1));
  float luma_off, luma_range, chroma_range;
  if (f.full_range) {
    luma_off = 0.0f;
    luma_range = max;
    chroma_range = max;
  } else {
    const float s = float(1u << (d - 8));
    luma_off = 16.0f * s;
    luma_range = 219.0f * s;
    chroma_range = 224.0f * s;
  }
  bool identity = false;
  float kr = 0.299f, kb = 0.114f;
  // Matrix 1 uses BT.709 coefficients and matrices 9 and 10 use BT.2020. Matrix 0 is identity: V
  // holds R, Y holds G and U holds B, each divided by max regardless of range.
  if (f.matrix == 1) kr = 0.2126f, kb = 0.0722f;
  else if (f.matrix == 9 || f.matrix == 10) kr = 0.2627f, kb = 0.0593f;
  else if (f.matrix == 0) identity = true;
  const float amax = alpha ? float((1u << alpha->bit_depth) - 1) : 1.0f;
  const uint32_t cw = f.chroma_width();
  const int sx = f.subsampled_x ? 1 : 0, sy = f.subsampled_y ? 1 : 0;
  // Rows run in parallel; each row writes only its own pixels and reads only shared input.
  quiba::pool::parallel_for(0, f.height, [&](size_t i) {
    float* row = img.data.data() + i * img.row_stride();
    for (size_t j = 0; j < f.width; ++j) {
      const float Y = float(f.y[i * f.width + j]);
      const float yp = (Y - luma_off) / luma_range;
      float R, G, B;
      if (f.monochrome) {
        R = G = B = yp;
      } else {
        // A shift halves the column or row index for each subsampled axis. For 4:2:0, pixel (row
        // 5, column 7) reads chroma column 3 of chroma row 2.
        const size_t ci = (j >> sx) + size_t(cw) * (i >> sy);
        const float U = float(f.u[ci]), V = float(f.v[ci]);
        if (identity) {
          R = V / max;
          G = Y / max;
          B = U / max;
        } else {
          const float cb = (U - mid) / chroma_range;
          const float cr = (V - mid) / chroma_range;
          R = yp + 2.0f * (1.0f - kr) * cr;
          B = yp + 2.0f * (1.0f - kb) * cb;
          // G is solved from the luma equation Y = kr·R + (1 - kr - kb)·G + kb·B.
          G = (yp - kr * R - kb * B) / (1.0f - kr - kb);
        }
      }
      float* px = row + j * 4;
      px[0] = std::clamp(R, 0.0f, 1.0f);
      px[1] = std::clamp(G, 0.0f, 1.0f);
      px[2] = std::clamp(B, 0.0f, 1.0f);
      // Alpha is scaled by the alpha frame's own bit depth. It is indexed with the primary frame's
      // width, which matches because decode keeps alpha only when both sizes agree.
      px[3] = alpha ? float(alpha->y[i * f.width + j]) / amax : 1.0f;
    }
  });
  return img;
}

io::DecodedImage decode(std::span<const uint8_t> bytes) {
  ItemsResult items = parse_container(bytes);
  if (!items.ok()) return quiba::fail(kContainer + items.error);
  FrameResult primary = decode_av1(items.items.primary);
  if (!primary.ok()) return quiba::fail(primary.error);
  std::optional<Frame> alpha;
  if (items.items.alpha) {
    FrameResult a = decode_av1(*items.items.alpha);
    // An alpha item that fails to decode, or whose size differs from the primary item's, is
    // dropped, and the image is then fully opaque.
    if (a.ok() && a.frame.width == primary.frame.width && a.frame.height == primary.frame.height)
      alpha = std::move(a.frame);
  }
  return to_rgba(primary.frame, alpha ? &*alpha : nullptr);
}

}  // namespace ops::avif_decode
