#include "zozure/net/websocket.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zozure
