#include "zozure/net/sni.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "zozure/base/guard.h"
#include "zozure/base/ipaddr.h"
#include "zozure/base/url.h"

namespace zozure {
namespace {

bool isIPv4(const std::string& a) {
  auto ip = parseIP(a);
  return ip && AsIPv4(*ip).has_value();
}

// A socket and a wake-up descriptor that fires when the context is cancelled.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class Wait { Ready, Deadline };

// Waits for events on fd until ready, the context's deadline, or its cancellation (through wake).
Wait waitFor(int fd, short events, int wake, const Context& ctx) {
  for (;;) {
    if (ctx.Done()) return Wait::Deadline;
    int ms = 1000;
    if (auto rem = ctx.Remaining()) ms = static_cast<int>(std::min<int64_t>(rem->count(), 1000));
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int r = ::poll(fds, 2, ms);
    if (r < 0 && errno != EINTR) return Wait::Deadline;
    if (fds[1].revents != 0) return Wait::Deadline;
    if (r > 0 && fds[0].revents != 0) return Wait::Ready;
  }
}

bool splitTarget(const std::string& target, std::string& host, std::string& port) {
  if (!target.empty() && target.front() == '[') {
    auto close = target.find(']');
    if (close == std::string::npos || close + 1 >= target.size() || target[close + 1] != ':') return false;
    host = target.substr(1, close - 1);
    port = target.substr(close + 2);
  } else {
    auto colon = target.rfind(':');
    if (colon == std::string::npos) return false;
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
  return !host.empty() && !port.empty();
}

// Sends all of data; a reset peer shows as ECONNRESET or EPIPE (never as a signal).
HandshakeEnd sendAll(int fd, const char* data, size_t n, int wake, const Context& ctx, bool& ok) {
  ok = false;
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (waitFor(fd, POLLOUT, wake, ctx) == Wait::Deadline) return HandshakeEnd::Deadline;
      continue;
    }
    return (errno == ECONNRESET || errno == EPIPE) ? HandshakeEnd::Reset : HandshakeEnd::Failed;
  }
  ok = true;
  return HandshakeEnd::Completed;
}

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// A TLS record header: content type 20..23 and major version 3.
bool recordHeaderValid(const std::string& head) {
  if (head.empty()) return true;
  auto type = static_cast<unsigned char>(head[0]);
  if (type < 20 || type > 23) return false;
  return head.size() < 2 || static_cast<unsigned char>(head[1]) == 3;
}

// The TLS client handshake over a connected non-blocking socket, with OpenSSL's default settings,
// no verification, and the socket I/O done here (memory BIOs) so that deadlines, resets and the
// peer's first bytes are seen as they are.
HandshakeEnd clientHandshake(int fd, const std::string& serverName, int wake, const Context& ctx) {
  std::unique_ptr<SSL_CTX, SslCtxFree> sctx(SSL_CTX_new(TLS_client_method()));
  if (!sctx) return HandshakeEnd::Failed;
  SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(sctx.get()));
  if (!ssl) return HandshakeEnd::Failed;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return HandshakeEnd::Failed;
  }
  SSL_set_bio(ssl.get(), in, out);  // owned by the SSL from here
  SSL_set_connect_state(ssl.get());
  if (!serverName.empty() && !IsIPLiteral(serverName)) SSL_set_tlsext_host_name(ssl.get(), serverName.c_str());

  std::string head;  // the peer's first bytes, for the record-header check
  char buf[16384];
  ERR_clear_error();
  for (;;) {
    int r = SSL_do_handshake(ssl.get());
    // Whatever the client wrote goes out first (the hello, or an alert of ours).
    while (BIO_pending(out) > 0) {
      int n = BIO_read(out, buf, sizeof buf);
      if (n <= 0) break;
      bool ok = false;
      HandshakeEnd e = sendAll(fd, buf, static_cast<size_t>(n), wake, ctx, ok);
      if (!ok) return e;
    }
    if (r == 1) return HandshakeEnd::Completed;
    int err = SSL_get_error(ssl.get(), r);
    if (err == SSL_ERROR_WANT_READ) {
      if (waitFor(fd, POLLIN, wake, ctx) == Wait::Deadline) return HandshakeEnd::Deadline;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) return HandshakeEnd::Closed;
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return errno == ECONNRESET ? HandshakeEnd::Reset : HandshakeEnd::Failed;
      }
      if (head.size() < 2) {
        head.append(buf, std::min<size_t>(static_cast<size_t>(n), 2 - head.size()));
        if (!recordHeaderValid(head)) return HandshakeEnd::NotTLS;
      }
      BIO_write(in, buf, static_cast<int>(n));
      continue;
    }
    if (err == SSL_ERROR_WANT_WRITE) continue;
    if (err == SSL_ERROR_ZERO_RETURN) return HandshakeEnd::CloseNotify;
    if (err == SSL_ERROR_SSL) {
      unsigned long e = ERR_peek_error();
      int reason = ERR_GET_REASON(e);
      ERR_clear_error();
      // A received alert is reported as its number above SSL_AD_REASON_OFFSET.
      if (reason == SSL_AD_REASON_OFFSET + SSL_AD_CLOSE_NOTIFY) return HandshakeEnd::CloseNotify;
      if (reason > SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) return HandshakeEnd::Alert;
      if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
          reason == SSL_R_RECORD_LENGTH_MISMATCH)
        return HandshakeEnd::NotTLS;
      return HandshakeEnd::Failed;
    }
    ERR_clear_error();
    return HandshakeEnd::Failed;
  }
}

}  // namespace

