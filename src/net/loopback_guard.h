#pragma once
// A guard for runs that must never leave the machine (the test suite sets
// QUIBA_NET_LOOPBACK_ONLY=1 for every test and every program the tests
// start). Under it, a request to any host other than a loopback address or
// "localhost" ends the process with a message on standard error, so that a
// test that would quietly reach a public server, or quietly tolerate not
// reaching it, fails loudly instead.

#include <curl/curl.h>

#include <string_view>

namespace quiba::net {

// Whether QUIBA_NET_LOOPBACK_ONLY is "1".
bool loopback_only();

// Under the guard, aborts unless `host` (a URL's host in normal form) names
// this machine: "localhost", a name under ".localhost", 127.0.0.0/8 or [::1].
// Checked before a name is looked up.
void guard_host(std::string_view host);

// The same for the first hop of a request to `host`: the proxy's host when a
// proxy is set (the request's host is then never looked up here), else `host`.
void guard_first_hop(std::string_view host, std::string_view proxy);

// Under the guard, installs a socket-opening callback on the transfer that
// aborts on any address outside 127.0.0.0/8 and ::1 (proxies included).
void guard_transfer(CURL* easy);

}  // namespace quiba::net
