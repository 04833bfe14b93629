#include "zozure/net/websocket.h"

#include <algorithm>
#include <cctype>
#include <stop_token>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "zozure/base/ascii.h"
#include "zozure/base/base64.h"
#include "zozure/base/url.h"
#include "zozure/net/curl_init.h"

namespace zozure {
namespace {

constexpr std::string_view kGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The upgrade answer's head must fit in this many bytes.
constexpr size_t kMaxAnswerHead = 16384;

enum Opcode { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// Whether a comma-separated header value holds token, without regard to case.
bool hasToken(std::string_view value, std::string_view token) {
  std::string v = AsciiLower(value), t = AsciiLower(token);
  size_t pos = 0;
  // For "keep-alive, upgrade" the comma at 10 moves pos to 11, and the trimmed rest is compared
  // next. With no comma left, pos ends up past v.size() and the loop stops.
  while (pos <= v.size()) {
    size_t comma = v.find(',', pos);
    if (comma == std::string::npos) comma = v.size();
    if (TrimAsciiSpace(std::string_view(v).substr(pos, comma - pos)) == t) return true;
    pos = comma + 1;
  }
  return false;
}

// Every value of a header, joined with ", " in arrival order (a header sent twice reads as one list).
std::string allValues(const AnswerHead& head, std::string_view name) {
  auto it = head.Header.find(CanonicalHeaderKey(name));
  std::string out;
  if (it == head.Header.end()) return out;
  for (const std::string& v : it->second) {
    if (&v != &it->second.front()) out += ", ";
    out += v;
  }
  return out;
}

}  // namespace

std::string webSocketAccept(std::string_view key) {
  std::string text(key);
  text += kGUID;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string webSocketFrame(int opcode, std::string_view payload, const unsigned char mask[4]) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  size_t n = payload.size();
  if (n < 126) {
    // The 0x80 is the mask bit, so five bytes give 0x85. From 126 bytes on, this byte holds the
    // marker 126 or 127 and the length follows, high byte first.
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>((n >> 8) & 0xFF));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    // 65536 becomes 00 00 00 00 00 01 00 00. The cast keeps shifts of 32 and more defined where
    // size_t has 32 bits.
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF));
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// The connection: the transport of the connect phase, whose multi handle also wakes waits on
// cancellation and whose easy handle (kept in the multi) sends and receives; its socket and
// unread bytes.
struct WebSocket::Conn {
  Transport transport;
  // Set by Dial after the connect phase; wait polls it, so receive and sendAll may be used only
  // from then on.
  curl_socket_t sock = CURL_SOCKET_BAD;
  std::string buf;

  explicit Conn(Transport t) : transport(std::move(t)) {}

  // Waits (at most a second) until the socket may be ready for reading (or writing), waking at
  // once when ctx is cancelled. False once ctx has ended. The caller retries its read or write
  // either way, so a readiness that poll reports in an unusual way costs a second at most.
  bool wait(const Context& ctx, bool forWrite) {
    CURLM* multi = transport.Multi();
    std::stop_callback wake(ctx.Token(), [multi] { curl_multi_wakeup(multi); });
    if (ctx.Done()) return false;
    curl_waitfd fd{sock, static_cast<short>(forWrite ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN), 0};
    if (curl_multi_poll(multi, &fd, 1, WaitSliceMs(ctx.Deadline()), nullptr) != CURLM_OK) return false;
    return !ctx.Done();
  }

  enum class Got { Data, Closed, Broken, Ended };

  // Appends what arrives next to buf.
  Got receive(const Context& ctx) {
    for (;;) {
      if (ctx.Done()) return Got::Ended;
      char chunk[4096];
      size_t n = 0;
      // Reading comes before waiting, since the TLS layer may already hold decrypted bytes that a
      // poll of the socket would not show.
      CURLcode rc = curl_easy_recv(transport.Handle(), chunk, sizeof chunk, &n);
      if (rc == CURLE_OK) {
        if (n == 0) return Got::Closed;
        buf.append(chunk, n);
        return Got::Data;
      }
      if (rc != CURLE_AGAIN) return Got::Broken;
      if (!wait(ctx, false)) return Got::Ended;
    }
  }

