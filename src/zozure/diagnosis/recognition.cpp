#include "zozure/diagnosis/recognition.h"

#include <map>

#include "zozure/diagnosis/signals.h"

namespace zozure {
namespace {

// The evidence, the interception mark and the filters' scores while one call collects them.
struct Collector {
  Recognition rec;
  std::map<std::string, int> scores;

  void add(Evidence e, int weight) {
    if (!e.Filter.empty()) scores[e.Filter] += weight;
    rec.Evidence.push_back(std::move(e));
  }

  // The first intercepted host names the issuer and chain; later ones never replace them.
  void markIntercepted(const HostObservation& o) {
    if (rec.Intercepted) return;
    rec.Intercepted = true;
    rec.Issuer = o.LeafIssuer;
    rec.Chain = o.Chain;
  }
};

}  // namespace


Recognition Recognise(const Config& cfg, const std::vector<HostObservation>& observations) {
  Collector c;
  for (const HostObservation& o : observations) {
    if (!o.Addrs.empty()) {
      if (FilterMatch m = MatchDNS(cfg.Filters, o.Addrs); m.Filter != nullptr)
        c.add(Evidence{"dns", m.Filter->ID, o.Host, m.Text}, 3);
    }

    if (!o.IssuerText.empty()) {
      if (FilterMatch m = MatchIssuer(cfg.Filters, o.IssuerText); m.Filter != nullptr) {
        c.add(Evidence{"issuer", m.Filter->ID, o.Host, m.Text}, 3);
        c.markIntercepted(o);
      } else if (!o.LeafIssuer.empty() && !isPublicIssuer(o.LeafIssuer)) {
        // An inspecting proxy the catalogue does not know: noted, but it names no filter.
        c.add(Evidence{"issuer", "", o.Host, o.LeafIssuer}, 0);
        c.markIntercepted(o);
      }
    }

    // Plain HTTP first: a filter that only shows itself there is found even when HTTPS passes.
    for (const std::optional<HTTPAnswer>* answer : {&o.PlainHTTP, &o.HTTPS}) {
      // A redirect to the same host over HTTPS is the service's own upgrade, not a filter.
      if (!answer->has_value() || isHTTPSRedirect(**answer, o.Host)) continue;
      // A proxy's sign-in page (407) asks who is there; it blocks nothing and names no filter.
      if ((*answer)->Status == 407) continue;
      const HTTPAnswer& a = **answer;
      for (Evidence e : MatchBlockPage(cfg.Filters, a.Body + "\n" + a.Location)) {
        e.Host = o.Host;
        int weight = markerWeight(e.Detail);
        c.add(std::move(e), weight);
      }
      for (Evidence e : MatchHeaders(cfg.Filters, a.Header)) {
        e.Host = o.Host;
        c.add(std::move(e), 2);
      }
    }
  }

  // The first filter, in catalogue order, whose score beats every earlier one.
  int best = 0;
  for (const FilterDef& f : cfg.Filters) {
    auto it = c.scores.find(f.ID);
    if (it != c.scores.end() && it->second > best) {
      best = it->second;
      c.rec.Filter = &f;
    }
  }
  return c.rec;
}

}  // namespace zozure
