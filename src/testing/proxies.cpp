#include "testing/proxies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "zozure/base/ipaddr.h"
#include "zozure/base/url.h"

namespace zozure::testing {
namespace {

bool isLoopbackLiteral(const std::string& host) {
  auto ip = parseIP(host);
  if (!ip) return false;
  if (auto v4 = AsIPv4(*ip)) return (*v4)[0] == 127;
  return host == "::1";
}

// The text form of a 4- or 16-byte address (IPv6 with its longest run of zero groups as "::").
std::string addressText(const char* b, size_t n) {
  // The step through unsigned char matters where char is signed: 0xC0 would otherwise widen to a
  // huge value instead of 192.
  auto u = [b](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  if (n == 4) return std::to_string(u(0)) + "." + std::to_string(u(1)) + "." + std::to_string(u(2)) + "." + std::to_string(u(3));
  unsigned g[8];
  for (size_t i = 0; i < 8; ++i) g[i] = (u(2 * i) << 8) | u(2 * i + 1);
  // Starting at 1 leaves a single zero group written out, and the strict comparison below keeps
  // the first of two equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
  int bestAt = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) bestAt = i, bestLen = j - i;
    i = j > i ? j : i + 1;
  }
  std::string out;
  char hex[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      // One less than the run, because the loop's own ++i steps over its last group.
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ":";
    std::snprintf(hex, sizeof hex, "%x", g[i]);
    out += hex;
  }
  return out;
}

struct SslFree {
  // A failed shutdown can leave entries in the thread's OpenSSL error queue; clearing it keeps
  // them from being taken for the result of a later TLS call on the same thread.
  void operator()(SSL* s) const {
    if (s != nullptr) {
      SSL_shutdown(s);
      SSL_free(s);
      ERR_clear_error();
    }
  }
};
using SslOwner = std::unique_ptr<SSL, SslFree>;

}  // namespace

// One thread and one buffer serve both directions in turn. The first end of stream or failed write
// on either side ends the whole relay, so a half-closed connection is not kept going.
void Relay(Stream& a, Stream& b) {
  char buf[16384];
  for (;;) {
    // Bytes that TLS has already decrypted sit in the SSL object, where waiting on the socket does
    // not see them. They are drained first; otherwise the relay could block while holding data.
    bool aReady = a.ssl() != nullptr && SSL_pending(a.ssl()) > 0;
    bool bReady = b.ssl() != nullptr && SSL_pending(b.ssl()) > 0;
    if (!aReady && !bReady) {
      // The answer is a bit set, 1 for a and 2 for b, so 3 serves both in the same round.
      int ready = WaitReadable(a.peer().Fd(), b.peer().Fd());
      if (ready == 0) return;
      aReady = (ready & 1) != 0;
      bReady = (ready & 2) != 0;
    }
    if (aReady) {
      size_t n = a.Read(buf, sizeof buf);
      if (n == 0 || !b.Write(std::string_view(buf, n))) return;
    }
    if (bReady) {
      size_t n = b.Read(buf, sizeof buf);
      if (n == 0 || !a.Write(std::string_view(buf, n))) return;
    }
  }
}

TestProxy::TestProxy(ProxyOptions o) : o_(std::move(o)) {
  if (o_.ListenTLS) listenCtx_ = NewServerContext(*o_.ListenTLS);
  // Comes after listenCtx_ is set, since the callback leads to serve, which reads it.
  listener_ = std::make_unique<Listener>([this](Peer& p) { serve(p); });
}

TestProxy::~TestProxy() {
  // Stopped before the contexts are freed, because connection handlers use them.
  listener_->Stop();
  if (listenCtx_ != nullptr) SSL_CTX_free(listenCtx_);
  for (auto& [h, c] : leafCtx_) SSL_CTX_free(c);
}

std::string TestProxy::URL() const {
  // Socks5 wins over ListenTLS, as it does in serve.
  std::string scheme = o_.Socks5 ? "socks5://" : o_.ListenTLS ? "https://" : "http://";
  return scheme + "127.0.0.1:" + std::to_string(Port());
}

std::vector<HTTPRequest> TestProxy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<Endpoint> TestProxy::dialTarget(const std::string& hostPort) const {
  auto parts = ParseURL("http://" + hostPort);
  if (!parts || parts->Port.empty()) return std::nullopt;
  auto it = o_.Hosts.find(parts->Host);
  std::string addr = it != o_.Hosts.end() ? it->second : parts->Host;
  if (addr == "localhost") addr = "127.0.0.1";
  if (!isLoopbackLiteral(addr)) return std::nullopt;
  auto ip = parseIP(addr);
  int port = std::atoi(parts->Port.c_str());
  if (!ip || port <= 0 || port > 65535) return std::nullopt;
  return Endpoint{*ip, static_cast<uint16_t>(port)};
}

