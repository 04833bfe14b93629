#include "testing/service.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "zozure/base/base64.h"
#include "zozure/base/url.h"

namespace zozure::testing {
namespace {

constexpr std::string_view kDomain = ".kelva.localhost";
constexpr std::string_view kControlName = "control.localhost";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Without a "?" find gives npos, and substr then keeps the whole target.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

std::string accept(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A server frame: never masked.
std::string serverFrame(int opcode, std::string_view payload) {
  std::string f;
  // 0x80 marks the frame as final, so a close (0x8) starts with 0x88.
  f.push_back(static_cast<char>(0x80 | opcode));
  // The payload may be at most 125 bytes, as 126 and 127 in this place announce a longer length
  // field.
  f.push_back(static_cast<char>(payload.size()));  // control frames and short texts only
  f.append(payload);
  return f;
}

// The code goes high byte first: 1008 is 0x03F0, so the frame reads 88 02 03 F0.
std::string closeFrame(int code) {
  std::string p;
  p.push_back(static_cast<char>((code >> 8) & 0xFF));
  p.push_back(static_cast<char>(code & 0xFF));
  return serverFrame(0x8, p);
}

// Reads one client frame (masked) into opcode and payload. False when the connection ends.
bool readFrame(Stream& s, std::string& buf, int& opcode, std::string& payload) {
  char chunk[4096];
  // Tries to take a frame from buf and reads more only while it is incomplete. The caller must
  // pass the same buf each time, since it may already hold the start of the next frame.
  for (;;) {
    if (buf.size() >= 2) {
      auto b1 = static_cast<unsigned char>(buf[1]);
      size_t len = b1 & 0x7F, head = 2;
      // 126 says that the length is in the next two bytes: 00 C8 there means 200.
      if (len == 126 && buf.size() >= 4) {
        len = (static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3]);
        head = 4;
      } else if (len == 127) {
        return false;  // no test sends that much
      }
      bool masked = (b1 & 0x80) != 0;
      size_t total = head + (masked ? 4 : 0) + len;
      // While head is still 2, a len of 126 is only the marker and its two bytes have yet to
      // arrive; a payload of really 126 bytes has head 4.
      if (!(len == 126 && head == 2) && buf.size() >= total) {
        opcode = static_cast<unsigned char>(buf[0]) & 0x0F;
        payload = buf.substr(total - len, len);
        // The four mask bytes at head are applied in rotation. They are still in buf, so the erase
        // has to come afterwards.
        if (masked)
          for (size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ buf[head + i % 4]);
        buf.erase(0, total);
        return true;
      }
    }
    size_t n = s.Read(chunk, sizeof chunk);
    if (n == 0) return false;
    buf.append(chunk, n);
  }
}

// A deterministic file: byte i is a function of i.
std::string patterned(size_t n) {
  std::string out(n, '\0');
  // The first bytes are 7, 138 and 13. The pattern repeats only every 256 bytes, so a slice taken
  // at a wrong offset differs from the right one unless it is off by a multiple of 256.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return out;
}

// The body of a catalogue host: a JSON object with the keys it must hold, else a small page.
std::string hostBody(const HostDef& h) {
  if (h.Expect.JSONKeys.empty()) return "<!doctype html><title>Kelva</title><p>Kelva " + h.ID + "</p>";
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& k : h.Expect.JSONKeys) j[k] = nlohmann::ordered_json::array();
  return j.dump();
}

}  // namespace

const std::string& Service::RangeFile() {
  // Built on first use and then shared by every Service in the process.
  static const std::string f = patterned(200000);
  return f;
}

const std::string& Service::WasmFile() {
  // The length is given because the literal contains zero bytes. These eight are the WebAssembly
  // magic and version 1; what follows is filler, not a real module.
  static const std::string f = std::string("\0asm\x01\0\0\0", 8) + patterned(4000);
  return f;
}

// Drops the port and lowers the case, so that "App.Kelva.localhost:8443" matches
// "app.kelva.localhost"; "[::1]:8443" gives "::1".
std::string RequestHost(const HTTPRequest& req) {
  std::string h = req.Header("Host");
  if (!h.empty() && h.front() == '[') return lower(h.substr(1, h.find(']') - 1));
  return lower(h.substr(0, h.find(':')));
}

