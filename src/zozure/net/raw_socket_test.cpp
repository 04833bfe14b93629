/*
 * Exercises the socket through its public calls, first with input that must be refused before any
 * connection is made, then in a full exchange with a listener on the same machine. The exchange
 * follows the order a client needs: connect, wait for writing if that is pending, ask for the
 * result, send, then read until the peer closes. A thread plays the peer and answers five bytes
 * with five.
 */
#include "zozure/net/raw_socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/sockets.h"

namespace zozure {
namespace {

// Only a numeric address and a decimal port are connected to; a name is never looked up.
TEST(TcpSocket, ConnectsToNumericAddressesOnly) {
  struct Case {
    const char* host;
    const char* port;
  };
  // "65536" has five digits, so it passes the length check and fails only on the range, one above
  // the highest port.
  const Case refused[] = {
      {"localhost", "443"}, {"", "443"},          {"127.0.0.1", ""},      {"127.0.0.1", "https"},
      {"127.0.0.1", "-1"},  {"127.0.0.1", "65536"}, {"127.0.0.1", "4 43"}, {"[::1]", "443"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.host) + " " + c.port);
    TcpSocket s;
    EXPECT_EQ(s.Connect(c.host, c.port), IoStatus::Failed);
  }
}

// A connection to a loopback listener, IPv4 and IPv6, carries bytes both ways.
TEST(TcpSocket, ConnectsAndTalksOverLoopback) {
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
    SocketWaker waker;
    ASSERT_TRUE(waker.Valid());
    TcpSocket s;
    IoStatus st = s.Connect(host, std::to_string(listener.Port()));
    if (st == IoStatus::Pending) {
      ASSERT_EQ(s.Wait(true, 5000, waker), Readiness::Ready);
      st = s.ConnectResult();
    }
    ASSERT_EQ(st, IoStatus::Done);
    // A Pending Send has taken nothing, so the whole text is offered again after the wait.
    size_t sent = 0;
    while (s.Send("ping!", 5, sent) == IoStatus::Pending) ASSERT_EQ(s.Wait(true, 5000, waker), Readiness::Ready);
    EXPECT_EQ(sent, 5u);
    std::string got;
    char buf[16];
    // The reply may come in pieces, so reading goes on until the peer's close ends the loop.
    for (;;) {
      size_t n = 0;
      IoStatus r = s.Recv(buf, sizeof buf, n);
      if (r == IoStatus::Done) {
        got.append(buf, n);
        continue;
      }
      if (r != IoStatus::Pending) break;
      if (s.Wait(false, 5000, waker) != Readiness::Ready) break;
    }
    EXPECT_EQ(got, "pong!");
    listener.Wake();
    peer.join();
  }
}

}  // namespace
}  // namespace zozure
