// The command line: boolean switches, each written with one or two hyphens and optionally "=true"
// or "=false", and "--read LINK" and "--compare LINK" (or "--read=LINK"), whose value is the next
// argument whatever it looks like. Parsing stops at the first argument that is not an option. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/shell/run.h"

namespace zozure {

struct Options {
  bool JSON = false;           // headless run, report as JSON
  bool URL = false;            // with JSON: print the support link instead
  bool Browser = false;        // the browser's screen mode
  bool Demo = false;           // the screen shows the canned run
  bool DemoCloudDown = false;  // with Demo: the canned run cannot reach the cloud
  bool Serve = false;          // the serve screen mode (wins over Browser)
  bool Version = false;        // print the version and end
  std::optional<std::string> Read;  // a support link to show (or "-": read it from standard input)
  std::optional<std::string> Compare;  // with Read: an earlier pass's link to compare it with (or "-")
};

// What the command line asks for.
struct ParsedArgs {
  enum class Action { Run, Help, Refused };
  Action What = Action::Run;
  Options Opts;         // the switches (Run)
  std::string Message;  // why the command line was refused (Refused)
};

// Parses the arguments after the program's name. "-h", "-help" (or "--help") ask for help; an
// unknown option or a malformed value refuses the command line, and so does --compare without
// --read or with both links on standard input.
ParsedArgs ParseOptions(const std::vector<std::string>& args);

// The list of options with their help texts, as printed for help and after a refusal.
std::string OptionsHelp();

// The screen mode the options ask for: serve (even with browser), else browser, else window.
ui::ScreenMode ScreenModeOf(const Options& o);

}  // namespace zozure
