#include "ops/text/fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sanitizer.h"
#include "base/shortage.h"
#include "ops/text/embedded_fonts.h"
#include "ops/text/svg_doc.h"

namespace ops::text {
namespace {

// Font files live in anonymous memory files: fontconfig, FreeType and
// HarfBuzz all open fonts by path, and /proc/self/fd/N names the memory file
// without putting the data on disk or looking at the machine's font folders.
struct FontFile {
  int fd = -1;
  std::string path;
};

std::optional<FontFile> memory_file(std::span<const uint8_t> bytes) {
  const int fd = memfd_create("quiba-font", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return std::nullopt;
    }
    done += size_t(n);
  }
  return FontFile{fd, "/proc/self/fd/" + std::to_string(fd)};
}

std::string xml_text(std::string_view s) {
  std::string out;
  append_xml_escaped(out, s);
  return out;
}

// The rules of the database: every request ends in sans-serif (so an unknown
// family falls back to it rather than to whatever face sorts first), the
// generic names map to the families of the program, and the built-in Inter
// file, whose own family is "Inter", is known as "Inter Variable".
std::string rules(const std::string& inter_path) {
  std::string x =
      "<?xml version=\"1.0\"?>\n<fontconfig>\n"
      "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>sans-serif</string></edit>"
      "</match>\n";
  const std::pair<const char*, std::string_view> generics[] = {{"serif", kInterFamily},
                                                               {"sans-serif", kInterFamily},
                                                               {"monospace", kMonoFamily},
                                                               {"cursive", "Comic Sans MS"},
                                                               {"fantasy", "Papyrus"}};
  for (const auto& [generic, family] : generics) {
    x += "<alias binding=\"same\"><family>";
    x += generic;
    x += "</family><prefer><family>" + xml_text(family) + "</family></prefer></alias>\n";
  }
  x += "<match target=\"scan\"><test name=\"file\"><string>" + xml_text(inter_path) +
       "</string></test><edit name=\"family\" mode=\"assign_replace\"><string>" + xml_text(kInterFamily) +
       "</string></edit></match>\n</fontconfig>\n";
  return x;
}

struct Database {
  std::mutex mu;
  std::vector<FontFile> files;  // [0] Inter, [1] JetBrains Mono, then loaded ones
  FcConfig* config = nullptr;   // built from `files`; replaced, never changed, when a font is added
  uint64_t generation = 0;
};

// A fresh configuration over the files: nothing of the machine's
// configuration, no cache folders, only these files.
FcConfig* build_config(const std::vector<FontFile>& files) {
  FcConfig* c = FcConfigCreate();
  if (!c) return nullptr;
  const std::string inter = files.empty() ? std::string() : files[0].path;
  FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(rules(inter).c_str()), FcFalse);
  for (const FontFile& f : files) FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(f.path.c_str()));
  return c;
}

Database& database() {
  // Lives for the whole process (fonts are never removed).
  static Database* db = [] {
    auto* d = new Database;
    for (auto data : {embedded_inter(), embedded_mono()})
      if (auto f = memory_file(data)) d->files.push_back(std::move(*f));
    d->config = build_config(d->files);
    d->generation = 1;
    return d;
  }();
  return *db;
}

bool holds_a_face(const std::string& path) {
  FcFontSet* set = FcFontSetCreate();
  const unsigned n = FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(path.c_str()), -1, nullptr, nullptr, set);
  FcFontSetDestroy(set);
  return n > 0;
}

// The calling thread's font map and the database generation it was made for.
struct ThreadMap {
  uint64_t generation = 0;
  PangoFontMap* map = nullptr;
  ~ThreadMap() {
    if (!map) return;
    // Hand the thread's default back so that the map and its font caches are
    // released with this thread.
    pango_cairo_font_map_set_default(nullptr);
    g_object_unref(map);
  }
};

}  // namespace

void add_font_data(std::span<const uint8_t> bytes) {
  auto file = memory_file(bytes);
  if (!file) return;
  if (!holds_a_face(file->path)) {
    close(file->fd);
    return;
  }
  Database& db = database();
  std::lock_guard lock(db.mu);
  db.files.push_back(std::move(*file));
  if (FcConfig* c = build_config(db.files)) {
    if (db.config) FcConfigDestroy(db.config);
    db.config = c;
    ++db.generation;
  }
}