Service::Service(TestCA& ca, Behaviour b) : b_(std::move(b)) {
  auto builtIn = DefaultConfig();
  if (!builtIn) {
    // Returning here leaves listener_ null, which is why Port and the destructor test for it. The
    // test is marked as failed but goes on.
    ADD_FAILURE() << "the built-in catalogue does not load: " << builtIn.error().Message();
    return;
  }
  cfg_ = *builtIn;
  // One certificate covers every name listed here, so the same context serves whichever host a
  // client asks for.
  std::vector<std::string> names = {"app" + std::string(kDomain), std::string(kControlName)};
  for (const auto& h : cfg_.Hosts) names.push_back(h.ID + std::string(kDomain));
  Leaf leaf = ca.Issue(names);
  files_ = std::make_unique<TLSFiles>(TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr});
  ctx_ = NewServerContext(*files_);
  // Must exist before the URLs below are written, because Origin puts its port into them.
  listener_ = std::make_unique<Listener>([this](Peer& p) { serve(p); });

  // The catalogue, pointed here: same paths, short limits.
  cfg_.App.Origin = Origin("app" + std::string(kDomain));
  for (auto& h : cfg_.Hosts) {
    auto parts = ParseURL(h.URL);
    // Only the path of the catalogue's URL is kept, or "/" when the URL does not parse.
    h.URL = Origin(h.ID + std::string(kDomain)) + (parts ? parts->Path : "/");
  }
  auto control = ParseURL(cfg_.Control.URL);
  cfg_.Control.URL = Origin(kControlName) + (control ? control->Path : "/");
  auto ws = ParseURL(cfg_.Probes.Websocket.URL);
  cfg_.Probes.Websocket.URL = "wss://live" + std::string(kDomain) + ":" + std::to_string(Port()) +
                              (ws ? ws->Path : "/sessions");
  cfg_.Probes.TimeoutsMs = {3000, 3000, 5000};
  // A busy test machine must not make a loopback download "too slow"; the rule itself is tested
  // with fixed numbers.
  cfg_.Probes.Download.MinMbps = 1;
}

Service::~Service() {
  // The listener is stopped and destroyed before ctx_ is freed, since its handlers use that
  // context for their handshakes.
  if (listener_) listener_->Stop();
  listener_.reset();
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

uint16_t Service::Port() const { return listener_ ? listener_->Port() : 0; }

std::string Service::Origin(std::string_view name) const {
  return "https://" + std::string(name) + ":" + std::to_string(Port());
}

// Counts from the next request dispatched: dispatch works on a copy, so an answer already under
// way keeps the old behaviour.
void Service::Set(const Behaviour& b) {
  std::lock_guard lock(mu_);
  b_ = b;
}

Behaviour Service::Get() const {
  std::lock_guard lock(mu_);
  return b_;
}

void Service::Route(const std::string& name, const std::string& path, HTTPHandler h) {
  std::lock_guard lock(mu_);
  // The name is lowered to match what RequestHost returns. The path must be given without a query,
  // and a second handler for the same pair replaces the first.
  routes_[{lower(name), path}] = std::move(h);
}

std::vector<HTTPRequest> Service::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int Service::Hits(std::string_view name, std::string_view path) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const HTTPRequest& r) {
    // The query is cut from the recorded target, so "/a?x=1" and "/a" both count for "/a".
    return RequestHost(r) == lower(std::string(name)) && pathOf(r.Target) == path;
  }));
}

std::vector<std::string> Service::SocketMessages() const {
  std::lock_guard lock(mu_);
  return socketMessages_;
}

void Service::serve(Peer& peer) {
  std::string sni;
  SSL* ssl = AcceptTLS(ctx_, peer, &sni);
  // A connection whose handshake fails leaves no entry in Requests.
  if (ssl == nullptr) return;
  Stream s(peer, ssl);
  HTTPRequest req;
  if (ReadRequest(s, req)) {
    req.SNI = sni;
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer, so a request that Silent leaves unanswered is counted as well.
      requests_.push_back(req);
    }
    HTTPConn conn(s);
    dispatch(req, conn, s);
  }
  // Freed only after dispatch is done, as s and conn write through it until then.
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

