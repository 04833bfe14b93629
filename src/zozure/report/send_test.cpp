#include "zozure/report/send.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/ca.h"
#include "testing/fake_cloud.h"
#include "zozure/base/appdata.h"
#include "zozure/base/file.h"
#include "zozure/base/jsonout.h"

namespace zozure {
namespace {

using namespace std::chrono;
using testing::CloudReply;
using testing::FakeCloud;
using testing::TestCA;
using TimePoint = Sender::Clock::time_point;

// 2026-12-21T09:00:00Z.
const TimePoint t0 = sys_days{year{2026} / December / 21} + hours{9};

CompactReport sampleReport(const std::string& state) {
  CompactReport r;
  r.At = "2026-12-21T09:00:00Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+test";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  r.Results.push_back({"storage", "intercepted", "certInvalid", {{"issuer", std::string("Fortinet_CA_SSL")}}, 120});
  r.Results.push_back({"cloud", "ok", "ok", {}, 85});
  r.Filtering.State = state;
  r.Filtering.Kinds = {{"storage", "replaced"}};
  r.Filtering.Evidence = {"issuer: Fortinet_CA_SSL (storage.kelva.example)"};
  return r;
}

std::string readFile(const std::string& path) {
  std::ifstream f(PathOfUTF8(path), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(PathOfUTF8(path).parent_path());
  std::ofstream f(PathOfUTF8(path), std::ios::binary);
  f << text;
}

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zozure-send-");
    ASSERT_FALSE(dir_.empty());
    sender_.URL = cloud_.Origin() + "/api/network-reports";
    sender_.StatePath = dir_ + "/Kelva/Zozure/last-network-report.json";
    sender_.Roots = ca_.Roots();
    sender_.Now = [this] { return now_; };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string state() const { return readFile(sender_.StatePath); }
  size_t posts() const { return cloud_.Reports().size(); }

  TestCA ca_;
  FakeCloud cloud_{ca_};
  Sender sender_;
  TimePoint now_ = t0;
  std::string dir_;
};

// Only a pass with filtering detected is sent automatically; the others touch neither the cloud
// nor the state file.
TEST_F(SenderTest, AutoSendsOnlyDetected) {
  for (const char* st : {"none", "offline", "unknown", ""}) {
    SCOPED_TRACE(st);
    EXPECT_EQ(sender_.SendAuto(sampleReport(st)), SendResult::Skipped);
  }
  EXPECT_EQ(posts(), 0u);
  EXPECT_FALSE(std::filesystem::exists(sender_.StatePath));
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
  ASSERT_EQ(posts(), 1u);
  auto got = cloud_.Reports()[0];
  EXPECT_EQ(got.Headers["Content-Type"], "application/json");
  EXPECT_EQ(got.Headers["User-Agent"], "KelvaZozure/1");
  CompactReport want = sampleReport("detected");
  want.Trigger = "auto";
  EXPECT_EQ(got.Body, DumpJSON(ReportJSON(want)));
  EXPECT_EQ(state(), R"({"lastAuto":"2026-12-21T09:00:00Z","notBefore":"0001-01-01T00:00:00Z"})");
}

// At most one automatic send a day: 23 hours later it is skipped, 25 hours later it goes out; a
// clock set back before the last send counts as less than a day.
TEST_F(SenderTest, DailyLimit) {
  ASSERT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
  now_ = t0 + hours{23};
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Skipped);
  now_ = t0 + hours{25};
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(state(), R"({"lastAuto":"2026-12-22T10:00:00Z","notBefore":"0001-01-01T00:00:00Z"})");

  struct Case {
    const char* name;
    nanoseconds after;
    SendResult want;
  } cases[] = {
      {"a nanosecond short of a day", hours{24} - nanoseconds{1}, SendResult::Skipped},
      {"exactly a day", hours{24}, SendResult::Sent},
      {"clock set back", -hours{2}, SendResult::Skipped},
      {"a year later", hours{24 * 365}, SendResult::Sent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_.save({t0, std::nullopt});
    now_ = t0 + duration_cast<TimePoint::duration>(c.after);
    EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), c.want);
    auto s = sender_.load();
    EXPECT_EQ(s.LastAuto, c.want == SendResult::Sent ? now_ : t0);
  }
}

