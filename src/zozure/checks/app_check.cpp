#include "zozure/checks/app_check.h"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "zozure/checks/runner.h"
#include "zozure/diagnosis/verdict.h"

namespace zozure {
namespace {

// A text member, or absent/null (left empty). False for any other kind.
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The app endpoint's JSON object, or none when the body is not such an object (wrong kinds of
// "ip", "country" or "now" included: "now" must be a whole number that fits 64 bits).
std::optional<appInfo> decodeAppInfo(const std::string& body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  appInfo info;
  if (!readText(j, "ip", info.IP) || !readText(j, "country", info.Country)) return std::nullopt;
  if (auto it = j.find("now"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      auto u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      info.Now = static_cast<int64_t>(u);
    } else if (it->is_number_integer()) {
      info.Now = it->get<int64_t>();
    } else {
      return std::nullopt;
    }
  }
  return info;
}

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
  Fetched f = fetch(ctx, endpoint.URL, opts(Cfg->Probes.TimeoutsMs.Host));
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
      offset = startMs + roundTrip / 2 - decoded->Now;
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

Verdict ClockVerdict(const Config& cfg, int64_t offsetMs) {
  int64_t seconds = offsetMs / 1000;
  if (seconds < 0) seconds = -seconds;
  Values v{{"seconds", seconds}};
  if (seconds > cfg.Probes.Clock.WarnSeconds) return Verdict{status::Timeout, "clockOff", v, ""};
  return Verdict{status::OK, "clockOk", v, ""};
}

}  // namespace zozure
