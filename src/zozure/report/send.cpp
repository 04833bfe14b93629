#include "zozure/report/send.h"

#include <charconv>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zozure/base/appdata.h"
#include "zozure/base/context.h"
#include "zozure/base/deployment.h"
#include "zozure/base/file.h"
#include "zozure/base/jsonin.h"
#include "zozure/base/jsonout.h"
#include "zozure/report/cloud_client.h"

namespace zozure {
namespace {

using namespace std::chrono;
using TimePoint = system_clock::time_point;

constexpr size_t maxBody = 96000;
constexpr seconds fallbackWait{600};
constexpr hours dailyLimit{24};

// Seconds from 1970 to 0001-01-01T00:00:00Z, the zero moment.
const int64_t zeroMomentSeconds =
    static_cast<int64_t>(sys_days{year{1} / January / 1}.time_since_epoch().count()) * 86400;

// Accepts exactly n ASCII digits, with no sign or space, and checks the length itself, so callers
// may ask beyond the end of a short text. After a failure `out` may hold a partial number.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// t + d, held a day inside the clock's end (a Retry-After of centuries).
TimePoint addSaturated(TimePoint t, seconds d) {
  const TimePoint end = TimePoint::max() - days{1};
  // Compared before adding, because the sum could overflow the clock's 64-bit count:
  // 9000000000000000000 seconds is a valid Retry-After. The day kept free lets ParseRFC3339 read
  // the written moment back without clamping it.
  if (t >= end || d >= duration_cast<seconds>(end - t)) return end;
  return t + d;
}

// Paths are UTF-8 text in the program; on Windows a path made from narrow text would read it in the
// ANSI code page instead.
std::filesystem::path pathOf(const std::string& utf8) { return PathOfUTF8(utf8); }
std::string textOf(const std::filesystem::path& p) { return UTF8OfPath(p); }

}  // namespace

std::string RFC3339Nano(std::optional<TimePoint> t) {
  if (!t) return "0001-01-01T00:00:00Z";
  auto tp = time_point_cast<nanoseconds>(*t);
  // Rounds down rather than towards zero, so a moment before 1970 still gets a time of day that is
  // not negative.
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto ns = hms.subseconds().count();
  if (ns != 0) {
    // Padded to nine digits before the zeros are cut: 10 ms gives 010000000 and then "01". A
    // nonzero digit is certain here, so the loop ends.
    std::string frac = fmt::format("{:09}", ns);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + "Z";
}

Expected<std::optional<TimePoint>> ParseRFC3339(std::string_view s) {
  auto bad = [&s] { return Fail("not an RFC 3339 moment: \"" + std::string(s) + "\""); };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // 20 is the length of the shortest form, "2026-12-21T09:00:00Z". The size check stands before
  // the first direct index, which keeps s[4] to s[19] in range.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  size_t at = 19;
  int64_t ns = 0;
  if (s[at] == '.') {
    size_t start = ++at;
    // The scale falls from 100000000 to 1 and then to 0, so a tenth digit adds nothing, however
    // many follow.
    int64_t scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      ns += (s[at] - '0') * scale;  // digits past nanoseconds are cut off
      scale /= 10;
      ++at;
    }
    if (at == start) return bad();
  }
  int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad();
    // Subtracted further down to get UTC: 10:30 at +01:30 gives 5400 seconds and so 09:00Z.
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return bad();
  }
  if (at != s.size()) return bad();

  int64_t secs = static_cast<int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 +
                 sec - offset;
  // Tested after the offset is applied, so 0001-01-01T01:00:00+01:00 also means never, and before
  // the clamping, which would turn year 1 into a real moment at the clock's lower end.
  if (secs == zeroMomentSeconds && ns == 0) return std::optional<TimePoint>{};
  // The clock counts nanoseconds in 64 bits (about 1678 to 2262): moments beyond keep their order,
  // held a day inside the ends so that they can still be written and compared.
  const int64_t lo = duration_cast<seconds>(TimePoint::min().time_since_epoch()).count() + 86400;
  const int64_t hi = duration_cast<seconds>(TimePoint::max().time_since_epoch()).count() - 86400;
  if (secs < lo) return std::optional<TimePoint>{TimePoint{seconds{lo}}};
  if (secs > hi) return std::optional<TimePoint>{TimePoint{seconds{hi}}};
  return std::optional<TimePoint>{TimePoint{duration_cast<TimePoint::duration>(seconds{secs} + nanoseconds{ns})}};
}

