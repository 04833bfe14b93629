#include "zozure/net/websocket.h"

#include <gtest/gtest.h>

#include "testing/tls_server.h"
#include "testing/wait.h"

namespace zozure {
namespace {

// The accept value of the WebSocket standard's own example.
TEST(WebSocket, AcceptOfTheStandardsExample) {
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A client frame: FIN and opcode, the mask bit with the length in its three forms, the mask, and
// the payload masked byte by byte.
TEST(WebSocket, ClientFrames) {
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  // The standard's "Hello" example.
  EXPECT_EQ(webSocketFrame(1, "Hello", mask), std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
  struct Case {
    size_t len;
    std::string head;
  } cases[] = {
      {125, std::string("\x81\xfd", 2)},
      {126, std::string("\x81\xfe\x00\x7e", 4)},
      {65535, std::string("\x81\xfe\xff\xff", 4)},
      {65536, std::string("\x81\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    std::string payload(c.len, 'x');
    std::string f = webSocketFrame(1, payload, mask);
    ASSERT_EQ(f.size(), c.head.size() + 4 + c.len);
    EXPECT_EQ(f.substr(0, c.head.size()), c.head);
    EXPECT_EQ(static_cast<unsigned char>(f[c.head.size() + 4]), 'x' ^ 0x37);
  }
}

// The upgrade answer's head: a 101 that confirms the upgrade opens the socket, whatever the case of
// the names and however the values are listed; anything else is refused, saying why.
TEST(WebSocket, ReadsTheUpgradeAnswer) {
  const std::string ok = "HTTP/1.1 101 Switching Protocols\r\n";
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string accept = "Sec-WebSocket-Accept: {accept}\r\n";
  std::string endless = ok;
  while (endless.size() < 20000) endless += "X-Filler: yes\r\n";
  struct Case {
    const char* name;
    std::string head;  // {accept} stands for the right Sec-WebSocket-Accept
    const char* error;  // empty: the socket opens
    int status;
  };
  const Case cases[] = {
      {"the standard's answer", ok + upgrade + accept + "\r\n", "", 0},
      {"names in other cases, values in lists",
       "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, upgrade\r\n"
       "sec-websocket-accept:   {accept}  \r\nServer: peer\r\n\r\n",
       "", 0},
      {"a value over two headers",
       ok + "Upgrade: websocket\r\nConnection: keep-alive\r\nConnection: Upgrade\r\n" + accept + "\r\n", "", 0},
      {"the accept sent twice", ok + upgrade + accept + accept + "\r\n", "dial: bad handshake (upgrade not confirmed)",
       101},
      {"a wrong accept", ok + upgrade + "Sec-WebSocket-Accept: AAAA\r\n\r\n",
       "dial: bad handshake (upgrade not confirmed)", 101},
      {"no upgrade", ok + "Connection: Upgrade\r\n" + accept + "\r\n", "dial: bad handshake (upgrade not confirmed)",
       101},
      {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "dial: bad handshake (status 403)", 403},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "dial: malformed upgrade answer", 0},
      {"no status code", "HTTP/1.1 OK\r\n\r\n", "dial: malformed upgrade answer", 0},
      {"a head that does not end", endless, "dial: upgrade answer too long", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Listener peer([&](testing::Peer& p) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        size_t n = p.Read(buf, sizeof buf);
        if (n == 0) return;
        request.append(buf, n);
      }
      const std::string field = "Sec-WebSocket-Key: ";
      size_t at = request.find(field) + field.size();
      std::string head = c.head;
      for (size_t pos; (pos = head.find("{accept}")) != std::string::npos;)
        head.replace(pos, 8, webSocketAccept(request.substr(at, request.find("\r\n", at) - at)));
      if (p.Write(head)) p.WaitClosed();
    });
    TLSRecorder rec;
    auto conn = WebSocket::Dial(Context::Background(), "ws://127.0.0.1:" + std::to_string(peer.Port()) + "/live",
                                fetchOptions{}, testing::HangLimitMs, rec, {});
    if (*c.error == '\0') {
      EXPECT_TRUE(conn) << conn.error().Err.Message();
      continue;
    }
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Err.Message(), c.error);
    EXPECT_EQ(conn.error().Status, c.status);
  }
}

}  // namespace
}  // namespace zozure
