// The WebSocket frame reader on any bytes from the peer: each step consumes or stops.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zozure/net/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buf(reinterpret_cast<const char*>(data), size);
  for (;;) {
    size_t before = buf.size();
    zozure::FrameStep step = zozure::nextFrame(buf);
    using K = zozure::FrameStep::Kind;
    if (step.What == K::Ping || step.What == K::Pong) {
      if (buf.size() >= before || step.Payload.size() > 125) std::abort();  // it must consume
      continue;
    }
    if (step.What == K::Close && (step.Code < 0 || step.Code > 65535)) std::abort();
    break;
  }
  return 0;
}