bool SNIApplicable(const Verdict& v, const Fetched* https, bool viaProxy, bool resolved) {
  if (v.Status == status::OK || https == nullptr || viaProxy || !resolved) return false;
  if (https->Status != 0 || https->TLSReached) return false;
  return https->Kind == "fast" || https->Kind == "error" || https->Kind == "timeout";
}

std::string pickAddress(const std::vector<std::string>& addrs) {
  for (const auto& a : addrs)
    if (isIPv4(a)) return a;
  return addrs.empty() ? "" : addrs.front();
}

bool tlsAnswered(HandshakeEnd end) {
  return end == HandshakeEnd::Completed || end == HandshakeEnd::Alert || end == HandshakeEnd::NotTLS;
}

std::string ClassifySNI(bool serviceAnswered, bool referenceAnswered) {
  if (serviceAnswered) return "";
  return referenceAnswered ? "sni" : "ip";
}

std::string ClassifySNI(HandshakeEnd service, HandshakeEnd reference) {
  bool refused = service == HandshakeEnd::Alert || service == HandshakeEnd::NotTLS;
  if (refused && reference == HandshakeEnd::Completed) return "sni";
  return ClassifySNI(tlsAnswered(service), tlsAnswered(reference));
}

HandshakeEnd handshakeEnd(const Context& parent, const std::string& target, const std::string& serverName,
                          int64_t timeoutMs) {
  Context ctx = parent.WithTimeout(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1));
  CancelOnExit release(ctx);
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return HandshakeEnd::Failed;
  int w = wake.get();
  std::stop_callback onCancel(ctx.Token(), [w] {
    uint64_t one = 1;
    (void)!::write(w, &one, sizeof one);
  });

  // A pass that has already ended opens no connection at all.
  if (ctx.Done()) return HandshakeEnd::Failed;
  std::string host, port;
  if (!splitTarget(target, host, port)) return HandshakeEnd::Failed;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // an address, never a name to look up
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return HandshakeEnd::Failed;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> resOwner(res, freeaddrinfo);

  Fd sock(::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return HandshakeEnd::Failed;
  if (::connect(sock.get(), res->ai_addr, res->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno == ECONNRESET ? HandshakeEnd::Reset : HandshakeEnd::Failed;
    if (waitFor(sock.get(), POLLOUT, w, ctx) == Wait::Deadline) return HandshakeEnd::Deadline;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr != 0) return soErr == ECONNRESET ? HandshakeEnd::Reset : HandshakeEnd::Failed;
  }
  return clientHandshake(sock.get(), serverName, w, ctx);
}

bool handshakeReached(const Context& ctx, const std::string& target, const std::string& serverName,
                      int64_t timeoutMs) {
  return tlsAnswered(handshakeEnd(ctx, target, serverName, timeoutMs));
}

std::string ProbeSNI(const Context& ctx, const std::string& target, const std::string& reference,
                     const std::string& service, int64_t timeoutMs) {
  // The reference handshake runs on its own task; its answer comes back through a one-slot queue.
  // When no thread can be started, it runs at once on this one: the probe takes two time limits
  // instead of one, but still measures.
  std::promise<HandshakeEnd> slot;
  std::future<HandshakeEnd> referenceAnswer = slot.get_future();
  std::jthread task;
  try {
    task = std::jthread([&ctx, &target, &reference, timeoutMs, &slot] {
      // A handshake that throws reached nothing; the promise is always kept.
      HandshakeEnd end = HandshakeEnd::Failed;
      if (auto reason = Guarded([&] { end = handshakeEnd(ctx, target, reference, timeoutMs); }))
        ReportUnexpected("SNI handshake", *reason);
      slot.set_value(end);
    });
  } catch (const std::system_error&) {
    slot.set_value(handshakeEnd(ctx, target, reference, timeoutMs));
  }
  HandshakeEnd serviceEnd = handshakeEnd(ctx, target, service, timeoutMs);
  HandshakeEnd referenceEnd = referenceAnswer.get();  // always collected
  return ClassifySNI(serviceEnd, referenceEnd);
}

}  // namespace zozure
