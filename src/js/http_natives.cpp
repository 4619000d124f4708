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
#include "net/http.h"
#include "net/http_policy.h"

namespace js::natives {
namespace {

namespace net = quiba::net;
namespace jr = quiba::json_reader;

constexpr std::string_view kBadHeaders = "invalid headers JSON: {}";
constexpr std::string_view kBadBody = "invalid body base64: {}";
constexpr std::string_view kBadAllowList = "error: {}";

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
  return "{\"bodyB64\":\"" + quiba::base64::encode(chunk->bytes) + "\",\"done\":" + (chunk->done ? "true" : "false") +
         "}";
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
  net::narrow_script_allow_list(std::move(hosts));
  return {};
}

}  // namespace

using quiba::js::natives::native;

QUIBA_NATIVES(http) = {
    native<&http>("_http", 150),
    native<&http_stream_open>("_httpStreamOpen", 153),
    native<&http_stream_read>("_httpStreamRead", 154),
    native<&http_stream_close>("_httpStreamClose", 155),
    native<&set_http_allow_list>("_setHttpAllowList", 156),
};

}  // namespace js::natives
