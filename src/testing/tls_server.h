// Loopback peers for tests: a TCP listener that hands every connection to a function on its own
// thread, and an HTTP(S) server on top of it whose handler writes the answer itself — a whole
// answer, or raw bytes, a cut body, a reset, or nothing at all — so tests can make a server
// misbehave the way networks do. TLS comes from OpenSSL with certificates of a TestCA.
//
// Every object stops in its destructor (or Stop()): the listener closes, live connections are shut
// down so their handlers return, and every thread is joined. Handlers must return once a read or
// write fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include "testing/sockets.h"

namespace zozure::testing {

// One accepted connection. Thread-safe: Stop() of the owner may shut it down from another thread.
class Peer {
 public:
  explicit Peer(SocketHandle fd) : fd_(fd) {}
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  SocketHandle Fd() const { return fd_; }
  // Raw socket I/O (no TLS). Read returns the byte count, 0 at the end or on failure.
  size_t Read(char* buf, size_t n);
  bool Write(std::string_view data);
  // Closes with a reset (RST) instead of an orderly close.
  void Reset();
  // Orderly close; idempotent.
  void Close();
  // Wakes blocked reads and writes (used when the owner stops).
  void Shutdown();
  // Blocks until the other side closes or the owner stops, reading and dropping what arrives:
  // a silent peer.
  void WaitClosed();

 private:
  std::mutex mu_;
  SocketHandle fd_;
  bool closed_ = false;
};

// Listens on `host` (default 127.0.0.1; "::1" for IPv6) port 0 and runs fn for each connection on
// its own thread; the connection is closed after fn returns.
class Listener {
 public:
  using ConnFn = std::function<void(Peer&)>;
  explicit Listener(ConnFn fn, const std::string& host = "127.0.0.1");
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT" (or "[::1]:PORT").
  std::string Address() const;
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  void Stop();

 private:
  void acceptLoop();
  ConnFn fn_;
  std::string host_;
  ListenSocket sock_;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  // State below is protected by mu_.
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::vector<std::thread> threads_;
};

// What a TLS server does when a client's hello arrives, by the name it announces.
enum class HelloAction {
  Accept,  // complete the handshake
  Reset,   // reset the connection without answering (a name-based block)
  Alert,   // answer with a fatal "unrecognised name" alert
};

// The server side of TLS: a certificate chain and key (TestCA::Issue), and an optional decision
// per announced server name.
struct TLSFiles {
  std::string ChainFile;
  std::string KeyFile;
  std::function<HelloAction(std::string_view sni)> OnHello;  // none: always Accept
};

// A server-side TLS context from files; nullptr (and a test failure) when they do not load.
SSL_CTX* NewServerContext(const TLSFiles& files);

// A server-side stream: the peer with TLS on top when ssl is set.
class Stream {
 public:
  Stream(Peer& peer, SSL* ssl) : peer_(peer), ssl_(ssl) {}
  size_t Read(char* buf, size_t n);
  bool Write(std::string_view data);
  Peer& peer() { return peer_; }
  SSL* ssl() { return ssl_; }

 private:
  Peer& peer_;
  SSL* ssl_;
};

// Runs the server side of a TLS handshake on peer. Returns the SSL (owned by the caller) or
// nullptr when the handshake failed or OnHello refused it (after its reset or alert).
// With alpnOut, tells whether the hello offered application protocols.
SSL* AcceptTLS(SSL_CTX* ctx, Peer& peer, std::string* sniOut = nullptr, bool* alpnOut = nullptr);

// One request as the server received it.
struct HTTPRequest {
  std::string Method;
  std::string Target;   // as sent: "/path?q" (or an absolute URL to a proxy)
  std::string Version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> Headers;  // as sent, in order
  std::string Body;
  std::string SNI;  // the name the client announced in TLS, empty without
  bool OfferedALPN = false;  // the client's hello offered application protocols (h2, ...)
  // The first value of a header, by name without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

// Reads one request head (and a Content-Length body) from s. False on failure or end.
bool ReadRequest(Stream& s, HTTPRequest& out);

// The connection of one request, for the handler to answer on.
class HTTPConn {
 public:
  explicit HTTPConn(Stream& s) : s_(s) {}
  // Raw bytes.
  bool Write(std::string_view raw) { return s_.Write(raw); }
  // A whole answer: status line, headers, "Content-Length" (unless given) and body.
  bool Respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
  // Only the status line and headers (with "Connection: close"); the handler writes the body.
  bool Head(int status, const std::vector<std::pair<std::string, std::string>>& headers);
  // Ends the connection with a reset.
  void Reset() { s_.peer().Reset(); }
  // Ends the connection without an answer.
  void Close() { s_.peer().Close(); }
  // Stays silent until the client goes away or the server stops.
  void WaitClosed() { s_.peer().WaitClosed(); }

 private:
  Stream& s_;
};

using HTTPHandler = std::function<void(const HTTPRequest&, HTTPConn&)>;

// An HTTP/1.1 server answering one request per connection: TLS with `tls`, plain HTTP without.
class HTTPServer {
 public:
  explicit HTTPServer(HTTPHandler handler, std::optional<TLSFiles> tls = std::nullopt,
                      const std::string& host = "127.0.0.1");
  ~HTTPServer();

  uint16_t Port() const { return listener_->Port(); }
  // "https://127.0.0.1:PORT" + path (http:// without TLS; "[::1]" for an IPv6 server).
  std::string URL(std::string_view path = "/") const;
  // The same server under a host name: "https://NAME:PORT" + path (reach it through a TestProxy
  // whose Hosts map the name, so nothing is resolved).
  std::string HostURL(std::string_view host, std::string_view path = "/") const;
  // Every request received so far, in order.
  std::vector<HTTPRequest> Requests() const;
  void Stop() { listener_->Stop(); }

 private:
  void serve(Peer& peer);
  HTTPHandler handler_;
  std::unique_ptr<TLSFiles> files_;  // none: plain HTTP
  SSL_CTX* ctx_ = nullptr;
  std::string host_;
  mutable std::mutex mu_;
  std::vector<HTTPRequest> requests_;  // guarded by mu_
  std::unique_ptr<Listener> listener_;
};

// The reason phrase of a status ("OK", "Moved Permanently", ...).
class TestCA;
// A TLS server for the SNI probe: a handshake that announces `name` gets forName, any other
// announced name gets otherwise; it presents a leaf for `name` and answers no request.
std::unique_ptr<HTTPServer> NameDecidingServer(TestCA& ca, const std::string& name, HelloAction forName,
                                               HelloAction otherwise, const std::string& host = "127.0.0.1");

std::string ReasonPhrase(int status);
// data compressed in the gzip format.
std::string Gzip(std::string_view data);

}  // namespace zozure::testing
