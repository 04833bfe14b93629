#include "zozure/checks/socket_check.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "zozure/base/deployment.h"
#include "zozure/base/url.h"
#include "zozure/checks/rows.h"
#include "zozure/diagnosis/verdict.h"
#include "zozure/net/user_agent.h"
#include "zozure/net/websocket.h"

namespace zozure {

// The order of the rules decides: once opened, only the close code counts, and a time-out outranks
// a status. With 4400 to 4409, code 4410 is "socketCut"; not opened, timed out with 403 is
// "socketTimeout".
Verdict SocketVerdict(const Config& cfg, bool opened, int64_t code, bool timedOut, int64_t httpStatus) {
  const WebsocketProbe& ws = cfg.Probes.Websocket;
  if (opened && ws.CloseCodeFrom <= code && code <= ws.CloseCodeTo) return Verdict{status::OK, "socketOk", {}, ""};
  if (opened) return Verdict{status::Intercepted, "socketCut", {{"code", code}}, ""};
  if (timedOut) return Verdict{status::Timeout, "socketTimeout", {}, ""};
  if (httpStatus <= 0) return Verdict{status::Blocked, "socketRefused", {}, ""};
  return Verdict{status::Intercepted, "socketRefused", {{"status", httpStatus}}, ""};
}

std::string socketAuthMessage() {
  // The ordered form keeps "type" before "token"; the default json object sorts its keys and would
  // swap them.
  nlohmann::ordered_json msg = nlohmann::ordered_json::object();
  msg["type"] = "auth";
  msg["token"] = std::string(deployment::SocketToken);
  return msg.dump();
}

Result checkSocket(const Context& ctx, const CheckSetup& given) {
  const Config& cfg = *given.Cfg;
  const WebsocketProbe& probe = cfg.Probes.Websocket;
  // The proxy is chosen before the check's time and its time limit start.
  const CheckSetup s = given.choosingFirst({probe.URL});
  auto start = std::chrono::steady_clock::now();
  const int64_t limit = cfg.Probes.TimeoutsMs.Socket;
  Context check = ctx.WithTimeout(std::chrono::milliseconds(limit));
  CancelOnExit release(check);

  // Only the TLS hook's fields of the recorder are used: what the dial's handshakes presented.
  Fetched recorded;
  TLSRecorder rec;
  rec.Into = &recorded;
  auto host = hostOfURL(probe.URL);

  Verdict v;
  auto conn = WebSocket::Dial(check, probe.URL, s.opts(limit), limit, rec, {{"User-Agent", std::string(UserAgent)}});
  if (!conn) {
    const DialFailure& failure = conn.error();
    bool timedOut = check.Done() || failure.TimedOut;
    v = SocketVerdict(cfg, false, 0, timedOut, failure.Status);
    // A proxy that asked for a sign-in it did not get refused the tunnel for that reason only.
    if (std::optional<Verdict> signIn = SignInVerdict(recorded, host ? *host : std::string()); signIn && !timedOut)
      v = *signIn;
    if (recorded.VerifyErr)
      v = Verdict{status::Intercepted,
                  "certInvalid",
                  {{"host", host ? *host : std::string()}, {"reason", shortReason(*recorded.VerifyErr)}},
                  ""};
  } else {
    // A failed write shows in the read that follows.
    (void)conn->WriteText(check, socketAuthMessage());
    SocketRead r = conn->Read(check);
    int64_t code = r.How == SocketRead::Ending::Closed ? r.Code : 0;
    conn->Close();
    v = SocketVerdict(cfg, true, code, false, 0);
  }
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return MakeRow(FixedRow("websocket"), v, ms);
}

}  // namespace zozure
