// The screen server under misbehaving local clients: limits of the request head, and idle and slow
// connections closed. The page answered while clients press on a server short of descriptors is in
// server_clients_linux_test.cpp.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/screen_server.h"
#include "testing/wait.h"
#include "testing/sockets.h"
#include "ui/screen/server.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::RawExchange;
using testing::ScriptedPass;
using zozure::testing::CloseSocket;
using zozure::testing::kNoSocket;
using zozure::testing::SendSome;
using zozure::testing::SocketHandle;

SocketHandle connectTo(int port) { return zozure::testing::DialTCP(zozure::LoopbackV4(static_cast<uint16_t>(port))); }

// True when the server has closed s (its end or a reset arrives) within `limit`.
bool closedWithin(SocketHandle s, milliseconds limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    if (!zozure::testing::ReadableWithin(s, static_cast<int>(left))) continue;
    char buf[4096];
    if (zozure::testing::RecvSome(s, buf, sizeof buf) <= 0) return true;
  }
}

std::string stateRequest(const testing::Serving& s, const std::vector<std::string>& extra = {}) {
  std::string r = "GET " + s.prefix + "api/state HTTP/1.1\r\nHost: " + s.host + "\r\n";
  for (const auto& h : extra) r += h + "\r\n";
  return r + "Connection: close\r\n\r\n";
}

// The limits of a request head: what passes is answered as before, what goes beyond is 431.
TEST(HTTPServerTest, HeadLimits) {
  ScriptedPass pass;
  auto s = testing::Serve(zozure::Config{}, [&](ServerOptions& srv) { srv.Pass = pass.Func(); });
  ASSERT_TRUE(pass.WaitStarted(1));
  auto headers = [](size_t n, size_t size) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("X-Pad-" + std::to_string(i) + ": " + std::string(size, 'p'));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int want;
  };
  const Case cases[] = {
      {"no extra header", {}, 200},
      {"98 headers (100 with Host and Connection)", headers(98, 10), 200},
      {"99 headers", headers(99, 10), 431},
      {"a head of 15 KiB in two lines", headers(2, 7600), 200},
      {"a head of 17 KiB", headers(1, 17 * 1024), 431},
      {"a head of 1 MiB in 8 KiB lines", headers(128, 8 * 1024), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = RawExchange(s->port, stateRequest(*s, c.extra));
    EXPECT_EQ(a.Status, c.want);
    if (c.want == 431) {
      EXPECT_EQ(a.Body, "request header fields too large\n");
    }
  }
  // A head that never ends gets no answer: the connection is closed.
  auto cut = RawExchange(s->port, "GET " + s->prefix + "api/state HTTP/1.1\r\nHost: ");
  EXPECT_EQ(cut.Status, 0);
  pass.Release();
}

// A connection that sends nothing, or its head too slowly, is closed without an answer.
TEST(HTTPServerTest, IdleAndSlowConnectionsAreClosed) {
  ScriptedPass pass;
  auto s = testing::Serve(zozure::Config{}, [&](ServerOptions& srv) { srv.Pass = pass.Func(); });
  ASSERT_TRUE(pass.WaitStarted(1));
  SocketHandle idle = connectTo(s->port);
  ASSERT_NE(idle, kNoSocket);
  EXPECT_TRUE(closedWithin(idle, zozure::testing::HangLimit)) << "an idle connection stayed open";
  CloseSocket(idle);

  SocketHandle slow = connectTo(s->port);
  ASSERT_NE(slow, kNoSocket);
  std::string head = stateRequest(*s);
  bool closed = false;
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    if (SendSome(slow, &head[i], 1) != 1) break;
    closed = closedWithin(slow, milliseconds(400));
  }
  EXPECT_TRUE(closed) << "a head sent at 2.5 bytes a second was still read after " << head.size() << " bytes";
  CloseSocket(slow);
  EXPECT_EQ(RawExchange(s->port, stateRequest(*s)).Status, 200);
  pass.Release();
}

}  // namespace
}  // namespace ui