seconds RetryAfter(const std::optional<std::string>& header) {
  if (!header) return fallbackWait;
  std::string_view v = *header;
  // from_chars does not accept a leading plus, so "+30" needs this step to read as 30.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be used up: "1.5" stops at the dot and "12s" at the letter, and both get
  // 600. A number beyond 64 bits sets ec and gets 600 as well.
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || n < 1) return fallbackWait;
  return seconds{n};
}

TimePoint Sender::now() const { return Now ? Now() : system_clock::now(); }

Sender::State Sender::load() const {
  State s;
  if (StatePath.empty()) return s;
  auto text = ReadWholeFile(pathOf(StatePath));
  if (!text) return s;
  auto j = ParseJSON(*text);
  if (!j.is_object()) return s;
  auto moment = [&j](const char* key) -> std::optional<TimePoint> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    auto t = ParseRFC3339(it->get<std::string>());
    if (!t.has_value()) return std::nullopt;
    return *t;
  };
  s.LastAuto = moment("lastAuto");
  s.NotBefore = moment("notBefore");
  return s;
}

void Sender::save(const State& s) const {
  if (StatePath.empty()) return;
  nlohmann::ordered_json j;
  j["lastAuto"] = RFC3339Nano(s.LastAuto);
  j["notBefore"] = RFC3339Nano(s.NotBefore);
  std::string text = j.dump();

  // Another instance reading or writing the state never sees half a file.
  (void)ReplaceWholeFile(pathOf(StatePath), text);
}

std::optional<std::string> Sender::reportBody(const std::string& trigger, const CompactReport& report) {
  CompactReport r = report;
  r.Trigger = trigger;
  return FitReportJSON(std::move(r), maxBody);
}

SendResult Sender::post(const std::string& trigger, const CompactReport& report, seconds& delay) {
  auto body = reportBody(trigger, report);
  if (!body) return SendResult::Failed;
  CloudRequest req;
  req.Method = "POST";
  req.URL = URL;
  req.Headers = {{"Content-Type", "application/json"}};
  req.Body = std::move(*body);
  req.TimeoutMs = TimeoutMs;
  req.MaxBody = 0;  // the answer's body is not read
  req.Roots = Roots;
  Context ctx = Context::Background().WithTimeout(milliseconds(TimeoutMs));
  auto answer = CloudDo(ctx, req);
  if (!answer.has_value()) return SendResult::Failed;
  if (answer->Status >= 200 && answer->Status <= 299) return SendResult::Sent;
  if (answer->Status == 429) {
    delay = RetryAfter(answer->Header("Retry-After"));
    return SendResult::Limited;
  }
  return SendResult::Failed;
}

SendResult Sender::SendAuto(const CompactReport& report) {
  if (report.Filtering.State != "detected") return SendResult::Skipped;
  // Held during the request too: a second automatic send reads the state only after the first has
  // saved its success, and is then skipped.
  std::lock_guard lock(mu_);
  State s = load();
  TimePoint t = now();
  if (s.NotBefore && t < *s.NotBefore) return SendResult::Skipped;
  // Less than a day since the last automatic send; a clock set back before it counts as less.
  if (s.LastAuto && *s.LastAuto > t - dailyLimit) return SendResult::Skipped;
  seconds delay{0};
  SendResult r = post("auto", report, delay);
  // Each save rewrites the whole file, so the moment that did not change is passed along. A failed
  // send saves nothing, and the next pass may try again at once.
  if (r == SendResult::Sent) save({t, s.NotBefore});
  if (r == SendResult::Limited) save({s.LastAuto, addSaturated(t, delay)});
  return r;
}

SendResult Sender::SendManual(const CompactReport& report) {
  std::lock_guard lock(mu_);
  seconds delay{0};
  SendResult r = post("manual", report, delay);
  if (r == SendResult::Limited) {
    // Loaded only to carry LastAuto over; the wait counts from after the answer here, but from
    // before the request in SendAuto.
    State s = load();
    save({s.LastAuto, addSaturated(now(), delay)});
  }
  return r;
}

std::unique_ptr<Sender> NewSender() {
  auto s = std::make_unique<Sender>();
  s->URL = std::string(deployment::CloudOrigin) + "/api/network-reports";
  std::string base = LocalAppData();
  if (!base.empty())
    s->StatePath = textOf(pathOf(base) / "Kelva" / "Zozure" / "last-network-report.json");
  return s;
}

}  // namespace zozure
