// The app check: the app endpoint fetched like a service host, its answer read for the public
// address, country and the service's clock; and the control URL's answer.
#include <chrono>

#include "zozure/base/url.h"
#include "zozure/checks/app_answer.h"
#include "zozure/checks/portal.h"
#include "zozure/checks/runner.h"
#include "zozure/diagnosis/verdict.h"

namespace zozure {
namespace {

int64_t wholeMs(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::tuple<Result, HostObservation, std::optional<appInfo>, int64_t> Runner::checkApp(const Context& ctx) {
  HostDef endpoint;
  endpoint.ID = "app";
  endpoint.Group = "kelva";
  endpoint.URL = Cfg->AppURL(Cfg->App.Path);
  endpoint.Expect = Cfg->App.Expect;

  auto wallStart = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  // The clock is judged from an answer the service makes for this request: caches are asked not to
  // answer from a stored copy, and the age of one that still does is added to its time below.
  FetchOptions o = opts(Cfg->Probes.TimeoutsMs.Host);
  o.Header["Cache-Control"] = "no-cache";
  o.Header["Pragma"] = "no-cache";
  Fetched f = fetch(ctx, endpoint.URL, o);
  int64_t roundTrip = wholeMs(std::chrono::steady_clock::now() - start);

  Verdict v = HostVerdict(*Cfg, f, endpoint);
  Result row = MakeResult("app", "kelva", v, roundTrip);

  std::optional<appInfo> info;
  int64_t offset = 0;
  if (f.Status >= 1 && f.Status <= 399) {
    std::optional<appInfo> decoded = decodeAppInfo(f.Body);
    if (decoded && decoded->Now >= 1) {
      int64_t startMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(wallStart.time_since_epoch()).count();
      // This computer's time at the middle of the request minus the service's time.
      offset = ClockOffsetMs(startMs, roundTrip, decoded->Now, AnswerAgeSeconds(f.Header));
      info = std::move(decoded);
    }
  }

  HostObservation obs = Observe("app", endpoint.Host(), {}, &f, nullptr);
  return {row, obs, info, offset};
}

bool Runner::checkControl(const Context& ctx) {
  Fetched f = fetch(ctx, Cfg->Control.URL, opts(Cfg->Probes.TimeoutsMs.Host));
  return f.Status > 0 || f.TLSReached;
}

std::optional<std::string> Runner::checkPortal(const Context& ctx) {
  std::string url = PlainControlURL(Cfg->Control.URL);
  auto host = hostOfURL(Cfg->Control.URL);
  if (url.empty() || !host) return std::nullopt;
  // Plain HTTP has its own short limit, as for the hosts' plain-HTTP fetches.
  FetchOptions o = opts(5000);
  o.NoFollow = true;
  return PortalOf(fetch(ctx, url, o), *host);
}

}  // namespace zozure