  // May take several partial sends. After a failure part of data may already be out, so the stream
  // cannot be resumed with a new frame.
  Expected<void> sendAll(const Context& ctx, std::string_view data) {
    while (!data.empty()) {
      if (ctx.Done()) return Fail(*ctx.Err());
      size_t n = 0;
      CURLcode rc = curl_easy_send(transport.Handle(), data.data(), data.size(), &n);
      if (rc == CURLE_OK) {
        data.remove_prefix(n);
        continue;
      }
      if (rc != CURLE_AGAIN) return Fail(std::string("send: ") + curl_easy_strerror(rc));
      if (!wait(ctx, true)) return Fail(ctx.Err().value_or(Error("send: connection ended")));
    }
    return {};
  }
};

WebSocket::WebSocket(std::unique_ptr<Conn> c) : c_(std::move(c)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Conn to
// delete it, and the header only declares that type.
WebSocket::~WebSocket() = default;
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
void WebSocket::Close() { c_.reset(); }

std::expected<WebSocket, DialFailure> WebSocket::Dial(const Context& ctx, std::string_view url,
                                                      const fetchOptions& opts, int64_t timeoutMs, TLSRecorder& rec,
                                                      const std::map<std::string, std::string>& headers) {
  auto fail = [](Error e, int status = 0, bool timedOut = false) {
    return std::unexpected(DialFailure{std::move(e), status, timedOut});
  };
  auto parts = ParseURL(url);
  if (!parts) return fail(parts.error());
  std::string scheme;
  if (parts->Scheme == "wss") scheme = "https";
  else if (parts->Scheme == "ws") scheme = "http";
  else return fail(Error("dial " + std::string(url) + ": not a WebSocket URL"));
  std::string_view rest = url.substr(url.find("://"));
  std::string target = scheme + std::string(rest);

  // Only the connection (proxy tunnel and TLS included); the upgrade is written by hand.
  TransferOptions o;
  o.URL = target;
  o.Proxy = opts.Proxy;
  o.TimeoutMs = timeoutMs;
  o.ConnectOnly = true;
  auto transport = newTransport(o, rec);
  if (!transport) return fail(transport.error());
  auto c = std::make_unique<Conn>(std::move(*transport));
  // The handle stays in the multi handle: the exchange after the connect phase uses it.
  TransferEnd end = c->transport.Run(ctx);
  // The tunnel's proxy sign-in, recorded beside the chain for the check to read.
  ProxySignIn signIn = c->transport.SignIn();
  if (opts.SignIns) opts.SignIns->Note(signIn);
  if (rec.Into != nullptr) rec.Into->SignIn = std::move(signIn);
  if (end.ctxErr) return fail(*end.ctxErr);
  CURLcode result = end.rc;
  if (result != CURLE_OK) {
    // No upgrade request was sent yet, so no answer to it came: a proxy that refused the tunnel
    // (its CONNECT status) is a refused connection, not a refused upgrade.
    return fail(Error(std::string("dial ") + std::string(url) + ": " + curl_easy_strerror(result)), 0,
                result == CURLE_OPERATION_TIMEDOUT);
  }
  curl_easy_getinfo(c->transport.Handle(), CURLINFO_ACTIVESOCKET, &c->sock);
  if (c->sock == CURL_SOCKET_BAD) return fail(Error("dial: no socket"));

  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  std::string key = EncodeBase64(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
  std::string host = parts->Host.find(':') != std::string::npos ? "[" + parts->Host + "]" : parts->Host;
  if (!parts->Port.empty()) host += ":" + parts->Port;
  std::string req = "GET " + parts->Path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  req += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (auto sent = c->sendAll(ctx, req); !sent) return fail(sent.error());

  size_t headEnd;
  while ((headEnd = c->buf.find("\r\n\r\n")) == std::string::npos) {
    if (c->buf.size() > kMaxAnswerHead) return fail(Error("dial: upgrade answer too long"));
    switch (c->receive(ctx)) {
      case Conn::Got::Data: continue;
      case Conn::Got::Ended: return fail(ctx.Err().value_or(Error("context deadline exceeded", ErrCode::Deadline)));
      case Conn::Got::Closed: return fail(Error("dial: connection closed before the upgrade answer"));
      case Conn::Got::Broken: return fail(Error("dial: connection broken before the upgrade answer"));
    }
  }
  std::string head = c->buf.substr(0, headEnd + 2);
  c->buf.erase(0, headEnd + 4);

  // The head's lines without the blank one that ends it: a 101 is the final answer here, where
  // AnswerHead would wait for the answer that follows a 1xx.
  AnswerHead answer;
  for (size_t pos = 0; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    answer.Read(std::string_view(head).substr(pos, end - pos));
    pos = end + 2;
  }
  const int status = answer.Status;
  if (status < 100 || status > 999) return fail(Error("dial: malformed upgrade answer"));
  if (status != 101) return fail(Error("dial: bad handshake (status " + std::to_string(status) + ")"), status);
  if (!hasToken(allValues(answer, "Upgrade"), "websocket") || !hasToken(allValues(answer, "Connection"), "upgrade") ||
      allValues(answer, "Sec-WebSocket-Accept") != webSocketAccept(key))
    return fail(Error("dial: bad handshake (upgrade not confirmed)"), status);
  return WebSocket(std::move(c));
}

Expected<void> WebSocket::WriteText(const Context& ctx, std::string_view text) {
  if (!c_) return Fail("write: closed");
  unsigned char mask[4];
  RAND_bytes(mask, sizeof mask);
  return c_->sendAll(ctx, webSocketFrame(kText, text, mask));
}

// More and Data leave b untouched, so after Data the next call reports Data again. A whole control
// frame is removed, which lets the caller go on with the one behind it.
FrameStep nextFrame(std::string& b) {
  using K = FrameStep::Kind;
  auto step = [](K what, int code = 0, std::string payload = {}) { return FrameStep{what, code, std::move(payload)}; };
  if (b.size() < 2) return step(K::More);
  auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
  int opcode = b0 & 0x0F;
  if ((b0 & 0x70) != 0) return step(K::Broken);  // no extension was negotiated
  // Decided from the first two bytes alone; the payload need not have arrived.
  if (opcode == kContinuation || opcode == kText || opcode == kBinary) return step(K::Data);
  if (opcode != kClose && opcode != kPing && opcode != kPong) return step(K::Broken);
  size_t len = b1 & 0x7F;
  bool masked = (b1 & 0x80) != 0;
  // Lengths 126 and 127 would announce a longer length field, which control frames may not have.
  if (len > 125 || (b0 & 0x80) == 0) return step(K::Broken);  // control frames are short and whole
  size_t headLen = 2 + (masked ? 4 : 0);
  if (b.size() < headLen + len) return step(K::More);
  std::string payload = b.substr(headLen, len);
  // The four mask bytes sit at b[2] to b[5], so unmasking must come before the erase.
  if (masked)
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ b[2 + i % 4]);
  b.erase(0, headLen + len);
  if (opcode == kClose) {
    if (len == 0) return step(K::Close, 1005);  // "no status received"
    if (len == 1) return step(K::Broken);
    // The code is sent high byte first: 0x03 0xE8 gives 1000.
    return step(K::Close, (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]));
  }
  return step(opcode == kPing ? K::Ping : K::Pong, 0, std::move(payload));
}

SocketRead WebSocket::Read(const Context& ctx) {
  using Ending = SocketRead::Ending;
  using K = FrameStep::Kind;
  if (!c_) return {Ending::Broken, 0};
  for (;;) {
    // Buffered bytes are tried before the socket, as several frames can arrive in one chunk;
    // waiting first could stall on a frame already here.
    FrameStep step = nextFrame(c_->buf);
    switch (step.What) {
      case K::Data: return {Ending::Data, 0};
      case K::Broken: return {Ending::Broken, 0};
      case K::Close: return {Ending::Closed, step.Code};
      case K::Ping: {
        unsigned char mask[4];
        RAND_bytes(mask, sizeof mask);
        if (!c_->sendAll(ctx, webSocketFrame(kPong, step.Payload, mask))) return {Ending::Broken, 0};
        // Goes back to the for loop, past the receive below; only More reaches that.
        continue;
      }
      case K::Pong: continue;  // read on
      case K::More: break;
    }
    switch (c_->receive(ctx)) {
      case Conn::Got::Data: break;
      case Conn::Got::Ended: return {Ending::Ended, 0};
      case Conn::Got::Closed:
      case Conn::Got::Broken: return {Ending::Broken, 0};
    }
  }
}

}  // namespace zozure
