#pragma once
// Per-handle metadata: one JSON object per handle id in a process-wide
// table behind its own mutex. Keys are kept in ascending byte order at every
// depth (the JSON library's ordered map). The table does not consult the
// handle registry: an entry may exist for an id without a handle.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace js::metadata {

using HandleMetadata = nlohmann::json;  // always an object

// Sets tavrelon.<name> = value, creating the id's object and an empty
// "tavrelon" object as needed; when "tavrelon" holds something other than an
// object, nothing changes.
void set_tavrelon(uint64_t id, std::string_view name, nlohmann::json value);
// Sets a top-level key, replacing its old value.
void set_key(uint64_t id, std::string_view key, nlohmann::json value);
// A copy of the id's object; an empty object when there is none.
HandleMetadata get_all(uint64_t id);
// A copy of the top-level value; null when the id or the key is absent.
nlohmann::json get_key(uint64_t id, std::string_view key);
// Removes a key by dotted path ("exif.Artist"); removing "GPSInfo" also
// removes every "GPS..." key beside it.
void unset_key(uint64_t id, std::string_view dotted_path);
// Deep copy of from's object onto to, replacing to's; nothing when from has none.
void copy(uint64_t from, uint64_t to);
void clear(uint64_t id);
// Number of ids with an object.
size_t size();

// ---- JSON text operations behind the script functions ----

inline constexpr const char* kInvalidJsonPrefix = "setMeta: invalid JSON value: ";
// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int kMaxJsonDepth = 128;

// Compact JSON text (no spaces, keys in byte order, the JSON library's escapes).
std::string to_compact_json(const nlohmann::json& value);
// Strict standard JSON; on failure `error` gets the reader's message.
bool parse_json(std::string_view text, nlohmann::json& out, std::string& error);

// `{}` when the id has no metadata.
std::string get_all_json(uint64_t id);
// "null" when the id or the key is absent.
std::string get_key_json(uint64_t id, std::string_view key);
// Empty text on success; "setMeta: invalid JSON value: {}" when the text does
// not parse, and then nothing is stored.
std::string set_key_json(uint64_t id, std::string_view key, std::string_view json_text);

}  // namespace js::metadata
