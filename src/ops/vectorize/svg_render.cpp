#include "ops/vectorize/svg_render.h"

#include <cmath>
#include <new>

#include "base/base64.h"
#include "base/fill.h"
#include "base/json.h"
#include "base/saturate.h"
#include "ops/text/fonts.h"
#include "ops/text/svg_doc.h"
#include "ops/vectorize/svg_budget.h"

namespace ops::vectorize {
namespace {

using quiba::fill;

bool is_svg_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The value of an attribute as the XML parser reads it: the predefined and
// numeric character references of ASCII characters replaced.
std::string unescape(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&') {
      out += v[i];
      continue;
    }
    const size_t end = v.find(';', i);
    if (end == std::string_view::npos) {
      out += v.substr(i);
      break;
    }
    const std::string_view ent = v.substr(i + 1, end - i - 1);
    char c = 0;
    if (ent == "amp") c = '&';
    else if (ent == "lt") c = '<';
    else if (ent == "gt") c = '>';
    else if (ent == "quot") c = '"';
    else if (ent == "apos") c = '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      unsigned long n = 0;
      bool ok = ent.size() > (hex ? 2u : 1u);
      for (char d : ent.substr(hex ? 2 : 1)) {
        int digit = -1;
        if (d >= '0' && d <= '9') digit = d - '0';
        else if (hex && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
        if (digit < 0 || n > 0x10FFFF) ok = false;
        else n = n * (hex ? 16 : 10) + unsigned(digit);
      }
      if (ok && n > 0 && n < 0x80) c = char(n);
    }
    if (c == 0) {
      out += v.substr(i, end - i + 1);
    } else {
      out += c;
    }
    i = end;
  }
  return out;
}

bool is_data_url(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && is_svg_space(v[i])) ++i;
  if (v.size() - i < 5) return false;
  std::string head(v.substr(i, 5));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return head == "data:";
}

}  // namespace

std::string inline_image_refs(std::string_view svg, const RefReader& read,
                              const std::function<std::string(std::string_view)>& mime) {
  std::string out;
  out.reserve(svg.size());
  size_t i = 0;
  while (i < svg.size()) {
    const size_t lt = svg.find('<', i);
    if (lt == std::string_view::npos) break;
    // Element name, with an optional namespace prefix.
    size_t n = lt + 1;
    while (n < svg.size() && is_name_char(svg[n])) ++n;
    std::string_view name = svg.substr(lt + 1, n - lt - 1);
    if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
    if (name != "image") {
      out.append(svg.substr(i, n - i));
      i = n;
      continue;
    }
    out.append(svg.substr(i, n - i));
    i = n;
    // Attributes up to the end of the start tag.
    while (i < svg.size() && svg[i] != '>') {
      if (is_svg_space(svg[i]) || svg[i] == '/') {
        out += svg[i++];
        continue;
      }
      size_t a = i;
      while (a < svg.size() && is_name_char(svg[a])) ++a;
      if (a == i) {  // not well formed; the parser will say so
        out += svg[i++];
        continue;
      }
      std::string_view attr = svg.substr(i, a - i);
      size_t e = a;
      while (e < svg.size() && is_svg_space(svg[e])) ++e;
      if (e >= svg.size() || svg[e] != '=') {
        out.append(svg.substr(i, e - i));
        i = e;
        continue;
      }
      ++e;
      while (e < svg.size() && is_svg_space(svg[e])) ++e;
      if (e >= svg.size() || (svg[e] != '"' && svg[e] != '\'')) {
        out.append(svg.substr(i, e - i));
        i = e;
        continue;
      }
      const char quote = svg[e];
      const size_t close = svg.find(quote, e + 1);
      if (close == std::string_view::npos) {
        out.append(svg.substr(i));
        return out;
      }
      const std::string_view value = svg.substr(e + 1, close - e - 1);
      const bool href = attr == "href" || (attr.size() > 5 && attr.substr(attr.size() - 5) == ":href");
      std::optional<std::string> bytes;
      std::string target;
      if (href && !is_data_url(value)) {
        target = unescape(value);
        bytes = read(target);
      }
      if (bytes) {
        out.append(svg.substr(i, e - i + 1));
        out += "data:" + mime(target) + ";base64," + quiba::base64::encode(*bytes);
        out += quote;
      } else {
        out.append(svg.substr(i, close + 1 - i));
      }
      i = close + 1;
    }
  }
  if (i < svg.size()) out.append(svg.substr(i));
  return out;
}

