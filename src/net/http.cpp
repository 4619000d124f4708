#include "net/http.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <variant>

#include "base/debug_quote.h"
#include "base/fill.h"
#include "base/version.h"
#include "net/http_policy.h"
#include "net/loopback_guard.h"
#include "net/url.h"

namespace quiba::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr std::string_view kFailure = "HTTP {} {}: {}";
constexpr std::string_view kHttpTimedOut = "HTTP {} {}: timed out after {} ms";
constexpr std::string_view kReadBody = "read response body: {}";
constexpr std::string_view kUnknownStream = "stream {} not found (already closed?)";
constexpr std::string_view kReadStream = "read stream {}: {}";
constexpr std::string_view kBodyTooLarge =
    "the body is larger than the limit of {} bytes (the fetch option `maxBodyBytes` sets another)";
constexpr std::string_view kInflated =
    "the body inflates more than {}-fold from its content encoding ({} bytes from {} received), which is refused "
    "as a compression bomb";
constexpr std::string_view kHeadersTooLarge = "the response headers are larger than the limit of {} bytes";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kBrokenCoding = "the {} coding of the body is broken: {}";
constexpr std::string_view kCodingEndsEarly = "the {}-coded body ends early, before its end of stream";
constexpr std::string_view kCodingGoesOn = "the {}-coded body goes on after its end of stream";
constexpr std::string_view kUnknownCoding =
    "the body has the content coding {}, which cannot be undone (gzip, x-gzip and deflate can)";
constexpr std::string_view kTooManyCodings = "the body has {} content codings, more than the {} that are undone";
// Codings undone on one body at most; each holds a decoder's buffers.
constexpr size_t kMaxCodings = 5;
constexpr std::string_view kLongerThanAnnounced = "the body is longer than its Content-Length";
constexpr std::string_view kShorterThanAnnounced = "the body ended after {} of the {} bytes its Content-Length announced";
// Received body bytes are kept in pieces of this size, so that a large body
// never needs one huge block, and none is copied to grow.
constexpr size_t kPiece = size_t(1) << 20;
// Past this much decoded body, the content decoding may not inflate more.
constexpr uint64_t kInflationFloor = uint64_t(1) << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


}  // namespace

HeadLine read_head_line(std::string_view line) {
  HeadLine h;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    h.kind = HeadLine::Kind::Status;
    const size_t sp = line.find(' ');
    unsigned v = 0;
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      v = std::min(v * 10 + unsigned(line[i] - '0'), 65535u);
    h.status = uint16_t(v);
  } else if (line.empty()) {
    h.kind = HeadLine::Kind::End;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    h.kind = HeadLine::Kind::Header;
    h.name = ascii_lower(line.substr(0, colon));
    h.value = std::string(value);
  }
  return h;
}

namespace {
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}
bool is_header_value(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}
// Response values with anything but visible ASCII and tab are left out.
bool is_visible_value(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return true;
}

bool has_header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (ascii_lower(n) == name) return true;
  return false;
}

