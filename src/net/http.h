#pragma once
// Outbound HTTP for scripts: one request with its whole answer, or an answer
// read piece by piece through the process-wide stream table. Every URL, and
// every redirect target, passes check_url_allowed before anything is sent,
// and what goes on the wire is the URL as that check parsed it. Each request
// has a client of its own, so no connection or cookie outlives it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quiba::net {

// (name, value) pairs in order; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  uint16_t status = 0;
  HeaderList headers;  // names in lower case
  std::vector<uint8_t> body;
};

struct StreamOpen {
  uint64_t id = 0;
  uint16_t status = 0;
  HeaderList headers;
};

struct StreamChunk {
  std::string bytes;
  bool done = false;
};

// The time-out, in milliseconds, for the whole exchange, when none is given.
inline constexpr uint64_t kDefaultTimeoutMs = 30000;
// The chunk size of a stream read that names none.
inline constexpr uint64_t kDefaultChunk = 65536;
// Body bytes a stream receives ahead of the script's reads before the
// transfer pauses: its memory stays flat however long the body.
inline constexpr size_t kStreamReadAhead = size_t(1) << 20;
// curl's receive buffer: large enough that a fast peer is not read in
// small slices.
inline constexpr size_t kReceiveBuffer = size_t(512) << 10;
// The largest body a whole-body read holds, unless the caller names another.
inline constexpr uint64_t kDefaultMaxBody = uint64_t(256) << 20;
// The response head of one hop may not be larger (curl refuses a single
// header line of this size itself).
inline constexpr uint64_t kMaxHeaderBytes = 102400;
// Past its first MiB, what each content decoding (gzip, deflate; one per
// coding a response lists) makes of a body may grow to less than this many
// times the bytes that came over the wire.
inline constexpr uint64_t kMaxInflation = 250;

// One line of a response head as the client reads it (its line break, if
// still there, dropped): a status line beginning "HTTP/" with the number
// after its first space (at most 65535; 0 without one), the empty line that
// ends a head, or a header: the name before the first colon in lower case,
// the value after it without surrounding spaces and tabs. Any other line is
// passed over.
struct HeadLine {
  enum class Kind { Status, End, Header, Other };
  Kind kind = Kind::Other;
  uint16_t status = 0;
  std::string name;
  std::string value;
};
HeadLine read_head_line(std::string_view line);

// Sends one request and reads its whole body, at most `max_body` bytes after
// content decoding. An HTTP error status is an answer, not a failure; the
// error is the refusal or transport text, or "read response body: {}" when
// the body cannot be read whole (too large, inflated beyond kMaxInflation, a
// content coding that cannot be undone, a coded body that ends early or goes
// on after its end, a broken transfer).
Result<HttpResponse> http_request(std::string_view method, std::string_view url, const HeaderList& headers,
                                  const std::optional<std::vector<uint8_t>>& body, uint64_t timeout_ms,
                                  uint64_t max_body = kDefaultMaxBody);

// Sends one request and keeps its body unread in the stream table.
Result<StreamOpen> http_open_stream(std::string_view method, std::string_view url, const HeaderList& headers,
                                    const std::optional<std::vector<uint8_t>>& body, uint64_t timeout_ms);

// At most `max` bytes (kDefaultChunk when 0) of a stream's body; no bytes and
// done at its end, and again on every later read until it is closed.
Result<StreamChunk> http_read_stream(uint64_t id, uint64_t max);

// The rest of a stream's body, at most `max_body` bytes, in the pieces it
// came in; the failures of http_request's body read. The stream stays in the
// table (at its end) until it is closed.
Result<std::vector<std::string>> http_read_stream_rest(uint64_t id, uint64_t max_body);

// The size of the rest of a stream's body, when the response announces it
// (a Content-Length the client does not decode away); nothing otherwise and
// for an unknown stream.
std::optional<uint64_t> http_stream_rest_size(uint64_t id);
// Reads the rest of a stream's body straight into `dst`, which must have the
// size http_stream_rest_size gave; the failures of http_read_stream_rest, and
// "read response body: {}" when the body is not as long as announced.
Status http_read_stream_rest_into(uint64_t id, std::span<uint8_t> dst);

// Drops a stream and its connection; an unknown id is ignored.
void http_close_stream(uint64_t id);

// One exchange for a trusted peer chosen by the embedding (the artifact
// server): no allow-list check, the body read whole up to `max_body` bytes.
struct PostAnswer {
  enum class Failure { None, TimedOut, Unreachable, Unreadable };
  Failure failure = Failure::None;
  std::string reason;  // for Unreadable
  uint16_t status = 0;
  std::string body;
};
PostAnswer post_trusted(std::string_view url, const HeaderList& headers, std::string body, uint64_t timeout_ms,
                        size_t max_body);

}  // namespace quiba::net