// A 429 sets the wait from Retry-After (600 seconds without it); automatic sends before its end
// are skipped without a request, and the daily limit is left as it was.
TEST_F(SenderTest, TooManyRequestsSetsTheWait) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    seconds wait;
  } cases[] = {
      {"Retry-After 120", {{"Retry-After", "120"}}, seconds{120}},
      {"no Retry-After", {}, seconds{600}},
      {"a date", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, seconds{600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sender_.StatePath);
    now_ = t0;
    cloud_.SetReportReply(CloudReply{429, c.headers, ""});
    size_t before = posts();
    EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Limited);
    auto s = sender_.load();
    EXPECT_FALSE(s.LastAuto.has_value());
    ASSERT_TRUE(s.NotBefore.has_value());
    EXPECT_EQ(*s.NotBefore, t0 + c.wait);
    cloud_.SetReportReply(CloudReply{200, {}, ""});
    now_ = t0 + c.wait - seconds{1};
    EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Skipped);
    EXPECT_EQ(posts(), before + 1);
    now_ = t0 + c.wait;
    EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
    EXPECT_EQ(posts(), before + 2);
  }
}

// A Retry-After of centuries still blocks automatic sends and leaves a state file that reads back.
TEST_F(SenderTest, HugeWait) {
  cloud_.SetReportReply(CloudReply{429, {{"Retry-After", "9000000000000000000"}}, ""});
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Limited);
  auto s = sender_.load();
  ASSERT_TRUE(s.NotBefore.has_value());
  EXPECT_GT(*s.NotBefore, t0 + hours{24 * 365 * 200});
  cloud_.SetReportReply(CloudReply{200, {}, ""});
  now_ = t0 + hours{24 * 365 * 100};
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Skipped);
  EXPECT_EQ(posts(), 1u);
}

// A manual send ignores the daily limit; its 429 pushes back the next automatic send, its success
// leaves the state file exactly as it was.
TEST_F(SenderTest, ManualSends) {
  ASSERT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
  std::string afterAuto = state();
  now_ = t0 + hours{1};
  EXPECT_EQ(sender_.SendManual(sampleReport("none")), SendResult::Sent);
  EXPECT_EQ(state(), afterAuto);
  ASSERT_EQ(posts(), 2u);
  EXPECT_NE(cloud_.Reports()[1].Body.find(R"("trigger":"manual")"), std::string::npos);

  cloud_.SetReportReply(CloudReply{429, {{"Retry-After", "120"}}, ""});
  EXPECT_EQ(sender_.SendManual(sampleReport("detected")), SendResult::Limited);
  auto s = sender_.load();
  ASSERT_TRUE(s.LastAuto.has_value());
  EXPECT_EQ(*s.LastAuto, t0);
  ASSERT_TRUE(s.NotBefore.has_value());
  EXPECT_EQ(*s.NotBefore, t0 + hours{1} + seconds{120});

  // A day later the daily limit allows a send, but the wait is not over yet... then it is.
  cloud_.SetReportReply(CloudReply{200, {}, ""});
  sender_.save({t0 - hours{48}, *s.NotBefore});
  now_ = t0 + hours{1} + seconds{60};
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Skipped);
  now_ = t0 + hours{1} + seconds{120};
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
}

// A refusal or an unreachable cloud leaves the state file as it was, so the next pass tries again.
TEST_F(SenderTest, FailuresLeaveTheFile) {
  const std::string old = R"({"lastAuto":"2026-12-19T09:00:00+01:00","notBefore":"0001-01-01T00:00:00Z"})";
  writeFile(sender_.StatePath, old);
  for (int status : {500, 404, 302}) {
    SCOPED_TRACE(status);
    cloud_.SetReportReply(CloudReply{status, {{"Location", "https://elsewhere.example/"}}, "no"});
    EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Failed);
    EXPECT_EQ(sender_.SendManual(sampleReport("detected")), SendResult::Failed);
    EXPECT_EQ(state(), old);
  }
  cloud_.Stop();
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Failed);
  EXPECT_EQ(state(), old);
}

