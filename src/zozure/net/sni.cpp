#include "zozure/net/sni.h"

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

enum class Wait { Ready, Deadline };

// Waits up to ms for the socket or the waker: Ready, Woken, or neither (the time passed).
enum class Readiness { Ready, Woken, TimedOut };
Readiness waitOnce(const Socket& sock, bool write, int ms, const Waker& wake) {
  PollItem items[] = {PollItem(sock, !write, write), PollItem(wake)};
  int r = Poll(items, ms);
  if (r < 0) return Readiness::Woken;  // the wait itself failed: give up as if cancelled
  if (items[1].Ready()) return Readiness::Woken;
  return items[0].Ready() ? Readiness::Ready : Readiness::TimedOut;
}

// Waits until the socket is ready, the context's deadline, or its cancellation (through wake).
Wait waitFor(const Socket& sock, bool write, const Waker& wake, const Context& ctx) {
  for (;;) {
    if (ctx.Done()) return Wait::Deadline;
    Readiness r = waitOnce(sock, write, WaitSliceMs(ctx.Deadline()), wake);
    if (r == Readiness::Woken) return Wait::Deadline;
    if (r == Readiness::Ready) return Wait::Ready;
  }
}

HandshakeEnd endOf(IoStatus s) { return s == IoStatus::Reset ? HandshakeEnd::Reset : HandshakeEnd::Failed; }

// Sends all of data; a reset peer ends it as Reset.
HandshakeEnd sendAll(Socket& sock, const char* data, size_t n, const Waker& wake, const Context& ctx,
                     bool& ok) {
  ok = false;
  while (n > 0) {
    size_t w = 0;
    IoStatus s = sock.Send(data, n, w);
    if (s == IoStatus::Done) {
      data += w;
      n -= w;
      continue;
    }
    if (s == IoStatus::Pending) {
      if (waitFor(sock, true, wake, ctx) == Wait::Deadline) return HandshakeEnd::Deadline;
      continue;
    }
    return endOf(s);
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
HandshakeEnd clientHandshake(Socket& sock, const std::string& serverName, const Waker& wake,
                             const Context& ctx) {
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
      HandshakeEnd e = sendAll(sock, buf, static_cast<size_t>(n), wake, ctx, ok);
      if (!ok) return e;
    }
    if (r == 1) return HandshakeEnd::Completed;
    int err = SSL_get_error(ssl.get(), r);
    if (err == SSL_ERROR_WANT_READ) {
      if (waitFor(sock, false, wake, ctx) == Wait::Deadline) return HandshakeEnd::Deadline;
      size_t n = 0;
      IoStatus got = sock.Receive(buf, sizeof buf, n);
      if (got == IoStatus::Closed) return HandshakeEnd::Closed;
      if (got == IoStatus::Pending) continue;
      if (got != IoStatus::Done) return endOf(got);
      if (head.size() < 2) {
        head.append(buf, std::min<size_t>(n, 2 - head.size()));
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

std::optional<IPAddr> pickAddress(const std::vector<IPAddr>& addrs) {
  for (const IPAddr& a : addrs)
    if (AsIPv4(a)) return a;
  if (addrs.empty()) return std::nullopt;
  return addrs.front();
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

HandshakeEnd handshakeEnd(const Context& parent, const Endpoint& target, const std::string& serverName,
                          int64_t timeoutMs) {
  Context ctx = parent.WithTimeout(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1));
  CancelOnExit release(ctx);
  Waker wake;
  if (!wake.Valid()) return HandshakeEnd::Failed;
  std::stop_callback onCancel(ctx.Token(), [&wake] { wake.Fire(); });

  // A pass that has already ended opens no connection at all.
  if (ctx.Done()) return HandshakeEnd::Failed;
  Socket sock;
  IoStatus c = Connect(target, sock);  // an address, never a name to look up
  if (c == IoStatus::Pending) {
    if (waitFor(sock, true, wake, ctx) == Wait::Deadline) return HandshakeEnd::Deadline;
    c = sock.ConnectResult();
  }
  if (c != IoStatus::Done) return endOf(c);
  return clientHandshake(sock, serverName, wake, ctx);
}

bool handshakeReached(const Context& ctx, const Endpoint& target, const std::string& serverName,
                      int64_t timeoutMs) {
  return tlsAnswered(handshakeEnd(ctx, target, serverName, timeoutMs));
}

std::string ProbeSNI(const Context& ctx, const Endpoint& target, const std::string& reference,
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
