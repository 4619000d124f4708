#pragma once
// Fixtures for the metadata tests: a camera-style EXIF block, a small but
// complete RGB display profile, and external tools found on PATH.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ops/tiff_block.h"

namespace metafix {

using Bytes = std::vector<uint8_t>;

// Make, Model and an Exif directory with ISO 400 and the 35 mm focal length.
inline Bytes camera_exif_block() {
  tiffblock::Writer w(false);  // big-endian, as many cameras write it
  auto exif = std::make_shared<tiffblock::Ifd>();
  exif->entries.push_back(w.short1(34855, 400));
  exif->entries.push_back(w.short1(41989, 35));
  auto ifd0 = std::make_shared<tiffblock::Ifd>();
  ifd0->entries.push_back(w.ascii(271, std::string("Canon") + '\0'));
  ifd0->entries.push_back(w.ascii(272, std::string("Canon EOS R5") + '\0'));
  ifd0->entries.push_back(w.pointer(34665, exif));
  return w.build({ifd0});
}

inline void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void s15(Bytes& b, double v) { be32(b, uint32_t(int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5)))); }

// A version-2 RGB display profile: desc, wtpt, rXYZ/gXYZ/bXYZ, TRCs, cprt.
inline Bytes display_profile(const std::string& name) {
  struct Tag {
    const char* sig;
    Bytes data;
  };
  std::vector<Tag> tags;
  auto xyz = [](double x, double y, double z) {
    Bytes b = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    s15(b, x);
    s15(b, y);
    s15(b, z);
    return b;
  };
  Bytes desc = {'d', 'e', 's', 'c', 0, 0, 0, 0};
  be32(desc, uint32_t(name.size() + 1));
  desc.insert(desc.end(), name.begin(), name.end());
  desc.push_back(0);
  desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);  // empty Unicode and ScriptCode parts
  tags.push_back({"desc", desc});
  tags.push_back({"wtpt", xyz(0.9642, 1.0, 0.8249)});
  // Display P3 primaries adapted to D50.
  tags.push_back({"rXYZ", xyz(0.5151, 0.2412, -0.0011)});
  tags.push_back({"gXYZ", xyz(0.2920, 0.6922, 0.0419)});
  tags.push_back({"bXYZ", xyz(0.1571, 0.0666, 0.7841)});
  Bytes curv = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33};  // gamma 2.2
  curv.resize(16, 0);
  tags.push_back({"rTRC", curv});
  tags.push_back({"gTRC", curv});
  tags.push_back({"bTRC", curv});
  const std::string c = "No copyright, use freely";
  Bytes cprt = {'t', 'e', 'x', 't', 0, 0, 0, 0};
  cprt.insert(cprt.end(), c.begin(), c.end());
  cprt.push_back(0);
  tags.push_back({"cprt", cprt});

  Bytes p(128, 0);
  be32(p, uint32_t(tags.size()));
  size_t data_at = 132 + tags.size() * 12;
  Bytes data;
  for (const Tag& t : tags) {
    while ((data_at + data.size()) % 4) data.push_back(0);
    p.insert(p.end(), t.sig, t.sig + 4);
    be32(p, uint32_t(data_at + data.size()));
    be32(p, uint32_t(t.data.size()));
    data.insert(data.end(), t.data.begin(), t.data.end());
  }
  while (data.size() % 4) data.push_back(0);
  p.insert(p.end(), data.begin(), data.end());
  const uint32_t size = uint32_t(p.size());
  for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(size >> (8 * (3 - i)));
  p[8] = 2;
  p[9] = 0x10;
  std::memcpy(p.data() + 12, "mntr", 4);
  std::memcpy(p.data() + 16, "RGB ", 4);
  std::memcpy(p.data() + 20, "XYZ ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  Bytes d50;
  s15(d50, 0.9642);
  s15(d50, 1.0);
  s15(d50, 0.8249);
  std::memcpy(p.data() + 68, d50.data(), 12);
  return p;
}

// The program's path when it is installed, else empty.
inline std::string find_tool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> f(popen(cmd.c_str(), "r"), pclose);
  if (!f) return {};
  char buf[512] = {0};
  if (!fgets(buf, sizeof buf, f.get())) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Standard output and error of a command, run in the C locale (other tests
// of the same process may set a locale the tools cannot load).
inline std::string run(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(popen(("env -u LANGUAGE LC_ALL=C LANG=C " + cmd + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  return out;
}

}  // namespace metafix
