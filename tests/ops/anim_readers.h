#pragma once
// Readers for the animation tests, independent of the writers: an APNG parser
// that checks every chunk and rebuilds each frame's canvas, and helpers that
// read animated WebP through libwebpdemux and TIFF pages through libtiff, plus
// a way to run the command-line checkers when they are installed.
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/demux.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace anim_readers {

using Bytes = std::vector<uint8_t>;

inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

struct ApngFrame {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  uint16_t delay_num = 0, delay_den = 0;
  uint8_t dispose = 0, blend = 0;
  Bytes canvas;  // the whole canvas after this frame, RGBA8
};

struct Apng {
  std::string error;  // empty when the file is well-formed
  uint32_t width = 0, height = 0;
  uint32_t num_frames = 0, num_plays = 0;
  std::vector<std::string> chunk_order;
  std::vector<ApngFrame> frames;
};

inline uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return pb <= pc ? uint8_t(b) : uint8_t(c);
}

// Inflates and unfilters w x h RGBA8 rows; empty on any fault.
inline std::optional<Bytes> decode_rows(const Bytes& z, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t(w) * 4;
  Bytes raw((n + 1) * h);
  uLongf len = uLongf(raw.size());
  if (uncompress(raw.data(), &len, z.data(), uLong(z.size())) != Z_OK || len != raw.size()) return std::nullopt;
  Bytes out(n * h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t type = raw[y * (n + 1)];
    const uint8_t* f = raw.data() + y * (n + 1) + 1;
    uint8_t* cur = out.data() + y * n;
    const uint8_t* prev = y ? cur - n : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      int a = i >= 4 ? cur[i - 4] : 0, b = prev ? prev[i] : 0, c = (prev && i >= 4) ? prev[i - 4] : 0;
      switch (type) {
        case 0: cur[i] = f[i]; break;
        case 1: cur[i] = uint8_t(f[i] + a); break;
        case 2: cur[i] = uint8_t(f[i] + b); break;
        case 3: cur[i] = uint8_t(f[i] + ((a + b) >> 1)); break;
        case 4: cur[i] = uint8_t(f[i] + paeth(a, b, c)); break;
        default: return std::nullopt;
      }
    }
  }
  return out;
}

// Parses an APNG of 8-bit RGBA, checking the signature, every CRC, the order
// of the chunks and the sequence numbers, and composes the frames (dispose
// none and blend source are the only operations it accepts).
inline Apng parse_apng(const Bytes& file) {
  Apng a;
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), sig, 8) != 0) {
    a.error = "signature";
    return a;
  }
  std::size_t pos = 8;
  uint32_t next_seq = 0;
  Bytes canvas;
  std::optional<ApngFrame> pending;  // fcTL read, data being collected
  Bytes data;
  bool seen_idat = false, ended = false;
  auto finish_frame = [&]() -> bool {
    if (!pending) return true;
    auto rows = decode_rows(data, pending->w, pending->h);
    if (!rows) return false;
    for (uint32_t y = 0; y < pending->h; ++y)
      std::memcpy(canvas.data() + (std::size_t(pending->y + y) * a.width + pending->x) * 4,
                  rows->data() + std::size_t(y) * pending->w * 4, std::size_t(pending->w) * 4);
    pending->canvas = canvas;
    a.frames.push_back(*pending);
    pending.reset();
    data.clear();
    return true;
  };
  while (pos < file.size()) {
    if (file.size() - pos < 12) {
      a.error = "truncated chunk";
      return a;
    }
    const uint32_t len = be32(&file[pos]);
    if (len > file.size() - pos - 12) {
      a.error = "chunk length";
      return a;
    }
    const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    const uint8_t* d = &file[pos + 8];
    const uint32_t crc = be32(&file[pos + 8 + len]);
    if (uint32_t(crc32(0, &file[pos + 4], len + 4)) != crc) {
      a.error = "crc of " + type;
      return a;
    }
    a.chunk_order.push_back(type);
    pos += 12 + std::size_t(len);
    if (type == "IHDR") {
      if (len != 13 || d[8] != 8 || d[9] != 6) {
        a.error = "IHDR";
        return a;
      }
      a.width = be32(d);
      a.height = be32(d + 4);
      canvas.assign(std::size_t(a.width) * a.height * 4, 0);
    } else if (type == "acTL") {
      a.num_frames = be32(d);
      a.num_plays = be32(d + 4);
    } else if (type == "fcTL") {
      if (len != 26 || be32(d) != next_seq++) {
        a.error = "fcTL sequence";
        return a;
      }
      if (!finish_frame()) {
        a.error = "frame data";
        return a;
      }
      ApngFrame f;
      f.w = be32(d + 4);
      f.h = be32(d + 8);
      f.x = be32(d + 12);
      f.y = be32(d + 16);
      f.delay_num = be16(d + 20);
      f.delay_den = be16(d + 22);
      f.dispose = d[24];
      f.blend = d[25];
      if (f.w == 0 || f.h == 0 || uint64_t(f.x) + f.w > a.width || uint64_t(f.y) + f.h > a.height ||
          f.dispose != 0 || f.blend != 0) {
        a.error = "fcTL region";
        return a;
      }
      pending = f;
    } else if (type == "IDAT") {
      if (!pending || !a.frames.empty() || pending->x || pending->y || pending->w != a.width ||
          pending->h != a.height) {
        a.error = "IDAT without full first fcTL";
        return a;
      }
      seen_idat = true;
      data.insert(data.end(), d, d + len);
    } else if (type == "fdAT") {
      if (!pending || !seen_idat || len < 4 || be32(d) != next_seq++) {
        a.error = "fdAT sequence";
        return a;
      }
      data.insert(data.end(), d + 4, d + len);
    } else if (type == "IEND") {
      if (!finish_frame()) {
        a.error = "frame data";
        return a;
      }
      ended = true;
      break;
    } else {
      a.error = "unexpected chunk " + type;
      return a;
    }
  }
  if (!ended) a.error = "no IEND";
  if (a.error.empty() && a.frames.size() != a.num_frames) a.error = "frame count differs from acTL";
  return a;
}

