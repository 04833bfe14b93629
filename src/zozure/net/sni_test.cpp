#include "zozure/net/sni.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.h"

#include "testing/ca.h"
#include "testing/env.h"
#include "testing/tls_server.h"

namespace zozure {
namespace {

// The endpoint a test server's "addr:port" names.
Endpoint at(const std::string& addrPort) {
  auto e = ParseEndpoint(addrPort);
  EXPECT_TRUE(e.has_value()) << addrPort;
  return e.value_or(Endpoint{});
}

using testing::HelloAction;
using testing::HTTPConn;
using testing::HTTPRequest;
using testing::HTTPServer;
using testing::Listener;
using testing::Peer;
using testing::TestCA;
using testing::TLSFiles;

// A name given as the server name is only announced in the hello; the connection goes to the
// separate target address.
constexpr const char* kService = "storage.kelva.example";
constexpr const char* kReference = "connectivitycheck.gstatic.com";

// A TLS server that decides by the announced name.
std::unique_ptr<HTTPServer> byName(TestCA& ca, HelloAction service, HelloAction reference,
                                   const std::string& host = "127.0.0.1") {
  return testing::NameDecidingServer(ca, kService, service, reference, host);
}

TEST(SNI, HandshakeEnds) {
  TestCA ca;
  auto srv = byName(ca, HelloAction::Reset, HelloAction::Accept);
  auto alerting = byName(ca, HelloAction::Alert, HelloAction::Alert);
  Listener silent([](Peer& p) { p.WaitClosed(); });
  Listener closing([](Peer& p) {
    char buf[512];
    p.Read(buf, sizeof buf);
  });
  // A plain HTTP server answering the hello with a page.
  Listener http([](Peer& p) {
    char buf[4096];
    p.Read(buf, sizeof buf);
    p.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nbad request");
  });
  uint16_t closedPort;
  {
    Listener l([](Peer&) {});
    closedPort = l.Port();
  }
  std::string port = std::to_string(srv->Port());
  struct Case {
    std::string name, target, sni;
    HandshakeEnd want;
    bool answered;
  } cases[] = {
      {"completed", "127.0.0.1:" + port, kReference, HandshakeEnd::Completed, true},
      {"reset for the service name", "127.0.0.1:" + port, kService, HandshakeEnd::Reset, false},
      {"alert", "127.0.0.1:" + std::to_string(alerting->Port()), kReference, HandshakeEnd::Alert, true},
      {"not a TLS record", http.Address(), kService, HandshakeEnd::NotTLS, true},
      {"closed", closing.Address(), kService, HandshakeEnd::Closed, false},
      {"silent", silent.Address(), kService, HandshakeEnd::Deadline, false},
      {"refused", "127.0.0.1:" + std::to_string(closedPort), kService, HandshakeEnd::Failed, false},
  };
  bool resetSkipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want == HandshakeEnd::Reset && testing::UnderWine()) {
      resetSkipped = true;
      continue;
    }
    EXPECT_EQ(handshakeEnd(Context::Background(), at(c.target), c.sni, 300), c.want);
    EXPECT_EQ(handshakeReached(Context::Background(), at(c.target), c.sni, 300), c.answered);
  }
  if (resetSkipped)
    GTEST_SKIP() << "the other cases ran; wine 8 reports a reset that arrives as an orderly close (FD_CLOSE without "
                    "an error, then recv 0), so the reset case cannot be told from the closed one there";
}

// Goes through every HandshakeEnd value, then the four combinations of the boolean overload, where
// an answered service name gives "" whatever the reference did.
TEST(SNI, AnsweredAndClassified) {
  struct {
    HandshakeEnd end;
    bool want;
  } ends[] = {{HandshakeEnd::Completed, true},   {HandshakeEnd::Alert, true},    {HandshakeEnd::NotTLS, true},
              {HandshakeEnd::CloseNotify, false}, {HandshakeEnd::Closed, false},  {HandshakeEnd::Reset, false},
              {HandshakeEnd::Deadline, false},    {HandshakeEnd::Failed, false}};
  for (const auto& c : ends) {
    SCOPED_TRACE(static_cast<int>(c.end));
    EXPECT_EQ(tlsAnswered(c.end), c.want);
  }
  EXPECT_EQ(ClassifySNI(true, true), "");
  EXPECT_EQ(ClassifySNI(true, false), "");
  EXPECT_EQ(ClassifySNI(false, true), "sni");
  EXPECT_EQ(ClassifySNI(false, false), "ip");
}

