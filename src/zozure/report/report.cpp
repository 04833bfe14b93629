// The compact report of a pass, its JSON, and the support link that carries it in its fragment:
// compact JSON, raw DEFLATE at level 9, Base64 with the URL alphabet and no padding.
#include "zozure/report/report.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "zozure/base/base64.h"
#include "zozure/base/deflate.h"
#include "zozure/base/deployment.h"
#include "zozure/base/jsonout.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;

// The longest support link the fitting accepts before it shortens the report further.
constexpr size_t kMaxLinkLength = 700;

// ordered_json keeps keys in the order they are added, so moving a line here changes the text of
// every link. readRow takes a missing "values" as empty and a missing "ms" as 0, so what is left
// out reads back the same.
json compactResultJSON(const CompactResult& r) {
  json j = json::object();
  j["id"] = r.ID;
  j["status"] = r.Status;
  j["key"] = r.Key;
  if (!r.Values.empty()) j["values"] = ValuesJSON(r.Values);
  if (r.Ms != 0) j["ms"] = r.Ms;
  return j;
}

json filteringJSON(const CompactFiltering& f) {
  json j = json::object();
  j["state"] = f.State;
  j["control"] = f.Control ? json(*f.Control) : json(nullptr);
  json kinds = json::object();
  for (const auto& [id, kind] : f.Kinds) kinds[id] = kind;  // std::map: ascending keys
  j["kinds"] = std::move(kinds);
  if (!f.Product.empty()) j["product"] = f.Product;
  if (!f.Name.empty()) j["name"] = f.Name;
  if (!f.Evidence.empty()) j["evidence"] = f.Evidence;
  if (!f.Cause.empty()) j["cause"] = f.Cause;
  if (!f.Portal.empty()) j["portal"] = f.Portal;
  if (f.Inspection) j["inspection"] = *f.Inspection;
  return j;
}

// The values that choose which sentence a row reads (the page's most specific key for them): a
// cut link keeps them, so that a row never reads as another cause than the pass found.
constexpr std::string_view kSentenceValues[] = {"sni", "blockServer", "dns", "lookup", "auth", "proxyHost"};

// What a cut of the link drops, each step all that the steps before it drop and more; the steps
// drop first what changes neither the page's headline nor its filter card nor its rules.
enum class Cut {
  Rows,      // the ok and unsupported rows, every row's duration, and an issuer's evidence line that
             // names the same issuer as one before it (the page shows an issuer once, without its host)
  Hosts,     // the rows' "host": the reader gives a host's row its name back from its catalogue
  System,    // the last part in parentheses of the system's label (the build, the kernel), and the
             // look-up times of a DNS that did not answer slowly
  Values,    // every value but those that choose a row's sentence (kSentenceValues) and the blocked
             // address of a row blocked by its address, which the page's rules list
  Evidence,  // the evidence lines, the filter card's facts, from the last one, as few as it takes
};
constexpr Cut kCuts[] = {Cut::Rows, Cut::Hosts, Cut::System, Cut::Values, Cut::Evidence};

// Whether a cut keeps the row's value `key`.
bool keeps(Cut cut, const Values& values, const std::string& key) {
  if (cut < Cut::Hosts) return true;
  if (cut < Cut::Values) return key != "host";
  if (std::find(std::begin(kSentenceValues), std::end(kSentenceValues), key) != std::end(kSentenceValues)) return true;
  if (key != "addr") return false;
  auto sni = values.find("sni");
  return sni != values.end() && std::holds_alternative<std::string>(sni->second) &&
         std::get<std::string>(sni->second) == "ip";
}

// The issuer an evidence line "issuer: DETAIL (HOST)" names, or none for a line of another kind.
std::optional<std::string_view> issuerOf(std::string_view line) {
  constexpr std::string_view kind = "issuer: ";
  if (!line.starts_with(kind)) return std::nullopt;
  line.remove_prefix(kind.size());
  if (line.ends_with(')'))
    if (auto open = line.rfind(" ("); open != std::string_view::npos) line = line.substr(0, open);
  return line;
}

// The evidence lines without those that name an issuer already named.
std::vector<std::string> distinctIssuers(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::vector<std::string_view> issuers;
  for (const std::string& line : lines) {
    if (auto issuer = issuerOf(line)) {
      if (std::find(issuers.begin(), issuers.end(), *issuer) != issuers.end()) continue;
      issuers.push_back(*issuer);
    }
    out.push_back(line);
  }
  return out;
}

// The report as the link carries it after a cut: only failing rows, without durations, and less
// as the cut goes further; at Cut::Evidence only the first `evidence` lines stay. A pass that no DNS
// server answered keeps the durations of its failed look-ups: whether they all failed at once
// tells a computer with no network from a silent DNS, and the page's headline says which. The
// caller's report and its maps stay unchanged.
CompactReport reduced(const CompactReport& report, Cut cut, size_t evidence = 0) {
  CompactReport r = report;
  r.Results.clear();
  const bool noDNS = report.Filtering.State == "offline" && report.Filtering.Cause == "dns";
  for (const CompactResult& row : report.Results) {
    if (row.Status == status::OK || row.Status == status::Unsupported) continue;
    CompactResult c{row.ID, row.Status, row.Key, {}, noDNS && row.Status == status::DNS ? row.Ms : 0};
    for (const auto& [key, value] : row.Values)
      if (keeps(cut, row.Values, key)) c.Values.emplace(key, value);
    r.Results.push_back(std::move(c));
  }
  r.Filtering.Evidence = distinctIssuers(report.Filtering.Evidence);
  if (cut >= Cut::System) {
    if (r.Browser.ends_with(')'))
      if (auto open = r.Browser.rfind(" ("); open != std::string::npos) r.Browser.resize(open);
    if (r.Lookup && !r.Lookup->Slow) r.Lookup.reset();
  }
  if (cut >= Cut::Evidence && r.Filtering.Evidence.size() > evidence) r.Filtering.Evidence.resize(evidence);
  return r;
}

}  // namespace

