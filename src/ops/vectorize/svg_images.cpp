#include "ops/vectorize/svg_images.h"

#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <vector>

#include "base/base64.h"
#include "base/debug_quote.h"
#include "base/fill.h"
#include "base/saturate.h"
#include "ops/codecs/io.h"
#include "ops/text/svg_doc.h"
#include "ops/vectorize/svg_budget.h"
#include "ops/vectorize/svg_render.h"

namespace ops::vectorize {
namespace {

using quiba::fill;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The value of an attribute as the XML parser reads it: the predefined and
// numeric character references of ASCII characters replaced.
std::string attribute_value(std::string_view v) {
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

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_data_url(std::string_view v) {
  v = trim_xml_space(v);
  return v.size() >= 5 && ascii_lower(v.substr(0, 5)) == "data:";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A data: URL as web readers take it apart: the media type before the comma
// (";base64" at its end marks base64 data), the data after it
// percent-decoded, then base64-decoded leniently where marked. Nothing for
// what is no data: URL or whose base64 does not read.
struct DataUrl {
  std::string mime;  // lower-cased, without parameters
  std::string bytes;
};

std::optional<DataUrl> read_data_url(std::string_view url) {
  url = trim_xml_space(url);
  if (!starts_data_url(url)) return std::nullopt;
  url.remove_prefix(5);
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view head = trim_xml_space(url.substr(0, comma));
  bool base64 = false;
  if (const size_t semi = head.rfind(';'); semi != std::string_view::npos &&
                                           ascii_lower(trim_xml_space(head.substr(semi + 1))) == "base64") {
    base64 = true;
    head = head.substr(0, semi);
  }
  DataUrl out;
  out.mime = ascii_lower(trim_xml_space(head.substr(0, head.find(';'))));
  std::string data;
  const std::string_view body = url.substr(comma + 1);
  data.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size() && hex_digit(body[i + 1]) >= 0 && hex_digit(body[i + 2]) >= 0) {
      data += char(hex_digit(body[i + 1]) * 16 + hex_digit(body[i + 2]));
      i += 2;
    } else {
      data += body[i];
    }
  }
  if (!base64) {
    out.bytes = std::move(data);
    return out;
  }
  auto decoded = quiba::base64::decode_forgiving(data);
  if (!decoded) return std::nullopt;
  out.bytes.assign(decoded->begin(), decoded->end());
  return out;
}

// Whether bytes are an XML document, which the renderer draws as an SVG
// document: "<" first after a byte-order mark and white space.
bool is_xml_text(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  while (!bytes.empty() && is_xml_space(bytes.front())) bytes.remove_prefix(1);
  return !bytes.empty() && bytes.front() == '<';
}

// `text` with the entity declarations `decls` (each `<!ENTITY ...>`) at the
// head of its document type's internal subset; a document without a
// document type gets one before its first element. Declared first, they
// bind before any of the document's own.
std::string declare_entities(std::string_view text, std::string_view decls) {
  size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::string root = "svg";
  while (i < text.size()) {
    while (i < text.size() && is_xml_space(text[i])) ++i;
    const std::string_view rest = text.substr(i);
    if (rest.substr(0, 2) == "<?") {
      const size_t end = text.find("?>", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else if (rest.substr(0, 4) == "<!--") {
      const size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
    } else if (rest.substr(0, 9) == "<!DOCTYPE") {
      // Up to the internal subset or the end of the declaration, past the
      // quoted literals of an external identifier.
      char quote = 0;
      for (size_t j = i + 9; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          return std::string(text.substr(0, j + 1)) + std::string(decls) + std::string(text.substr(j + 1));
        } else if (c == '>') {
          return std::string(text.substr(0, j)) + " [" + std::string(decls) + "]" + std::string(text.substr(j));
        }
      }
      break;
    } else {
      if (rest.substr(0, 1) == "<") {
        size_t n = 1;
        while (n < rest.size() && is_xml_name_char(rest[n])) ++n;
        if (n > 1) root = std::string(rest.substr(1, n - 1));
      }
      break;
    }
  }
  return std::string(text.substr(0, i)) + "<!DOCTYPE " + root + " [" + std::string(decls) + "]>" +
         std::string(text.substr(i));
}

// A data: URL for a message: its head, and which image element names it.
std::string data_url_shown(std::string_view url, size_t element) {
  url = trim_xml_space(url);
  constexpr size_t kShown = 40;
  std::string head(url.substr(0, kShown));
  if (url.size() > kShown) head += "\u2026";
  return quiba::debug_quote(head) + " (image element " + std::to_string(element) + ")";
}

// What an image turned out to be, the same wherever it is named.
struct Image {
  std::string why;  // why it is left out; empty when it is not
  std::string url;  // the data: URL to write in; empty: the reference stays as it stands
  uint64_t payload = 0;  // the bytes behind `url`
  uint64_t width = 0, height = 0;
  uint64_t depth = 0;  // how deep an SVG document nests; 0 for a raster image

  // Its pixels, at most the largest count there is.
  uint64_t pixels() const {
    return height != 0 && width > std::numeric_limits<uint64_t>::max() / height ? std::numeric_limits<uint64_t>::max()
                                                                                : width * height;
  }
};

class Preparer {
 public:
  explicit Preparer(const ImageRefs& refs) : refs_(refs) {}

  // The document with its images made ready. `within` shows where it is
  // named, for the messages about its own images (empty for the outermost).
  PreparedSvg document(std::string_view svg, std::string_view folder, const std::string& within) {
    PreparedSvg out;
    uint64_t bytes_left = kMaxInlineImageBytes;                // what this document can hold
    std::map<std::string, std::string, std::less<>> entities;  // key -> entity name
    std::set<std::string, std::less<>> counted;                // keys whose pixels this document has paid
    std::string decls;
    out.text = rewrite_image_refs(svg, [&](std::string_view href, size_t element) -> std::optional<std::string> {
      const bool data = starts_data_url(href);
      if (!data && !refs_.read) return std::nullopt;
      const std::string shown = (data ? data_url_shown(href, element) : quiba::debug_quote(href)) +
                                (within.empty() ? "" : " in " + within);
      std::string key, why;
      if (data) {
        key = "data:" + std::string(href);
      } else {
        key = file_key(href, folder, bytes_left, why);
      }
      if (key.empty() && why.empty()) why = "it cannot be read";
      const Image* image = nullptr;
      if (!key.empty()) {
        image = &image_for(key, href, folder, data, shown);
        why = image->why;
      }
      const bool pay = why.empty() && !counted.count(key);
      if (pay && image->pixels() > pixels_left_)
        why = fill(kImageTooManyPixels, {std::to_string(image->width), std::to_string(image->height),
                                         std::to_string(pixels_left_), std::to_string(kMaxImagePixels)});
      const bool write = why.empty() && !image->url.empty();
      const bool declare = write && !entities.count(key);
      if (declare && image->payload > bytes_left)
        why = fill(kImageTooManyBytes, {std::to_string(image->payload), std::to_string(bytes_left),
                                        std::to_string(kMaxInlineImageBytes)});
      if (write && why.empty() && image->url.size() > use_chars_left_)
        why = fill(kImageUsesTooLong, {std::to_string(image->url.size()), std::to_string(use_chars_left_),
                                       std::to_string(kMaxImageUseChars)});
      if (!why.empty()) {
        if (refs_.left_out && told_.insert(shown).second) refs_.left_out(shown, why);
        // A data: URL would still be decoded; a file name the renderer
        // cannot resolve may stay.
        return data ? std::optional<std::string>("") : std::nullopt;
      }
      if (pay) {
        pixels_left_ -= image->pixels();
        counted.insert(key);
      }
      if (image->depth > 0) out.image_depths[image->url.empty() ? std::string(href) : image->url] = image->depth;
      if (!write) return std::nullopt;
      use_chars_left_ -= image->url.size();
      if (declare) {
        bytes_left -= image->payload;
        std::string name = "quiba-image-" + std::to_string(entities.size() + 1);
        while (svg.find(name) != std::string_view::npos) name += "x";  // one the document does not use
        decls += "<!ENTITY " + name + " \"" + image->url + "\">";
        entities.emplace(key, std::move(name));
      }
      return "&" + entities.at(key) + ";";
    });
    if (!decls.empty()) out.text = declare_entities(out.text, decls);
    return out;
  }

 private:
  // The key of the file a reference names, reading it the first time (at
  // most `limit` bytes); empty, with `why`, when it cannot be read.
  std::string file_key(std::string_view href, std::string_view folder, uint64_t limit, std::string& why) {
    const std::string ref = std::string(href) + '\n' + std::string(folder);
    if (auto it = unread_.find(ref); it != unread_.end()) {
      why = it->second;
      return std::string();
    }
    if (auto it = file_keys_.find(ref); it != file_keys_.end()) return it->second;
    auto file = refs_.read(href, folder, limit);
    if (!file.ok()) {
      why = unread_[ref] = file.error();
      return std::string();
    }
    std::string key = "file:" + file->key;
    file_keys_[ref] = key;
    if (!files_.count(key)) files_.emplace(key, std::move(*file));
    return key;
  }

  const Image& image_for(const std::string& key, std::string_view href, std::string_view folder, bool data,
                         const std::string& shown) {
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    Image image;
    std::string bytes, inner_folder(folder);
    if (data) {
      if (auto url = read_data_url(href)) bytes = std::move(url->bytes);
    } else {
      const ImageFile& file = files_.at(key);
      bytes = file.bytes;
      inner_folder = file.folder;
    }
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (auto raster = io::declared_size(span)) {
      image.width = raster->width;
      image.height = raster->height;
      if (!data) {
        image.url = "data:" + raster->mime + ";base64," + quiba::base64::encode(bytes);
        image.payload = bytes.size();
      }
    } else if (is_xml_text(bytes)) {
      // Named inside itself: left out there, and only there.
      if (open_.count(key)) return contains_itself_;
      open_.insert(key);
      svg_image(bytes, inner_folder, shown, data, image);
      open_.erase(key);
    } else {
      image.why = std::string(kImageUnsized);
    }
    return images_.emplace(key, std::move(image)).first->second;
  }

  // An SVG document drawn as an image: the renderer draws it at its own
  // size, with its own images, within the limits of any document.
  void svg_image(const std::string& bytes, const std::string& folder, const std::string& shown, bool data,
                 Image& image) {
    auto doc = text::SvgDocument::parse(bytes);
    if (!doc.ok()) {
      image.why = fill(kSvgParse, {doc.error()});
      return;
    }
    // Without a size of its own the renderer draws it as large as what it
    // draws reaches, which nothing here can bound before drawing it.
    const auto own = doc->own_size();
    if (!own) {
      image.why = std::string(kImageUnsizedSvg);
      return;
    }
    const auto [w, h] = *own;
    image.width = std::max<uint64_t>(quiba::sat_cast<uint64_t>(std::ceil(w)), 1);
    image.height = std::max<uint64_t>(quiba::sat_cast<uint64_t>(std::ceil(h)), 1);
    PreparedSvg inner = document(bytes, folder, shown);
    auto budget = SvgBudget::measure(inner.text, 1.0, &inner.image_depths);
    if (!budget.ok()) {
      image.why = budget.error();
      return;
    }
    if (auto st = budget->check(SvgCanvas{image.width, image.height, 1.0}); !st.ok()) {
      image.why = st.error();
      return;
    }
    image.depth = budget->depth();
    if (!data || inner.text != bytes) {
      image.url = "data:image/svg+xml;base64," + quiba::base64::encode(inner.text);
      image.payload = inner.text.size();
    }
  }

  const ImageRefs& refs_;
  uint64_t pixels_left_ = kMaxImagePixels;
  uint64_t use_chars_left_ = kMaxImageUseChars;
  std::map<std::string, std::string, std::less<>> file_keys_;  // reference and folder -> key
  std::map<std::string, std::string, std::less<>> unread_;     // reference and folder -> why
  std::map<std::string, ImageFile, std::less<>> files_;
  std::map<std::string, Image, std::less<>> images_;
  std::set<std::string, std::less<>> open_;  // SVG documents being made ready
  const Image contains_itself_{std::string(kImageContainsItself), {}, 0, 0, 0, 0};
  std::set<std::string, std::less<>> told_;
};

}  // namespace

std::string rewrite_image_refs(
    std::string_view svg, const std::function<std::optional<std::string>(std::string_view href, size_t element)>& replace) {
  std::string out;
  out.reserve(svg.size());
  size_t i = 0, elements = 0;
  while (i < svg.size()) {
    const size_t lt = svg.find('<', i);
    if (lt == std::string_view::npos) break;
    // Element name, with an optional namespace prefix.
    size_t n = lt + 1;
    while (n < svg.size() && is_xml_name_char(svg[n])) ++n;
    std::string_view name = svg.substr(lt + 1, n - lt - 1);
    if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
    out.append(svg.substr(i, n - i));
    i = n;
    if (name != "image") continue;
    ++elements;
    // Attributes up to the end of the start tag.
    while (i < svg.size() && svg[i] != '>') {
      if (is_xml_space(svg[i]) || svg[i] == '/') {
        out += svg[i++];
        continue;
      }
      size_t a = i;
      while (a < svg.size() && is_xml_name_char(svg[a])) ++a;
      if (a == i) {  // not well formed; the parser will say so
        out += svg[i++];
        continue;
      }
      std::string_view attr = svg.substr(i, a - i);
      size_t e = a;
      while (e < svg.size() && is_xml_space(svg[e])) ++e;
      if (e >= svg.size() || svg[e] != '=') {
        out.append(svg.substr(i, e - i));
        i = e;
        continue;
      }
      ++e;
      while (e < svg.size() && is_xml_space(svg[e])) ++e;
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
      std::optional<std::string> with;
      if (href) with = replace(attribute_value(value), elements);
      if (with) {
        out.append(svg.substr(i, e - i + 1));
        out += *with;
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

PreparedSvg prepare_images(std::string_view svg, const ImageRefs& refs) {
  Preparer p(refs);
  return p.document(svg, refs.folder, std::string());
}

}  // namespace ops::vectorize
