// The tests' plain sockets over the program's socket seam (zozure/net/socket.h): blocking
// connections with TCP_NODELAY, and a listener whose waiting Accept another thread can end.
#include "testing/sockets.h"

namespace zozure::testing {
namespace {

const bool kWritesKeptFromSignalling = [] {
  keepWritesFromSignalling();
  return true;
}();

// A handle lent to the seam for one call: the caller still owns it.
class Lent {
 public:
  explicit Lent(SocketHandle h) : s_(Socket::Adopt(h)) {}
  ~Lent() { (void)s_.Release(); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  Socket* operator->() { return &s_; }
  Socket& operator*() { return s_; }

 private:
  Socket s_;
};

// A blocking connection with TCP_NODELAY, handed over as its handle.
SocketHandle plainConnection(Socket s) {
  if (!s.SetBlocking(true)) return kNoSocket;
  s.SetNoDelay();
  return s.Release();
}

}  // namespace

SocketHandle DialTCP(const Endpoint& to) {
  Socket s;
  IoStatus st = Connect(to, s);
  if (st == IoStatus::Pending) {
    PollItem w[] = {PollItem(s, false, true)};
    if (Poll(w, -1) <= 0) return kNoSocket;
    st = s.ConnectResult();
  }
  if (st != IoStatus::Done) return kNoSocket;
  return plainConnection(std::move(s));
}

long SendSome(SocketHandle s, const char* data, size_t n) {
  size_t sent = 0;
  return Lent(s)->Send(data, n, sent) == IoStatus::Done ? static_cast<long>(sent) : -1;
}

long RecvSome(SocketHandle s, char* buf, size_t n) {
  size_t got = 0;
  IoStatus st = Lent(s)->Receive(buf, n, got);
  if (st == IoStatus::Closed) return 0;
  return st == IoStatus::Done ? static_cast<long>(got) : -1;
}

void CloseSocket(SocketHandle s) { (void)Socket::Adopt(s); }

void ResetSocket(SocketHandle s) { Socket::Adopt(s).Reset(); }

void ShutdownSocket(SocketHandle s) { Lent(s)->Shutdown(true); }

void SetReceiveTimeout(SocketHandle s, int ms) { Lent(s)->SetReceiveTimeout(ms); }

int WaitReadable(SocketHandle a, SocketHandle b) {
  Lent la(a), lb(b);
  PollItem items[] = {PollItem(*la, true, false), PollItem(*lb, true, false)};
  if (Poll(items, -1) <= 0) return 0;
  return (items[0].Ready() ? 1 : 0) | (items[1].Ready() ? 2 : 0);
}

bool ReadableWithin(SocketHandle s, int ms) {
  Lent l(s);
  PollItem items[] = {PollItem(*l, true, false)};
  return Poll(items, ms) > 0;
}

std::string ListenSocket::Open(const std::string& host) {
  auto addr = parseIP(host);
  if (!addr) return "not an address: " + host;
  std::optional<Socket> s = Listen(Endpoint{*addr, 0});
  std::optional<Endpoint> at = s ? s->Local() : std::nullopt;
  if (!at) return LastSocketError();
  if (!wake_.Valid()) return "no wake-up: " + LastSocketError();
  listener_ = std::move(*s);
  port_ = at->Port;
  return "";
}

// A bounded wait, and woken_ read again after it: a poll that misses the wake-up (under wine) ends
// anyway.
SocketHandle ListenSocket::Accept() {
  for (;;) {
    if (woken_) return kNoSocket;
    PollItem items[] = {PollItem(listener_, true, false), PollItem(wake_)};
    if (Poll(items, 200) < 0) return kNoSocket;
    if (items[1].Ready()) return kNoSocket;
    if (!items[0].Ready()) continue;
    Socket c;
    if (zozure::Accept(listener_, c) != IoStatus::Done) continue;
    SocketHandle h = plainConnection(std::move(c));
    if (h != kNoSocket) return h;
  }
}

void ListenSocket::Wake() {
  woken_ = true;
  wake_.Fire();
}

void ListenSocket::Close() { listener_.Close(); }

}  // namespace zozure::testing
