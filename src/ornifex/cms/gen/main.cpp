// Build-time generator of the stored coated-CMYK profile: runs the synthetic
// ink model, encodes the profile with the writer and emits a C++ source that
// holds the bytes. Usage: quiba_cms_coated_gen OUTPUT.cpp
#include <cstdio>
#include <string>

#include "ornifex/cms/synth.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  const ornifex_cms::Profile p = ornifex_cms::synth::coated_cmyk();
  const std::vector<uint8_t>& bytes = *p.encoded;
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::perror(tmp.c_str());
    return 1;
  }
  std::fprintf(f,
               "// Generated at build time from the synthetic coated-CMYK model; do not edit.\n"
               "#include <cstddef>\n#include <cstdint>\n\n"
               "namespace ornifex_cms::builtin::generated {\n"
               "extern const size_t kCoatedCmykSize;\nextern const uint8_t kCoatedCmykData[];\n"
               "const size_t kCoatedCmykSize = %zu;\n"
               "alignas(4) const uint8_t kCoatedCmykData[] = {\n",
               bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(f, "%u,%s", static_cast<unsigned>(bytes[i]), (i % 24 == 23) ? "\n" : "");
  }
  std::fprintf(f, "\n};\n}  // namespace ornifex_cms::builtin::generated\n");
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
