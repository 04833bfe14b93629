#include "zozure/report/report_read.h"

#include <gtest/gtest.h>

#include "testing/report_link.h"
#include "zozure/base/base64.h"
#include "zozure/base/deflate.h"
#include "zozure/base/jsonout.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;
using testing::LinkOf;

// The rows are chosen to cover the cases: one failing row with a text value, one "ok" row with a
// float and an integer, and one unsupported row with no values and no duration, whose "values" and
// "ms" are left out. V keeps its default of 1, and Cause and Portal stay empty.
CompactReport fullReport() {
  CompactReport r;
  r.At = "2026-12-21T09:15:26Z";
  r.Platform = "windows-exe";
  r.Version = "1.0.0+7f2447f";
  r.IP = "203.0.113.7";
  r.Browser = "KelvaZozure, Windows 11 (build 22631)";
  r.Trigger = "manual";
  r.Results.push_back({"cloud", "intercepted", "certInvalid", {{"issuer", std::string("Fortinet_CA_SSL")}}, 412});
  r.Results.push_back({"download", "ok", "downloadSpeed", {{"mbps", 41.5}, {"bytes", int64_t(8388608)}}, 2100});
  r.Results.push_back({"webgl", "unsupported", "notOnExe", {}, 0});
  r.Filtering.State = "detected";
  r.Filtering.Control = true;
  r.Filtering.Kinds = {{"cloud", "modified"}};
  r.Filtering.Product = "fortigate";
  r.Filtering.Name = "FortiGate";
  r.Filtering.Evidence = {"issuer: Fortinet_CA_SSL (cloud.kelva.example)"};
  return r;
}

// What the program encodes, its reading gives back field by field and byte for byte, in every
// form a person may paste the link in.
TEST(ReadReport, GivesBackWhatWasEncoded) {
  const CompactReport want = fullReport();
  auto encoded = EncodeReport(want);
  ASSERT_TRUE(encoded) << encoded.error().Message();
  const std::string link = ReportLinkPrefix() + *encoded;
  const std::string forms[] = {
      link,
      "#r=" + *encoded,
      "r=" + *encoded,
      "  " + link + "\r\n",
      link.substr(0, 60) + "\n" + link.substr(60),  // wrapped by a mail program
  };
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    auto read = ReadReportLink(form);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(DumpJSON(read->JSON), DumpJSON(ReportJSON(want)));
    EXPECT_EQ(DumpJSON(ReportJSON(read->Report)), DumpJSON(ReportJSON(want)));
    EXPECT_EQ(read->Link, link);
    EXPECT_TRUE(read->Unknown.empty());
  }
  // The fitted link and an empty pass ("results": null) read back too.
  auto fitted = FitReportURL(want);
  ASSERT_TRUE(fitted);
  auto read = ReadReportLink(*fitted);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Report.Results.size(), 1u);  // only the failing row
  CompactReport empty = want;
  empty.Results.clear();
  auto none = ReadReportLink(ReportURL(empty));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->JSON["results"].is_null());
  // An offline pass behind a sign-in page keeps its cause and the portal's host.
  CompactReport portal = want;
  portal.Filtering.State = "offline";
  portal.Filtering.Kinds.clear();
  portal.Filtering.Cause = "portal";
  portal.Filtering.Portal = "portal.lycee.lan";
  auto behind = ReadReportLink(ReportURL(portal));
  ASSERT_TRUE(behind) << behind.error().Message();
  EXPECT_EQ(behind->Report.Filtering.Cause, "portal");
  EXPECT_EQ(behind->Report.Filtering.Portal, "portal.lycee.lan");
  EXPECT_TRUE(behind->Unknown.empty());
  // The look-up times read back, in the fitted link too.
  CompactReport slow = want;
  slow.Lookup = LookupTimes{9, 1504, 1510, true};
  for (const std::string& l : {ReportURL(slow), *FitReportURL(slow)}) {
    auto timed = ReadReportLink(l);
    ASSERT_TRUE(timed) << timed.error().Message();
    ASSERT_TRUE(timed->Report.Lookup.has_value());
    EXPECT_EQ(DumpJSON(LookupTimesJSON(*timed->Report.Lookup)), DumpJSON(LookupTimesJSON(*slow.Lookup)));
    EXPECT_TRUE(timed->Unknown.empty());
  }
}

// Keys and values this version does not know are kept as they stand and listed, not refused.
TEST(ReadReport, ListsWhatItDoesNotKnow) {
  // The edits are made to the JSON and not to a CompactReport, since its fields have no place for
  // keys such as "colour" or "score".
  json j = ReportJSON(fullReport());
  j["extra"] = "<b>x</b>";
  j["platform"] = "macos-app";
  j["trigger"] = "robot";
  j["results"][0]["status"] = "weird";
  j["results"][0]["colour"] = 3;
  j["filtering"]["state"] = "maybe";
  j["filtering"]["kinds"]["cloud"] = "bent";
  j["filtering"]["score"] = 9;
  auto read = ReadReportLink(LinkOf(j.dump()));
  ASSERT_TRUE(read) << read.error().Message();
  // The order is part of the test. An object's unknown keys are noted before its values, and the
  // reading goes from the top level to the rows and then to the filtering, so "colour" comes
  // before the status of the same row although it was added later.
  const std::vector<std::string> want = {
      "\"extra\": unknown key",
      "platform \"macos-app\": unknown value",
      "trigger \"robot\": unknown value",
      "results[0].\"colour\": unknown key",
      "results[0].status \"weird\": unknown value",
      "filtering.\"score\": unknown key",
      "filtering.state \"maybe\": unknown value",
      "filtering.kinds.cloud \"bent\": unknown value",
  };
  EXPECT_EQ(read->Unknown, want);
  // The kept JSON must still hold the unfamiliar entries, and the typed field takes the unfamiliar
  // status as it stands.
  EXPECT_EQ(read->JSON, j);
  EXPECT_EQ(read->Report.Results[0].Status, "weird");
}

