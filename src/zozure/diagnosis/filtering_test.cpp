/*
 * Checks how the result rows of a pass become a filtering summary. KindOf is tried on single rows,
 * and Classify on whole lists of rows together with the outcome of the control request.
 * ExplainOffline is then run on what Classify returned, because it acts only on the state set
 * there. Each test walks a table of cases, and SCOPED_TRACE puts the name of the failing case into
 * the message.
 */
#include "zozure/diagnosis/filtering.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

// Fills the four text fields that KindOf and Classify read and leaves the values empty. A row that
// needs a "dns" value comes from withDNS instead.
Result row(std::string id, std::string group, std::string st, std::string key) {
  return Result{std::move(id), std::move(group), std::move(st), std::move(key), {}, 0, ""};
}

// The cases follow the order of decisions in KindOf: the ok and unsupported statuses end it at
// once, then the key is looked up, and only a key that is not in the table leaves the choice to
// the status.
TEST(Filtering, KindOf) {
  struct Case {
    const char* status;
    const char* key;
    const char* kind;
  };
  // A key listed with an empty kind still counts as found: "timeout" with "downloadSpeed" gives ""
  // and does not reach the timeout fallback, while "timeout" with "somethingElse" is not in the
  // table and gives "dropped".
  const Case cases[] = {
      {"ok", "reached", ""},
      {"ok", "modified", ""},  // an ok row never has a kind, whatever its key
      {"unsupported", "notOnExe", ""},
      {"timeout", "clockOff", ""},
      {"timeout", "downloadSpeed", ""},
      {"intercepted", "modified", "modified"},
      {"intercepted", "wasmType", "modified"},
      {"intercepted", "wasmFailed", "modified"},
      {"intercepted", "socketCut", "websocket"},
      {"blocked", "socketRefused", "websocket"},
      {"intercepted", "socketRefused", "websocket"},
      {"timeout", "socketTimeout", "websocket"},
      {"intercepted", "rangeIgnored", "stripped"},
      {"blocked", "downloadStopped", "stripped"},
      {"intercepted", "downloadTruncated", "stripped"},
      {"timeout", "blocked", "dropped"},
      {"timeout", "somethingElse", "dropped"},
      {"intercepted", "certInvalid", "replaced"},
      {"intercepted", "intercepted", "replaced"},
      {"blocked", "blocked", "refused"},
      {"blocked", "httpError", "refused"},
      {"dns", "dnsSinkhole", "refused"},
      {"dns", "dnsFailed", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.key);
    // The id and group are fixed because KindOf looks only at the status and the key.
    EXPECT_EQ(KindOf(row("x", "kelva", c.status, c.key)), c.kind);
  }
}

TEST(Filtering, Classify) {
  const Result okApp = row("app", "kelva", "ok", "reached");
  const Result okCloud = row("cloud", "kelva", "ok", "reached");
  const Result badCloud = row("cloud", "kelva", "intercepted", "certInvalid");
  const Result badStorage = row("storage", "kelva", "timeout", "blocked");
  const Result badApp = row("app", "kelva", "blocked", "blocked");
  const Result okRange = row("range", "transfer", "ok", "rangeOk");
  // A failing status with an empty kind: this row is neither listed as interference nor counted as
  // a sign that the service answers.
  const Result slow = row("download", "transfer", "timeout", "downloadSpeed");
  const Result cut = row("download", "transfer", "intercepted", "downloadTruncated");
  const Result badStripe = row("stripe", "optional", "blocked", "blocked");
  const Result clockOff = row("clock", "device", "timeout", "clockOff");
  const Result webgl = row("webgl", "device", "unsupported", "notOnExe");

  using Kinds = std::map<std::string, std::string>;
  using Ids = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Result> rows;
    std::optional<bool> control;
    const char* state;
    Kinds kinds;
    Ids order;
  };
  // The offline state needs three things: a control that failed, no ok row in the "kelva" group,
  // and at least one kind. With badStripe, slow and clockOff the first and third rows are skipped
  // by group and the second has no kind, so nothing is listed and the state is "none". An absent
  // control gives "unknown" but keeps the kinds, whereas "offline" clears them.
  const Case cases[] = {
      {"all ok", {okApp, okCloud, okRange, webgl}, true, "none", {}, {}},
      {"failing rows in order", {okApp, badCloud, badStorage, cut}, true, "detected",
       {{"cloud", "replaced"}, {"storage", "dropped"}, {"download", "stripped"}}, {"cloud", "storage", "download"}},
      {"too slow is no kind", {okApp, slow}, true, "none", {}, {}},
      {"optional and device rows are not looked at", {okApp, badStripe, clockOff}, true, "none", {}, {}},
      {"offline", {badApp, badCloud, cut}, false, "offline", {}, {}},
      {"control failed but the service answers", {okApp, badCloud}, false, "detected", {{"cloud", "replaced"}}, {"cloud"}},
      {"control failed, one ok, nothing failing", {okApp, okCloud}, false, "none", {}, {}},
      {"control failed, nothing ok, no kinds", {badStripe, slow, clockOff}, false, "none", {}, {}},
      {"an ok transfer row does not count as reachable", {badApp, okRange, badCloud}, false, "offline", {}, {}},
      {"control absent", {badApp, badCloud}, std::nullopt, "unknown", {{"app", "refused"}, {"cloud", "replaced"}},
       {"app", "cloud"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filtering f = Classify(c.rows, c.control);
    EXPECT_EQ(f.State, c.state);
    EXPECT_EQ(f.Control, c.control);
    // Services is sorted by id, so it cannot show the sequence of the rows; Order is compared
    // separately for that.
    EXPECT_EQ(f.Services, c.kinds);
    EXPECT_EQ(f.Order, c.order);
  }
}

}  // namespace
}  // namespace zozure

