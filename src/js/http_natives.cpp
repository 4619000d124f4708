// The HTTP natives: requests, streams and the script's own allow-list. Every
// argument and answer is text: headers as a JSON array of [name, value]
// pairs, bodies as base64, answers as compact JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fill.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/saturate.h"
#include "js/natives.h"
#include "js/runtime.h"
#include "net/http.h"
#include "net/http_policy.h"

namespace js::natives {
namespace {

namespace net = quiba::net;
namespace jr = quiba::json_reader;

constexpr std::string_view kBadHeaders = "invalid headers JSON: {}";
constexpr std::string_view kBadBody = "invalid body base64: {}";
constexpr std::string_view kBadAllowList = "error: {}";
constexpr std::string_view kLimitAboveScriptMax =
    "the body limit {} is above the largest body a script can hold, {} bytes";

std::string error_answer(std::string_view message) {
  std::string out = "{\"error\":";
  quiba::append_json_str(out, message);
  return out + "}";
}

void append_headers(std::string& out, const net::HeaderList& headers) {
  out += '[';
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    quiba::append_json_str(out, headers[i].first);
    out += ',';
    quiba::append_json_str(out, headers[i].second);
    out += ']';
  }
  out += ']';
}

quiba::Result<net::HeaderList> parse_headers(std::string_view text) {
  jr::Value v = QUIBA_TRY(jr::parse(text));
  if (v.kind != jr::Value::Kind::Array) return quiba::fail(jr::invalid_type(v, "a sequence"));
  net::HeaderList out;
  out.reserve(v.items.size());
  for (const jr::Value& pair : v.items) {
    if (pair.kind != jr::Value::Kind::Array) return quiba::fail(jr::invalid_type(pair, "a tuple of size 2"));
    if (pair.items.size() != 2)
      return quiba::fail("invalid length " + std::to_string(pair.items.size()) + ", expected a tuple of size 2" +
                         jr::at(pair.end));
    for (const jr::Value& item : pair.items)
      if (!item.is_string()) return quiba::fail(jr::invalid_type(item, "a string"));
    out.emplace_back(pair.items[0].text, pair.items[1].text);
  }
  return out;
}

struct Request {
  net::HeaderList headers;
  std::optional<std::vector<uint8_t>> body;
  uint64_t timeout_ms = net::kDefaultTimeoutMs;
};

quiba::Result<Request> parse_request(const std::string& headers, const std::string& body, double timeout) {
  Request r;
  auto h = parse_headers(headers);
  if (!h.ok()) return quiba::fail(quiba::fill(kBadHeaders, {h.error()}));
  r.headers = std::move(h).value();
  if (!body.empty()) {
    auto b = quiba::base64::decode(body);
    if (!b.ok()) return quiba::fail(quiba::fill(kBadBody, {b.error()}));
    r.body = std::move(b).value();
  }
  // Zero, negative and not-a-number all mean the default.
  if (timeout > 0) r.timeout_ms = quiba::sat_cast<uint64_t>(timeout);
  return r;
}

// A script number as a stream id or size: fraction dropped, negative and
// not-a-number 0, too large the largest value.
uint64_t to_u64(double v) { return v > 0 ? quiba::sat_cast<uint64_t>(v) : 0; }

std::string http(const std::string& method, const std::string& url, const std::string& headers,
                 const std::string& body, double timeout) {
  auto req = parse_request(headers, body, timeout);
  if (!req.ok()) return error_answer(req.error());
  auto res = net::http_request(method, url, req->headers, req->body, req->timeout_ms);
  if (!res.ok()) return error_answer(res.error());
  std::string out = "{\"status\":" + std::to_string(res->status) + ",\"headers\":";
  append_headers(out, res->headers);
  out += ",\"bodyB64\":\"" + quiba::base64::encode(res->body) + "\"}";
  return out;
}

std::string http_stream_open(const std::string& method, const std::string& url, const std::string& headers,
                             const std::string& body, double timeout) {
  auto req = parse_request(headers, body, timeout);
  if (!req.ok()) return error_answer(req.error());
  auto res = net::http_open_stream(method, url, req->headers, req->body, req->timeout_ms);
  if (!res.ok()) return error_answer(res.error());
  std::string out =
      "{\"id\":" + std::to_string(res->id) + ",\"status\":" + std::to_string(res->status) + ",\"headers\":";
  append_headers(out, res->headers);
  return out + "}";
}

std::string http_stream_read(double id, double max) {
  auto chunk = net::http_read_stream(to_u64(id), to_u64(max));
  if (!chunk.ok()) return error_answer(chunk.error());
  quiba::js::runtime::note_input_progress();
  return "{\"bodyB64\":\"" + quiba::base64::encode(chunk->bytes) + "\",\"done\":" + (chunk->done ? "true" : "false") +
         "}";
}

// Bytes as the script takes them: one piece per stream chunk.
quiba::js::natives::ByteAnswer byte_answer(std::string bytes) {
  quiba::js::natives::ByteAnswer out;
  out.pieces.push_back(std::move(bytes));
  return out;
}

// The next chunk of a stream as an ArrayBuffer, empty at the end of the body;
// the failure text of _httpStreamRead otherwise.
quiba::js::natives::NativeResult http_stream_read_bytes(quiba::js::natives::NativeArgs& a) {
  auto chunk = net::http_read_stream(to_u64(a.number(0)), to_u64(a.number(1)));
  if (!chunk.ok()) return chunk.error();
  quiba::js::runtime::note_input_progress();
  return byte_answer(std::move(chunk->bytes));
}

// The rest of a stream's body as one ArrayBuffer, at most `max` bytes (the
// default limit when 0); the failure text otherwise.
quiba::js::natives::NativeResult http_stream_read_rest(quiba::js::natives::NativeArgs& a) {
  const uint64_t id = to_u64(a.number(0));
  const uint64_t max = to_u64(a.number(1)) == 0 ? net::kDefaultMaxBody : to_u64(a.number(1));
  // Refused before a byte is read: no body past this could reach the script.
  if (max > quiba::js::natives::kMaxScriptBytes)
    return quiba::fill(kLimitAboveScriptMax,
                       {std::to_string(max), std::to_string(quiba::js::natives::kMaxScriptBytes)});
  // An announced length goes straight into the script's buffer: the body is
  // held once, not once here and once there.
  if (const std::optional<uint64_t> size = net::http_stream_rest_size(id); size && *size <= max) {
    quiba::js::natives::ByteAnswer answer;
    answer.size = *size;
    answer.fill = [id](std::span<uint8_t> dst) -> std::optional<std::string> {
      if (quiba::Status st = net::http_read_stream_rest_into(id, dst); !st.ok()) return st.error();
      quiba::js::runtime::note_input_progress();
      return std::nullopt;
    };
    return answer;
  }
  auto rest = net::http_read_stream_rest(id, max);
  if (!rest.ok()) return rest.error();
  quiba::js::runtime::note_input_progress();
  quiba::js::natives::ByteAnswer answer;
  answer.pieces = std::move(rest).value();
  return answer;
}

std::string http_stream_close(double id) {
  net::http_close_stream(to_u64(id));
  return {};
}

std::string set_http_allow_list(const std::string& json) {
  auto v = jr::parse(json);
  if (!v.ok()) return quiba::fill(kBadAllowList, {v.error()});
  if (v->kind != jr::Value::Kind::Array) return quiba::fill(kBadAllowList, {jr::invalid_type(*v, "a sequence")});
  std::vector<std::string> hosts;
  hosts.reserve(v->items.size());
  for (const jr::Value& item : v->items) {
    if (!item.is_string()) return quiba::fill(kBadAllowList, {jr::invalid_type(item, "a string")});
    hosts.push_back(item.text);
  }
  auto ascii = net::ascii_host_patterns(std::move(hosts));
  if (!ascii.ok()) return quiba::fill(kBadAllowList, {ascii.error()});
  net::narrow_script_allow_list(std::move(ascii).value());
  return {};
}

}  // namespace

using quiba::js::natives::ArgKind;
using quiba::js::natives::native;
using quiba::js::natives::NativeRow;
using quiba::js::natives::Ret;

QUIBA_NATIVES(http) = {
    native<&http>("_http", 150),
    native<&http_stream_open>("_httpStreamOpen", 153),
    native<&http_stream_read>("_httpStreamRead", 154),
    native<&http_stream_close>("_httpStreamClose", 155),
    native<&set_http_allow_list>("_setHttpAllowList", 156),
    // The script library reads bodies through these, without a text round trip.
    NativeRow{"_httpStreamReadBytes", 159, {ArgKind::Number, ArgKind::Number}, Ret::Bytes, &http_stream_read_bytes},
    NativeRow{"_httpStreamReadRest", 160, {ArgKind::Number, ArgKind::Number}, Ret::Bytes, &http_stream_read_rest},
};

}  // namespace js::natives
