#include "ops/vectorize/svg_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <span>
#include <vector>

#include "base/base64.h"
#include "base/debug_quote.h"
#include "base/file_io.h"
#include "base/percent.h"
#include "base/fill.h"
#include "base/saturate.h"
#include "base/stop_cleanup.h"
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
  std::string data = quiba::percent_decode(url.substr(comma + 1));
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

// A data: URL for a message: its head, and which image element names it.
std::string data_url_shown(std::string_view url, size_t element) {
  url = trim_xml_space(url);
  constexpr size_t kShown = 40;
  std::string head(url.substr(0, kShown));
  if (url.size() > kShown) head += "\u2026";
  return quiba::debug_quote(head) + " (image element " + std::to_string(element) + ")";
}

// The extension of a copied image, by its MIME type: the renderer picks its
// decoder by name and content.
std::string extension_of(std::string_view mime) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"},   {"image/gif", "gif"}, {"image/webp", "webp"},
      {"image/bmp", "bmp"}, {"image/x-icon", "ico"}, {"image/tiff", "tif"}};
  for (const auto& [m, ext] : kExtensions)
    if (m == mime) return std::string(ext);
  return "img";
}

// What an image turned out to be, the same wherever it is named.
struct Image {
  std::string why;   // why it is left out; empty when it is not
  std::string mime;  // a raster image's
  bool svg = false;
  std::string url;   // an SVG document's data: URL to write in; empty: its reference stays
  uint64_t payload = 0;  // the bytes behind `url`
  uint64_t width = 0, height = 0;
  uint64_t depth = 0;  // how deep an SVG document nests; 0 for a raster image

  // Its pixels, at most the largest count there is.
  uint64_t pixels() const {
    return height != 0 && width > std::numeric_limits<uint64_t>::max() / height ? std::numeric_limits<uint64_t>::max()
                                                                                : width * height;
  }
};

}  // namespace

class ImageFolder {
 public:
  ImageFolder() = default;
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;
  ~ImageFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    quiba::stop_cleanup::forget(stop_entry_);
  }

  const std::string& path() const { return path_; }

  // Copies the bytes into the folder (made, owner-only, on the first copy);
  // the name of the copy there, or the system's reason.
  quiba::Result<std::string> add(std::string_view bytes, std::string_view mime) {
    if (path_.empty()) {
      std::error_code ec;
      const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
      if (ec) return quiba::fail(ec.message());
      std::string pattern = (tmp / "quiba-svg-images-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return quiba::fail(quiba::error_text(errno));
      path_ = std::move(pattern);
      // A renderer that ends the process (a stop signal, a shortage) takes the
      // folder with it.
      stop_entry_ = quiba::stop_cleanup::remove_folder_on_stop(path_);
    }
    std::string name = std::to_string(++count_) + "." + extension_of(mime);
    const std::string file = path_ + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return quiba::fail(quiba::error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : ENOSPC;
        ::close(fd);
        return quiba::fail(quiba::error_text(err));
      }
      done += size_t(n);
    }
    if (::close(fd) != 0) return quiba::fail(quiba::error_text(errno));
    return name;
  }

 private:
  std::string path_;
  int stop_entry_ = -1;
  size_t count_ = 0;
};

std::string PreparedSvg::location() const { return files ? files->path() : std::string(); }

namespace {

class Preparer {
 public:
  explicit Preparer(const ImageRefs& refs) : refs_(refs), folder_(std::make_shared<ImageFolder>()) {}

  std::shared_ptr<const ImageFolder> folder() const { return folder_; }

