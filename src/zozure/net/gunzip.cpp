/*
 * Inflates a gzip body in pieces, passing output through a stack buffer to a callback. Start must
 * succeed before Feed; the zlib stream and ended_ carry a half-read member between calls.
 */
#include "zozure/net/gunzip.h"

#include <string>

namespace zozure {

bool Gunzip::Start() {
  Stop();
  z_ = z_stream{};
  // Adding 16 makes zlib accept only a gzip wrapper.
  if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return false;
  open_ = true;
  return true;
}

void Gunzip::Stop() {
  if (open_) inflateEnd(&z_);
  open_ = false;
  ended_ = true;
  in_ = 0;
  err_.reset();
}

bool Gunzip::Feed(const char* data, size_t len, const std::function<bool(const char*, size_t)>& sink) {
  if (!open_) return false;
  char out[32768];
  in_ += static_cast<int64_t>(len);
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_.avail_in = static_cast<uInt>(len);
  while (z_.avail_in > 0) {
    if (ended_) {
      // A new member starts; anything but a gzip header here is corrupt data.
      if (inflateReset(&z_) != Z_OK) return false;
      ended_ = false;
    }
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = sizeof out;
    int rc = inflate(&z_, Z_NO_FLUSH);
    size_t produced = sizeof out - z_.avail_out;
    // Runs before rc is checked, so bytes decoded ahead of corruption still reach sink. A refusal
    // leaves err_ empty.
    if (produced > 0 && !sink(out, produced)) return false;
    if (rc == Z_STREAM_END) {
      // Leftover input loops round as the next member.
      ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      err_ = Error(std::string("gzip: invalid data: ") + (z_.msg ? z_.msg : "corrupt stream"));
      return false;
    } else if (rc == Z_BUF_ERROR && produced == 0) {
      break;  // needs more input
    }
  }
  return true;
}

}  // namespace zozure
