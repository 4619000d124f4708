/*
 * Serves one HTTP request per connection on the loopback address for tests. The constructor binds
 * a port the system chooses and starts an accept thread. Every accepted socket gets a worker
 * thread that parses the request, records a copy, then hands it with an HttpConnection to the
 * handler. Destruction sets stopping_, shuts down every open socket and the listener so that
 * blocked reads and accept return, wakes handlers in wait_for_stop, then joins the acceptor and
 * all workers. One mutex guards stopping_, open_fds_, workers_ and requests_.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the network tests: each
// connection gets one request read and handed to the test's handler on a
// thread of its own; the handler writes whatever bytes it likes. The server
// records every request it saw and stops (waking waiting handlers) when it
// goes out of scope.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quiba_test {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // Stored names are lower case and compared exactly, so callers must pass lower-case names; the
  // first match wins, and a missing header gives an empty string.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
  bool has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& p) { return p.first == name; });
  }
};

class LoopbackServer;

class HttpConnection {
 public:
  HttpConnection(int fd, LoopbackServer* server) : fd_(fd), server_(server) {}
  // Writes all bytes; false once the peer has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process; a partial write drops what went and loops.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }
  // A whole response with Content-Length.
  bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
    // The reason phrase is the fixed text "X"; only the status code varies.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
    // An exact Content-Length and Connection: close let the client find the end of the body
    // without chunking.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return send(head) && send(body);
  }
  // Blocks until the server stops.
  void wait_for_stop();

 private:
  int fd_;
  LoopbackServer* server_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(HttpHandler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back into port_.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, once the socket is listening and port_ is set.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      // Shutting down the open sockets under the lock makes workers blocked in recv, or in a
      // handler's send, return.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Shutting down the listener makes accept fail, which ends accept_loop; after the join,
    // workers_ can no longer grow.
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lk(mu_);
      // Workers are swapped out under the lock but joined outside it, because each serve takes mu_
      // on its way out and would otherwise wait forever.
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

  void wait_for_stop() {
    std::unique_lock lk(mu_);
    // The predicate makes a caller that arrives after stopping_ is set return at once.
    cv_.wait(lk, [this] { return stopping_; });
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lk(mu_);
      // Checked under the same lock the destructor takes to set stopping_, so no worker starts
      // after shutdown has begun.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    HttpRequest req;
    if (read_request(fd, req)) {
      {
        std::lock_guard lk(mu_);
        // The copy is recorded before the handler runs, so requests() shows it even while the
        // handler is still blocked.
        requests_.push_back(req);
      }
      HttpConnection conn(fd, this);
      handler_(req, conn);
    }
    std::lock_guard lk(mu_);
    // fd leaves open_fds_ under the lock before it is closed, so the destructor never shuts down a
    // descriptor this worker has already closed.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  static bool read_request(int fd, HttpRequest& req) {
    std::string data;
    char buf[16384];
    size_t head_end = std::string::npos;
    // Reads until a blank line ends the head; bytes read past it are the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, size_t(n));
    }
    const std::string head = data.substr(0, head_end);
    std::string body = data.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" this gives method GET and target /a?b=1.
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    // Each pass takes the text between one CRLF and the next, starting from the end of the request
    // line.
    while (line_end != std::string::npos && line_end < head.size()) {
      const size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Content-Length sets how many body bytes to wait for; without it, the body is whatever
        // arrived with the head.
        if (name == "content-length") length = size_t(std::stoull(value));
        req.headers.emplace_back(std::move(name), std::move(value));
      }
      line_end = next;
    }
    while (body.size() < length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      body.append(buf, size_t(n));
    }
    req.body = std::move(body);
    return true;
  }

  HttpHandler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
};

// Defined here, once LoopbackServer is complete, because calling its member needs the full class.
inline void HttpConnection::wait_for_stop() { server_->wait_for_stop(); }

}  // namespace quiba_test