  // The document with its images made ready. `within` shows where it is
  // named, for the messages about its own images (empty for the outermost).
  // Files are copied into the folder where `copies`, else written in.
  PreparedSvg document(std::string_view svg, std::string_view folder, const std::string& within, bool copies) {
    PreparedSvg out;
    uint64_t bytes_left = kMaxInlineImageBytes;  // what this document can take in written in
    std::set<std::string, std::less<>> counted;  // keys whose pixels this document has paid
    out.text = rewrite_refs(svg, "image", [&](std::string_view href, size_t element) -> std::optional<std::string> {
      const bool data = starts_data_url(href);
      if (!data && !refs_.read) return std::string();
      const std::string shown = (data ? data_url_shown(href, element) : quiba::debug_quote(href)) +
                                (within.empty() ? "" : " in " + within);
      std::string key, why;
      if (data) {
        key = "data:" + std::string(href);
      } else {
        key = file_key(href, folder, why);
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
      // What goes where the reference was: nothing for a data: URL that
      // stays, the copy's name, or a data: URL written in.
      std::optional<std::string> with;
      if (why.empty() && !image->svg && !data && copies) {
        auto copy = copy_of(key, image->mime);
        if (copy.ok()) with = *copy;
        else why = fill(kImageNotCopied, {copy.error()});
      }
      std::string url;
      if (why.empty() && !with && (image->svg ? !image->url.empty() : !data)) {
        url = image->svg ? image->url : data_url(key, image->mime);
        const uint64_t payload = image->svg ? image->payload : files_.at(key).bytes.size();
        if (payload > bytes_left)
          why = fill(kImageTooLargeToWriteIn, {std::to_string(payload), std::to_string(bytes_left),
                                               std::to_string(kMaxInlineImageBytes)});
        else
          bytes_left -= payload;
        with = url;
      }
      if (!why.empty()) {
        if (refs_.left_out && told_.insert(shown).second) refs_.left_out(shown, why);
        return std::string();
      }
      if (pay) {
        pixels_left_ -= image->pixels();
        counted.insert(key);
      }
      if (image->depth > 0) out.image_depths[with ? *with : std::string(href)] = image->depth;
      return with;
    });
    // XInclude reads what it names as text or markup, drawn unmeasured.
    out.text = rewrite_refs(out.text, "include", [](std::string_view, size_t) { return std::string(); });
    return out;
  }

 private:
  // The key of the file a reference names, reading it the first time; empty,
  // with `why`, when it cannot be read.
  std::string file_key(std::string_view href, std::string_view folder, std::string& why) {
    const std::string ref = std::string(href) + '\n' + std::string(folder);
    if (auto it = unread_.find(ref); it != unread_.end()) {
      why = it->second;
      return std::string();
    }
    if (auto it = file_keys_.find(ref); it != file_keys_.end()) return it->second;
    auto file = refs_.read(href, folder, file_bytes_left_);
    if (!file.ok()) {
      why = unread_[ref] = file.error();
      return std::string();
    }
    std::string key = "file:" + file->key;
    file_keys_[ref] = key;
    if (!files_.count(key)) {
      file_bytes_left_ -= std::min<uint64_t>(file_bytes_left_, file->bytes.size());
      files_.emplace(key, std::move(*file));
    }
    return key;
  }

  // The name of a file's copy in the folder, copying it the first time.
  quiba::Result<std::string> copy_of(const std::string& key, std::string_view mime) {
    if (auto it = copies_.find(key); it != copies_.end()) return it->second;
    std::string name = QUIBA_TRY(folder_->add(files_.at(key).bytes, mime));
    copies_.emplace(key, name);
    return name;
  }

  // A raster file's data: URL, made the first time.
  const std::string& data_url(const std::string& key, std::string_view mime) {
    auto [it, added] = urls_.emplace(key, std::string());
    if (added) it->second = "data:" + std::string(mime) + ";base64," + quiba::base64::encode(files_.at(key).bytes);
    return it->second;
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
      image.mime = raster->mime;
      image.width = raster->width;
      image.height = raster->height;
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
    image.svg = true;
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
    // The renderer draws it without a location: its files are written in.
    PreparedSvg inner = document(bytes, folder, shown, false);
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
  std::shared_ptr<ImageFolder> folder_;
  uint64_t pixels_left_ = kMaxImagePixels;
  uint64_t file_bytes_left_ = kMaxImageFileBytes;
  std::map<std::string, std::string, std::less<>> file_keys_;  // reference and folder -> key
  std::map<std::string, std::string, std::less<>> unread_;     // reference and folder -> why
  std::map<std::string, ImageFile, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> copies_;  // key -> the copy's name
  std::map<std::string, std::string, std::less<>> urls_;    // key -> a raster file's data: URL
  std::map<std::string, Image, std::less<>> images_;
  std::set<std::string, std::less<>> open_;  // SVG documents being made ready
  const Image contains_itself_{std::string(kImageContainsItself), {}, true, {}, 0, 0, 0, 0};
  std::set<std::string, std::less<>> told_;
};

}  // namespace

std::string rewrite_refs(std::string_view svg, std::string_view element,
                         const std::function<std::optional<std::string>(std::string_view href, size_t number)>& replace) {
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
    if (name != element) continue;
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

std::optional<std::string> data_url_bytes(std::string_view url) {
  auto read = read_data_url(url);
  if (!read) return std::nullopt;
  return std::move(read->bytes);
}

PreparedSvg prepare_images(std::string_view svg, const ImageRefs& refs) {
  Preparer p(refs);
  PreparedSvg out = p.document(svg, refs.folder, std::string(), true);
  if (!p.folder()->path().empty()) out.files = p.folder();
  return out;
}

}  // namespace ops::vectorize