// A server whose certificate does not chain to the trusted roots gets nothing.
TEST_F(SenderTest, UntrustedCloudFails) {
  TestCA other;
  sender_.Roots = other.Roots();
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Failed);
  EXPECT_EQ(posts(), 0u);
  // Through the system roots (SSL_CERT_FILE) the real authority is trusted again.
  sender_.Roots.reset();
  testing::TrustOnly(ca_.RootFile());
  EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
}

// Without a state folder nothing survives: every pass with filtering detected is sent.
TEST_F(SenderTest, NoStateWithoutFolder) {
  sender_.StatePath.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
  EXPECT_EQ(posts(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Kelva"));
}

// A zero moment, an unreadable moment or an unreadable file count as never sent.
TEST_F(SenderTest, NeverSentStates) {
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"zero lastAuto", R"({"lastAuto":"0001-01-01T00:00:00Z","notBefore":"0001-01-01T00:00:00Z"})"},
      {"zero moment with an offset", R"({"lastAuto":"0001-01-01T01:00:00+01:00","notBefore":"0001-01-01T00:00:00Z"})"},
      {"not a moment", R"({"lastAuto":"yesterday","notBefore":17})"},
      {"not JSON", "lastAuto=now"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(sender_.StatePath, c.file);
    auto s = sender_.load();
    EXPECT_FALSE(s.LastAuto.has_value());
    EXPECT_FALSE(s.NotBefore.has_value());
    EXPECT_EQ(sender_.SendAuto(sampleReport("detected")), SendResult::Sent);
  }
}

// The state file: created with its folders, both keys always written, moments to the nanosecond.
TEST_F(SenderTest, StateFileFormat) {
  TimePoint last = t0 + nanoseconds{123456789};
  TimePoint wait = t0 + milliseconds{500};
  sender_.save({last, wait});
  EXPECT_EQ(state(), R"({"lastAuto":"2026-12-21T09:00:00.123456789Z","notBefore":"2026-12-21T09:00:00.5Z"})");
  auto s = sender_.load();
  EXPECT_EQ(s.LastAuto, std::optional<TimePoint>(last));
  EXPECT_EQ(s.NotBefore, std::optional<TimePoint>(wait));
#ifndef _WIN32
  // POSIX permissions: the folder and the file readable by all, written by the user.
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/Kelva/Zozure").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(sender_.StatePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  sender_.save({});
  EXPECT_EQ(state(), R"({"lastAuto":"0001-01-01T00:00:00Z","notBefore":"0001-01-01T00:00:00Z"})");
  // Nothing but the state file is left in the folder.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/Kelva/Zozure")) {
    EXPECT_EQ(e.path().filename(), "last-network-report.json");
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(RFC3339, ReadsMoments) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<TimePoint> want;
  } cases[] = {
      {"2026-12-21T09:00:00Z", true, t0},
      {"2026-12-21t09:00:00z", true, t0},
      {"2026-12-21T10:30:00+01:30", true, t0},
      {"2026-12-21T08:00:00-01:00", true, t0},
      {"2026-12-21T09:00:00.000000001Z", true, t0 + nanoseconds{1}},
      {"2026-12-21T09:00:00.1234567891Z", true, t0 + nanoseconds{123456789}},
      {"0001-01-01T00:00:00Z", true, std::nullopt},
      {"2026-12-21 09:00:00Z", false, {}},
      {"2026-12-21T09:00:00", false, {}},
      {"2026-02-30T09:00:00Z", false, {}},
      {"2026-12-21T24:00:00Z", false, {}},
      {"2026-12-21T09:00:60Z", false, {}},
      {"2026-12-21T09:00:00.Z", false, {}},
      {"2026-12-21T09:00:00+0100", false, {}},
      {"2026-12-21T09:00:00Z ", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Moments beyond the clock's range keep their order and can be written and read again.
TEST(RFC3339, MomentsBeyondTheClock) {
  auto future = ParseRFC3339("9999-12-31T23:59:59Z");
  auto past = ParseRFC3339("1000-01-01T00:00:00Z");
  ASSERT_TRUE(future.has_value() && future->has_value());
  ASSERT_TRUE(past.has_value() && past->has_value());
  // Compared in seconds: 300 years of nanoseconds are beyond the clock's own count.
  auto sinceT0 = [](TimePoint t) {
    return duration_cast<seconds>(t.time_since_epoch()) - duration_cast<seconds>(t0.time_since_epoch());
  };
  EXPECT_GT(sinceT0(**future), hours{24 * 365 * 200});
  EXPECT_LT(sinceT0(**past), -hours{24 * 365 * 300});
  for (TimePoint t : {**future, **past}) {
    SCOPED_TRACE(RFC3339Nano(t));
    auto again = ParseRFC3339(RFC3339Nano(t));
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ(**again, t);
  }
}

TEST(RFC3339, WritesMoments) {
  struct Case {
    std::optional<TimePoint> t;
    const char* want;
  } cases[] = {
      {std::nullopt, "0001-01-01T00:00:00Z"},
      {t0, "2026-12-21T09:00:00Z"},
      {t0 + milliseconds{10}, "2026-12-21T09:00:00.01Z"},
      {t0 + nanoseconds{1}, "2026-12-21T09:00:00.000000001Z"},
      {TimePoint{}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RFC3339Nano(c.t), c.want);
  }
}

TEST(RetryAfter, WholeSecondsOrTenMinutes) {
  struct Case {
    std::optional<std::string> header;
    int64_t want;
  } cases[] = {
      {"120", 120}, {"1", 1},      {"+30", 30},   {std::nullopt, 600}, {"", 600},
      {"0", 600},   {"-5", 600},   {"1.5", 600},  {"12s", 600},        {"Wed, 21 Oct 2026 07:28:00 GMT", 600},
      {"99999999999999999999", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(RetryAfter(c.header).count(), c.want);
  }
}

// The body shrinks in three steps to fit 96000 bytes: whole, without durations, without values and
// evidence; a report still too large has no body. Each boundary is tried at exactly 96000 bytes.
TEST(ReportBody, ThreeFormsUnder96000Bytes) {
  auto sizeOf = [](CompactReport r, int form) {
    r.Trigger = "auto";
    if (form >= 2)
      for (auto& row : r.Results) row.Ms = 0;
    if (form >= 3) {
      for (auto& row : r.Results) row.Values.clear();
      r.Filtering.Evidence.clear();
    }
    return static_cast<int64_t>(DumpJSON(ReportJSON(r)).size());
  };
  // Rows with durations; the first row's value "pad" tunes the size.
  auto make = [](size_t rows, size_t pad) {
    CompactReport r = sampleReport("detected");
    r.Results.clear();
    for (size_t i = 0; i < rows; ++i)
      r.Results.push_back({"row" + std::to_string(i), "blocked", "blockPage", {}, 1000000 + static_cast<int64_t>(i)});
    r.Results[0].Values["pad"] = std::string(pad, 'x');
    return r;
  };
  auto tuned = [&](size_t rows, int form, int64_t target) {
    CompactReport r = make(rows, 1000);
    int64_t pad = 1000 + target - sizeOf(r, form);
    EXPECT_GT(pad, 0);
    r = make(rows, static_cast<size_t>(pad));
    EXPECT_EQ(sizeOf(r, form), target);
    return r;
  };
  struct Case {
    const char* name;
    CompactReport report;
    int form;  // 0: no body
  } cases[] = {
      {"whole at 96000", tuned(100, 1, 96000), 1},
      {"whole at 96001, without durations", tuned(100, 1, 96001), 2},
      {"without durations at 96000", tuned(100, 2, 96000), 2},
      {"without durations at 96001, stripped", tuned(100, 2, 96001), 3},
      {"stripped still too large", make(3000, 10), 0},
  };
  ASSERT_GT(sizeOf(make(3000, 10), 3), 96000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = Sender::reportBody("auto", c.report);
    if (c.form == 0) {
      EXPECT_FALSE(body.has_value());
      continue;
    }
    ASSERT_TRUE(body.has_value());
    EXPECT_LE(body->size(), 96000u);
    EXPECT_EQ(static_cast<int64_t>(body->size()), sizeOf(c.report, c.form));
    auto j = nlohmann::ordered_json::parse(*body);
    EXPECT_EQ(j["trigger"], "auto");
    EXPECT_EQ(j["results"][0].contains("ms"), c.form == 1);
    EXPECT_EQ(j["results"][0].contains("values"), c.form <= 2);
    EXPECT_EQ(j["filtering"].contains("evidence"), c.form <= 2);
  }
  // The caller's report keeps everything.
  CompactReport r = tuned(100, 2, 96001);
  (void)Sender::reportBody("manual", r);
  EXPECT_EQ(r.Trigger, "");
  EXPECT_EQ(r.Results[0].Ms, 1000000);
  EXPECT_FALSE(r.Filtering.Evidence.empty());
}

// A report too large in every form is not sent at all; a large one goes out shortened.
TEST_F(SenderTest, LargeReports) {
  CompactReport huge = sampleReport("detected");
  for (int i = 0; i < 3000; ++i) huge.Results.push_back({"row" + std::to_string(i), "blocked", "blockPage", {}, 5});
  EXPECT_EQ(sender_.SendManual(huge), SendResult::Failed);
  EXPECT_EQ(posts(), 0u);
  CompactReport big = sampleReport("detected");
  big.Results[0].Values["pad"] = std::string(96000, 'x');
  EXPECT_EQ(sender_.SendManual(big), SendResult::Sent);
  ASSERT_EQ(posts(), 1u);
  auto j = nlohmann::ordered_json::parse(cloud_.Reports()[0].Body);
  EXPECT_FALSE(j["results"][0].contains("values"));
  EXPECT_FALSE(j["results"][0].contains("ms"));
}

// Sends from several tasks run one after the other, each request included.
TEST_F(SenderTest, SendsRunOneAtATime) {
  cloud_.SetReportDelay(milliseconds{100});
  std::vector<std::jthread> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.emplace_back([this, i] {
      if (i % 2 == 0)
        sender_.SendManual(sampleReport("detected"));
      else
        sender_.SendAuto(sampleReport("detected"));
    });
  tasks.clear();
  EXPECT_EQ(cloud_.MaxConcurrentReports(), 1);
  EXPECT_EQ(posts(), 3u);  // one automatic send, then the daily limit
}

// The state folder comes from LOCALAPPDATA, then XDG_STATE_HOME, then HOME; NewSender keeps no
// state without one.
TEST(LocalAppData, FromTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the XDG and HOME fall-backs (see LocalAppData.FromLocalAppDataOnWindows)";
#endif
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* n : {"LOCALAPPDATA", "XDG_STATE_HOME", "HOME"}) {
    const char* v = std::getenv(n);
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Case {
    const char* name;
    const char* local;
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"LOCALAPPDATA first", "/l", "/x", "/h", "/l"},
      {"then XDG_STATE_HOME", nullptr, "/x", "/h", "/x"},
      {"empty counts as unset", "", "", "/h", "/h/.local/state"},
      {"none", nullptr, nullptr, nullptr, ""},
  };
  auto set = [](const char* n, const char* v) { v ? testing::SetEnv(n, v) : testing::UnsetEnv(n); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("LOCALAPPDATA", c.local);
    set("XDG_STATE_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(LocalAppData(), c.want);
    auto s = NewSender();
    EXPECT_EQ(s->StatePath, c.want.empty() ? "" : c.want + "/Kelva/Zozure/last-network-report.json");
    EXPECT_EQ(s->URL, "https://cloud.kelva.example/api/network-reports");
    EXPECT_EQ(s->TimeoutMs, 15000);
  }
  for (const auto& s : saved) set(s.name, s.value ? s.value->c_str() : nullptr);
}

}  // namespace
#ifdef _WIN32
// On Windows only LOCALAPPDATA names the folder (read as UTF-16, handed on as UTF-8), and the state
// file lies under it, joined with Windows' separator.
TEST(LocalAppData, FromLocalAppDataOnWindows) {
  const char* before = std::getenv("LOCALAPPDATA");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\Zo\u00e9\\AppData\\Local"));
  EXPECT_EQ(LocalAppData(), "C:\\Users\\Zo\xc3\xa9\\AppData\\Local");
  EXPECT_EQ(NewSender()->StatePath, "C:\\Users\\Zo\xc3\xa9\\AppData\\Local\\Kelva\\Zozure\\last-network-report.json");
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  EXPECT_EQ(LocalAppData(), "");
  EXPECT_EQ(NewSender()->StatePath, "");
  if (saved) testing::SetEnv("LOCALAPPDATA", *saved);
}
#endif

}  // namespace zozure