std::string RFC3339Seconds(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor goes to the earlier second and day even before 1970, so secs - day stays within 0 to
  // 86399 seconds. A time of 09:15:26.9 comes out as 09:15:26.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss<seconds> hms(secs - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

nlohmann::ordered_json ReportJSON(const CompactReport& r) {
  json j = json::object();
  j["v"] = r.V;
  j["at"] = r.At;
  j["platform"] = r.Platform;
  j["version"] = r.Version;
  j["ip"] = r.IP ? json(*r.IP) : json(nullptr);
  j["browser"] = r.Browser;
  if (!r.Trigger.empty()) j["trigger"] = r.Trigger;
  if (r.Results.empty()) {
    j["results"] = nullptr;
  } else {
    json rows = json::array();
    for (const CompactResult& row : r.Results) rows.push_back(compactResultJSON(row));
    j["results"] = std::move(rows);
  }
  j["filtering"] = filteringJSON(r.Filtering);
  if (r.Lookup) j["lookup"] = LookupTimesJSON(*r.Lookup);
  return j;
}

CompactReport BuildReport(const std::string& version, const std::string& system, const Outcome& outcome) {
  CompactReport r;
  r.V = 1;
  r.Platform = "windows-exe";
  r.At = RFC3339Seconds(outcome.At);
  r.Version = version;
  if (!outcome.IP.empty()) r.IP = outcome.IP;
  r.Browser = "KelvaZozure, " + system;
  r.Filtering.State = outcome.Filtering.State;
  r.Filtering.Control = outcome.Filtering.Control;
  r.Filtering.Kinds = outcome.Filtering.Services;
  r.Filtering.Cause = outcome.Filtering.Cause;
  r.Filtering.Portal = outcome.Filtering.Portal;
  for (const Result& row : outcome.Results) r.Results.push_back(CompactResult{row.ID, row.Status, row.Key, row.Values, row.Ms});
  if (const FilterDef* f = outcome.Recognition.Filter) {
    r.Filtering.Product = f->ID;
    r.Filtering.Name = f->Name;
  }
  r.Filtering.Evidence = EvidenceLines(outcome.Recognition.Evidence);
  if (outcome.Recognition.Intercepted) r.Filtering.Inspection = outcome.Recognition.Issuer;
  if (outcome.Lookups.Count > 0) r.Lookup = outcome.Lookups;
  return r;
}

// Keeps the first four distinct lines in the order given. Duplicates take no place: for A, A, B,
// C, D, E the result is A, B, C, D.
std::vector<std::string> EvidenceLines(const std::vector<Evidence>& evidence) {
  constexpr size_t kMaxLines = 4;
  std::vector<std::string> lines;
  for (const Evidence& e : evidence) {
    if (lines.size() >= kMaxLines) break;
    std::string line = e.Kind + ": " + e.Detail;
    if (!e.Host.empty()) line += " (" + e.Host + ")";
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<std::string> FitReportJSON(CompactReport r, size_t maxBytes) {
  // The writer replaces invalid UTF-8 rather than failing, so every form serialises.
  auto fits = [&r, maxBytes]() -> std::optional<std::string> {
    std::string text = DumpJSON(ReportJSON(r));
    if (text.size() <= maxBytes) return text;
    return std::nullopt;
  };
  if (auto t = fits()) return t;
  for (auto& row : r.Results) row.Ms = 0;
  if (auto t = fits()) return t;
  for (auto& row : r.Results) row.Values.clear();
  r.Filtering.Evidence.clear();
  return fits();
}

Expected<std::string> EncodeReport(const CompactReport& report) {
  std::string text = DumpJSON(ReportJSON(report));
  auto packed = DeflateRaw(text);
  if (!packed) return Fail(packed.error());
  return EncodeBase64URL(*packed);
}

std::string ReportLinkPrefix() {
  // Appended rather than concatenated: GCC 12 misreads `std::string(...) + "..."` here as an
  // out-of-bounds copy (-Warray-bounds) once the string headers come from a precompiled header.
  std::string prefix(deployment::SupportOrigin);
  prefix += "/network-test/report#r=";
  return prefix;
}

// A failure comes back as an empty string without its reason, so callers must test for empty;
// FitReportURL passes the error on.
std::string ReportURL(const CompactReport& report) {
  auto encoded = EncodeReport(report);
  if (!encoded) return "";
  return ReportLinkPrefix() + *encoded;
}

Expected<std::string> FitReportURL(const CompactReport& report) {
  std::string link;
  auto fits = [&link](const CompactReport& r) -> Expected<bool> {
    auto encoded = EncodeReport(r);
    if (!encoded) return Fail(encoded.error());
    link = ReportLinkPrefix() + *encoded;
    return link.size() <= kMaxLinkLength;
  };
  for (Cut cut : kCuts) {
    if (cut == Cut::Evidence) break;
    auto ok = fits(reduced(report, cut));
    if (!ok) return Fail(ok.error());
    if (*ok) return link;
  }
  // The evidence lines go one at a time from the last, down to none, whatever the length then.
  for (size_t kept = distinctIssuers(report.Filtering.Evidence).size(); kept-- > 0;) {
    auto ok = fits(reduced(report, Cut::Evidence, kept));
    if (!ok) return Fail(ok.error());
    if (*ok) return link;
  }
  return link;
}

}  // namespace zozure
