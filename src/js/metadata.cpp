/*
 * Keeps one JSON object per handle id in a process-wide map behind a single mutex, and every
 * public function takes that lock for its whole body, so callers need no call order. Objects are
 * created lazily by the first write through object_for; reads of an unknown id answer an empty
 * object or null and create nothing. The typed functions work on the map directly, while the
 * *_json functions wrap them, turning text into values through parse_json and values into text
 * through to_compact_json.
 */
#include "js/metadata.h"

#include <mutex>
#include <unordered_map>

namespace js::metadata {
namespace {

struct Table {
  std::mutex mu;
  std::unordered_map<uint64_t, HandleMetadata> objects;
};

Table& table() {
  static Table* t = new Table();  // lives as long as the process
  return *t;
}

// try_emplace inserts the empty object only for an unseen id and leaves an existing object
// untouched, so repeated writes to one id keep landing in the same object.
HandleMetadata& object_for(Table& t, uint64_t id) {
  auto [it, inserted] = t.objects.try_emplace(id, nlohmann::json::object());
  (void)inserted;
  return it->second;
}

}  // namespace

void set_tavrelon(uint64_t id, std::string_view name, nlohmann::json value) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  HandleMetadata& obj = object_for(t, id);
  auto it = obj.find("tavrelon");
  if (it == obj.end()) it = obj.emplace("tavrelon", nlohmann::json::object()).first;
  if (!it->is_object()) return;
  (*it)[std::string(name)] = std::move(value);
}

void set_key(uint64_t id, std::string_view key, nlohmann::json value) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  object_for(t, id)[std::string(key)] = std::move(value);
}

HandleMetadata get_all(uint64_t id) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(id);
  // The object is returned by value, so the caller keeps a valid copy after the lock is released
  // and later writes do not reach it.
  return it == t.objects.end() ? nlohmann::json::object() : it->second;
}

nlohmann::json get_key(uint64_t id, std::string_view key) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(id);
  if (it == t.objects.end()) return nullptr;
  auto k = it->second.find(std::string(key));
  // Also a copy rather than a reference into the map, for the same reason; a missing id and a
  // missing key both give JSON null.
  return k == it->second.end() ? nlohmann::json(nullptr) : *k;
}

void unset_key(uint64_t id, std::string_view path) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.objects.find(id);
  if (it == t.objects.end()) return;
  nlohmann::json* cur = &it->second;
  // Each pass descends one dotted segment: for "exif.Artist" the dot sits at 4, cur moves into
  // "exif", path becomes "Artist", and the loop ends with no dot left. A missing or non-object
  // segment returns with nothing removed.
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
    auto seg = cur->find(std::string(path.substr(0, dot)));
    if (seg == cur->end() || !seg->is_object()) return;
    cur = &*seg;
    path = path.substr(dot + 1);
  }
  cur->erase(std::string(path));
  // The sweep runs only in the object that held the last segment, so "exif.GPSInfo" also drops
  // exif.GPSLatitude but not a top-level GPS key; keys shorter than three bytes pass the size
  // check untouched.
  if (path == "GPSInfo") {
    for (auto k = cur->begin(); k != cur->end();) {
      // erase returns the following iterator, so the loop advances only when it erases nothing.
      if (k.key().size() >= 3 && k.key().compare(0, 3, "GPS") == 0) k = cur->erase(k);
      else ++k;
    }
  }
}

// The source is copied out under the lock, then the lock is taken again to store it; operator[]
// creates to's entry or overwrites it whole, and from == to stores the object onto itself.
void copy(uint64_t from, uint64_t to) {
  Table& t = table();
  HandleMetadata snapshot;
  {
    std::lock_guard lock(t.mu);
    auto it = t.objects.find(from);
    if (it == t.objects.end()) return;
    snapshot = it->second;
  }
  std::lock_guard lock(t.mu);
  t.objects[to] = std::move(snapshot);
}

void clear(uint64_t id) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  t.objects.erase(id);
}

size_t size() {
  Table& t = table();
  std::lock_guard lock(t.mu);
  return t.objects.size();
}

std::string to_compact_json(const nlohmann::json& value) {
  // Indent -1 gives no whitespace; the replace handler writes invalid UTF-8 as U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool parse_json(std::string_view text, nlohmann::json& out, std::string& error) {
  // The library skips a leading byte-order mark; standard JSON has none.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    error = "byte-order mark before the value at line 1 column 1";
    return false;
  }
  // The depth check runs first over the raw text (brackets outside strings),
  // so a deeply nested input is refused before the reader builds anything.
  int depth = 0;
  bool in_string = false, escaped = false;
  // Columns count bytes and restart at each line feed, so the first byte of a new line reports
  // column 1.
  size_t line = 1, column = 0;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        error = "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
        return false;
      }
    } else if (c == ']' || c == '}') {
      // Unbalanced or mismatched brackets are not judged here; the parser below reports them.
      --depth;
    }
  }
  // With exceptions off, a failed parse yields a discarded value instead of throwing.
  out = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (out.is_discarded()) {
    // Parse again with exceptions only to learn the reader's message.
    try {
      // This second parse is expected to throw so that e.what() supplies the position and cause.
      nlohmann::json again = nlohmann::json::parse(text.begin(), text.end());
      (void)again;
      error = "invalid JSON";
    } catch (const nlohmann::json::exception& e) {
      error = e.what();
    }
    // Reset so the caller never holds the discarded value.
    out = nullptr;
    return false;
  }
  return true;
}

std::string get_all_json(uint64_t id) { return to_compact_json(get_all(id)); }

std::string get_key_json(uint64_t id, std::string_view key) { return to_compact_json(get_key(id, key)); }

std::string set_key_json(uint64_t id, std::string_view key, std::string_view json_text) {
  nlohmann::json value;
  std::string error;
  // On failure nothing is stored and the reader's message follows the prefix.
  if (!parse_json(json_text, value, error)) return kInvalidJsonPrefix + error;
  set_key(id, key, std::move(value));
  return {};
}

}  // namespace js::metadata
