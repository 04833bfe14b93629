// Body decoding: the input's first byte picks piece sizes. The rest, fed as it stands, is any
// "gzip" body (it must never crash); gzip-compressed first, it must decode to itself at any piece
// boundaries.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zozure/net/gunzip.h"

namespace {

std::string gzip(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds body in pieces of 1..(step+1) bytes, varying, appending what it decodes; false when it did
// not decode (an error, or cut short).
bool feed(std::string_view body, uint8_t step, std::string& decoded) {
  zozure::Gunzip gz;
  if (!gz.Start()) std::abort();
  size_t at = 0, k = 0;
  while (at < body.size()) {
    size_t n = 1 + (step + k++ * 7) % (size_t{step} + 1);
    if (n > body.size() - at) n = body.size() - at;
    bool more = gz.Feed(body.data() + at, n, [&](const char* d, size_t len) {
      decoded.append(d, len);
      return decoded.size() < (size_t{1} << 22);
    });
    at += n;
    if (!more) return false;
  }
  return !gz.Unfinished();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t step = data[0];
  std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string any;
  (void)feed(payload, step, any);
  std::string two = gzip(payload) + gzip(payload.substr(payload.size() / 2));
  std::string back;
  if (!feed(two, step, back)) std::abort();
  if (back != std::string(payload) + std::string(payload.substr(payload.size() / 2))) std::abort();
  return 0;
}
