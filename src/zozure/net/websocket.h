// A minimal WebSocket client for the live socket check: the upgrade is written over a libcurl
// "connect only" connection of the transport (newTransport), so the proxy chooser, the CONNECT tunnel and
// the recording TLS hook are those of every fetch. It writes one masked text frame and reads frames
// until a close frame, a data frame, the end of the context or a broken connection, answering pings
// on the way. Nothing more of the protocol is needed here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zozure/base/context.h"
#include "zozure/base/error.h"
#include "zozure/net/fetch.h"
#include "zozure/net/transport.h"

namespace zozure {

// Why a dial failed, with the HTTP status of the answer that refused the upgrade request (the
// server's, or that of a proxy that intercepts the connection), 0 when no such answer came: a
// proxy's refusal of the CONNECT tunnel answers no upgrade and leaves it 0.
struct DialFailure {
  Error Err;
  int Status = 0;
  bool TimedOut = false;  // the transport's own time limit passed (the same limit as the check's)
};

// What one read ended with.
struct SocketRead {
  enum class Ending { Closed, Data, Ended, Broken };
  Ending How = Ending::Broken;
  int Code = 0;  // the close frame's code (1005 when the frame carried none); 0 otherwise
};

class WebSocket {
 public:
  ~WebSocket();
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;

  // Dials a "wss" (or "ws") URL: the "https" ("http") form of it is connected by the transport
  // with opts.Proxy and timeoutMs, recording through rec, then upgraded with the given request headers.
  // Succeeds only on a 101 answer with the right Sec-WebSocket-Accept. Ends promptly when ctx ends.
  static std::expected<WebSocket, DialFailure> Dial(const Context& ctx, std::string_view url, const fetchOptions& opts,
                                                    int64_t timeoutMs, TLSRecorder& rec,
                                                    const std::map<std::string, std::string>& headers);

  // Sends one text message in one masked frame.
  [[nodiscard]] Expected<void> WriteText(const Context& ctx, std::string_view text);
  // Reads until a close frame, the start of a data message, the end of ctx or a broken connection.
  SocketRead Read(const Context& ctx);
  // Closes the connection at once, without the closing handshake. Also done by the destructor.
  void Close();

 private:
  struct Conn;
  explicit WebSocket(std::unique_ptr<Conn> c);
  std::unique_ptr<Conn> c_;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: Base64 of the SHA-1 of the key and the fixed GUID.
std::string webSocketAccept(std::string_view key);
// One client frame: FIN set, the opcode, the payload masked with mask.
std::string webSocketFrame(int opcode, std::string_view payload, const unsigned char mask[4]);

// One step of reading the peer's frames from the bytes received so far: More (a frame is not whole
// yet), Data (a data message starts; left in buf), Broken (a frame this client cannot read), Close
// (with its code, 1005 when the frame has none), Ping or Pong (removed from buf, with the payload).
struct FrameStep {
  enum class Kind { More, Data, Broken, Close, Ping, Pong };
  Kind What = Kind::More;
  int Code = 0;
  std::string Payload;
};
FrameStep nextFrame(std::string& buf);

}  // namespace zozure
