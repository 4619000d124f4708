// A stand-in external tool for the tool tests. The first argument picks what
// it does:
//   invert IN OUT          OUT = IN with red, green and blue inverted
//   frames DIR OUT         OUT = an N x 1 image, pixel i the first pixel of
//                          DIR/frame_000{i+1}.png (N frames)
//   echo IN OUT LOG ARG... OUT = IN; LOG = the ARGs, each followed by '\n'
//   hold IN OUT LOG        appends "begin" and, 400 ms later, "end" lines to
//                          LOG, then OUT = IN
//   json OUT TEXT          OUT = TEXT
//   sleep PIDFILE          starts a child that writes its pid to PIDFILE
//                          (by a rename), then both sleep ten minutes
//   crash                  ends by SIGSEGV
//   raise SIG              ends by signal number SIG
//   fifo OUT               leaves a named pipe at OUT and exits 0
//   link OUT TARGET        leaves a symbolic link OUT -> TARGET, exits 0
//   shout N CODE           prints N bytes of 'x' to stdout, exits with CODE
//   linger OUT PIDFILE     leaves a background child holding stdout open
//                          for five minutes, writes its pid to PIDFILE,
//                          writes OUT and exits 0
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ops/codecs/codec.h"

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool spill(const std::string& path, const std::vector<uint8_t>& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool spill_text(const std::string& path, const std::string& text, bool append = false) {
  return spill(path, std::vector<uint8_t>(text.begin(), text.end()), append);
}

// RGBA 8-bit samples of a PNG file.
bool rgba_of(const std::string& path, ops::codec::Samples& s) {
  const std::vector<uint8_t> bytes = slurp(path);
  auto decoded = ops::codec::decode_png(bytes);
  if (!decoded.ok() || decoded->channels != 4 || decoded->bits != 8) return false;
  s = std::move(decoded).value();
  return true;
}

int usage() {
  std::fprintf(stderr, "fake_tool: bad arguments\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const std::string& mode = a[0];
  if (mode == "invert" && a.size() == 3) {
    ops::codec::Samples s;
    if (!rgba_of(a[1], s)) return usage();
    for (std::size_t i = 0; i < s.s8.size(); ++i)
      if (i % 4 != 3) s.s8[i] = uint8_t(255 - s.s8[i]);
    auto png = ops::codec::encode_png8(s.s8.data(), s.width, s.height, 4);
    return png.ok() && spill(a[2], *png) ? 0 : 1;
  }
  if (mode == "frames" && a.size() == 3) {
    std::vector<uint8_t> row;
    for (int i = 1;; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/frame_%04d.png", i);
      ops::codec::Samples s;
      if (!rgba_of(a[1] + name, s)) break;
      row.insert(row.end(), s.s8.begin(), s.s8.begin() + 4);
    }
    if (row.empty()) return usage();
    auto png = ops::codec::encode_png8(row.data(), uint32_t(row.size() / 4), 1, 4);
    return png.ok() && spill(a[2], *png) ? 0 : 1;
  }
  if (mode == "echo" && a.size() >= 4) {
    std::string log;
    for (std::size_t i = 4; i < a.size(); ++i) log += a[i] + "\n";
    return spill_text(a[3], log) && spill(a[2], slurp(a[1])) ? 0 : 1;
  }
  if (mode == "hold" && a.size() == 4) {
    spill_text(a[3], "begin " + std::to_string(getpid()) + "\n", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    spill_text(a[3], "end " + std::to_string(getpid()) + "\n", true);
    return spill(a[2], slurp(a[1])) ? 0 : 1;
  }
  if (mode == "json" && a.size() == 3) return spill_text(a[1], a[2]) ? 0 : 1;
  if (mode == "sleep" && a.size() == 2) {
    if (fork() == 0) {
      // Whole or not at all: a kill while writing must not leave part of a
      // pid (which could name some other live process).
      const std::string part = a[1] + ".part";
      if (spill_text(part, std::to_string(getpid()))) std::rename(part.c_str(), a[1].c_str());
      std::this_thread::sleep_for(std::chrono::minutes(10));
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  if (mode == "crash") {
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 1;
  }
  if (mode == "raise" && a.size() == 2) {
    const int sig = std::atoi(a[1].c_str());
    signal(sig, SIG_DFL);
    raise(sig);
    return 1;
  }
  if (mode == "fifo" && a.size() == 2) return mkfifo(a[1].c_str(), 0600) == 0 ? 0 : 1;
  if (mode == "link" && a.size() == 3) return symlink(a[2].c_str(), a[1].c_str()) == 0 ? 0 : 1;
  if (mode == "shout" && a.size() == 3) {
    const std::string out(std::strtoul(a[1].c_str(), nullptr, 10), 'x');
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::atoi(a[2].c_str());
  }
  if (mode == "linger" && a.size() == 3) {
    const pid_t holder = fork();
    if (holder == 0) {
      setsid();  // out of the tool's group: only the held pipe keeps it near
      std::this_thread::sleep_for(std::chrono::minutes(5));
      _exit(0);
    }
    // The test ends the holder itself once it has measured the delay.
    if (holder < 0 || !spill_text(a[2], std::to_string(holder))) return 1;
    return spill_text(a[1], "{}") ? 0 : 1;
  }
  return usage();
}