namespace zozure {
namespace {

// Makes a row whose lookup failed. An empty answer leaves the "dns" value out altogether;
// otherwise it is stored as a std::string, the alternative ExplainOffline checks for before
// reading it.
Result withDNS(std::string id, std::string group, std::string answer) {
  Result r{std::move(id), std::move(group), "dns", "dnsNotFound", {{"host", std::string("h")}}, 0, ""};
  if (!answer.empty()) r.Values["dns"] = answer;
  return r;
}

// An offline pass says why when it can: a sign-in page first, then a DNS that answers nothing;
// other states never get a cause.
TEST(Filtering, ExplainOffline) {
  const Result timedOut{"app", "kelva", "timeout", "blocked", {}, 0, "timeout"};
  const Result reached{"cloud", "kelva", "ok", "reached", {}, 0, ""};
  struct Case {
    const char* name;
    std::vector<Result> rows;
    std::optional<bool> control;
    // An empty string still means that a sign-in page was met, only with no known host; nullopt
    // means that no page was met.
    std::optional<std::string> portal;
    std::string state, cause, portalHost;
  } cases[] = {
      {"portal with its host", {timedOut}, false, "portal.lycee.lan", "offline", "portal", "portal.lycee.lan"},
      {"portal page in place", {timedOut}, false, "", "offline", "portal", ""},
      {"portal wins over a dead DNS", {withDNS("cloud", "kelva", "noAnswer")}, false, "p.lan", "offline", "portal",
       "p.lan"},
      {"no DNS answer", {timedOut, withDNS("cloud", "kelva", "noAnswer")}, false, std::nullopt, "offline", "dns", ""},
      {"names not found", {withDNS("cloud", "kelva", "notFound")}, false, std::nullopt, "offline", "", ""},
      {"an optional host's lookup decides nothing",
       {timedOut, withDNS("stripe", "optional", "noAnswer")}, false, std::nullopt, "offline", "", ""},
      {"nothing known", {timedOut}, false, std::nullopt, "offline", "", ""},
      {"detected: no cause", {reached, timedOut}, false, "p.lan", "detected", "", ""},
      {"control answered: no cause", {timedOut, withDNS("cloud", "kelva", "noAnswer")}, true, std::nullopt,
       "detected", "", ""},
      {"unknown: no cause", {timedOut}, std::nullopt, "p.lan", "unknown", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Classify has to come first: ExplainOffline returns at once unless the state is "offline".
    // With an answering control the timed-out row makes the state "detected", so the "noAnswer"
    // row beside it gives no cause.
    Filtering f = Classify(c.rows, c.control);
    ExplainOffline(f, c.rows, c.portal);
    EXPECT_EQ(f.State, c.state);
    EXPECT_EQ(f.Cause, c.cause);
    EXPECT_EQ(f.Portal, c.portalHost);
  }
}

}  // namespace
}  // namespace zozure
