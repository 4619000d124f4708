// Engine.fetch and Engine.fetchStream beside curl, in one run, against one
// HTTP server on 127.0.0.1: the wall time of each (best of RUNS), the ratio
// to curl, and quiba-run's peak memory against the body's size. Then
// Engine.parseSSE on single events of 1 to 8 MB, whose times should grow
// with the event, not with its square. The ratios are what to compare: the
// machine is shared and absolute times drift.
//
//   build/bench/bench_fetch_loopback [RUNS]        (default 3)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/loopback_server.h"

// Passed to posix_spawnp so children inherit this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Result of one child run; seconds and peak_mib stay 0 when the spawn fails.
struct Run {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

// Runs argv with all output discarded; wall time and peak resident memory.
Run run_once(const std::vector<std::string>& args) {
  // posix_spawnp needs non-const pointers and a null terminator, and the strings in args must
  // outlive the call.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawnp searches PATH, which is how the bare name curl is found.
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    r.peak_mib = double(use.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

// Keeps the fastest wall time and the largest peak across runs. Any failed run ends the whole
// program with status 1, naming the executable.
Run best_of(int runs, const std::vector<std::string>& args) {
  Run best;
  for (int i = 0; i < runs; ++i) {
    const Run r = run_once(args);
    if (!r.ok) {
      std::fprintf(stderr, "failed: %s\n", args[0].c_str());
      std::exit(1);
    }
    if (i == 0 || r.seconds < best.seconds) best.seconds = r.seconds;
    if (r.peak_mib > best.peak_mib) best.peak_mib = r.peak_mib;
    best.ok = true;
  }
  return best;
}

// Sends `n` bytes in blocks of 1 MiB (a byte pattern, so nothing compresses).
void send_bytes(quiba_test::HttpConnection& c, uint64_t n, const std::string& head) {
  // Built once per process: the top byte of a linear congruential sequence fills 1 MiB, which is
  // reused for every request.
  static const std::string block = [] {
    std::string b(1 << 20, '\0');
    uint32_t x = 12345;
    for (char& ch : b) ch = char((x = x * 1103515245u + 12345u) >> 24);
    return b;
  }();
  if (!c.send(head)) return;
  while (n > 0) {
    // The last block is cut short, so 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB. A failed send
    // stops the response.
    const size_t k = size_t(std::min<uint64_t>(n, block.size()));
    if (!c.send(std::string_view(block).substr(0, k))) return;
    n -= k;
  }
}

void serve(const quiba_test::HttpRequest& req, quiba_test::HttpConnection& c) {
  // Parses the decimal number right after the prefix. A path with no digits yields 0, so /bytes/
  // alone sends an empty body.
  const auto number_after = [&](std::string_view prefix) { return std::strtoull(req.target.c_str() + prefix.size(), nullptr, 10); };
  if (req.target.rfind("/bytes/", 0) == 0) {
    const uint64_t n = number_after("/bytes/");
    send_bytes(c, n, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n");
  } else if (req.target.rfind("/event/", 0) == 0) {
    // One event whose data line holds n bytes.
    const uint64_t n = number_after("/event/");
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: ");
    const std::string block(65536, 'x');
    for (uint64_t left = n; left > 0;) {
      const size_t k = size_t(std::min<uint64_t>(left, block.size()));
      if (!c.send(std::string_view(block).substr(0, k))) return;
      left -= k;
    }
    // The blank line after the data line ends the event.
    c.send("\n\n");
  } else {
    c.respond(404, {}, "");
  }
}

std::string write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  // Each script starts with the same two header lines. The second names URL, which every run sets
  // with --URL=.
  std::ofstream(p) << "//!NOIMAGE\n//!PARAM: URL:string=x\n" << body;
  return p.string();
}

}  // namespace

int main(int argc, char** argv) {
  // Runs is at least 1, and a non-numeric argument gives 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string quiba = QUIBA_RUN_EXE;
  // If curl cannot be spawned or fails, the benchmark stops before the server starts.
  if (run_once({"curl", "--version"}).ok == false) {
    std::fprintf(stderr, "curl not found (package curl)\n");
    return 1;
  }
  quiba_test::LoopbackServer server(serve);
  const fs::path dir = fs::temp_directory_path() / ("quiba-bench-fetch-" + std::to_string(getpid()));
  fs::create_directories(dir);

  const std::string stream_js = write_script(dir, "stream.js",
                                             "(async () => {\n"
                                             "  const r = await Engine.fetchStream(URL);\n"
                                             "  let n = 0;\n"
                                             "  for await (const chunk of r.body) n += chunk.length;\n"
                                             "  if (n === 0) throw new Error('empty');\n"
                                             "})();\n");
  const std::string fetch_js = write_script(dir, "fetch.js",
                                            "(async () => {\n"
                                            "  const r = await Engine.fetch(URL);\n"
                                            "  if ((await r.bytes()).length === 0) throw new Error('empty');\n"
                                            "})();\n");
  const std::string sse_js = write_script(dir, "sse.js",
                                          "(async () => {\n"
                                          "  const r = await Engine.fetchStream(URL);\n"
                                          "  for await (const ev of Engine.parseSSE(r.body)) if (!ev.data.length) throw new Error('empty');\n"
                                          "})();\n");
  // The empty script gives the start-up time and peak that later rows are measured against.
  const std::string empty_js = write_script(dir, "empty.js", "");
  // Lets the scripts reach the loopback server.
  const std::string allow = "--http=allow:127.0.0.1";

  const Run start = best_of(runs, {quiba, empty_js});
  std::printf("quiba-run start-up (empty script): %.3f s, %.0f MiB\n\n", start.seconds, start.peak_mib);
  // peak/body counts the whole process; growth/body only what the body added
  // to the empty script's peak.
  std::printf("%-22s %8s %8s %7s %9s %10s %12s\n", "body", "curl s", "quiba s", "ratio", "peak MiB", "peak/body",
              "growth/body");
  struct Case {
    const char* label;
    const std::string* script;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"fetchStream 200 MiB", &stream_js, uint64_t(200) << 20},
      {"fetch 100 MiB", &fetch_js, uint64_t(100) << 20},
      {"fetch 20 MiB", &fetch_js, uint64_t(20) << 20},
  };
  for (const Case& c : cases) {
    const std::string url = server.url("/bytes/" + std::to_string(c.bytes));
    const Run curl = best_of(runs, {"curl", "-s", "-o", "/dev/null", url});
    const Run ours = best_of(runs, {quiba, *c.script, allow, "--URL=" + url});
    const double mib = double(c.bytes) / (1 << 20);
    // For example, a 100 MiB fetch peaking at 250 MiB with a 50 MiB start-up gives peak/body 2.50
    // and growth/body 2.00.
    std::printf("%-22s %8.3f %8.3f %7.2f %9.0f %10.2f %12.2f\n", c.label, curl.seconds, ours.seconds,
                ours.seconds / curl.seconds, ours.peak_mib, ours.peak_mib / mib, (ours.peak_mib - start.peak_mib) / mib);
  }
  std::printf("\nparseSSE, one event of n MB (quiba-run less its start-up):\n%-10s %9s %9s\n", "n", "s", "s per MB");
  for (int mb : {1, 2, 4, 8}) {
    // Event sizes are decimal megabytes of 1,000,000 bytes each, unlike the MiB bodies above.
    const std::string url = server.url("/event/" + std::to_string(mb * 1000000));
    const Run ours = best_of(runs, {quiba, sse_js, allow, "--URL=" + url});
    // Subtracts the empty script's time and clamps at 0. A steady s per MB across the four sizes
    // means parse time grows linearly with the event.
    const double s = std::max(0.0, ours.seconds - start.seconds);
    std::printf("%-10d %9.3f %9.3f\n", mb, s, s / mb);
  }
  // Deletes the scripts written into the temporary directory.
  fs::remove_all(dir);
  return 0;
}