void TestProxy::socks(Peer& p) {
  auto readN = [&p](size_t n, std::string& out) {
    out.clear();
    char buf[256];
    while (out.size() < n) {
      size_t got = p.Read(buf, std::min(sizeof buf, n - out.size()));
      if (got == 0) return false;
      out.append(buf, got);
    }
    return true;
  };
  std::string b;
  if (!readN(2, b) || b[0] != 5) return;
  if (!readN(static_cast<unsigned char>(b[1]), b)) return;
  if (!p.Write(std::string("\x05\x00", 2))) return;
  if (!readN(4, b) || b[0] != 5 || b[1] != 1) return;
  std::string host;
  unsigned char atyp = static_cast<unsigned char>(b[3]);
  if (atyp == 1 || atyp == 4) {
    size_t n = atyp == 1 ? 4 : 16;
    if (!readN(n, b)) return;
    std::string text = addressText(b.data(), n);
    host = atyp == 1 ? text : "[" + text + "]";
  } else if (atyp == 3) {
    if (!readN(1, b) || !readN(static_cast<unsigned char>(b[0]), host)) return;
  } else {
    return;
  }
  if (!readN(2, b)) return;
  int port = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
  HTTPRequest req;
  req.Method = "SOCKS5";
  req.Target = host + ":" + std::to_string(port);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  auto target = host.front() == '[' ? std::nullopt : dialTarget(req.Target);
  SocketHandle fd = kNoSocket;
  int rep = o_.SocksRefuse;
  if (rep == 0) {
    fd = target ? DialTCP(*target) : kNoSocket;
    if (fd == kNoSocket) rep = 4;  // host unreachable
  }
  std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  reply[1] = static_cast<char>(rep);
  if (!p.Write(reply) || fd == kNoSocket) {
    if (fd != kNoSocket) CloseSocket(fd);
    return;
  }
  Peer up(fd);
  Stream client(p, nullptr), upstream(up, nullptr);
  Relay(client, upstream);
}

void TestProxy::serve(Peer& p) {
  if (o_.Socks5) {
    socks(p);
    return;
  }
  // Declared before client, which holds the raw pointer, so that it outlives it.
  SslOwner ssl;
  if (listenCtx_ != nullptr) {
    ssl.reset(AcceptTLS(listenCtx_, p));
    if (!ssl) return;
  }
  Stream client(p, ssl.get());
  HTTPRequest req;
  if (!ReadRequest(client, req)) return;
  {
    std::lock_guard lock(mu_);
    // Recorded ahead of the checks below, so refused requests show up in Requests too.
    requests_.push_back(req);
  }
  HTTPConn conn(client);
  if (o_.AskSignIn) {
    std::string given = req.Header("Proxy-Authorization");
    bool accepted = false;
    // The whole header value is compared, scheme and case included. With AcceptAuth empty nothing
    // matches and every request is challenged.
    for (const std::string& a : o_.AcceptAuth) accepted = accepted || (!given.empty() && given == a);
    if (!accepted) {
      askSignIn(conn);
      return;
    }
  }
  // Comes after the sign-in, so with both options set a client that has signed in gets this
  // status.
  if (o_.Refuse != 0) {
    conn.Respond(o_.Refuse, o_.RefuseHeaders, ReasonPhrase(o_.Refuse) + "\n");
    return;
  }
  if (req.Method == "CONNECT") {
    tunnel(client, req);
  } else {
    forward(client, req);
  }
}