// A service name refused with an alert or with no TLS at all, while the reference name completes
// on the same address, is a block by name; a refusal of both names stays unclassified.
TEST(SNI, ClassifiedByHowTheHandshakesEnded) {
  using E = HandshakeEnd;
  // The refusal rule needs the reference to be Completed. Alert with Deadline therefore falls
  // through to the boolean overload, where Alert counts as answered and gives "". Reset with Alert
  // gives "sni" by that same path: the service is unanswered and the reference answered.
  struct Case {
    E service, reference;
    std::string want;
  } cases[] = {
      {E::Completed, E::Completed, ""}, {E::Completed, E::Deadline, ""}, {E::Alert, E::Completed, "sni"},
      {E::NotTLS, E::Completed, "sni"}, {E::Alert, E::Alert, ""},        {E::NotTLS, E::Alert, ""},
      {E::Alert, E::Deadline, ""},      {E::Reset, E::Completed, "sni"}, {E::Reset, E::Alert, "sni"},
      {E::Closed, E::NotTLS, "sni"},    {E::Deadline, E::Deadline, "ip"}, {E::Reset, E::Failed, "ip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.service)) + "/" + std::to_string(static_cast<int>(c.reference)));
    EXPECT_EQ(ClassifySNI(c.service, c.reference), c.want);
  }
}

TEST(SNI, PickAddress) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"2001:db8::1", "192.0.2.1"}, "192.0.2.1"},
      {{"2001:db8::1", "2001:db8::2"}, "2001:db8::1"},
      {{"2001:db8::1", "::ffff:192.0.2.9", "192.0.2.1"}, "::ffff:192.0.2.9"},
      {{"192.0.2.1", "192.0.2.2"}, "192.0.2.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<IPAddr> in;
    for (const std::string& a : c.in) in.push_back(*parseIP(a));
    auto got = pickAddress(in);
    EXPECT_EQ(got ? IPText(*got) : "", c.want);
  }
}

TEST(SNI, Applicable) {
  Verdict blocked{status::Blocked, "blocked", {}, "fast"};
  Verdict ok{status::OK, "ok", {}, ""};
  auto fetched = [](int st, bool tls, std::string kind) {
    Fetched f;
    f.Status = st;
    f.TLSReached = tls;
    f.Kind = std::move(kind);
    return f;
  };
  // cert differs from err only in TLSReached, so its row shows that a received certificate alone
  // rules the probe out, even with status 0 and kind "error".
  Fetched fast = fetched(0, false, "fast"), err = fetched(0, false, "error"), tout = fetched(0, false, "timeout"),
          dns = fetched(0, false, "dns"), proxy = fetched(0, false, "proxy"), cert = fetched(0, true, "error"),
          answered = fetched(403, true, "");
  struct Case {
    std::string name;
    const Verdict* v;
    const Fetched* f;
    bool viaProxy, resolved, want;
  } cases[] = {
      {"fast", &blocked, &fast, false, true, true},
      {"error", &blocked, &err, false, true, true},
      {"timeout", &blocked, &tout, false, true, true},
      {"verdict ok", &ok, &fast, false, true, false},
      {"no fetch made", &blocked, nullptr, false, true, false},
      {"through a proxy", &blocked, &fast, true, true, false},
      {"name did not resolve", &blocked, &fast, false, false, false},
      {"dns", &blocked, &dns, false, true, false},
      {"proxy", &blocked, &proxy, false, true, false},
      {"received a certificate", &blocked, &cert, false, true, false},
      {"got an answer", &blocked, &answered, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SNIApplicable(*c.v, c.f, c.viaProxy, c.resolved), c.want);
  }
}

// Both handshakes run at once: the two silent connections are open together, and the probe ends
// at its one time limit.
TEST(SNI, BothSilentWithinOneLimit) {
  std::mutex mu;
  int open = 0, mostOpen = 0;
  Listener silent([&](Peer& p) {
    {
      std::lock_guard lock(mu);
      mostOpen = std::max(mostOpen, ++open);
    }
    p.WaitClosed();
    std::lock_guard lock(mu);
    --open;
  });
  auto t0 = std::chrono::steady_clock::now();
  std::string cls = ProbeSNI(Context::Background(), at(silent.Address()), kReference, kService, 400);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(cls, "ip");
  EXPECT_GE(took, std::chrono::milliseconds(390));
  EXPECT_LT(took, testing::HangLimit);
  EXPECT_EQ(silent.Accepted(), 2);
  silent.Stop();
  EXPECT_EQ(mostOpen, 2) << "the two handshakes did not run at once";
}

// A cancelled pass ends the probe at once.
TEST(SNI, CancelEndsProbe) {
  Listener silent([](Peer& p) { p.WaitClosed(); });
  Context pass = Context::Background().WithCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pass.Cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  // Ten minutes: only the cancellation ends it before a hang limit.
  std::string cls = ProbeSNI(pass, at(silent.Address()), kReference, kService, 600000);
  EXPECT_EQ(cls, "ip");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::HangLimit) << "the cancellation did not end the probe";
}

}  // namespace
}  // namespace zozure
