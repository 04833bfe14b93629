// A loopback stand-in of the Kelva service's servers, for tests of the checks and of whole passes:
// one TLS server (certificates from a TestCA) that answers for every host of the built-in
// catalogue by the request's Host header — the app endpoint's JSON with the canary and "now", each
// host's path, the range file, the wasm file, a download of a chosen size, the control URL's 204
// and the live socket — and misbehaves on demand.
//
// Names: every host is "<id>.kelva.localhost" (the app "app.kelva.localhost", the control URL
// "control.localhost"). curl resolves every name under "localhost" to loopback by itself, without
// asking DNS, so URLs with these names reach this server; the certificate carries them all as DNS
// names, so they verify like real ones. The DNS verdict of a host check comes from the Runner's
// resolver instead: tests give it a FakeResolver that maps the names to whatever the case needs.
// The plain-HTTP fetch of a host goes to port 80 of loopback, which this stand-in does not serve.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ca.h"
#include "testing/tls_server.h"
#include "zozure/catalogue/config.h"

namespace zozure::testing {

enum class RangeMode { Served, Whole, Short, Unsatisfiable };  // 206 exact, 200 whole, 206 with 512 bytes, 416
enum class WasmMode { Served, OtherType, HTML, NotFound };     // wasm, octet-stream type, an HTML page, 404
enum class DownloadMode {
  WithLength,  // the whole body with its Content-Length
  NoLength,    // chunked, no length announced
  Truncated,   // announces the length, sends half, ends the connection cleanly
  Stalled,     // announces the length, sends a little, then nothing until the client leaves
  Trickle,     // announces the length, sends 2 KiB every 20 ms until the client leaves (a slow link)
};
enum class SocketMode {
  Close,            // after the authentication message, a close frame with CloseCode (1008 for a wrong message)
  DataFrame,        // answers the message with a text frame
  Silent,           // never answers the message
  PingThenClose,    // a ping first; after the right pong, a close frame with CloseCode
  Refuse,           // answers the upgrade with RefuseStatus
  NoUpgradeAnswer,  // never answers the upgrade request
  BadAccept,        // a 101 whose Sec-WebSocket-Accept is wrong
};

// How the stand-in answers. Changed at any time with Service::Set.
struct Behaviour {
  std::string Canary;              // the app's canary value; empty: the catalogue's own
  int64_t ClockBehindMs = 0;       // the app's "now" is the real time minus this
  int AppStatus = 200;
  bool AppNowZero = false;         // "now": 0
  RangeMode Range = RangeMode::Served;
  WasmMode Wasm = WasmMode::Served;
  DownloadMode Download = DownloadMode::WithLength;
  int64_t DownloadBytes = 2000000;
  SocketMode Socket = SocketMode::Close;
  int CloseCode = 4400;
  int RefuseStatus = 403;
  bool Silent = false;             // every request: TLS completes, then nothing is answered
};

// What every request gets: its Stream, for answers that need raw reads (the live socket).
using ServiceHandler = std::function<void(const HTTPRequest&, HTTPConn&, Stream&)>;

class Service {
 public:
  // Serves with a leaf of `ca` for every name. The catalogue is the built-in one, rewritten.
  explicit Service(TestCA& ca, Behaviour b = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  uint16_t Port() const;
  // "https://NAME:PORT".
  std::string Origin(std::string_view name) const;
  // The built-in catalogue with every URL pointing here (same paths, same expectations, same
  // filters), short time limits (host and socket 3000 ms, download 5000 ms) and a minimum download
  // speed of 1 megabit per second.
  const Config& Catalogue() const { return cfg_; }

  void Set(const Behaviour& b);
  Behaviour Get() const;
  // Replaces what (name, path) answers; path without query.
  void Route(const std::string& name, const std::string& path, HTTPHandler h);

  // Requests received so far; and how many went to (name, path).
  std::vector<HTTPRequest> Requests() const;
  int Hits(std::string_view name, std::string_view path) const;
  // The text messages the live socket received.
  std::vector<std::string> SocketMessages() const;

  // The body of the range file and of the wasm file.
  static const std::string& RangeFile();
  static const std::string& WasmFile();

 private:
  void serve(Peer& peer);
  void dispatch(const HTTPRequest& req, HTTPConn& conn, Stream& s);
  void liveSocket(const HTTPRequest& req, HTTPConn& conn, Stream& s, const Behaviour& b);

  Config cfg_;
  std::unique_ptr<TLSFiles> files_;  // the server context refers to it
  SSL_CTX* ctx_ = nullptr;
  // State below is protected by mu_.
  mutable std::mutex mu_;
  Behaviour b_;
  std::map<std::pair<std::string, std::string>, HTTPHandler> routes_;
  std::vector<HTTPRequest> requests_;
  std::vector<std::string> socketMessages_;
  // Last, so that it stops (joining every connection) before the state above goes.
  std::unique_ptr<Listener> listener_;
};

// The lower-case host name of a request's Host header, without port.
std::string RequestHost(const HTTPRequest& req);

}  // namespace zozure::testing