struct WebpAnim {
  bool ok = false;
  uint32_t width = 0, height = 0, loop = 0, frame_count = 0;
  std::vector<int> timestamps;  // end time of each frame
  std::vector<Bytes> canvases;  // RGBA8, composed by the decoder
};

inline WebpAnim read_webp(const Bytes& file) {
  WebpAnim w;
  WebPData data{file.data(), file.size()};
  WebPAnimDecoderOptions opts;
  WebPAnimDecoderOptionsInit(&opts);
  opts.color_mode = MODE_RGBA;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) return w;
  WebPAnimInfo info;
  if (WebPAnimDecoderGetInfo(dec, &info)) {
    w.width = info.canvas_width;
    w.height = info.canvas_height;
    w.loop = info.loop_count;
    w.frame_count = info.frame_count;
    w.ok = true;
    while (WebPAnimDecoderHasMoreFrames(dec)) {
      uint8_t* buf = nullptr;
      int ts = 0;
      if (!WebPAnimDecoderGetNext(dec, &buf, &ts)) {
        w.ok = false;
        break;
      }
      w.timestamps.push_back(ts);
      w.canvases.emplace_back(buf, buf + std::size_t(w.width) * w.height * 4);
    }
  }
  WebPAnimDecoderDelete(dec);
  return w;
}

struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, planar = 0;
  std::vector<uint16_t> extra;
  Bytes rgba;  // the stored samples, rows top first
};

// Every page of a TIFF file; nothing when libtiff cannot open it.
inline std::optional<std::vector<TiffPage>> read_tiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return std::nullopt;
  std::vector<TiffPage> pages;
  do {
    TiffPage p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    uint16_t n = 0;
    uint16_t* ex = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &ex)) p.extra.assign(ex, ex + n);
    const tmsize_t line = TIFFScanlineSize(tif);
    p.rgba.resize(std::size_t(line) * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
      if (TIFFReadScanline(tif, p.rgba.data() + std::size_t(y) * line, y) < 0) {
        TIFFClose(tif);
        return std::nullopt;
      }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// ---- files and tools ----

// A folder of this process's own, removed when the tests end.
inline std::filesystem::path temp_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() : path(std::filesystem::temp_directory_path() / ("quiba-anim-test-" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline std::string write_temp(const std::string& name, const Bytes& bytes) {
  const auto p = temp_dir() / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p.string();
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a program is on the search path.
inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error
};
inline ToolRun run_tool(const std::string& command) {
  ToolRun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace anim_readers
