#pragma once
// The property the server-sent-events fuzzer checks, shared with the corpus
// test. The first input byte gives a number of cuts (0 to 7), the next bytes
// their places; the rest is an event stream, cut there into chunks. The
// script library's parser must give the same events however the stream is
// cut (a line end, a CR LF pair or a UTF-8 sequence split between chunks is
// joined again), and the events the stream rules give: the bytes are read as
// UTF-8, each malformed piece as one U+FFFD, a byte-order mark at the start
// dropped; lines end at LF, CR LF or CR; an empty line ends an event that has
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

// The stream's bytes as UTF-8 text: a lead byte takes only the continuation
// bytes that keep its sequence well formed; what cannot start or go on with a
// sequence, or a sequence cut short, is one U+FFFD, and the byte that cut it
// short starts afresh.
inline std::string decode_replacing(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) need = 2, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) need = 3, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    std::size_t j = i + 1;
    for (std::size_t got = 0; got < need && j < bytes.size(); ++got, ++j) {
      const auto c = static_cast<unsigned char>(bytes[j]);
      if (c < lo || c > hi) break;
      lo = 0x80, hi = 0xBF;
    }
    if (need > 0 && j - i == need + 1) out.append(bytes.substr(i, j - i));
    else out += kReplacement;
    i = j;
  }
  return out;
}

// The events of the stream as the stream rules give them.
inline nlohmann::json reference(std::string_view bytes) {
  std::string decoded = decode_replacing(bytes);
  if (decoded.starts_with("\xEF\xBB\xBF")) decoded.erase(0, 3);
  const std::string_view stream = decoded;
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
  if (both[1] != reference(stream)) return 6;
  return 0;
}

}  // namespace sse_fuzz
