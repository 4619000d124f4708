// A long batch: quiba-run copies N small PNGs in one run (default 200).
// Reports the process's peak address space (VmPeak) after a batch of one item
// and after the whole batch, which must be the same within a small margin
// (each item's engine gives back its whole reservation), and the time per
// item of the batch beside one quiba-run process per item.
//
//   bench_batch_memory [ITEMS]
//
// VmPeak is read when the process is about to exit: the benchmark traces it
// and stops it at its exit event (the address space is still there then).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ops/codecs/io.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

long long vm_peak_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stoll(line.substr(7));
  }
  return -1;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Runs quiba-run with `args` in `dir` and returns its VmPeak in KiB at exit
// (-1 when it failed).
long long traced_peak(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), QUIBA_RUN_EXE);
  auto argv = argv_of(args);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  long long peak = -1;
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  for (;;) {
    if (waitpid(pid, &status, 0) < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? peak : -1;
    if (WIFSIGNALED(status)) return -1;
    if (!WIFSTOPPED(status)) continue;
    int sig = WSTOPSIG(status);
    if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
      peak = vm_peak_kb(pid);
      sig = 0;
    } else if (sig == SIGTRAP) {
      sig = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
  }
}

// Runs quiba-run untraced and returns its wall time in seconds (-1 on failure).
double timed_run(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), QUIBA_RUN_EXE);
  auto argv = argv_of(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 200;
  if (items < 1) {
    std::fprintf(stderr, "usage: %s [ITEMS]\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("quiba_bench_batch_" + std::to_string(getpid()));
  fs::create_directories(dir / "in");
  ops::RgbaFloatImage img(64, 64, std::vector<float>(64 * 64 * 4, 0.5f));
  const auto png = ops::io::encode_image(img, ops::io::OutFormat::Png, {}, nullptr);
  for (int i = 0; i < items; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/%05d.png", i);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png.bytes.data()),
                                                     static_cast<std::streamsize>(png.bytes.size()));
  }
  std::ofstream(dir / "copy.js") << "//!INPUT: IN\n//!OUTPUT: OUT\nconst img = Engine.loadImage(IN);\n"
                                    "img.save(OUT);\nimg.free();\n";

  const long long peak1 = traced_peak({"copy.js", "--silent", "--IN=in/00000.png", "--OUT=one/{stem}.png"}, dir);
  const long long peakN = traced_peak({"copy.js", "--silent", "--IN=in/*.png", "--OUT=all/{stem}.png"}, dir);
  const double batch = timed_run({"copy.js", "--silent", "--IN=in/*.png", "--OUT=t/{stem}.png"}, dir);
  double separate = 0;
  for (int i = 0; i < items && separate >= 0; ++i) {
    char in[48];
    std::snprintf(in, sizeof in, "--IN=in/%05d.png", i);
    const double t = timed_run({"copy.js", "--silent", in, "--OUT=p/{stem}.png"}, dir);
    separate = t < 0 ? -1 : separate + t;
  }
  fs::remove_all(dir);
  if (peak1 < 0 || peakN < 0 || batch < 0 || separate < 0) {
    std::fprintf(stderr, "a quiba-run run failed\n");
    return 1;
  }
  std::printf("batch of %d 64x64 PNG copies\n", items);
  const std::string after_all = "VmPeak after " + std::to_string(items) + " items:";
  std::printf("%-38s %9.1f MiB\n", "VmPeak after 1 item:", peak1 / 1024.0);
  std::printf("%-38s %9.1f MiB  (%.3fx of one item)\n", after_all.c_str(), peakN / 1024.0,
              double(peakN) / double(peak1));
  std::printf("%-38s %9.2f ms\n", "time per item, one batch:", 1000.0 * batch / items);
  std::printf("%-38s %9.2f ms  (batch / processes %.2f)\n", "time per item, one process per item:",
              1000.0 * separate / items, batch / separate);
  return 0;
}