void TestProxy::askSignIn(HTTPConn& conn) {
  // squid's answer to a request that has not signed in.
  std::string page =
      "<html><head><title>ERROR: Cache Access Denied</title></head><body><h1>Access Denied</h1>"
      "<p>You are not currently allowed to request this page until you have authenticated yourself.</p>"
      "</body></html>\n";
  std::vector<std::pair<std::string, std::string>> headers = o_.RefuseHeaders;
  headers.emplace_back("Content-Type", "text/html;charset=utf-8");
  headers.emplace_back("X-Squid-Error", "ERR_CACHE_ACCESS_DENIED 0");
  if (o_.FloodChallenges > 0 || o_.FloodBody > 0) {
    flood(conn);
    return;
  }
  if (!o_.EndlessChallenge) {
    conn.Respond(407, headers, page);
    return;
  }
  headers.emplace_back("Content-Length", "100000000");
  if (!conn.Head(407, headers)) return;
  for (;;) {
    if (!conn.Write("x")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TestProxy::flood(HTTPConn& conn) {
  std::string head = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  for (const auto& [k, v] : o_.RefuseHeaders) head += k + ": " + v + "\r\n";
  for (int i = 0; i < o_.FloodChallenges; ++i)
    head += "Proxy-Authenticate: Basic realm=\"school " + std::to_string(i) + "\"\r\n";
  head += "Content-Length: " + std::to_string(o_.FloodBody) + "\r\n\r\n";
  const size_t piece = o_.FloodPauseMs > 0 ? 512 : 65536;
  const std::string filler(piece, 'x');
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int64_t body = o_.FloodBody;
  std::string_view rest = head;
  while ((!rest.empty() || body > 0) && std::chrono::steady_clock::now() < until) {
    std::string_view out;
    if (!rest.empty()) {
      out = rest.substr(0, piece);
      rest.remove_prefix(out.size());
    } else {
      out = std::string_view(filler).substr(0, static_cast<size_t>(std::min<int64_t>(body, static_cast<int64_t>(piece))));
      body -= static_cast<int64_t>(out.size());
    }
    if (!conn.Write(out)) return;
    floodSent_ += static_cast<int64_t>(out.size());
    if (o_.FloodPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.FloodPauseMs));
  }
}

void TestProxy::tunnel(Stream& client, const HTTPRequest& req) {
  HTTPConn conn(client);
  auto target = dialTarget(req.Target);
  if (!target) {
    conn.Respond(502, {}, "no such host\n");
    return;
  }
  if (o_.InterceptCA != nullptr && client.ssl() == nullptr) {
    if (!conn.Write("HTTP/1.1 200 Connection established\r\n\r\n")) return;
    auto parts = ParseURL("http://" + req.Target);
    intercept(client, parts ? parts->Host : std::string(), *target);
    return;
  }
  SocketHandle fd = DialTCP(*target);
  if (fd == kNoSocket) {
    conn.Respond(502, {}, "connect failed\n");
    return;
  }
  Peer up(fd);
  if (!conn.Write("HTTP/1.1 200 Connection established\r\n\r\n")) return;
  Stream upstream(up, nullptr);
  Relay(client, upstream);
}

void TestProxy::forward(Stream& client, const HTTPRequest& req) {
  HTTPConn conn(client);
  // Absolute form: "http://host[:port]/path".
  std::string t = req.Target;
  if (!t.starts_with("http://")) {
    conn.Respond(400, {}, "absolute form expected\n");
    return;
  }
  std::string rest = t.substr(7);
  auto slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (hostPort.find(':') == std::string::npos || (hostPort.front() == '[' && hostPort.back() == ']'))
    hostPort += ":80";
  auto target = dialTarget(hostPort);
  SocketHandle fd = target ? DialTCP(*target) : kNoSocket;
  if (fd == kNoSocket) {
    conn.Respond(502, {}, "connect failed\n");
    return;
  }
  Peer up(fd);
  std::string head = req.Method + " " + path + " " + req.Version + "\r\n";
  for (const auto& [k, v] : req.Headers) {
    if (k == "Proxy-Connection" || k == "Proxy-Authorization") continue;
    head += k + ": " + v + "\r\n";
  }
  head += "\r\n" + req.Body;
  if (!up.Write(head)) return;
  Stream upstream(up, nullptr);
  Relay(client, upstream);
}

void TestProxy::intercept(Stream& client, const std::string& host, const Endpoint& target) {
  SSL_CTX* leafCtx = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = leafCtx_.find(host);
    if (it == leafCtx_.end()) {
      Leaf leaf = o_.InterceptCA->Issue({host});
      auto files = std::make_unique<TLSFiles>(TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr});
      leafCtx = NewServerContext(*files);
      leaves_[host] = std::move(files);
      leafCtx_[host] = leafCtx;
    } else {
      leafCtx = it->second;
    }
  }
  std::string sni;
  SslOwner inner(AcceptTLS(leafCtx, client.peer(), &sni));
  if (!inner) return;
  Stream in(client.peer(), inner.get());
  if (o_.InterceptAnswer) {
    HTTPRequest req;
    if (!ReadRequest(in, req)) return;
    req.SNI = sni;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    HTTPConn conn(in);
    o_.InterceptAnswer(req, conn);
    return;
  }
  SocketHandle fd = DialTCP(target);
  if (fd == kNoSocket) return;
  Peer up(fd);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> cctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SslOwner out(SSL_new(cctx.get()));
  SSL_set_fd(out.get(), static_cast<int>(fd));
  if (!sni.empty()) SSL_set_tlsext_host_name(out.get(), sni.c_str());
  if (SSL_connect(out.get()) != 1) return;
  Stream upstream(up, out.get());
  Relay(in, upstream);
}

}  // namespace zozure::testing
