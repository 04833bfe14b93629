#include "zozure/base/deflate.h"

#include <fmt/format.h>
#include <zlib.h>

namespace zozure {

Expected<std::string> DeflateRaw(std::string_view in) {
  z_stream z{};
  int rc = deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Fail(fmt::format("deflate: init failed ({})", rc));
  std::string out(deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  rc = deflate(&z, Z_FINISH);
  size_t produced = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail(fmt::format("deflate: {}", z.msg ? z.msg : std::to_string(rc)));
  out.resize(produced);
  return out;
}

Expected<std::string> InflateRaw(std::string_view packed, size_t limit, std::string_view what) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Fail("inflate: cannot start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = uInt(packed.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  bool tooBig = false;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    size_t n = sizeof(buf) - z.avail_out;
    if (out.size() + n > limit) {
      tooBig = true;
      break;
    }
    out.append(buf, n);
    // No more input and no progress: the stream was cut before its final block.
    if (rc == Z_BUF_ERROR) break;
  }
  std::string why = z.msg ? z.msg : "";
  bool trailing = z.avail_in != 0;
  inflateEnd(&z);
  if (tooBig) return Fail(fmt::format("{} inflates to more than {} bytes", what, limit));
  if (rc == Z_DATA_ERROR) return Fail(fmt::format("{} is not valid DEFLATE data ({})", what, why));
  if (rc != Z_STREAM_END) return Fail(fmt::format("{} is cut short: its DEFLATE stream has no end", what));
  if (trailing) return Fail(fmt::format("{} has bytes after the end of its DEFLATE stream", what));
  return out;
}

}  // namespace zozure
