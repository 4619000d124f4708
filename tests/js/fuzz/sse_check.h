#pragma once
// The property the server-sent-events fuzzer checks, shared with the corpus
// test. The first input byte gives a number of cuts (0 to 7), the next bytes
// their places; the rest is an event stream, cut there into chunks. The
// script library's parser must give the same events however the stream is
// cut (a line end, a CR LF pair or a UTF-8 sequence split between chunks is
// joined again), and for a stream of valid UTF-8 the events the stream rules
// give: lines end at LF, CR LF or CR; an empty line ends an event that has
// data, an event name or an id; ":" starts a comment; "data" lines add their
// value and a line feed, "event" and "id" set theirs; a last line without a
// line end is dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "js/event_capture.h"
#include "js/runtime.h"

namespace sse_fuzz {

inline std::string byte_array(std::string_view bytes) {
  std::string out = "new Uint8Array([";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "])";
}

// The events of the stream as the stream rules give them.
inline nlohmann::json reference(std::string_view stream) {
  std::string text;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == '\r') {
      text += '\n';
      if (i + 1 < stream.size() && stream[i + 1] == '\n') ++i;
    } else {
      text += stream[i];
    }
  }
  nlohmann::json events = nlohmann::json::array();
  std::string data, event, id;
  const auto emit = [&] {
    std::string d = data;
    if (!d.empty() && d.back() == '\n') d.pop_back();
    events.push_back({{"data", d}, {"event", event.empty() ? "message" : event}, {"id", id}});
    data.clear();
    event.clear();
    id.clear();
  };
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string_view line = std::string_view(text).substr(start, nl - start);
    if (line.empty()) {
      if (!data.empty() || !event.empty() || !id.empty()) emit();
      continue;
    }
    if (line.front() == ':') continue;
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "data") data += std::string(value) + "\n";
    else if (field == "event") event = value;
    else if (field == "id") id = value;
  }
  if (!data.empty() || !event.empty() || !id.empty()) emit();
  return events;
}

inline int check_sse(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cuts = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < cuts; ++i) at.push_back(stream.empty() ? 0 : data[1 + i] % (stream.size() + 1));
  std::sort(at.begin(), at.end());
  std::string chunks;
  std::size_t from = 0;
  for (std::size_t cut : at) {
    chunks += byte_array(stream.substr(from, cut - from)) + ",";
    from = cut;
  }
  chunks += byte_array(stream.substr(from));
  const std::string script =
      "async function* of(list) { for (const c of list) yield c; }\n"
      "async function events(list) { const out = []; for await (const e of Engine.parseSSE(of(list))) out.push(e);"
      " return out; }\n"
      "(async () => console.log(JSON.stringify([await events([" + chunks + "]), await events([" +
      byte_array(stream) + "])])))();\n";
  quiba::js::testing::EventCapture capture;
  const auto r = quiba::js::runtime::eval_script(script);
  if (!r.ok) return 1;
  const auto logs = capture.logs();
  if (logs.size() != 1) return 2;
  const nlohmann::json log = nlohmann::json::parse(logs[0], nullptr, false);
  if (!log.is_object() || !log.contains("message") || !log["message"].is_string()) return 3;
  const nlohmann::json both = nlohmann::json::parse(log["message"].get<std::string>(), nullptr, false);
  if (!both.is_array() || both.size() != 2) return 4;
  if (both[0] != both[1]) return 5;
  if (quiba::is_valid_utf8(stream) && both[1] != reference(stream)) return 6;
  return 0;
}

}  // namespace sse_fuzz