// Points the calling thread's default Pango font map at the database.
void use_font_database();

namespace {

std::atomic<WarningSink> g_sink{nullptr};
thread_local RenderSession* t_session = nullptr;
// Set when the thread's font map is to be replaced before its next use.
thread_local bool t_renew_map = false;

void send_warning(std::string_view message) {
  if (WarningSink sink = g_sink.load()) sink(message);
}

void take_message(std::string_view domain, std::string_view message) {
  std::string text = domain.empty() ? std::string() : std::string(domain) + ": ";
  text += message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (t_session) t_session->report(std::move(text), true);
  else send_warning(text);
}

// Every message of GLib's log that the text and rendering libraries send
// (Pango, GLib, the image loaders) comes here and never goes to the standard
// error stream. Warnings and criticals during a rendering mark it faulty;
// debug and info chatter is dropped. An error is one GLib ends the process
// after (a thread or memory it could not get): it ends here with its message
// and the operation that led to it instead. This process is the program the
// libraries log for, so it sets the one writer of the log.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) return G_LOG_WRITER_HANDLED;
  std::string_view domain, message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key ? fields[i].key : "";
    if (!fields[i].value) continue;
    const char* v = static_cast<const char*>(fields[i].value);
    const std::string_view value = fields[i].length < 0 ? std::string_view(v) : std::string_view(v, size_t(fields[i].length));
    if (key == "GLIB_DOMAIN") domain = value;
    else if (key == "MESSAGE") message = value;
  }
  if (level & G_LOG_LEVEL_ERROR) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, "%.*s%s%.*s", int(domain.size()), domain.data(),
                                domain.empty() ? "" : ": ", int(message.size()), message.data());
    quiba::shortage::end_process(std::string_view(text, n < 0 ? 0 : std::min(size_t(n), sizeof text - 1)));
  }
  take_message(domain, message);
  return G_LOG_WRITER_HANDLED;
}

void install_log_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(log_writer, nullptr, nullptr); });
}

}  // namespace

void set_warning_sink(WarningSink sink) { g_sink.store(sink); }

RenderSession::RenderSession() : outer_(t_session) {
  install_log_handler();
  t_session = this;
  use_font_database();
}

RenderSession::~RenderSession() {
  t_session = outer_;
  if (faulted_) t_renew_map = true;
  for (const std::string& w : warnings_) send_warning(w);
}

void RenderSession::report(std::string message, bool fault) {
  if (fault) faulted_ = true;
  // A broken font repeats its complaint for every glyph run: one of each.
  if (std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end() && warnings_.size() < 20)
    warnings_.push_back(std::move(message));
}

void use_font_database() {
  Database& db = database();
  FcConfig* config = nullptr;
  uint64_t generation = 0;
  {
    std::lock_guard lock(db.mu);
    if (db.config) config = FcConfigReference(db.config);
    generation = db.generation;
  }
  if (!config) return;
  thread_local ThreadMap local;
  if (!local.map || local.generation != generation || t_renew_map) {
    t_renew_map = false;
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (map) {
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
      pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
      if (local.map) g_object_unref(local.map);
      local.map = map;
      local.generation = generation;
    }
  }
  FcConfigDestroy(config);
}

std::size_t font_file_count() {
  Database& db = database();
  std::lock_guard lock(db.mu);
  return db.files.size();
}

}  // namespace ops::text

#if defined(QUIBA_ADDRESS_SANITIZER)
// Pango and fontconfig keep per-process caches (patterns, charsets, font
// sets) that they never free; fontconfig also links a live pattern's elements
// and a charset's leaves by offsets, which the leak checker cannot follow, so
// the database's own fonts look lost. Cairo keeps the scaled fonts it makes in
// an error state (a document's size that the font engine cannot set up);
// under the leak checker those are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:librsvg-2.so\nleak:libharfbuzz.so\nleak:libfreetype.so\nleak:libgobject-2.0.so\n"
         "leak:libcairo.so\n";
}
#endif
