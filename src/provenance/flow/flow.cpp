/*
 * Joins mark detection with the signed register. protect first refuses a photo that already reads
 * a mark. It then hashes the unmarked photo, signs a record, prepares and checks the mark, appends
 * the record, and only then changes the pixels. verify runs the deep detection and takes the first
 * record with the found id. It checks that record's signature and compares perceptual hashes. The
 * JSON answer is built by hand as an Object of member names and value texts, joined by to_json.
 * parse_register accepts three export shapes.
 */
#include "provenance/flow/flow.h"

#include <bit>
#include <cmath>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "provenance/mark/mark.h"
#include "provenance/register/fields.h"

namespace provenance::flow {
namespace {

namespace jr = quiba::json_reader;

// Returns the quoted JSON string literal of text; it is used for every string value and every
// member name.
std::string json_text(std::string_view text) {
  std::string out;
  quiba::append_json_quote_all_short(out, text);
  return out;
}

// Fails with a type error unless the value is an array. The first record that does not parse fails
// the whole list.
quiba::Result<std::vector<reg::Record>> records_of_array(const jr::Value& doc) {
  if (doc.kind != jr::Value::Kind::Array) return quiba::fail(jr::invalid_type(doc, "a sequence"));
  std::vector<reg::Record> out;
  out.reserve(doc.items.size());
  for (const jr::Value& item : doc.items) out.push_back(QUIBA_TRY(reg::parse_record(item)));
  return out;
}

}  // namespace

// JSON has no NaN or infinity, so those become null.
std::string json_f32(float v) { return std::isfinite(v) ? quiba::json_num(static_cast<double>(v)) : "null"; }

std::string to_json(const Object& object) {
  std::string out = "{";
  for (const auto& [name, value] : object) {
    // A comma goes before every member except the first. out.size() > 1 means something already
    // follows "{". An empty object gives "{}".
    if (out.size() > 1) out += ',';
    out += json_text(name);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

quiba::Result<uint64_t> perceptual_hash(std::span<const float> samples, uint32_t width, uint32_t height) {
  // Needs at least width × height RGBA values. Dividing the size instead of multiplying width ×
  // height × 4 cannot overflow.
  if (width == 0 || height == 0 || samples.size() / 4 / width < height) return quiba::fail(std::string(kHashInput));
  const uint64_t w = width;
  const uint64_t h = height;
  double cells[8][9];
  for (uint64_t r = 0; r < 8; ++r) {
    // The rows are cut into 8 bands. y1 is kept at least y0 + 1, so a photo shorter than 8 rows
    // still gives non-empty cells. For example, with h = 4, bands 0 and 1 both cover row 0.
    const uint64_t y0 = h * r / 8;
    const uint64_t y1 = std::min(h, std::max(h * (r + 1) / 8, y0 + 1));
    for (uint64_t c = 0; c < 9; ++c) {
      // Nine column bands give eight neighbouring pairs per band row, which makes 64 bits.
      const uint64_t x0 = w * c / 9;
      const uint64_t x1 = std::min(w, std::max(w * (c + 1) / 9, x0 + 1));
      double sum = 0;
      for (uint64_t y = y0; y < y1; ++y) {
        const float* row = samples.data() + y * w * 4;
        for (uint64_t x = x0; x < x1; ++x) {
          const float* p = row + x * 4;
          // Rec. 709 luma of R, G and B; the fourth value (alpha) is ignored.
          sum += 0.2126 * static_cast<double>(p[0]) + 0.7152 * static_cast<double>(p[1]) +
                 0.0722 * static_cast<double>(p[2]);
        }
      }
      cells[r][c] = sum / static_cast<double>((y1 - y0) * (x1 - x0));
    }
  }
  uint64_t hash = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      // Bit 8r + c is set when a cell is brighter than its right neighbour.
      if (cells[r][c] > cells[r][c + 1]) hash |= uint64_t{1} << (8 * r + c);
    }
  }
  return hash;
}

std::variant<Protected, ProtectError> protect(std::span<float> samples, uint32_t width, uint32_t height,
                                              const reg::Identity& identity, const reg::FileStore& store,
                                              std::string_view title, float strength, std::string_view created,
                                              std::optional<std::string> thumb) {
  const auto failure = [](std::string text) { return ProtectError{ProtectError::Kind::Failure, std::move(text), 0}; };
  auto reading = mark::detect_px(samples, width, height);
  if (!reading.ok()) return failure(reading.error());
  // A mark is already present. The photo is AlreadyProtected when the store knows the id and
  // carries a ForeignMark when it does not; both report the found id and no text.
  if (reading->id) {
    const uint64_t found = *reading->id;
    auto entry = store.find(found);
    if (!entry.ok()) return failure(entry.error());
    const auto kind = *entry ? ProtectError::Kind::AlreadyProtected : ProtectError::Kind::ForeignMark;
    return ProtectError{kind, {}, found};
  }
  // The hash is taken before the mark changes the samples, so the record describes the unmarked
  // photo.
  auto hash = perceptual_hash(samples, width, height);
  if (!hash.ok()) return failure(hash.error());
  reg::Record record = identity.sign(title, created, *hash, width, height);
  record.thumb = std::move(thumb);
  // The id comes from the signed record, so the pixels carry the id of exactly this entry.
  const uint64_t id = record.id();
  // Everything that can refuse runs before the register is touched: the
  // mark is worked out and read back first, then the entry is appended, and
  // only then are the pixels changed. A failed protect thus leaves both the
  // register and the photo as they were.
  auto mark = mark::CheckedMark::prepare(samples, width, height, id, strength);
  if (!mark.ok()) return failure(mark.error());
  if (auto stored = store.append(record); !stored.ok()) return failure(stored.error());
  // prepare already checked the mark, so applying it only reports its PSNR.
  const mark::Embedding embedded = mark->apply(samples);
  return Protected{std::move(record), id, embedded.psnr};
}

quiba::Result<Object> verify(std::span<const float> samples, uint32_t width, uint32_t height,
                             const std::vector<reg::Record>& records) {
  const mark::MarkReading reading = QUIBA_TRY(mark::detect_deep_px(samples, width, height));
  Object out;
  out["search"] = json_text("deep");
  out["sync"] = json_f32(reading.sync);
  if (!reading.id) {
    out["found"] = "false";
    out["verdict"] = json_text(kNoMark);
    return out;
  }
  const uint64_t id = *reading.id;
  out["found"] = "true";
  out["id"] = json_text(reg::hex16(id));
  const auto text = id_text(id);
  out["text"] = text ? json_text(*text) : "null";
  out["orientation"] = json_text(reading.orientation);
  // Rounded to one decimal: 12.34 becomes 123.4, which rounds to 123 and gives 12.3.
  out["angle"] = json_f32(std::round(reading.angle * 10.0f) / 10.0f);

  const reg::Record* entry = nullptr;
  // The first record with the id wins; later duplicates are never looked at.
  for (const reg::Record& r : records) {
    if (r.id() == id) {
      entry = &r;
      break;
    }
  }
  if (!entry) {
    out["registered"] = "false";
    out["verdict"] = json_text(kNotRegistered);
    return out;
  }
  // A bad signature still reports every other field; it only decides the verdict.
  const bool valid = entry->verify().ok();
  const uint64_t now = QUIBA_TRY(perceptual_hash(samples, width, height));
  // A phash that does not parse counts as 0, so the distance becomes the popcount of the current
  // hash alone.
  const unsigned distance = std::popcount(parse_hex64(entry->claim.phash).value_or(0) ^ now);
  out["registered"] = "true";
  out["signatureValid"] = valid ? "true" : "false";
  out["owner"] = json_text(entry->claim.owner);
  out["title"] = json_text(entry->claim.title);
  out["created"] = json_text(entry->claim.created);
  out["fingerprint"] = json_text(reg::key_fingerprint(entry->claim.key));
  out["hashDistance"] = std::to_string(distance);
  // A bad signature takes precedence over the distance. With kMatchDistance at 10, a distance of
  // 10 matches and 11 deviates.
  out["verdict"] = json_text(!valid ? kBadSignature : distance <= kMatchDistance ? kMatches : kDeviates);
  return out;
}

quiba::Result<std::vector<reg::Record>> parse_register(std::string_view text) {
  const std::string_view rest = quiba::trim_white_start(text);
  // Text that starts with '[' must parse as an array; a parse error fails the whole call here.
  if (!rest.empty() && rest.front() == '[') return records_of_array(QUIBA_TRY(jr::parse(rest)));
  // An object with "records" uses that member. A failed parse, or an object without "records",
  // falls through to reading the same text as JSON lines.
  if (auto doc = jr::parse(rest); doc.ok() && doc->kind == jr::Value::Kind::Object) {
    for (const jr::Member& m : doc->members) {
      if (m.key == "records") return records_of_array(m.v());
    }
  }
  std::vector<reg::Record> out;
  for (std::string_view line : reg::content_lines(rest)) out.push_back(QUIBA_TRY(reg::parse_record(line)));
  return out;
}

std::optional<std::string> id_text(uint64_t id) {
  std::string bytes;
  // Big-endian bytes: id 0x4142000000000000 gives the bytes 'A', 'B' and six zeros.
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((id >> shift) & 0xFF);
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (bytes.empty()) return std::nullopt;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
  }
  return bytes;
}

std::optional<uint64_t> parse_hex64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    }
    // Checks for overflow before the shift. Seventeen digits "10000000000000000" fail, but
    // "00000000000000001" passes because the value stays small.
    if (v < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return value;
}

}  // namespace provenance::flow