std::optional<std::string> svg_size_refusal(uint64_t bytes) {
  if (bytes <= kMaxSvgBytes) return std::nullopt;
  return fill(kSvgTooLarge, {std::to_string(bytes / 1048576), std::to_string(kMaxSvgBytes >> 20)});
}

std::variant<RgbaFloatImage, std::string> svg_to_image(std::string_view svg, double given_scale,
                                                       const ImageRefs* refs) {
  if (auto refused = svg_size_refusal(svg.size())) return *refused;
  if (!(std::isfinite(given_scale) && given_scale > 0)) return fill(kBadScale, {quiba::script_num_text(given_scale)});
  const float scale = quiba::sat_float(given_scale);
  text::RenderSession session;
  const std::string source = refs ? inline_image_refs(svg, refs->read, refs->mime) : std::string(svg);
  auto budget = SvgBudget::measure(source, double(scale));
  if (!budget.ok()) return budget.error();
  auto doc = text::SvgDocument::parse(source);
  if (!doc.ok()) return fill(kSvgParse, {doc.error()});
  const auto [dw, dh] = doc->size();
  const double w = dw * double(scale), h = dh * double(scale);
  // The limit holds for the raster that is actually made: both sides as the
  // integers they become, so a zero or negative side cannot hide a huge one.
  if (!std::isfinite(w) || !std::isfinite(h))
    return fill(kTooManyPixels, {quiba::num_text(w), quiba::num_text(h), quiba::script_num_text(given_scale),
                                 std::to_string(kMaxMegapixels)});
  const uint64_t W = std::max<uint64_t>(quiba::sat_cast<uint64_t>(w), 1);
  const uint64_t H = std::max<uint64_t>(quiba::sat_cast<uint64_t>(h), 1);
  if (W > kMaxMegapixels * 1000000 || H > kMaxMegapixels * 1000000 || W * H > kMaxMegapixels * 1000000)
    return fill(kTooManyPixels,
                {std::to_string(W), std::to_string(H), quiba::script_num_text(given_scale), std::to_string(kMaxMegapixels)});
  if (auto st = budget->check(SvgCanvas{W, H, double(scale)}); !st.ok()) return st.error();
  auto raster = text::Raster::create(uint32_t(W), uint32_t(H));
  if (!raster) return fill(kSvgPixmap, {std::to_string(W), std::to_string(H)});
  if (auto st = raster->render(*doc, double(scale)); !st.ok()) {
    session.failed();
    return fill(kSvgRender, {st.error()});
  }
  RgbaFloatImage out;
  try {
    out = RgbaFloatImage(static_cast<uint32_t>(W), static_cast<uint32_t>(H));
  } catch (const std::bad_alloc&) {
    return fill(kSvgPixmap, {std::to_string(W), std::to_string(H)});
  }
  for (uint32_t y = 0; y < out.height; ++y) {
    float* row = out.row(y);
    for (uint32_t x = 0; x < out.width; ++x) {
      const text::Raster::Px p = raster->at(x, y);
      if (p.a == 0) continue;  // stays (0, 0, 0, 0)
      float* o = row + size_t(x) * 4;
      const float a = float(p.a);
      o[0] = float(p.r) / a;
      o[1] = float(p.g) / a;
      o[2] = float(p.b) / a;
      o[3] = a / 255.0f;
    }
  }
  return out;
}

}  // namespace ops::vectorize
