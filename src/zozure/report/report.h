// The compact report: the one record of a pass that leaves the computer, its JSON, and the support
// link that carries it (raw DEFLATE, Base64 URL alphabet, in the fragment under "r").
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zozure/base/error.h"
#include "zozure/base/result.h"
#include "zozure/checks/runner.h"
#include "zozure/diagnosis/lookups.h"
#include "zozure/diagnosis/recognition.h"

namespace zozure {

struct CompactResult {
  std::string ID;
  std::string Status;
  std::string Key;
  zozure::Values Values;  // "values" left out when empty
  int64_t Ms = 0;         // "ms" left out when 0
};

struct CompactFiltering {
  std::string State;
  std::optional<bool> Control;         // null when absent
  std::map<std::string, std::string> Kinds;  // never null
  std::string Product;                 // left out when empty
  std::string Name;                    // left out when empty
  std::vector<std::string> Evidence;   // left out when empty
  std::string Cause;                   // why: "portal", "dns", "proxyAuth", "proxyDns"; left out when empty
  std::string Portal;                  // the sign-in page's host; left out when empty
  // The TLS inspection the pass's recognition saw, with the issuer of the first inspected host
  // ("inspection", kept by every cut of the link); none: no inspection, left out.
  std::optional<std::string> Inspection;
};

struct CompactReport {
  int V = 1;
  std::string At;        // RFC 3339 to the second, "Z" for UTC
  std::string Platform;  // "windows-exe"
  std::string Version;
  std::optional<std::string> IP;  // null when empty
  std::string Browser;   // "KelvaZozure, " + the system label
  std::string Trigger;   // left out when empty; the sender sets "auto" or "manual"
  std::vector<CompactResult> Results;  // null when empty
  CompactFiltering Filtering;
  std::optional<LookupTimes> Lookup;   // "lookup", left out when no look-up was answered
};

// RFC 3339 to the whole second, UTC: "2026-12-21T09:15:26Z".
std::string RFC3339Seconds(std::chrono::system_clock::time_point t);

// The report's JSON object, keys in their fixed order.
nlohmann::ordered_json ReportJSON(const CompactReport& r);

CompactReport BuildReport(const std::string& version, const std::string& system, const Outcome& outcome);
std::vector<std::string> EvidenceLines(const std::vector<Evidence>& evidence);
// The report's compact JSON, raw-deflated, in Base64 with the URL alphabet: what follows "#r=".
[[nodiscard]] Expected<std::string> EncodeReport(const CompactReport& report);
// The support link of the whole report; empty when encoding fails.
std::string ReportURL(const CompactReport& report);
// The support link shortened in steps until at most 700 characters, the last step whatever its
// length. Every step keeps the header, the filtering summary (the recognised filter, the inspection
// and its issuer, the cause), the look-up times and the failing rows with their keys, without
// durations, and an issuer's evidence line only once; then, in the order they go: the rows' host
// names (which the reader gives back from its catalogue), the system label's last part in
// parentheses (the build or the kernel) and the look-up times of a DNS that was not slow, the values
// that neither choose a row's sentence nor name a blocked address, and the evidence lines from the
// last, as few as it takes.
[[nodiscard]] Expected<std::string> FitReportURL(const CompactReport& report);
// The report's compact JSON text within maxBytes: whole, else without the rows' durations, else also
// without their values and the evidence; none when even that does not fit.
std::optional<std::string> FitReportJSON(CompactReport report, size_t maxBytes);
// The text in front of the encoded report: the support origin and "/network-test/report#r=".
std::string ReportLinkPrefix();

}  // namespace zozure
