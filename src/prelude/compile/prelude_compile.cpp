// Build-time tool: compiles the bundled prelude to engine bytecode and writes
// it as a C++ source that defines quiba::prelude::bytecode().
//
//   quiba_prelude_compile <bundle.js> <out.cpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/qjs.h"

namespace qjs = quiba::js::qjs;

namespace {

// The name the prelude's frames carry in stack traces.
constexpr const char* kPreludeFileName = "prelude";

bool write_source(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  out << "// Generated at build time from the prelude bundle. Do not edit.\n"
         "#include \"prelude/bytecode.h\"\n\n"
         "namespace {\n"
         "alignas(8) const uint8_t kBytecode[] = {";
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n ";
    out << " 0x" << hex[bytes[i] >> 4] << hex[bytes[i] & 15] << ',';
  }
  out << "\n};\n}  // namespace\n\n"
         "namespace quiba::prelude {\n"
         "std::span<const uint8_t> bytecode() { return {kBytecode, sizeof kBytecode}; }\n"
         "}  // namespace quiba::prelude\n";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << out.str();
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quiba_prelude_compile <bundle.js> <out.cpp>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::string err;
  auto rt = qjs::Runtime::create({}, err);
  if (!rt) {
    std::cerr << "engine: " << err << "\n";
    return 1;
  }
  auto ctx = rt->new_context(err);
  if (!ctx) {
    std::cerr << "engine: " << err << "\n";
    return 1;
  }
  // The modules were written as ES modules, which are strict; the bundle is
  // one global script, so it is compiled in strict mode.
  qjs::Value fn = ctx->eval(source, kPreludeFileName, qjs::kEvalGlobal | qjs::kEvalStrict | qjs::kEvalCompileOnly);
  if (qjs::is_exception(fn)) {
    qjs::Value e = ctx->get_exception();
    qjs::ExceptionInfo info = ctx->exception_info(e);
    std::cerr << argv[1] << ": " << info.message.value_or(ctx->to_string(e).value_or("compile error")) << "\n"
              << info.stack.value_or("") << "\n";
    ctx->free(e);
    return 1;
  }
  auto bytes = ctx->write_object(fn, qjs::kWriteBytecode | qjs::kWriteStripSource);
  ctx->free(fn);
  if (!bytes || bytes->empty()) {
    std::cerr << "cannot serialise the prelude bytecode\n";
    return 1;
  }
  if (!write_source(argv[2], *bytes)) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
