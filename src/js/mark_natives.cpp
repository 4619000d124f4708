#include "js/mark_natives.h"

#include <cctype>
#include <cmath>

#include "base/debug_quote.h"
#include "base/json.h"
#include "base/fill.h"
#include "base/utf8.h"
#include "provenance/flow/flow.h"
#include "provenance/mark/mark.h"
#include "provenance/mark/pixels.h"
#include "provenance/register/record.h"

namespace js::provenance {
namespace mark = ::provenance::mark;
namespace flow = ::provenance::flow;
namespace reg = ::provenance::reg;

namespace {

bool is_hex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A single-precision result widened to double, so every digit of the float
// shows; a value that is not finite is null.
void append_number(std::string& out, float v) {
  if (std::isfinite(v)) quiba::append_json_num(out, static_cast<double>(v));
  else out += "null";
}

}  // namespace

quiba::Result<uint64_t> parse_id(std::string_view text) {
  std::string_view t = quiba::trim_white(text);
  std::string_view hex = t.size() == 18 && t.substr(0, 2) == "0x" ? t.substr(2) : t;
  if (is_hex16(hex)) return static_cast<uint64_t>(std::stoull(std::string(hex), nullptr, 16));
  if (!t.empty() && t.size() <= 8) {
    uint64_t id = 0;
    for (size_t i = 0; i < t.size(); ++i) id |= static_cast<uint64_t>(static_cast<unsigned char>(t[i])) << (56 - 8 * i);
    return id;
  }
  return quiba::fail(quiba::fill(kBadId, {quiba::debug_quote(text)}));
}

quiba::Result<std::string> mark_image(JsImage& image, std::string_view id_arg, float strength) {
  const uint64_t id = QUIBA_TRY(parse_id(id_arg));
  // A failed search (an image too small to search, say) does not stop the
  // marking; only a mark that reads back does.
  if (auto found = mark::detect(image.data, image.width, image.height); found.ok() && found->id)
    return quiba::fail(quiba::fill(kAlreadyMarked, {reg::hex16(*found->id)}));
  QUIBA_TRY_STATUS(mark::check_values(image.data.size(), image.width, image.height));
  // A mark that the saved file would not carry is refused, the image unchanged.
  const auto checked = QUIBA_TRY(mark::CheckedMark::prepare(image.data, image.width, image.height, id, strength));
  const mark::Embedding e = checked.apply(image.data);
  std::string out = "{\"cell\":";
  append_number(out, e.cell);
  out += ",\"id\":";
  quiba::append_json_quote_all_short(out, reg::hex16(id));
  out += ",\"psnr\":";
  append_number(out, e.psnr);
  out += '}';
  return out;
}

quiba::Result<std::string> read_mark(const JsImage& image) {
  const mark::MarkReading r = QUIBA_TRY(mark::detect_deep(image.data, image.width, image.height));
  std::string out = "{\"angle\":";
  append_number(out, std::round(r.angle * 10.0f) / 10.0f);
  out += ",\"cell\":";
  append_number(out, r.cell);
  out += r.id ? ",\"found\":true,\"id\":" : ",\"found\":false,\"id\":null";
  if (r.id) quiba::append_json_quote_all_short(out, reg::hex16(*r.id));
  out += ",\"orientation\":";
  quiba::append_json_quote_all_short(out, r.orientation);
  out += ",\"sync\":";
  append_number(out, r.sync);
  out += ",\"text\":";
  const auto text = r.id ? flow::id_text(*r.id) : std::nullopt;
  if (text) quiba::append_json_quote_all_short(out, *text);
  else out += "null";
  out += '}';
  return out;
}

}  // namespace js::provenance
