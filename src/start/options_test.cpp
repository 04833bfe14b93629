#include "start/options.h"

#include <gtest/gtest.h>

namespace zozure {
namespace {

using Action = ParsedArgs::Action;

std::string describe(const Options& o) {
  std::string s;
  auto add = [&s](bool on, const char* name) {
    if (on) s += std::string(s.empty() ? "" : " ") + name;
  };
  add(o.JSON, "json");
  add(o.URL, "url");
  add(o.Browser, "browser");
  add(o.Demo, "demo");
  add(o.DemoCloudDown, "demo-cloud-down");
  add(o.Serve, "serve");
  add(o.Version, "version");
  if (o.Read) s += std::string(s.empty() ? "" : " ") + "read[" + *o.Read + "]";
  return s;
}

TEST(Options, Parse) {
  struct Case {
    std::vector<std::string> args;
    Action what;
    const char* on;  // the switches that are on, in declaration order
    unsigned mode;
  };
  const Case cases[] = {
      {{}, Action::Run, "", 0},
      {{"--json"}, Action::Run, "json", 0},
      {{"-json"}, Action::Run, "json", 0},
      {{"--json=true"}, Action::Run, "json", 0},
      {{"--json=false"}, Action::Run, "", 0},
      {{"-json=false", "--url"}, Action::Run, "url", 0},
      {{"--json", "--json=false"}, Action::Run, "", 0},
      {{"--json=1", "-url=t"}, Action::Run, "json url", 0},
      {{"--browser"}, Action::Run, "browser", 1},
      {{"--serve", "--browser"}, Action::Run, "browser serve", 2},
      {{"-demo", "-demo-cloud-down"}, Action::Run, "demo demo-cloud-down", 0},
      {{"--demo-cloud-down"}, Action::Run, "demo-cloud-down", 0},
      {{"--json", "--browser", "--demo"}, Action::Run, "json browser demo", 1},
      {{"--version", "--json"}, Action::Run, "json version", 0},
      // A non-option ends the options; it and everything after it are ignored.
      {{"--json", "report.txt", "--url"}, Action::Run, "json", 0},
      {{"--json", "-", "--url"}, Action::Run, "json", 0},
      {{"--json", "--", "--url"}, Action::Run, "json", 0},
      {{"report.txt", "--bogus"}, Action::Run, "", 0},
      {{"-h"}, Action::Help, "", 0},
      {{"-help"}, Action::Help, "", 0},
      {{"--help"}, Action::Help, "", 0},
      {{"--json", "-h", "--bogus"}, Action::Help, "", 0},
      {{"--bogus"}, Action::Refused, "", 0},
      {{"--json=maybe"}, Action::Refused, "", 0},
      {{"--json="}, Action::Refused, "", 0},
      {{"---json"}, Action::Refused, "", 0},
      {{"-=x"}, Action::Refused, "", 0},
      {{"--JSON"}, Action::Refused, "", 0},
      // The link is the next argument whatever it looks like ("-" is standard input).
      {{"--read", "https://x/#r=abc"}, Action::Run, "read[https://x/#r=abc]", 0},
      {{"-read=r=abc", "--json"}, Action::Run, "json read[r=abc]", 0},
      {{"--read", "-", "--serve"}, Action::Run, "serve read[-]", 2},
      {{"--read", "--json"}, Action::Run, "read[--json]", 0},
      {{"--read="}, Action::Run, "read[]", 0},
      {{"--read"}, Action::Refused, "", 0},
      {{"--json", "--read"}, Action::Refused, "", 0},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    ParsedArgs p = ParseOptions(c.args);
    EXPECT_EQ(p.What, c.what);
    if (c.what == Action::Refused) {
      EXPECT_FALSE(p.Message.empty());
      continue;
    }
    EXPECT_EQ(describe(p.Opts), c.on);
    EXPECT_EQ(ScreenModeOf(p.Opts), c.mode);
  }
}

TEST(Options, RefusalMessages) {
  struct Case {
    const char* arg;
    const char* message;
  };
  const Case cases[] = {
      {"--bogus", "flag provided but not defined: -bogus"},
      {"-bogus=1", "flag provided but not defined: -bogus"},
      {"--url=yes", "invalid boolean value \"yes\" for -url: parse error"},
      {"---json", "bad flag syntax: ---json"},
      {"--read", "flag needs an argument: -read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(ParseOptions({c.arg}).Message, c.message);
  }
}

TEST(Options, HelpTexts) {
  const std::string help = OptionsHelp();
  const std::pair<const char*, const char*> texts[] = {
      {"--json", "run the checks without a window, print the report as JSON and exit"},
      {"--url", "with --json, print the support link of the report instead of the JSON"},
      {"--browser", "open the report in the default browser instead of a window"},
      {"--demo", "development: show a canned run of a school behind a FortiGate, nothing is measured"},
      {"--demo-cloud-down", "with --demo, the canned run cannot reach cloud.kelva.example (no direct send)"},
      {"--serve", "development: serve the screen on the loopback, print its address and wait"},
      {"--version", "print the version and exit"},
      {"--read LINK",
       "show the report held in a support link (the whole link, its fragment, or - for standard input); nothing "
       "is measured or sent; with --json, print that report"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    EXPECT_NE(help.find(std::string("  ") + name + "\n    \t" + text + "\n"), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace zozure