void Service::dispatch(const HTTPRequest& req, HTTPConn& conn, Stream& s) {
  const std::string host = RequestHost(req);
  const std::string path = pathOf(req.Target);
  Behaviour b;
  HTTPHandler custom;
  {
    // Copies are taken under the lock and the answer is given outside it. An answer may last until
    // the client leaves, and a custom handler may call Set or Requests, which would deadlock on
    // mu_.
    std::lock_guard lock(mu_);
    b = b_;
    if (auto it = routes_.find({host, path}); it != routes_.end()) custom = it->second;
  }
  // Silent beats a custom route, and a custom route beats the built-in answers below.
  if (b.Silent) return conn.WaitClosed();
  if (custom) return custom(req, conn);

  const std::string app = "app" + std::string(kDomain);
  const auto& probes = cfg_.Probes;
  if (host == app && path == cfg_.App.Path) {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count() -
                  b.ClockBehindMs;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ip"] = "203.0.113.9";
    j["country"] = "FR";
    j["now"] = b.AppNowZero ? 0 : now;
    const auto& canary = cfg_.App.Expect.Canary;
    // An empty b.Canary keeps the value the catalogue expects; any other text replaces it.
    if (canary) j[canary->Key] = b.Canary.empty() ? canary->Value : b.Canary;
    if (b.AppStatus != 200) {
      conn.Respond(b.AppStatus, {{"Content-Type", "text/plain"}}, "internal error");
      return;
    }
    conn.Respond(200, {{"Content-Type", "application/json"}}, j.dump());
    return;
  }
  if (host == app && path == probes.Range.Path) {
    const std::string& file = RangeFile();
    switch (b.Range) {
      case RangeMode::Whole: conn.Respond(200, {{"Content-Type", "application/octet-stream"}}, file); return;
      case RangeMode::Unsatisfiable:
        conn.Respond(416, {{"Content-Range", "bytes */" + std::to_string(file.size())}}, "");
        return;
      // Sends the first 512 bytes whatever range was asked for.
      case RangeMode::Short:
        conn.Respond(206, {{"Content-Range", "bytes 0-511/" + std::to_string(file.size())}}, file.substr(0, 512));
        return;
      case RangeMode::Served: break;
    }
    // "bytes=A-B": exactly the asked bytes.
    std::string range = req.Header("Range");
    size_t from = 0, to = 0;
    // Both ends are needed and the last one is inclusive: "bytes=100-199" gives 100 bytes, and
    // 199999 is the highest end in this file of 200000. An open range such as "bytes=100-", or no
    // Range header, gets 416.
    if (std::sscanf(range.c_str(), "bytes=%zu-%zu", &from, &to) != 2 || from > to || to >= file.size()) {
      conn.Respond(416, {{"Content-Range", "bytes */" + std::to_string(file.size())}}, "");
      return;
    }
    conn.Respond(206,
                 {{"Content-Type", "application/octet-stream"},
                  {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                        std::to_string(file.size())}},
                 file.substr(from, to - from + 1));
    return;
  }
  if (host == app && path == probes.Wasm.Path) {
    switch (b.Wasm) {
      case WasmMode::Served: conn.Respond(200, {{"Content-Type", "application/wasm"}}, WasmFile()); return;
      case WasmMode::OtherType:
        conn.Respond(200, {{"Content-Type", "application/octet-stream"}}, WasmFile());
        return;
      case WasmMode::HTML:
        conn.Respond(200, {{"Content-Type", "text/html"}}, "<!doctype html><title>Portal</title><p>Welcome</p>");
        return;
      case WasmMode::NotFound: conn.Respond(404, {{"Content-Type", "text/plain"}}, "not found"); return;
    }
  }
  if (host == app && path == probes.Download.Path) {
    const std::string chunk = patterned(65536);
    // Sends n bytes in pieces of at most 65536, so 150000 go as 65536, 65536 and 18928. False
    // means that a write failed.
    auto body = [&](int64_t n) {
      for (int64_t sent = 0; sent < n;) {
        size_t piece = static_cast<size_t>(std::min<int64_t>(n - sent, static_cast<int64_t>(chunk.size())));
        if (!conn.Write(std::string_view(chunk).substr(0, piece))) return false;
        sent += static_cast<int64_t>(piece);
      }
      return true;
    };
    const std::string length = std::to_string(b.DownloadBytes);
    switch (b.Download) {
      case DownloadMode::WithLength:
        if (conn.Head(200, {{"Content-Type", "image/x-exr"}, {"Content-Length", length}})) body(b.DownloadBytes);
        return;
      // Announces the full length but returns after half of it, so the body ends early.
      case DownloadMode::Truncated:
        if (conn.Head(200, {{"Content-Type", "image/x-exr"}, {"Content-Length", length}})) body(b.DownloadBytes / 2);
        return;
      case DownloadMode::Stalled:
        // After 4096 bytes the connection stays open with nothing more sent, which leaves the
        // client waiting.
        if (conn.Head(200, {{"Content-Type", "image/x-exr"}, {"Content-Length", length}}) && body(4096))
          conn.WaitClosed();
        return;
      // 2048 bytes every 20 ms is at most about 0.82 Mbit/s, just under the minimum of 1 set in
      // the constructor. The loop ends when a write fails.
      case DownloadMode::Trickle:
        if (!conn.Head(200, {{"Content-Type", "image/x-exr"}, {"Content-Length", length}})) return;
        while (body(2048)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      case DownloadMode::NoLength: {
        if (!conn.Head(200, {{"Content-Type", "image/x-exr"}, {"Transfer-Encoding", "chunked"}})) return;
        char size[32];
        for (int64_t sent = 0; sent < b.DownloadBytes;) {
          size_t piece = static_cast<size_t>(std::min<int64_t>(b.DownloadBytes - sent, 65536));
          // Chunk sizes are in hexadecimal: a full piece of 65536 is announced as "10000".
          std::snprintf(size, sizeof size, "%zx\r\n", piece);
          if (!conn.Write(size) || !conn.Write(std::string_view(chunk).substr(0, piece)) || !conn.Write("\r\n")) return;
          sent += static_cast<int64_t>(piece);
        }
        // The chunk of size zero marks the end of the body; without it the client would take the
        // download as cut off.
        conn.Write("0\r\n\r\n");
        return;
      }
    }
  }
  if (host == kControlName) {
    conn.Respond(204, {}, "");
    return;
  }
  // A request to this host without the Upgrade header falls through to the ordinary pages below.
  if (host == "live" + std::string(kDomain) && lower(req.Header("Upgrade")) == "websocket") {
    liveSocket(req, conn, s, b);
    return;
  }
  for (const auto& h : cfg_.Hosts) {
    if (host != h.ID + std::string(kDomain)) continue;
    auto parts = ParseURL(h.URL);
    // A catalogue host answers only at its own path; other paths on it end in the 404.
    if (parts && pathOf(parts->Path) == path) {
      bool json = !h.Expect.JSONKeys.empty();
      conn.Respond(200, {{"Content-Type", json ? "application/json" : "text/html; charset=utf-8"}}, hostBody(h));
      return;
    }
  }
  conn.Respond(404, {{"Content-Type", "text/plain"}}, "no such page");
}

void Service::liveSocket(const HTTPRequest& req, HTTPConn& conn, Stream& s, const Behaviour& b) {
  if (b.Socket == SocketMode::NoUpgradeAnswer) return conn.WaitClosed();
  if (b.Socket == SocketMode::Refuse) {
    conn.Respond(b.RefuseStatus, {{"Content-Type", "text/html"}}, "<html><body>Forbidden</body></html>");
    return;
  }
  std::string key = req.Header("Sec-WebSocket-Key");
  // BadAccept sends a well-formed value computed for another key, so only a client that really
  // compares it will notice.
  std::string acceptValue = b.Socket == SocketMode::BadAccept ? accept(key + "x") : accept(key);
  if (!conn.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  acceptValue + "\r\n\r\n"))
    return;
  std::string buf, payload;
  int opcode = 0;
  if (!readFrame(s, buf, opcode, payload)) return;
  // Only a text frame is kept for SocketMessages; any other first frame leads to code 1008 below.
  if (opcode == 0x1) {
    std::lock_guard lock(mu_);
    socketMessages_.push_back(payload);
  }
  const std::string expected = R"({"type":"auth","token":"kz-netcheck-1"})";
  // The text must match byte for byte, key order and spacing included. Otherwise CloseCode gives
  // way to 1008, policy violation.
  int code = (opcode == 0x1 && payload == expected) ? b.CloseCode : 1008;
  switch (b.Socket) {
    case SocketMode::Close: conn.Write(closeFrame(code)); break;
    case SocketMode::DataFrame: conn.Write(serverFrame(0x1, "welcome")); break;
    case SocketMode::Silent: conn.WaitClosed(); return;
    case SocketMode::PingThenClose: {
      if (!conn.Write(serverFrame(0x9, "are-you-there"))) return;
      // Uses the same buf as before, because the pong may have come in along with earlier bytes.
      if (!readFrame(s, buf, opcode, payload)) return;
      // A pong (0xA) has to repeat the ping's payload; anything else is closed with 1002, protocol
      // error.
      conn.Write(closeFrame(opcode == 0xA && payload == "are-you-there" ? code : 1002));
      break;
    }
    default: break;
  }
  // Leave the connection open until the client goes: it closes without the closing handshake.
  conn.WaitClosed();
}

}  // namespace zozure::testing
