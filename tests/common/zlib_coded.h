#pragma once
// Bytes coded as an HTTP server codes a body, for the tests that answer with
// coded bodies.
#include <zlib.h>

#include <string>

namespace quiba_test {

// `bytes` coded as gzip (wbits 31), zlib-wrapped deflate (15) or raw deflate (-15).
inline std::string zlib_coded(const std::string& bytes, int wbits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, wbits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace quiba_test
