#include "zozure/checks/host_check.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "zozure/base/guard.h"
#include "zozure/base/url.h"
#include "zozure/diagnosis/dns_redirect.h"
#include "zozure/diagnosis/signals.h"
#include "zozure/diagnosis/verdict.h"
#include "zozure/net/sni.h"

namespace zozure {
namespace {

// The plain-HTTP fetch of a host has its own fixed limit, not the catalogue's.
constexpr int64_t kPlainHTTPTimeoutMs = 5000;
// The HTTPS body is read until this much has arrived.
constexpr int64_t kHostMaxBody = 262144;

// The DNS filtering verdict of a direct request's resolution, or none when it decides nothing.
std::optional<Verdict> judgeResolution(const Config& cfg, const std::string& name,
                                       const Expected<std::vector<IPAddr>>& addrs) {
  // "dns" tells a DNS that answered that the name does not exist from one that did not answer.
  if (!addrs) return Verdict{status::DNS, "dnsNotFound", {{"host", name}, {"dns", DNSFailure(addrs.error())}}, ""};
  for (const std::string& a : IPTexts(*addrs)) {
    if (MatchDNS(cfg.Filters, {a}).Filter != nullptr)
      return Verdict{status::DNS, "dnsSinkhole", {{"host", name}, {"ip", a}}, ""};
    if (IsPrivateAnswer(a)) return Verdict{status::DNS, "dnsPrivate", {{"host", name}, {"ip", a}}, ""};
  }
  return std::nullopt;
}

// Runs fn on a task of its own; when no thread can be started, at once on this one.
std::jthread startTask(const std::function<void()>& fn) {
  try {
    return std::jthread(fn);
  } catch (const std::system_error&) {
    fn();
    return std::jthread();
  }
}

// A fetch on a task of its own: one that throws leaves a record that failed with the kind "error".
void fetchInto(Fetched& into, const std::function<Fetched()>& fn) {
  if (auto reason = Guarded([&] { into = fn(); })) {
    ReportUnexpected("fetch", *reason);
    into = Fetched{};
    into.Err = Error(*reason);
    into.Kind = "error";
  }
}

}  // namespace

Expected<std::vector<IPAddr>> lookup(const Context& ctx, const CheckSetup& s, const std::string& name) {
  Context limited = ctx.WithTimeout(std::chrono::milliseconds(s.Cfg->Probes.TimeoutsMs.Host));
  CancelOnExit release(limited);
  auto addrs = s.resolver().Resolve(limited, name);
  if (!addrs) return addrs;
  std::sort(addrs->begin(), addrs->end(), [](const IPAddr& a, const IPAddr& b) { return IPText(a) < IPText(b); });
  return addrs;
}

bool viaProxy(const CheckSetup& s, std::string_view url) {
  if (!s.Proxy.For) return false;
  if (!ParseURL(url)) return false;
  std::optional<std::string> chosen = s.Proxy.For(url);
  return chosen.has_value() && !chosen->empty();
}

std::tuple<Result, HostObservation> checkHost(const Context& ctx, const CheckSetup& given, const HostDef& host) {
  const Config& cfg = *given.Cfg;
  const std::string name = host.Host();
  const std::string plainURL = "http://" + name + "/";
  // The proxies of both fetches are chosen before the check's time starts.
  const CheckSetup s =
      host.Group == "optional" ? given.choosingFirst({host.URL}) : given.choosingFirst({host.URL, plainURL});
  auto start = std::chrono::steady_clock::now();
  // The host's row with the time the check took until now, and its observation.
  auto timedRow = [&](const Verdict& v, HostObservation obs) {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return std::tuple<Result, HostObservation>{MakeResult(host.ID, host.Group, v, ms), std::move(obs)};
  };

  auto resolved = lookup(ctx, s, name);
  // The look-up's time tells how quickly the network's DNS answers; a look-up that no server
  // answered measured the resolver's patience instead.
  int64_t lookupMs = -1;
  if (resolved || DNSFailure(resolved.error()) != "noAnswer")
    lookupMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::vector<IPAddr> found = resolved ? *resolved : std::vector<IPAddr>{};
  std::vector<std::string> addrs = IPTexts(found);
  HostObservation early;
  early.ID = host.ID;
  early.Host = name;
  early.Addrs = addrs;
  early.LookupMs = lookupMs;

  const bool direct = !viaProxy(s, host.URL);
  if (direct) {
    if (auto v = judgeResolution(cfg, name, resolved)) return timedRow(*v, std::move(early));
  }

  Fetched secure;
  std::optional<Fetched> plain;
  {
    std::jthread secureTask = startTask([&] {
      fetchInto(secure, [&] {
        fetchOptions o = s.opts(cfg.Probes.TimeoutsMs.Host);
        o.MaxBody = kHostMaxBody;
        return fetch(ctx, host.URL, o);
      });
    });
    std::jthread plainTask = startTask([&] {
      if (host.Group == "optional") return;
      plain.emplace();
      fetchInto(*plain, [&] {
        fetchOptions o = s.opts(kPlainHTTPTimeoutMs);
        o.NoFollow = true;
        return fetch(ctx, plainURL, o);
      });
    });
  }  // both fetches have ended here

  HostObservation obs = Observe(host.ID, name, addrs, &secure, plain ? &*plain : nullptr);
  obs.LookupMs = lookupMs;
  Verdict v = HostVerdict(cfg, secure, host);

  // A name that resolved to a filter's block server failed because of the DNS: the name probe
  // would only measure the block server.
  std::string blockServer = direct && v.Status != status::OK ? BlockServerOf(cfg, obs) : "";
  if (!blockServer.empty()) {
    MarkDNSRedirect(v.Values, blockServer);
  } else if (SNIApplicable(v, &secure, !direct, resolved.has_value())) {
    addSNI(ctx, s, v, name, found);
  }

  if (v.Status == status::OK && !secure.Chain.empty() && !obs.LeafIssuer.empty() &&
      !isPublicIssuer(obs.LeafIssuer)) {
    v.Key = "reachedInspected";
    v.Values = {{"host", name}, {"status", int64_t{secure.Status}}, {"issuer", obs.LeafIssuer}};
  }
  return timedRow(v, std::move(obs));
}

void addSNI(const Context& ctx, const CheckSetup& s, Verdict& v, const std::string& host,
            const std::vector<IPAddr>& addrs) {
  if (s.Cfg == nullptr) return;
  std::optional<IPAddr> addr = pickAddress(addrs);
  auto ref = hostOfURL(s.Cfg->Control.URL);
  if (!addr || !ref || ref->empty()) return;
  std::string cls = ProbeSNI(ctx, Endpoint{*addr, s.sniPort}, *ref, host, s.Cfg->Probes.TimeoutsMs.Host);
  // A pass that ended meanwhile cut both handshakes short: that is no "ip" block.
  if (cls.empty() || ctx.Done()) return;
  v.Values["sni"] = cls;
  v.Values["addr"] = IPText(*addr);
}

}  // namespace zozure