std::string env_first(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// Undoes one gzip or deflate content coding block by block, so that the
// transfer bounds what the decoding makes of every block that arrives (curl's
// own decoding would run ahead of a paused transfer into a buffer of its own).
// The coded data must be the whole body: a byte after its end of stream
// fails the body, for gzip and deflate alike, except that a gzip body may
// hold several whole members one after the other.
class ContentDecoder {
 public:
  explicit ContentDecoder(bool deflate) : deflate_(deflate) {
    // 16 added to the window bits reads the gzip wrapping.
    if (inflateInit2(&z_, deflate ? MAX_WBITS : MAX_WBITS + 16) != Z_OK) broken_ = true;
  }
  ~ContentDecoder() { inflateEnd(&z_); }
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Whether what was fed so far is a whole coded body: nothing at all, or
  // coded data that reached its end of stream. A body cut anywhere before
  // that (before the last block, or before gzip's checksum) is not.
  bool complete() const { return !fed_any_ || ended_; }
  // The text when a body that arrived in full is not complete.
  std::string ends_early() const { return fill(kCodingEndsEarly, {name()}); }

  // Decodes `in`, handing every decoded block to `out`, which returns false
  // to stop. The error text when the coded body is broken, else empty.
  template <class Out>
  std::string feed(const char* in, size_t len, Out&& out) {
    if (broken_) return {};
    if (len > 0) fed_any_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = uInt(len);
    for (;;) {
      if (ended_) {
        if (z_.avail_in == 0) return {};
        if (deflate_) return goes_on();
        // Another gzip member may follow; anything else is refused below.
        if (inflateReset(&z_) != Z_OK) return broken("reset");
        ended_ = false;
        magic_seen_ = 0;
      }
      // A member after the first must begin with gzip's two magic bytes
      // (they may come in separate blocks); zlib would call anything else a
      // broken header.
      for (uInt i = 0; magic_seen_ < 2 && i < z_.avail_in; ++i, ++magic_seen_)
        if (z_.next_in[i] != kGzipMagic[magic_seen_]) return goes_on();
      z_.next_out = reinterpret_cast<Bytef*>(out_);
      z_.avail_out = sizeof out_;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_DATA_ERROR && deflate_ && !fed_before_ && !raw_) {
        // Some servers send "deflate" without the zlib wrapping: read this
        // first block again as raw deflate.
        inflateEnd(&z_);
        z_ = z_stream{};
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return broken("init");
        raw_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z_.avail_in = uInt(len);
        continue;
      }
      const size_t made = sizeof out_ - z_.avail_out;
      if (made > 0 && !out(out_, made)) return {};
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (rc == Z_BUF_ERROR) break;  // it needs more input
      if (rc != Z_OK) return broken(z_.msg != nullptr ? z_.msg : "inflate failed");
      if (z_.avail_in == 0 && z_.avail_out != 0) break;
    }
    fed_before_ = true;
    return {};
  }

 private:
  static constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

  std::string_view name() const { return deflate_ ? "deflate" : "gzip"; }
  std::string broken(std::string_view why) {
    broken_ = true;
    return fill(kBrokenCoding, {name(), why});
  }
  std::string goes_on() {
    broken_ = true;
    return fill(kCodingGoesOn, {name()});
  }

  z_stream z_{};
  bool deflate_;
  bool broken_ = false;
  bool ended_ = false;
  bool fed_before_ = false;  // a block was decoded before this one
  bool fed_any_ = false;     // some coded byte has arrived
  bool raw_ = false;         // "deflate" read without its wrapping
  int magic_seen_ = 2;       // of a gzip member after the first; the first is zlib's to check
  char out_[65536];
};

