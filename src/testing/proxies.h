// A forward proxy on loopback for tests. It tunnels CONNECT requests, forwards plain-HTTP
// requests sent in absolute form, or refuses both with a fixed status (407, 403, 502, ...). It can
// be reached over TLS itself (an HTTPS proxy), and it can intercept the TLS inside its tunnels,
// re-signing each host with a leaf from its own TestCA, then either relaying to the real target
// or answering itself (a block page).
//
// It dials only loopback addresses: a target name is mapped through Hosts; a name that is not
// listed (and is no loopback literal) gets 502, so a test can never reach the internet.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/ca.h"
#include "testing/tls_server.h"

namespace zozure::testing {

struct ProxyOptions {
  int Refuse = 0;  // 0: serve; otherwise answer every request (CONNECT too) with this status
  std::vector<std::pair<std::string, std::string>> RefuseHeaders;  // e.g. {"Proxy-Authenticate", "Basic"}
  std::map<std::string, std::string> Hosts;  // target name -> loopback address it stands for
  std::optional<TLSFiles> ListenTLS;         // an HTTPS proxy: clients speak TLS to the proxy itself
  TestCA* InterceptCA = nullptr;             // intercept tunnelled TLS, re-signed by this authority
  HTTPHandler InterceptAnswer;               // with InterceptCA: answer inside the tunnel instead of relaying
  bool Socks5 = false;                       // speak SOCKS5 (no authentication) instead of HTTP
  int SocksRefuse = 0;                       // SOCKS5: 0 serves; otherwise the reply code (2: not allowed)
  // A proxy that asks for a sign-in: a request (CONNECT too) whose Proxy-Authorization is not one
  // of these values ("Basic dXNlcjpwYXNz") gets 407 with RefuseHeaders and squid's sign-in page
  // and headers; one that carries it is served. Empty: no sign-in asked (Refuse still applies).
  std::vector<std::string> AcceptAuth;
  bool AskSignIn = false;        // ask for the sign-in (with AcceptAuth, or of everyone when empty)
  bool EndlessChallenge = false;  // the 407's body never ends: a byte every 100 ms, for ever
  // A 407 that keeps coming: FloodChallenges more Proxy-Authenticate lines, then a body of FloodBody
  // bytes (its Content-Length), written as fast as the client takes them, or, with FloodPauseMs,
  // in pieces of half a kilobyte with that pause between them. The writing stops when the client
  // goes away (or after ten minutes).
  int FloodChallenges = 0;
  int64_t FloodBody = 0;
  int FloodPauseMs = 0;
};

class TestProxy {
 public:
  explicit TestProxy(ProxyOptions o);
  ~TestProxy();

  // "http://127.0.0.1:PORT", "https://..." with ListenTLS, "socks5://..." with Socks5.
  std::string URL() const;
  uint16_t Port() const { return listener_->Port(); }
  // Every request head the proxy received (CONNECT and absolute form), in order. A SOCKS5
  // request is recorded with the Method "SOCKS5" and the Target "host:port" as the client sent it.
  std::vector<HTTPRequest> Requests() const;
  // The bytes of flooded 407 answers written so far (ProxyOptions::FloodChallenges, FloodBody).
  int64_t FloodSent() const { return floodSent_.load(); }
  void Stop() { listener_->Stop(); }

 private:
  void serve(Peer& p);
  void askSignIn(HTTPConn& conn);
  void flood(HTTPConn& conn);
  void socks(Peer& p);
  void tunnel(Stream& client, const HTTPRequest& req);
  void forward(Stream& client, const HTTPRequest& req);
  void intercept(Stream& client, const std::string& host, const Endpoint& target);
  // The loopback endpoint for host:port, or none when it is not allowed.
  std::optional<Endpoint> dialTarget(const std::string& hostPort) const;

  ProxyOptions o_;
  SSL_CTX* listenCtx_ = nullptr;
  mutable std::mutex mu_;
  std::vector<HTTPRequest> requests_;            // guarded by mu_
  std::map<std::string, std::unique_ptr<TLSFiles>> leaves_;  // per intercepted host, guarded by mu_
  std::map<std::string, SSL_CTX*> leafCtx_;                  // guarded by mu_
  std::atomic<int64_t> floodSent_{0};
  std::unique_ptr<Listener> listener_;
};

// Copies bytes both ways between two streams until either side ends.
void Relay(Stream& a, Stream& b);

}  // namespace zozure::testing
