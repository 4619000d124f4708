/*
 * The constructor uses openssl to make the authority's key and certificate in the given folder,
 * then writes a serial file and a tsa.cnf that points at them by absolute path. From then on, the
 * server's handler passes each HTTP request to answer. answer reads the mode once and answers the
 * three failure modes at once. Otherwise it runs `openssl ts -reply` on the request body and keeps
 * the first reply for Replay. A mutex lets only one request at a time use the shared q.tsq and
 * r.tsr files and the stored reply.
 */
#pragma once
// A time-stamping authority on loopback for the seal tests: `openssl ts
// -reply` answers each RFC 3161 request behind a small HTTP handler, with a
// self-made authority certificate (critical timeStamping usage). The
// behaviour can be switched to the ways an authority fails.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/loopback_server.h"
#include "common/run_exe.h"

namespace seal_test {

// The openssl program on the search path.
inline std::string openssl_program() {
  // Walks PATH entry by entry, split at each colon; an unset PATH gives no entries and so reaches
  // the failure below.
  const char* path = std::getenv("PATH");
  std::string_view rest(path ? path : "");
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / "openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // The last entry has no colon after it, so the loop ends once it has been checked.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Records a test failure but still returns the bare name, so callers still get a program name to
  // run.
  ADD_FAILURE() << "openssl is missing: run scripts/setup";
  return "openssl";
}

class LoopbackTsa {
 public:
  enum class Mode {
    Reply,        // a token for the request
    ServerError,  // HTTP 500
    Garbage,      // 200 with a body that is no time-stamp response
    Rejection,    // a response with status "rejection"
    Replay,       // the first reply again, whatever was asked
  };

  explicit LoopbackTsa(const std::filesystem::path& dir)
      : dir_(dir), server_([this](const quiba_test::HttpRequest& r, quiba_test::HttpConnection& c) { answer(r, c); }) {
    std::filesystem::create_directories(dir_);
    // Each openssl run is expected to exit with 0; a failure is recorded with its stderr, but
    // construction goes on.
    const auto ok = [](const quiba_test::ProcessResult& r) { EXPECT_EQ(r.exit_code, 0) << r.err; };
    ok(quiba_test::run_program(openssl_program(),
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", "tsa-key.pem", "-out", "tsa.pem", "-days", "3650", "-subj",
                                "/O=Test Maker/CN=Test TSA", "-addext", "extendedKeyUsage=critical,timeStamping",
                                "-addext", "keyUsage=critical,digitalSignature"},
                               dir_));
    // openssl ts takes each token's serial number from this file, starting at 01.
    std::ofstream(dir_ / "serial") << "01\n";
    const std::string d = dir_.string();
    std::ofstream(dir_ / "tsa.cnf") << "[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = " << d
                                    << "/serial\nsigner_cert = " << d << "/tsa.pem\nsigner_key = " << d
                                    << "/tsa-key.pem\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                       "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                                       "ess_cert_id_alg = sha256\n";
  }

  std::string url() const { return server_.url("/"); }
  void set_mode(Mode m) { mode_ = m; }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  void answer(const quiba_test::HttpRequest& req, quiba_test::HttpConnection& c) {
    // Read once, so a set_mode from the test thread during this request cannot switch branches
    // midway.
    const Mode mode = mode_;
    if (mode == Mode::ServerError) {
      c.respond(500, {}, "");
      return;
    }
    if (mode == Mode::Garbage) {
      c.respond(200, {{"Content-Type", "application/timestamp-reply"}}, "no time stamp here");
      return;
    }
    if (mode == Mode::Rejection) {
      // TimeStampResp { PKIStatusInfo { status rejection (2) } }
      c.respond(200, {{"Content-Type", "application/timestamp-reply"}}, std::string("\x30\x05\x30\x03\x02\x01\x02", 7));
      return;
    }
    std::string reply;
    {
      std::lock_guard lk(mu_);
      // Replay only sends a stored reply once one exists; before that it makes a fresh token like
      // Reply.
      if (mode == Mode::Replay && !first_reply_.empty()) {
        reply = first_reply_;
      } else {
        std::ofstream(dir_ / "q.tsq", std::ios::binary) << req.body;
        const auto r = quiba_test::run_program(
            openssl_program(), {"ts", "-reply", "-config", "tsa.cnf", "-queryfile", "q.tsq", "-out", "r.tsr"}, dir_);
        if (r.exit_code == 0) reply = quiba_test::slurp(dir_ / "r.tsr");
        // If the first run failed, its empty reply leaves first_reply_ empty, so the next
        // successful reply is stored instead.
        if (first_reply_.empty()) first_reply_ = reply;
      }
    }
    // A failed openssl run leaves the reply empty, which goes out as HTTP 500.
    c.respond(reply.empty() ? 500 : 200, {{"Content-Type", "application/timestamp-reply"}}, reply);
  }

  std::filesystem::path dir_;
  std::atomic<Mode> mode_{Mode::Reply};
  std::mutex mu_;
  std::string first_reply_;
  // Declared last, so it is built after, and destroyed before, the mutex and state its handler
  // uses.
  quiba_test::LoopbackServer server_;
};

// A loopback URL on which nothing listens.
inline std::string closed_port_url() {
  // Binding port 0 lets the system pick a free loopback port; the socket is closed without ever
  // listening, so the port is left with no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

}  // namespace seal_test
