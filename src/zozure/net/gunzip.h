// A gzip body decoded piece by piece as it arrives, member after member (as gzip readers do).
// Only gzip: no other encoding is ever decoded behind the caller's back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <zlib.h>

#include "zozure/base/error.h"

namespace zozure {

class Gunzip {
 public:
  Gunzip() = default;
  ~Gunzip() { Stop(); }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Starts decoding a new body; false when zlib cannot start.
  bool Start();
  // Stops decoding and forgets the body (Active is false afterwards).
  void Stop();
  bool Active() const { return open_; }

  // Decodes one piece and hands every decoded run to sink, which returns false to stop reading.
  // False when reading should stop: the sink said so, or the data is no gzip (Err says why).
  bool Feed(const char* data, size_t len, const std::function<bool(const char*, size_t)>& sink);
  // The data did not decode.
  const std::optional<Error>& Err() const { return err_; }
  // Compressed bytes came and the last member did not end: the body was cut short.
  bool Unfinished() const { return in_ > 0 && !ended_; }

 private:
  z_stream z_{};
  bool open_ = false;   // z_ holds an inflate stream
  bool ended_ = true;   // the last member ended (nothing is half-read)
  int64_t in_ = 0;      // compressed bytes fed so far
  std::optional<Error> err_;
};

}  // namespace zozure
