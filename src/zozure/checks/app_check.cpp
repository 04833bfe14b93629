#include "zozure/checks/app_check.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "zozure/base/guard.h"
#include "zozure/base/url.h"
#include "zozure/checks/host_check.h"
#include "zozure/checks/portal.h"
#include "zozure/checks/rows.h"
#include "zozure/diagnosis/verdict.h"

namespace zozure {
namespace {

int64_t wholeMs(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::tuple<Result, HostObservation, std::optional<appInfo>, int64_t> checkApp(const Context& ctx,
                                                                              const CheckSetup& given) {
  constexpr RowDef kRow = FixedRow("app");
  const Config& cfg = *given.Cfg;
  HostDef endpoint;
  endpoint.ID = kRow.ID;
  endpoint.Group = kRow.Group;
  endpoint.URL = cfg.AppURL(cfg.App.Path);
  endpoint.Expect = cfg.App.Expect;
  // The proxy is chosen before the round trip's time, which the clock is judged from, starts.
  const CheckSetup s = given.choosingFirst({endpoint.URL});
  // The name's addresses when it is reached directly, so that the pass can tell a DNS filter's
  // block server that answers it (the app's own requests show none: it makes no plain-HTTP one).
  // Looked up beside the request, which it neither delays nor times.
  std::vector<std::string> addrs;
  std::jthread resolving;
  if (!viaProxy(s, endpoint.URL)) {
    auto resolve = [&] {
      if (auto reason = Guarded([&] {
            if (auto resolved = lookup(ctx, s, endpoint.Host())) addrs = IPTexts(*resolved);
          }))
        ReportUnexpected("app name look-up", *reason);
    };
    try {
      resolving = std::jthread(resolve);
    } catch (const std::system_error&) {
      resolve();
    }
  }

  auto wallStart = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  // The clock is judged from an answer the service makes for this request: caches are asked not to
  // answer from a stored copy, and the age of one that still does is added to its time below.
  fetchOptions o = s.opts(cfg.Probes.TimeoutsMs.Host);
  o.Header["Cache-Control"] = "no-cache";
  o.Header["Pragma"] = "no-cache";
  Fetched f = fetch(ctx, endpoint.URL, o);
  int64_t roundTrip = wholeMs(std::chrono::steady_clock::now() - start);

  Verdict v = HostVerdict(cfg, f, endpoint);
  Result row = MakeRow(kRow, v, roundTrip);

  std::optional<appInfo> info;
  int64_t offset = 0;
  if (f.Status >= 1 && f.Status <= 399) {
    std::optional<appInfo> decoded = decodeAppInfo(f.Body);
    if (decoded) {
      int64_t startMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(wallStart.time_since_epoch()).count();
      // This computer's time at the middle of the request minus the service's time. The request is
      // the answered one from the moment it went out: the look-up, the connections and their
      // handshakes come before the service reads its clock and would pull the middle early.
      int64_t askedMs = 0, exchangeMs = roundTrip;
      if (f.AskedUs >= 0 && f.AnsweredUs >= f.AskedUs) {
        askedMs = f.AskedUs / 1000;
        exchangeMs = (f.AnsweredUs - f.AskedUs) / 1000;
      }
      // A time the service cannot have sent (none before 1970, none past year 9999) is no answer.
      if (auto off = ClockOffsetMs(startMs + askedMs, exchangeMs, decoded->Now, AnswerAgeSeconds(f.Header))) {
        offset = *off;
        info = std::move(decoded);
      }
    }
  }

  if (resolving.joinable()) resolving.join();
  HostObservation obs = Observe(endpoint.ID, endpoint.Host(), std::move(addrs), &f, nullptr);
  return {row, obs, info, offset};
}

bool checkControl(const Context& ctx, const CheckSetup& s) {
  Fetched f = fetch(ctx, s.Cfg->Control.URL, s.opts(s.Cfg->Probes.TimeoutsMs.Host));
  return f.Status > 0 || f.TLSReached;
}

std::optional<std::string> checkPortal(const Context& ctx, const CheckSetup& s) {
  std::string url = PlainControlURL(s.Cfg->Control.URL);
  auto host = hostOfURL(s.Cfg->Control.URL);
  if (url.empty() || !host) return std::nullopt;
  // Plain HTTP has its own short limit, as for the hosts' plain-HTTP fetches.
  fetchOptions o = s.opts(5000);
  o.NoFollow = true;
  return PortalOf(fetch(ctx, url, o), *host);
}

}  // namespace zozure
