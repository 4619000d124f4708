// quiba-run: runs a JavaScript image script in a fresh engine per item.
#include <string>
#include <vector>

#include "runner/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quiba::runner::quiba_run_main(args);
}
