/*
 * Checks how the outcome of a live socket attempt becomes a verdict, and the exact authentication
 * text. SocketVerdict gets plain values from a table, so the rules are tested without a
 * connection. Each row's status, key and values are compared with the result.
 */
#include "zozure/socket_check.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// The five rules in their order, at the edges of the close-code range.
TEST(SocketVerdict, Table) {
  Config cfg;
  // Both bounds are inclusive: 4400 and 4409 give socketOk, while 4399 and 4410 give socketCut
  // with the code as a value.
  cfg.Probes.Websocket = {"wss://live.kelva.example/sessions", 4400, 4409};
  // The row with both a timeout and status 403 fixes the order: the timeout wins and the status is
  // dropped.
  struct Case {
    bool opened;
    int64_t code;
    bool timedOut;
    int64_t status;
    std::string st, key;
    Values values;
  } cases[] = {
      {true, 4400, false, 0, "ok", "socketOk", {}},
      {true, 4409, false, 0, "ok", "socketOk", {}},
      {true, 4399, false, 0, "intercepted", "socketCut", {{"code", int64_t{4399}}}},
      {true, 4410, false, 0, "intercepted", "socketCut", {{"code", int64_t{4410}}}},
      {true, 1000, false, 0, "intercepted", "socketCut", {{"code", int64_t{1000}}}},
      {true, 1008, false, 0, "intercepted", "socketCut", {{"code", int64_t{1008}}}},
      {true, 0, false, 0, "intercepted", "socketCut", {{"code", int64_t{0}}}},
      {false, 0, true, 0, "timeout", "socketTimeout", {}},
      {false, 0, true, 403, "timeout", "socketTimeout", {}},
      {false, 0, false, 0, "blocked", "socketRefused", {}},
      {false, 0, false, 403, "intercepted", "socketRefused", {{"status", int64_t{403}}}},
      {false, 0, false, 426, "intercepted", "socketRefused", {{"status", int64_t{426}}}},
  };
  for (const Case& c : cases) {
    // Names the row's inputs in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(std::string(c.opened ? "opened" : "not opened") + " code " + std::to_string(c.code) +
                 (c.timedOut ? " timed out" : "") + " status " + std::to_string(c.status));
    Verdict v = SocketVerdict(cfg, c.opened, c.code, c.timedOut, c.status);
    EXPECT_EQ(v.Status, c.st);
    EXPECT_EQ(v.Key, c.key);
    EXPECT_EQ(v.Values, c.values);
    // Failure stays empty for every outcome, blocked and timeout included.
    EXPECT_EQ(v.Failure, "");
  }
}

// The authentication message is the fixed 39-byte JSON text with the deployment's token.
TEST(SocketAuthMessage, ExactText) {
  EXPECT_EQ(socketAuthMessage(), R"({"type":"auth","token":"kz-netcheck-1"})");
  EXPECT_EQ(socketAuthMessage().size(), 39u);
}

}  // namespace
}  // namespace zozure
