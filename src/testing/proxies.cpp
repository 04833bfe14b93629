#include "testing/proxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>

namespace zozure::testing {
namespace {

bool isLoopbackLiteral(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return host == "::1";
}

// Splits "host:port" or "[v6]:port".
bool splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close == std::string::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    host = hp.substr(1, close - 1);
    port = hp.substr(close + 2);
    return true;
  }
  auto colon = hp.rfind(':');
  if (colon == std::string::npos) return false;
  host = hp.substr(0, colon);
  port = hp.substr(colon + 1);
  return true;
}

struct SslFree {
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

int DialLoopback(const std::string& addrPort) {
  std::string host, port;
  if (!splitHostPort(addrPort, host, port)) return -1;
  bool v6 = host.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len = 0;
  uint16_t p = static_cast<uint16_t>(std::stoi(port));
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(p);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(p);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void Relay(Stream& a, Stream& b) {
  char buf[16384];
  for (;;) {
    bool aReady = a.ssl() != nullptr && SSL_pending(a.ssl()) > 0;
    bool bReady = b.ssl() != nullptr && SSL_pending(b.ssl()) > 0;
    if (!aReady && !bReady) {
      pollfd fds[2] = {{a.peer().Fd(), POLLIN, 0}, {b.peer().Fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) return;
      aReady = fds[0].revents != 0;
      bReady = fds[1].revents != 0;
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
  listener_ = std::make_unique<Listener>([this](Peer& p) { serve(p); });
}

TestProxy::~TestProxy() {
  listener_->Stop();
  if (listenCtx_ != nullptr) SSL_CTX_free(listenCtx_);
  for (auto& [h, c] : leafCtx_) SSL_CTX_free(c);
}

std::string TestProxy::URL() const {
  std::string scheme = o_.Socks5 ? "socks5://" : o_.ListenTLS ? "https://" : "http://";
  return scheme + "127.0.0.1:" + std::to_string(Port());
}

std::vector<HTTPRequest> TestProxy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string TestProxy::dialTarget(const std::string& hostPort) const {
  std::string host, port;
  if (!splitHostPort(hostPort, host, port) || port.empty()) return "";
  auto it = o_.Hosts.find(host);
  std::string addr = it != o_.Hosts.end() ? it->second : host;
  if (addr == "localhost") addr = "127.0.0.1";
  if (!isLoopbackLiteral(addr)) return "";
  return addr.find(':') != std::string::npos ? "[" + addr + "]:" + port : addr + ":" + port;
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
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(atyp == 1 ? AF_INET : AF_INET6, b.data(), text, sizeof text);
    host = atyp == 1 ? std::string(text) : "[" + std::string(text) + "]";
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
  std::string target = host.front() == '[' ? "" : dialTarget(req.Target);
  int fd = -1;
  int rep = o_.SocksRefuse;
  if (rep == 0) {
    fd = target.empty() ? -1 : DialLoopback(target);
    if (fd < 0) rep = 4;  // host unreachable
  }
  std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  reply[1] = static_cast<char>(rep);
  if (!p.Write(reply) || fd < 0) {
    if (fd >= 0) ::close(fd);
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
    requests_.push_back(req);
  }
  HTTPConn conn(client);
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

void TestProxy::tunnel(Stream& client, const HTTPRequest& req) {
  HTTPConn conn(client);
  std::string target = dialTarget(req.Target);
  std::string host, port;
  splitHostPort(req.Target, host, port);
  if (target.empty()) {
    conn.Respond(502, {}, "no such host\n");
    return;
  }
  if (o_.InterceptCA != nullptr && client.ssl() == nullptr) {
    if (!conn.Write("HTTP/1.1 200 Connection established\r\n\r\n")) return;
    intercept(client, host, target);
    return;
  }
  int fd = DialLoopback(target);
  if (fd < 0) {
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
  std::string target = dialTarget(hostPort);
  int fd = target.empty() ? -1 : DialLoopback(target);
  if (fd < 0) {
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

void TestProxy::intercept(Stream& client, const std::string& host, const std::string& target) {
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
  int fd = DialLoopback(target);
  if (fd < 0) return;
  Peer up(fd);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> cctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SslOwner out(SSL_new(cctx.get()));
  SSL_set_fd(out.get(), fd);
  if (!sni.empty()) SSL_set_tlsext_host_name(out.get(), sni.c_str());
  if (SSL_connect(out.get()) != 1) return;
  Stream upstream(up, out.get());
  Relay(in, upstream);
}

}  // namespace zozure::testing
