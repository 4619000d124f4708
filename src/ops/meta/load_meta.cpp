/*
 * Builds the metadata facts recorded for a loaded image, from a file path or from bytes in memory.
 * base_facts writes the size, the source and the defaults sRGB and 8-bit depth; add_mime and
 * add_color append later writes that replace those defaults, since a later write of a name wins.
 * for_path reads the file once and feeds the same bytes to the colour readout and the EXIF
 * collection.
 */
#include "ops/meta/load_meta.h"

#include <sys/stat.h>

#include "base/base64.h"
#include "ops/meta/exif.h"
#include "ops/codecs/codec.h"
#include "ops/codecs/io.h"

namespace ops::load_meta {
namespace {

// colorSpace and bitDepth here are defaults that add_color may replace.
void base_facts(LoadMetadata& m, uint32_t w, uint32_t h, std::string source) {
  m.tavrelon.emplace_back("width", w);
  m.tavrelon.emplace_back("height", h);
  m.tavrelon.emplace_back("sourcePath", std::move(source));
  m.tavrelon.emplace_back("colorSpace", "sRGB");
  m.tavrelon.emplace_back("bitDepth", 8);
}

void add_mime(LoadMetadata& m, const std::optional<io::MimeFormat>& mf) {
  if (!mf) return;
  m.tavrelon.emplace_back("mime", mf->mime);
  m.tavrelon.emplace_back("format", mf->format);
}

}  // namespace

void add_color(LoadMetadata& m, const icc::ColorReadout& r) {
  if (r.bit_depth) m.tavrelon.emplace_back("bitDepth", *r.bit_depth);
  if (r.profile) {
    std::optional<std::string> desc = icc::description(*r.profile);
    // A profile without a readable description is still marked "ICC".
    m.tavrelon.emplace_back("colorSpace", desc ? *desc : std::string("ICC"));
    m.tavrelon.emplace_back("iccProfile", quiba::base64::encode(*r.profile));
  }
}

LoadMetadata for_path(const std::string& key, uint32_t width, uint32_t height) {
  LoadMetadata m;
  base_facts(m, width, height, key);
  struct stat st {};
  if (::stat(key.c_str(), &st) == 0) m.tavrelon.emplace_back("fileSize", uint64_t(st.st_size));
  add_mime(m, io::mime_and_format_from_extension(key));
  // One read serves the colour readout and the EXIF collection.
  std::vector<uint8_t> data;
  std::string reason;
  // An unreadable file keeps the facts gathered so far, with no colour readout or EXIF.
  if (!codec::read_whole_file(key, data, reason)) return m;
  add_color(m, icc::read_path_bytes(key, data));
  m.exif = exif::collect_from_bytes(data);
  return m;
}

LoadMetadata for_buffer(std::string_view name, uint32_t width, uint32_t height,
                        const std::span<const uint8_t>* bytes) {
  LoadMetadata m;
  base_facts(m, width, height, "(buffer:" + std::string(name) + ")");
  // With no bytes only the base facts are recorded.
  if (!bytes) return m;
  m.tavrelon.emplace_back("fileSize", uint64_t(bytes->size()));
  add_mime(m, io::mime_and_format_from_magic(*bytes));
  add_color(m, icc::read_bytes(*bytes));
  m.exif = exif::collect_from_bytes(*bytes);
  return m;
}

}  // namespace ops::load_meta
