// The platform-free part of the screen server's socket layer: the waker's wake-up and drain over
// the layer's own send, receive and close.
#include "ui/http/http_socket.h"

namespace ui::sock {

Waker::~Waker() {
  if (read_ != kNone) Close(read_);
  if (write_ != kNone) Close(write_);
}

void Waker::Wake() {
  if (write_ != kNone) (void)SendSome(write_, "w", 1);
}

void Waker::Drain() {
  char buf[64];
  while (read_ != kNone && Receive(read_, buf, sizeof buf) > 0) {
  }
}

}  // namespace ui::sock