// A link full of made-up keys gives a short list of short lines.
TEST(ReadReport, ListsAtMostFiftyShortLines) {
  json j = ReportJSON(fullReport());
  // Each key is 1001 to 1003 bytes long, its number first to make it unique. Together they are
  // about half a megabyte, which stays below the inflate limit, so the list is what gets tested
  // and not the size check.
  for (int i = 0; i < 500; ++i) j[std::to_string(i) + std::string(1000, 'k')] = i;
  auto read = ReadReportLink(LinkOf(j.dump()));
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_EQ(read->Unknown.size(), 51u);
  EXPECT_EQ(read->Unknown.back(), "and 450 more not known");
  // A key is cut to 120 bytes; the ellipsis (3 bytes in UTF-8), two quotes and ": unknown key"
  // (13) bring the line to at most 138, within the 160 allowed.
  for (const std::string& line : read->Unknown) EXPECT_LE(line.size(), 160u) << line;
  EXPECT_EQ(read->JSON.size(), j.size());  // the report itself keeps everything
}

// Every way a link can be wrong gives one line that says which.
TEST(ReadReport, RefusesBadLinks) {
  const std::string good = ReportJSON(fullReport()).dump();
  const std::string packed = *DeflateRaw(good);
  const std::string prefix = ReportLinkPrefix();
  std::string trailing = packed + "xyz";
  json noAt = json::parse(good);
  noAt.erase("at");
  json badValue = json::parse(good);
  badValue["results"][0]["values"]["issuer"] = true;
  json v2 = json::parse(good);
  v2["v"] = 2;
  json rowsText = json::parse(good);
  rowsText["results"] = "all fine";
  json badControl = json::parse(good);
  badControl["filtering"]["control"] = "yes";
  json badLookup = json::parse(good);
  badLookup["lookup"] = {{"count", 9}, {"medianMs", "slow"}, {"maxMs", 1510}};
  json lookupText = json::parse(good);
  lookupText["lookup"] = "slow";

  struct Case {
    const char* name;
    std::string link;
    const char* message;  // the error's text begins with it
  };
  const Case cases[] = {
      {"empty", " \n", "the link is empty"},
      {"another site", "https://support.kelva.example.evil/network-test/report#r=" + EncodeBase64URL(packed),
       "not a Kelva Zozure report link: it should begin with https://support.kelva.example/network-test/report#r="},
      {"plain http", "http://support.kelva.example/network-test/report#r=" + EncodeBase64URL(packed),
       "not a Kelva Zozure report link"},
      {"no report", prefix, "the link holds no report after \"#r=\""},
      {"standard alphabet", "r=ab+/", "bad Base64 in the link: '+' at position 3 is not in the URL alphabet"},
      {"padding", "r=" + EncodeBase64URL(packed) + "==", "bad Base64 in the link: '='"},
      {"non-ASCII", "r=ab\xC3\xA9", "bad Base64 in the link: byte 0xC3 at position 3"},
      {"impossible length", "r=abcde", "bad Base64 in the link: 5 characters cannot be Base64"},
      {"truncated deflate", prefix + EncodeBase64URL(packed.substr(0, packed.size() / 2)),
       "the link's report is cut short: its DEFLATE stream has no end"},
      {"not deflate", prefix + EncodeBase64URL("\xFF\xFF\xFF\xFF garbage"), "the link's report is not valid DEFLATE data"},
      {"bytes after the end", prefix + EncodeBase64URL(trailing), "the link's report has bytes after the end"},
      {"deflate bomb", LinkOf(std::string(16 << 20, ' ')), "the link's report inflates to more than 1048576 bytes"},
      {"invalid UTF-8", LinkOf("{\"v\":1,\"at\":\"\xC0\xAF\"}"), "the link's report is not valid UTF-8"},
      {"invalid JSON", LinkOf("{\"v\":1,"), "the link's report is not valid JSON"},
      {"not an object", LinkOf("[1,2,3]"), "the link's report is not a JSON object"},
      {"a string", LinkOf("\"<script>\""), "the link's report is not a JSON object"},
      {"missing key", LinkOf(noAt.dump()), "the link's report: at is missing"},
      {"version 2", LinkOf(v2.dump()), "the link's report has format version 2 (this program reads 1)"},
      {"rows as text", LinkOf(rowsText.dump()), "the link's report: results is not a list"},
      {"value of no kind", LinkOf(badValue.dump()),
       "the link's report: results[0].values.issuer is not a text or a number"},
      {"control as text", LinkOf(badControl.dump()), "the link's report: filtering.control is not true, false or null"},
      {"look-up time as text", LinkOf(badLookup.dump()), "the link's report: lookup.medianMs"},
      {"look-up times as text", LinkOf(lookupText.dump()), "the link's report: lookup is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadReportLink(c.link);
    ASSERT_FALSE(read);
    const std::string& msg = read.error().Message();
    EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
  }
}

}  // namespace
}  // namespace zozure
