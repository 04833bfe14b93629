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
  if (o.Compare) s += std::string(s.empty() ? "" : " ") + "compare[" + *o.Compare + "]";
  return s;
}

TEST(Options, Parse) {
  struct Case {
    std::vector<std::string> args;
    Action what;
    const char* on;  // the switches that are on, in declaration order
    ui::ScreenMode mode;
  };
  const Case cases[] = {
      {{}, Action::Run, "", ui::ModeWindow},
      {{"--json"}, Action::Run, "json", ui::ModeWindow},
      {{"-json"}, Action::Run, "json", ui::ModeWindow},
      {{"--json=true"}, Action::Run, "json", ui::ModeWindow},
      {{"--json=false"}, Action::Run, "", ui::ModeWindow},
      {{"-json=false", "--url"}, Action::Run, "url", ui::ModeWindow},
      {{"--json", "--json=false"}, Action::Run, "", ui::ModeWindow},
      {{"--json=1", "-url=t"}, Action::Run, "json url", ui::ModeWindow},
      {{"--browser"}, Action::Run, "browser", ui::ModeBrowser},
      {{"--serve", "--browser"}, Action::Run, "browser serve", ui::ModeServe},
      {{"-demo", "-demo-cloud-down"}, Action::Run, "demo demo-cloud-down", ui::ModeWindow},
      {{"--demo-cloud-down"}, Action::Run, "demo-cloud-down", ui::ModeWindow},
      {{"--json", "--browser", "--demo"}, Action::Run, "json browser demo", ui::ModeBrowser},
      {{"--version", "--json"}, Action::Run, "json version", ui::ModeWindow},
      // A non-option ends the options; it and everything after it are ignored.
      {{"--json", "report.txt", "--url"}, Action::Run, "json", ui::ModeWindow},
      {{"--json", "-", "--url"}, Action::Run, "json", ui::ModeWindow},
      {{"--json", "--", "--url"}, Action::Run, "json", ui::ModeWindow},
      {{"report.txt", "--bogus"}, Action::Run, "", ui::ModeWindow},
      {{"-h"}, Action::Help, "", ui::ModeWindow},
      {{"-help"}, Action::Help, "", ui::ModeWindow},
      {{"--help"}, Action::Help, "", ui::ModeWindow},
      {{"--json", "-h", "--bogus"}, Action::Help, "", ui::ModeWindow},
      {{"--bogus"}, Action::Refused, "", ui::ModeWindow},
      {{"--json=maybe"}, Action::Refused, "", ui::ModeWindow},
      {{"--json="}, Action::Refused, "", ui::ModeWindow},
      {{"---json"}, Action::Refused, "", ui::ModeWindow},
      {{"-=x"}, Action::Refused, "", ui::ModeWindow},
      {{"--JSON"}, Action::Refused, "", ui::ModeWindow},
      // The link is the next argument whatever it looks like ("-" is standard input).
      {{"--read", "https://x/#r=abc"}, Action::Run, "read[https://x/#r=abc]", ui::ModeWindow},
      {{"-read=r=abc", "--json"}, Action::Run, "json read[r=abc]", ui::ModeWindow},
      {{"--read", "-", "--serve"}, Action::Run, "serve read[-]", ui::ModeServe},
      {{"--read", "--json"}, Action::Run, "read[--json]", ui::ModeWindow},
      {{"--read="}, Action::Run, "read[]", ui::ModeWindow},
      {{"--read"}, Action::Refused, "", ui::ModeWindow},
      {{"--json", "--read"}, Action::Refused, "", ui::ModeWindow},
      {{"--read", "r=new", "--compare", "r=old", "--json"}, Action::Run, "json read[r=new] compare[r=old]",
       ui::ModeWindow},
      {{"--compare=-", "--read", "r=new"}, Action::Run, "read[r=new] compare[-]", ui::ModeWindow},
      {{"--read", "-", "--compare", "--json"}, Action::Run, "read[-] compare[--json]", ui::ModeWindow},
      {{"--compare", "r=old"}, Action::Refused, "", ui::ModeWindow},
      {{"--read", "r=new", "--compare"}, Action::Refused, "", ui::ModeWindow},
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
  const std::pair<std::vector<std::string>, const char*> several[] = {
      {{"--compare", "r=old"}, "-compare needs -read: the link to compare it with"},
      {{"--read", "r=new", "--compare"}, "flag needs an argument: -compare"},
      {{"--read", "-", "--compare", "-"}, "-read and -compare cannot both read standard input"},
  };
  for (const auto& [args, message] : several) {
    SCOPED_TRACE(args.front());
    EXPECT_EQ(ParseOptions(args).Message, message);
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
      {"--compare OLDLINK",
       "with --read, show what changed since the earlier pass of this support link (or - for standard input); "
       "with --json, print the comparison"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    EXPECT_NE(help.find(std::string("  ") + name + "\n    \t" + text + "\n"), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace zozure
