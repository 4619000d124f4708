/*
 * Aborts the process when, with QUIBA_NET_LOOPBACK_ONLY set to exactly "1", a request would reach
 * a host other than loopback. guard_host and guard_first_hop check names before a transfer starts,
 * and the first hop is the proxy when one is given. guard_transfer installs a curl socket-open
 * callback, so every address curl opens a socket for is checked as well. The environment variable
 * is read again on each call.
 */
#include "net/loopback_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quiba::net {
namespace {

// Aborting rather than returning an error means no caller can carry on with the connection.
[[noreturn]] void refuse(const std::string& what) {
  std::fprintf(stderr, "quiba: a connection to %s was refused: QUIBA_NET_LOOPBACK_ONLY allows loopback only\n",
               what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool is_loopback_name(std::string_view host) {
  constexpr std::string_view kSuffix = ".localhost";
  if (host == "localhost" || host == "[::1]") return true;
  // A subdomain such as "a.localhost" counts, but the bare suffix ".localhost" does not, because
  // the host must be longer than it.
  if (host.size() > kSuffix.size() && host.substr(host.size() - kSuffix.size()) == kSuffix) return true;
  in_addr v4{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

curl_socket_t open_guarded(void*, curlsocktype purpose, struct curl_sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "?";
  bool loopback = false;
  if (a->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (a->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  // A family other than IPv4 or IPv6 keeps loopback false and is refused with the text "?".
  if (!loopback) refuse(text);
  (void)purpose;
  return ::socket(a->family, a->socktype, a->protocol);
}

}  // namespace

bool loopback_only() {
  const char* v = std::getenv("QUIBA_NET_LOOPBACK_ONLY");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void guard_host(std::string_view host) {
  if (loopback_only() && !is_loopback_name(host)) refuse(std::string(host));
}

void guard_first_hop(std::string_view host, std::string_view proxy) {
  if (!loopback_only()) return;
  if (proxy.empty()) return guard_host(host);
  // [scheme://][userinfo@]host[:port][/...]
  if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos) proxy.remove_prefix(scheme + 3);
  proxy = proxy.substr(0, proxy.find('/'));
  if (const auto at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  if (!proxy.empty() && proxy.front() == '[') proxy = proxy.substr(0, proxy.find(']') + 1);
  else proxy = proxy.substr(0, proxy.find(':'));
  guard_host(proxy);
}

void guard_transfer(CURL* easy) {
  if (!loopback_only()) return;
  // This is set only in loopback-only mode, so curl's own socket opening is untouched otherwise.
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_guarded);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
}

}  // namespace quiba::net
