#include "zozure/net/socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/sockets.h"

namespace zozure {
namespace {

// An endpoint's text form reads back to the same endpoint; anything but a numeric address (IPv6 in
// brackets) and a decimal port is no endpoint.
TEST(Endpoint, TextAndBack) {
  for (const char* text : {"127.0.0.1:443", "[::1]:8443", "[2001:db8::1]:1", "10.0.0.2:65535", "[::ffff:1.2.3.4]:80"}) {
    SCOPED_TRACE(text);
    auto e = ParseEndpoint(text);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(EndpointText(*e), text);
  }
  for (const char* text : {"localhost:443", ":443", "127.0.0.1:", "127.0.0.1:https", "127.0.0.1:-1",
                           "127.0.0.1:65536", "127.0.0.1:4 43", "[::1]", "::1:443", "[127.0.0.1]:443",
                           "[::1:443", "127.0.0.1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseEndpoint(text).has_value());
  }
  EXPECT_EQ(EndpointText(LoopbackV4(80)), "127.0.0.1:80");
}

// A connection to a loopback listener, IPv4 and IPv6, carries bytes both ways, and each end knows
// the other's endpoint.
TEST(Socket, ConnectsAndTalksOverLoopback) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    testing::ListenSocket listener;
    std::string why = listener.Open(host);
    if (!why.empty()) {
      if (std::string(host) == "::1") continue;  // a system without IPv6 on the loopback
      FAIL() << why;
    }
    std::thread peer([&] {
      testing::SocketHandle c = listener.Accept();
      if (c == testing::kNoSocket) return;
      char buf[5];
      if (testing::RecvSome(c, buf, sizeof buf) == 5) (void)testing::SendSome(c, "pong!", 5);
      testing::CloseSocket(c);
    });
    Endpoint to{*parseIP(host), listener.Port()};
    Socket s;
    IoStatus st = Connect(to, s);
    auto waitFor = [&s](bool write) {
      PollItem w[] = {PollItem(s, !write, write)};
      return Poll(w, 5000) == 1 && w[0].Ready();
    };
    if (st == IoStatus::Pending) {
      ASSERT_TRUE(waitFor(true)) << "the connection was not made";
      st = s.ConnectResult();
    }
    ASSERT_EQ(st, IoStatus::Done);
    auto peerEnd = s.Peer();
    ASSERT_TRUE(peerEnd.has_value());
    EXPECT_EQ(EndpointText(*peerEnd), EndpointText(to));
    auto localEnd = s.Local();
    ASSERT_TRUE(localEnd.has_value());
    EXPECT_EQ(IPText(localEnd->Addr), host);
    size_t sent = 0;
    while (s.Send("ping!", 5, sent) == IoStatus::Pending) ASSERT_TRUE(waitFor(true));
    EXPECT_EQ(sent, 5u);
    std::string got;
    char buf[16];
    for (;;) {
      size_t n = 0;
      IoStatus r = s.Receive(buf, sizeof buf, n);
      if (r == IoStatus::Done) {
        got.append(buf, n);
        continue;
      }
      if (r != IoStatus::Pending) {
        EXPECT_EQ(r, IoStatus::Closed);
        break;
      }
      if (!waitFor(false)) break;
    }
    EXPECT_EQ(got, "pong!");
    listener.Wake();
    peer.join();
  }
}

// A connection to a port where nothing listens ends as a failure of its own, never as a success.
TEST(Socket, RefusedConnection) {
  std::optional<Endpoint> gone;
  {
    auto l = Listen(LoopbackV4(0));
    ASSERT_TRUE(l.has_value()) << LastSocketError();
    gone = l->Local();
    ASSERT_TRUE(gone.has_value());
  }  // closed: nothing listens there now
  Socket s;
  IoStatus st = Connect(*gone, s);
  if (st == IoStatus::Pending) {
    PollItem w[] = {PollItem(s, false, true)};
    ASSERT_EQ(Poll(w, -1), 1);
    st = s.ConnectResult();
  }
  EXPECT_TRUE(st == IoStatus::Reset || st == IoStatus::Failed) << static_cast<int>(st);
}

// A waker fired from another thread ends a poll that has no other reason to end, and stays fired
// until drained.
TEST(Waker, EndsAPollUntilDrained) {
  Waker w;
  ASSERT_TRUE(w.Valid());
  std::thread fire([&w] { w.Fire(); });
  PollItem items[] = {PollItem(w)};
  EXPECT_EQ(Poll(items, -1), 1);
  EXPECT_TRUE(items[0].Readable);
  fire.join();
  EXPECT_EQ(Poll(items, 0), 1) << "a fired waker reads as fired until drained";
  w.Drain();
  EXPECT_EQ(Poll(items, 0), 0);
}

// An accepted socket that the owner moves on is closed exactly once: the peer sees the end when
// the last owner goes.
TEST(Socket, MovedOwnerClosesOnce) {
  auto l = Listen(LoopbackV4(0));
  ASSERT_TRUE(l.has_value()) << LastSocketError();
  auto at = l->Local();
  ASSERT_TRUE(at.has_value());
  testing::SocketHandle client = testing::DialTCP(*at);
  ASSERT_NE(client, testing::kNoSocket);
  Socket accepted;
  for (;;) {
    PollItem w[] = {PollItem(*l, true, false)};
    ASSERT_GE(Poll(w, -1), 0);
    if (Accept(*l, accepted) == IoStatus::Done) break;
  }
  Socket moved = std::move(accepted);
  EXPECT_FALSE(accepted.Valid());
  EXPECT_TRUE(moved.Valid());
  {
    Socket last = std::move(moved);
  }
  char buf[4];
  EXPECT_EQ(testing::RecvSome(client, buf, sizeof buf), 0) << "the peer did not see the end";
  testing::CloseSocket(client);
}

// The system's look-up of a numeric name gives its address as a value.
TEST(LookUpName, NumericNames) {
  LookUp v4 = LookUpName("127.0.0.1");
  ASSERT_EQ(v4.End, LookUpEnd::Found) << v4.Text;
  ASSERT_FALSE(v4.Addrs.empty());
  EXPECT_EQ(IPText(v4.Addrs.front()), "127.0.0.1");
  EXPECT_TRUE(v4.Addrs.front().V4);
  LookUp only4 = LookUpName("::1", true);
  EXPECT_NE(only4.End, LookUpEnd::Found);
  EXPECT_TRUE(only4.Addrs.empty());
}

}  // namespace
}  // namespace zozure