// The content codings of a response, undone in the reverse order of their
// listing (the coding applied last first), as one chain: the bytes from the
// wire go into the first decoder, what each makes into the next, and what
// the last makes is the body. The codings are every Content-Encoding value
// of the head, header lines in order and each split at its commas, with
// white space and letter case ignored, empty entries and "identity" passed
// over. A coding that cannot be undone fails the body at its first byte
// (an empty body has nothing to undo), rather than passing coded bytes off
// as the body.
class BodyDecoding {
 public:
  explicit BodyDecoding(const HeaderList& head) {
    std::vector<std::string> codings;
    for (const auto& [name, value] : head) {
      if (name != "content-encoding") continue;
      size_t start = 0;
      for (;;) {
        const size_t comma = value.find(',', start);
        std::string_view c = std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos
                                                                                              : comma - start);
        while (!c.empty() && (c.front() == ' ' || c.front() == '\t')) c.remove_prefix(1);
        while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.remove_suffix(1);
        if (!c.empty() && ascii_lower(c) != "identity") codings.push_back(ascii_lower(c));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    if (codings.size() > kMaxCodings) {
      refusal_ = fill(kTooManyCodings, {std::to_string(codings.size()), std::to_string(kMaxCodings)});
      return;
    }
    for (auto c = codings.rbegin(); c != codings.rend(); ++c) {
      if (*c != "gzip" && *c != "x-gzip" && *c != "deflate") {
        refusal_ = fill(kUnknownCoding, {debug_quote(*c)});
        layers_.clear();
        return;
      }
      layers_.push_back(Layer{std::make_unique<ContentDecoder>(*c == "deflate"), 0});
    }
  }

  // Whether the body is changed or refused rather than taken as it came.
  bool active() const { return !layers_.empty() || !refusal_.empty(); }
  // Whether the body is decoded (the head's coding and length then no
  // longer describe it).
  bool decodes() const { return !layers_.empty(); }

  // Passes bytes from the wire through every decoder (`wire` counting all
  // that came so far) and the body's blocks to `out`, which returns false to
  // stop. Every decoder may make less than kMaxInflation times `wire` past
  // the first kInflationFloor bytes, so no layer of a stack can run away
  // even when the next makes little of it. False, with the text in `error`
  // (empty when `out` stopped), when the body goes no further.
  template <class Out>
  bool feed(const char* data, size_t len, uint64_t wire, Out&& out, std::string& error) {
    if (!refusal_.empty()) {
      if (len == 0) return true;
      error = refusal_;
      return false;
    }
    return pass(0, data, len, wire, out, error);
  }

  // The text when a body that arrived in full leaves a decoder before its
  // end, the outermost named first; empty when every one is complete.
  std::string ends_early() const {
    for (const Layer& l : layers_)
      if (!l.decoder->complete()) return l.decoder->ends_early();
    return {};
  }

 private:
  struct Layer {
    std::unique_ptr<ContentDecoder> decoder;
    uint64_t made = 0;  // bytes this decoder has made
  };

  template <class Out>
  bool pass(size_t i, const char* data, size_t len, uint64_t wire, Out& out, std::string& error) {
    if (i == layers_.size()) return out(data, len);
    Layer& layer = layers_[i];
    bool go = true;
    const std::string broken = layer.decoder->feed(data, len, [&](const char* p, size_t n) {
      layer.made += n;
      if (layer.made > kInflationFloor && layer.made / wire >= kMaxInflation) {
        error = fill(kInflated, {std::to_string(kMaxInflation), std::to_string(layer.made), std::to_string(wire)});
        return go = false;
      }
      return go = pass(i + 1, p, n, wire, out, error);
    });
    if (!broken.empty()) {
      if (error.empty()) error = broken;
      return false;
    }
    return go;
  }

  std::vector<Layer> layers_;
  std::string refusal_;
};

// What one hop may take in: body bytes held unread before the transfer
// pauses (a stream's flat memory), and body bytes received in all, with the
// text that refuses more. A decoded body is also held to kMaxInflation times
// what came over the wire.
struct Limits {
  size_t cap = SIZE_MAX;
  uint64_t max_total = UINT64_MAX;
  std::string too_large;
};

// One hop of an exchange: a curl handle driven by its own multi handle so
// that the body can be taken piece by piece. The body callback pauses the
// transfer while `cap` bytes wait unread, which keeps a stream's memory flat.
class Transfer {
 public:
  Transfer() : multi_(curl_multi_init()), easy_(curl_easy_init()) { errbuf_[0] = '\0'; }
  ~Transfer() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (list_ != nullptr) curl_slist_free_all(list_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the request up and starts it; false when curl refuses the setup.
  bool start(const std::string& method, const Url& url, const HeaderList& headers,
             const std::optional<std::vector<uint8_t>>& body, Clock::time_point deadline, const Limits& limits) {
    if (multi_ == nullptr || easy_ == nullptr) return false;
    limits_ = limits;
    deadline_ = deadline;
    head_only_ = method == "HEAD";
    href_ = url.href_without_fragment();
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_URL, href_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(kReceiveBuffer));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(left > 1 ? left : 1));
    // Proxies from the environment, in either letter case.
    const std::string proxy = url.scheme == "https"
                                  ? env_first({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                  : env_first({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    const std::string no_proxy = env_first({"no_proxy", "NO_PROXY"});
    if (!no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    guard_first_hop(url.host.value_or(""), proxy);
    guard_transfer(e);
    if (!has_header(headers, "user-agent")) {
      static const std::string agent = "quiba/" + std::string(kVersion);
      curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    }
    // gzip is asked for and undone here (ContentDecoder) unless the script
    // asks for a coding itself, which it then gets as it was sent.
    decodes_ = !has_header(headers, "accept-encoding");
    if (decodes_) list_ = curl_slist_append(list_, "Accept-Encoding: gzip");

    for (const auto& [name, value] : headers) {
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      list_ = curl_slist_append(list_, line.c_str());
    }
    if (method == "GET" && !body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !body) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (body || method == "POST") {
        if (body) send_body_.assign(body->begin(), body->end());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(send_body_.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, send_body_.data());
        // curl would add a form content type and an Expect handshake.
        if (!has_header(headers, "content-type")) list_ = curl_slist_append(list_, "Content-Type:");
        if (!has_header(headers, "expect")) list_ = curl_slist_append(list_, "Expect:");
      }
      if (method != "POST" || !body) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (list_ != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, list_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) return false;
    added_ = true;
    return true;
  }

  // Runs the transfer until the response head has arrived or it ends.
  void await_head() {
    pump([this] { return head_done_; });
  }
  // Runs the transfer until body bytes wait or it ends.
  void await_body() {
    pump([this] { return pending_size_ > 0; });
  }
  void await_end() {
    pump([] { return false; });
  }

  // Takes up to `max` waiting body bytes and lets a paused transfer go on.
  std::string take(size_t max) {
    std::string out;
    out.reserve(std::min(max, pending_size_));
    while (out.size() < max && !pending_.empty()) {
      std::string& front = pending_.front();
      const size_t n = std::min(max - out.size(), front.size() - front_used_);
      out.append(front, front_used_, n);
      front_used_ += n;
      pending_size_ -= n;
      if (front_used_ == front.size()) {
        recycle(std::move(front));
        pending_.pop_front();
        front_used_ = 0;
      }
    }
    resume();
    return out;
  }
  // Every waiting body byte, in the pieces it came in.
  std::vector<std::string> take_pieces() {
    std::vector<std::string> out;
    out.reserve(pending_.size());
    for (std::string& p : pending_) out.push_back(std::move(p));
    if (!out.empty() && front_used_ > 0) out.front().erase(0, front_used_);
    pending_.clear();
    pending_size_ = 0;
    front_used_ = 0;
    resume();
    return out;
  }
  // How many body bytes are still to come to the reader (those waiting and
  // those not yet received), when the response says so: a Content-Length
  // that the client's decoding does not change, on an answer that has a body.
  std::optional<uint64_t> known_rest() const {
    if (head_only_ || status_ < 200 || status_ == 204 || status_ == 304) return std::nullopt;
    if (decoding_.active()) return std::nullopt;
    const std::optional<std::string> length = header("content-length");
    if (!length || length->empty() || length->size() > 19) return std::nullopt;
    uint64_t total = 0;
    for (char c : *length) {
      if (c < '0' || c > '9') return std::nullopt;
      total = total * 10 + uint64_t(c - '0');
    }
    const uint64_t taken = received_ - pending_size_;
    if (total < received_) return std::nullopt;
    return total - taken;
  }

  // Reads the rest of the body straight into `dst`, which holds exactly
  // known_rest() bytes; false (with the reason) when the body is not that.
  bool fill_rest(std::span<uint8_t> dst) {
    if (pending_size_ > dst.size()) {
      overflow_ = std::string(kLongerThanAnnounced);
      return false;
    }
    size_t at = 0;
    for (std::string& p : pending_) {
      const size_t from = &p == &pending_.front() ? front_used_ : 0;
      if (p.size() == from) continue;
      std::memcpy(dst.data() + at, p.data() + from, p.size() - from);
      at += p.size() - from;
    }
    pending_.clear();
    pending_size_ = 0;
    front_used_ = 0;
    spare_.clear();
    sink_ = dst;
    sink_at_ = at;
    limits_.cap = SIZE_MAX;
    resume();
    await_end();
    const size_t got = sink_at_;
    sink_ = {};
    if (failed() || !overflow_.empty()) return false;
    if (got != dst.size()) {
      overflow_ = fill(kShorterThanAnnounced, {std::to_string(got), std::to_string(dst.size())});
      return false;
    }
    return true;
  }

  // From now on the transfer runs without pausing, holding at most
  // `max_more` body bytes that are not taken yet (refused with `too_large`);
  // false when more than that wait already.
  bool hold_rest(uint64_t max_more, std::string too_large) {
    limits_.too_large = std::move(too_large);
    const std::optional<uint64_t> announced = known_rest();
    if (pending_size_ > max_more || (announced && *announced > max_more)) {
      overflow_ = limits_.too_large;
      return false;
    }
    const uint64_t taken = received_ - pending_size_;
    limits_.cap = SIZE_MAX;
    limits_.max_total = taken > UINT64_MAX - max_more ? UINT64_MAX : taken + max_more;
    resume();
    return true;
  }

  bool head_done() const { return head_done_; }
  bool finished() const { return finished_; }
  bool failed() const { return finished_ && result_ != CURLE_OK; }
  bool timed_out() const { return result_ == CURLE_OPERATION_TIMEDOUT; }
  bool has_pending() const { return pending_size_ > 0; }
  uint16_t status() const { return status_; }
  const std::string& href() const { return href_; }
  const std::string& overflow() const { return overflow_; }

  std::string reason() const {
    if (!overflow_.empty()) return overflow_;
    // curl refuses one header line beyond its own limit (which is below ours)
    // as if memory had run out.
    if (!head_done_ && result_ == CURLE_OUT_OF_MEMORY) return fill(kHeadersTooLarge, {std::to_string(kMaxHeaderBytes)});
    if (errbuf_[0] != '\0') return errbuf_;
    return curl_easy_strerror(result_);
  }

  // The first value of a response header, by lower-case name.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : raw_headers_)
      if (n == name) return v;
    return std::nullopt;
  }

  // The response headers as scripts see them: all values of one name
  // together, names in order of first appearance, invisible values left out
  // and, when the client undid the content coding, its stale length and
  // coding headers dropped.
  HeaderList headers() const {
    const bool decoded = decoding_.decodes();
    HeaderList out;
    std::vector<std::string> names;
    for (const auto& [n, v] : raw_headers_) {
      bool seen = false;
      for (const auto& s : names) seen = seen || s == n;
      if (!seen) names.push_back(n);
    }
    for (const auto& name : names) {
      if (decoded && (name == "content-encoding" || name == "content-length")) continue;
      for (const auto& [n, v] : raw_headers_)
        if (n == name && is_visible_value(v)) out.emplace_back(n, v);
    }
    return out;
  }

 private:
  template <typename Done>
  void pump(Done done) {
    while (!finished_ && !done()) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = m->data.result;
          // The transfer took every byte the server sent; a coded body must
          // have reached its own end by then.
          if (result_ == CURLE_OK && overflow_.empty()) overflow_ = decoding_.ends_early();
        }
      }
      if (finished_ || done()) break;
      if (Clock::now() >= deadline_) {
        // A paused transfer is not timed by curl; the deadline still holds.
        finished_ = true;
        result_ = CURLE_OPERATION_TIMEDOUT;
        if (errbuf_[0] == '\0') set_reason("operation timed out");
        break;
      }
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  // A paused transfer goes on once half of what it may hold is taken: curl
  // keeps (and copies) the block it could not hand over, so pausing for
  // every small read would cost a block copy each time.
  void resume() {
    if (paused_ && pending_size_ <= limits_.cap / 2) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
  }

  void set_reason(std::string_view text) {
    const size_t n = std::min(text.size(), size_t(CURL_ERROR_SIZE - 1));
    text.copy(errbuf_, n);
    errbuf_[n] = '\0';
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * count;
    t->header_bytes_ += len;
    if (t->header_bytes_ > kMaxHeaderBytes) {
      t->overflow_ = fill(kHeadersTooLarge, {std::to_string(kMaxHeaderBytes)});
      return 0;
    }
    try {
      HeadLine h = read_head_line(std::string_view(data, len));
      switch (h.kind) {
        case HeadLine::Kind::Status:
          t->header_bytes_ = len;
          t->raw_headers_.clear();
          t->head_done_ = false;
          t->status_ = h.status;
          break;
        case HeadLine::Kind::End:
          if (t->status_ >= 200 || t->status_ < 100) {
            t->head_done_ = true;
            if (t->decodes_ && !t->head_only_) t->decoding_ = BodyDecoding(t->raw_headers_);
          }
          break;
        case HeadLine::Kind::Header:
          t->raw_headers_.emplace_back(std::move(h.name), std::move(h.value));
          break;
        case HeadLine::Kind::Other:
          break;
      }
    } catch (...) {
      return 0;
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * count;
    t->head_done_ = true;
    if (t->pending_size_ >= t->limits_.cap) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->wire_ += len;
    if (t->decoding_.active()) {
      std::string error;
      if (t->decoding_.feed(data, len, t->wire_, [t](const char* p, size_t n) { return t->accept(p, n); }, error))
        return len;
      if (t->overflow_.empty()) t->overflow_ = std::move(error);
      return 0;
    }
    return t->accept(data, len) ? len : 0;
  }

  // Takes body bytes (decoded ones when the body is coded) for the reader;
  // false, with the reason, past a limit.
  bool accept(const char* data, size_t len) {
    if (sink_.data() != nullptr) {
      // Straight into the reader's buffer, which has room for what the
      // response announced and no more.
      if (len > sink_.size() - sink_at_) {
        overflow_ = std::string(kLongerThanAnnounced);
        return false;
      }
      if (len > 0) std::memcpy(sink_.data() + sink_at_, data, len);
      sink_at_ += len;
      received_ += len;
      return true;
    }
    if (len > limits_.max_total - received_) {
      overflow_ = limits_.too_large;
      return false;
    }
    received_ += len;
    try {
      append(data, len);
    } catch (const std::bad_alloc&) {
      overflow_ = std::string(kOutOfMemory);
      return false;
    }
    return true;
  }

  void append(const char* data, size_t len) {
    if (pending_.empty() || pending_.back().size() + len > pending_.back().capacity()) {
      if (!spare_.empty() && spare_.back().capacity() >= len) {
        pending_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      } else {
        pending_.emplace_back();
        pending_.back().reserve(std::max(kPiece, len));
      }
    }
    pending_.back().append(data, len);
    pending_size_ += len;
  }

  // Keeps a couple of emptied pieces for the next bytes of a stream, so that
  // its memory is not given back and taken again for every piece.
  void recycle(std::string piece) {
    if (spare_.size() >= 2) return;
    piece.clear();
    spare_.push_back(std::move(piece));
  }

  CURLM* multi_;
  CURL* easy_;
  curl_slist* list_ = nullptr;
  bool added_ = false;
  bool decodes_ = false;
  BodyDecoding decoding_{HeaderList{}};      // the response's codings, when undone here
  uint64_t wire_ = 0;                        // body bytes as they came over the wire
  std::string href_;
  std::string send_body_;
  // Body bytes received and not yet taken: whole pieces, of which the first
  // `front_used_` bytes of the front one are taken already.
  std::deque<std::string> pending_;
  std::vector<std::string> spare_;
  // While fill_rest runs: where the body goes, and how much of it is there.
  std::span<uint8_t> sink_;
  size_t sink_at_ = 0;
  bool head_only_ = false;
  size_t pending_size_ = 0;
  size_t front_used_ = 0;
  Limits limits_;
  uint64_t received_ = 0;
  uint64_t header_bytes_ = 0;
  bool paused_ = false;
  bool head_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  uint16_t status_ = 0;
  HeaderList raw_headers_;
  std::string overflow_;
  Clock::time_point deadline_;
  char errbuf_[CURL_ERROR_SIZE];
};

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL a Location header names, resolved against `base`.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s != nullptr) out = std::string(s);
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

void drop_headers(HeaderList& h, std::initializer_list<std::string_view> names) {
  std::erase_if(h, [&](const auto& p) {
    const std::string n = ascii_lower(p.first);
    for (std::string_view x : names)
      if (n == x) return true;
    return false;
  });
}

struct SendSetup {
  std::string method;        // upper case
  std::string shown_url;     // the URL as the caller gave it, for messages
  uint64_t timeout_ms = kDefaultTimeoutMs;
  bool check_hops = true;    // redirect targets pass the allow-lists
  Limits limits;
};

struct SendFailure {
  bool timed_out = false;
  bool build = false;
  std::string text;
};

// Sends the request, following redirects whose targets pass the checks, and
// returns the transfer of the last hop with its response head read.
std::variant<std::unique_ptr<Transfer>, SendFailure> send(const SendSetup& s, Url url, HeaderList headers,
                                                          std::optional<std::vector<uint8_t>> body) {
  global_init();
  const auto failure = [&](std::string detail) {
    return SendFailure{false, false, fill(kFailure, {s.method, s.shown_url, detail})};
  };
  if (!is_token(s.method)) return SendFailure{false, true, fill(kFailure, {s.method, s.shown_url, "invalid HTTP method"})};
  for (const auto& [name, value] : headers) {
    if (!is_token(name))
      return SendFailure{false, true, fill(kFailure, {s.method, s.shown_url, "invalid HTTP header name"})};
    if (!is_header_value(value))
      return SendFailure{false, true, fill(kFailure, {s.method, s.shown_url, "invalid HTTP header value"})};
  }
  // Beyond about 35 years a time-out only matters for not overflowing the clock.
  const uint64_t wait_ms = std::min<uint64_t>(s.timeout_ms, uint64_t(1) << 40);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(int64_t(wait_ms));
  const auto timed_out = [&] {
    return SendFailure{true, false, fill(kHttpTimedOut, {s.method, s.shown_url, std::to_string(s.timeout_ms)})};
  };
  std::string method = s.method;
  for (int hop = 0;; ++hop) {
    if (Clock::now() >= deadline) return timed_out();
    auto t = std::make_unique<Transfer>();
    if (!t->start(method, url, headers, body, deadline, s.limits))
      return SendFailure{false, true, fill(kFailure, {s.method, s.shown_url, "cannot set up the request"})};
    t->await_head();
    if (!t->head_done()) {
      if (t->timed_out()) return timed_out();
      return failure(t->reason());
    }
    if (!is_redirect(t->status())) return t;
    const auto location = t->header("location");
    if (!location) return t;
    const auto target = resolve(t->href(), *location);
    if (!target) return t;
    Result<Url> next = s.check_hops ? check_url_allowed(*target) : parse_url(*target);
    // A target that the checks refuse is not followed: its redirect is the answer.
    if (!next.ok()) return t;
    if (hop == kMaxRedirects) return failure("too many redirects");
    const uint16_t st = t->status();
    if ((st == 303 && method != "HEAD") || ((st == 301 || st == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      drop_headers(headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    if (!same_origin(url, *next)) drop_headers(headers, {"authorization", "cookie", "proxy-authorization"});
    url = std::move(next).value();
  }
}

struct StreamTable {
  std::mutex mu;
  std::map<uint64_t, std::unique_ptr<Transfer>> streams;
};
StreamTable& streams() {
  static StreamTable* t = new StreamTable();  // lives as long as the process
  return *t;
}
std::atomic<uint64_t> next_stream_id{1};

Result<std::unique_ptr<Transfer>> checked_send(std::string_view method, std::string_view url,
                                               const HeaderList& headers,
                                               const std::optional<std::vector<uint8_t>>& body, uint64_t timeout_ms,
                                               Limits limits) {
  Url parsed = QUIBA_TRY(check_url_allowed(url));
  SendSetup s;
  s.method = upper(method);
  s.shown_url = std::string(url);
  s.timeout_ms = timeout_ms;
  s.limits = std::move(limits);
  auto sent = send(s, std::move(parsed), headers, body);
  if (auto* f = std::get_if<SendFailure>(&sent)) return fail(std::move(f->text));
  return std::move(std::get<std::unique_ptr<Transfer>>(sent));
}

}  // namespace

std::string body_too_large(uint64_t max_body) { return fill(kBodyTooLarge, {std::to_string(max_body)}); }

Result<HttpResponse> http_request(std::string_view method, std::string_view url, const HeaderList& headers,
                                  const std::optional<std::vector<uint8_t>>& body, uint64_t timeout_ms,
                                  uint64_t max_body) {
  Limits limits;
  limits.max_total = max_body;
  limits.too_large = body_too_large(max_body);
  std::unique_ptr<Transfer> t = QUIBA_TRY(checked_send(method, url, headers, body, timeout_ms, std::move(limits)));
  t->await_end();
  if (t->failed() || !t->overflow().empty()) return fail(fill(kReadBody, {t->reason()}));
  HttpResponse r;
  r.status = t->status();
  r.headers = t->headers();
  std::vector<std::string> pieces = t->take_pieces();
  size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  r.body.reserve(size);
  for (std::string& p : pieces) {
    r.body.insert(r.body.end(), p.begin(), p.end());
    std::string().swap(p);
  }
  return r;
}

Result<StreamOpen> http_open_stream(std::string_view method, std::string_view url, const HeaderList& headers,
                                    const std::optional<std::vector<uint8_t>>& body, uint64_t timeout_ms) {
  Limits limits;
  limits.cap = kStreamReadAhead;
  std::unique_ptr<Transfer> t = QUIBA_TRY(checked_send(method, url, headers, body, timeout_ms, std::move(limits)));
  StreamOpen open;
  open.id = next_stream_id.fetch_add(1);
  open.status = t->status();
  open.headers = t->headers();
  StreamTable& table = streams();
  std::lock_guard lock(table.mu);
  table.streams.emplace(open.id, std::move(t));
  return open;
}

Result<StreamChunk> http_read_stream(uint64_t id, uint64_t max) {
  const uint64_t chunk = max == 0 ? kDefaultChunk : max;
  StreamTable& table = streams();
  std::lock_guard lock(table.mu);
  const auto it = table.streams.find(id);
  if (it == table.streams.end()) return fail(fill(kUnknownStream, {std::to_string(id)}));
  Transfer& t = *it->second;
  t.await_body();
  StreamChunk out;
  if (t.has_pending()) {
    out.bytes = t.take(size_t(std::min<uint64_t>(chunk, SIZE_MAX)));
    return out;
  }
  if (t.failed() || !t.overflow().empty()) return fail(fill(kReadStream, {std::to_string(id), t.reason()}));
  out.done = true;
  return out;
}

Result<std::vector<std::string>> http_read_stream_rest(uint64_t id, uint64_t max_body) {
  StreamTable& table = streams();
  std::lock_guard lock(table.mu);
  const auto it = table.streams.find(id);
  if (it == table.streams.end()) return fail(fill(kUnknownStream, {std::to_string(id)}));
  Transfer& t = *it->second;
  if (t.hold_rest(max_body, body_too_large(max_body))) t.await_end();
  if (t.failed() || !t.overflow().empty()) {
    (void)t.take_pieces();  // the part read is no use without the rest
    return fail(fill(kReadBody, {t.reason()}));
  }
  return t.take_pieces();
}

std::optional<uint64_t> http_stream_rest_size(uint64_t id) {
  StreamTable& table = streams();
  std::lock_guard lock(table.mu);
  const auto it = table.streams.find(id);
  if (it == table.streams.end()) return std::nullopt;
  return it->second->known_rest();
}

Status http_read_stream_rest_into(uint64_t id, std::span<uint8_t> dst) {
  StreamTable& table = streams();
  std::lock_guard lock(table.mu);
  const auto it = table.streams.find(id);
  if (it == table.streams.end()) return fail(fill(kUnknownStream, {std::to_string(id)}));
  Transfer& t = *it->second;
  if (t.known_rest() != dst.size()) return fail(fill(kReadBody, {std::string(kLongerThanAnnounced)}));
  if (!t.fill_rest(dst)) return fail(fill(kReadBody, {t.reason()}));
  return {};
}

void http_close_stream(uint64_t id) {
  std::unique_ptr<Transfer> dropped;
  StreamTable& table = streams();
  std::lock_guard lock(table.mu);
  const auto it = table.streams.find(id);
  if (it == table.streams.end()) return;
  dropped = std::move(it->second);
  table.streams.erase(it);
}

PostAnswer post_trusted(std::string_view url_text, const HeaderList& headers, std::string body, uint64_t timeout_ms,
                        size_t max_body) {
  PostAnswer out;
  auto url = parse_url(url_text);
  if (!url.ok()) {
    out.failure = PostAnswer::Failure::Unreachable;
    return out;
  }
  SendSetup s;
  s.method = "POST";
  s.shown_url = std::string(url_text);
  s.timeout_ms = timeout_ms;
  s.check_hops = false;
  s.limits.max_total = max_body;
  s.limits.too_large = "body larger than " + std::to_string(max_body) + " bytes";
  auto sent = send(s, std::move(url).value(), headers, std::vector<uint8_t>(body.begin(), body.end()));
  if (auto* f = std::get_if<SendFailure>(&sent)) {
    out.failure = f->timed_out ? PostAnswer::Failure::TimedOut : PostAnswer::Failure::Unreachable;
    return out;
  }
  Transfer& t = *std::get<std::unique_ptr<Transfer>>(sent);
  t.await_end();
  out.status = t.status();
  if (t.failed() || !t.overflow().empty()) {
    out.failure = t.timed_out() ? PostAnswer::Failure::TimedOut : PostAnswer::Failure::Unreadable;
    out.reason = t.reason();
    return out;
  }
  for (std::string& p : t.take_pieces()) {
    out.body += p;
    std::string().swap(p);
  }
  return out;
}

}  // namespace quiba::net
