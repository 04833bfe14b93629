#include "start/options.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "zozure/base/deployment.h"
#include "zozure/base/url.h"

namespace zozure {
namespace {

struct Switch {
  const char* name;
  bool Options::*field;
};

// The order here is the order of the help. A new switch also needs a branch in helpText, or its
// entry prints with an empty description.
constexpr Switch kSwitches[] = {
    {"json", &Options::JSON},   {"url", &Options::URL},
    {"browser", &Options::Browser}, {"demo", &Options::Demo},
    {"demo-cloud-down", &Options::DemoCloudDown}, {"serve", &Options::Serve},
    {"version", &Options::Version},
};

std::string helpText(std::string_view name) {
  if (name == "json") return "run the checks without a window, print the report as JSON and exit";
  if (name == "url") return "with --json, print the support link of the report instead of the JSON";
  if (name == "browser") return "open the report in the default browser instead of a window";
  if (name == "demo") return "development: show a canned run of a school behind a FortiGate, nothing is measured";
  if (name == "demo-cloud-down") {
    auto host = hostOfURL(deployment::CloudOrigin);
    return "with --demo, the canned run cannot reach " + (host ? *host : std::string(deployment::CloudOrigin)) +
           " (no direct send)";
  }
  if (name == "serve") return "development: serve the screen on the loopback, print its address and wait";
  if (name == "version") return "print the version and exit";
  if (name == "compare")
    return "with --read, show what changed since the earlier pass of this support link (or - for standard "
           "input); with --json, print the comparison";
  if (name == "read")
    return "show the report held in a support link (the whole link, its fragment, or - for standard input); "
           "nothing is measured or sent; with --json, print that report";
  return "";
}

// The values a boolean switch accepts after "=".
std::optional<bool> parseBool(std::string_view v) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

ParsedArgs refuse(std::string message) {
  ParsedArgs p;
  p.What = ParsedArgs::Action::Refused;
  p.Message = std::move(message);
  return p;
}

}  // namespace

ParsedArgs ParseOptions(const std::vector<std::string>& args) {
  ParsedArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A non-option ends the options; it and everything after it are ignored.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = arg[1] == '-' ? 2 : 1;
    if (hyphens == 2 && arg.size() == 2) break;  // "--" ends the options and is consumed
    std::string_view body = std::string_view(arg).substr(hyphens);
    if (body.empty() || body[0] == '-' || body[0] == '=') return refuse("bad flag syntax: " + arg);
    std::string_view name = body;
    std::optional<std::string_view> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") {
      ParsedArgs help;
      help.What = ParsedArgs::Action::Help;
      return help;
    }
    if (name == "read" || name == "compare") {
      std::optional<std::string>& link = name == "read" ? out.Opts.Read : out.Opts.Compare;
      if (value) {
        link = std::string(*value);
      } else if (i + 1 < args.size()) {
        link = args[++i];
      } else {
        return refuse(fmt::format("flag needs an argument: -{}", name));
      }
      continue;
    }
    const Switch* sw = nullptr;
    for (const Switch& s : kSwitches)
      if (name == s.name) sw = &s;
    if (sw == nullptr) return refuse(fmt::format("flag provided but not defined: -{}", name));
    bool on = true;
    if (value) {
      auto b = parseBool(*value);
      if (!b) return refuse(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      on = *b;
    }
    out.Opts.*(sw->field) = on;
  }
  if (out.Opts.Compare && !out.Opts.Read) return refuse("-compare needs -read: the link to compare it with");
  if (out.Opts.Compare && *out.Opts.Compare == "-" && *out.Opts.Read == "-")
    return refuse("-read and -compare cannot both read standard input");
  return out;
}

std::string OptionsHelp() {
  std::string out = "Usage of kelva-zozure:\n";
  for (const Switch& s : kSwitches) out += fmt::format("  --{}\n    \t{}\n", s.name, helpText(s.name));
  out += fmt::format("  --read LINK\n    \t{}\n", helpText("read"));
  out += fmt::format("  --compare OLDLINK\n    \t{}\n", helpText("compare"));
  return out;
}

// The order of the tests is the precedence, and Serve must come first to win over Browser.
ui::ScreenMode ScreenModeOf(const Options& o) {
  if (o.Serve) return ui::ModeServe;
  if (o.Browser) return ui::ModeBrowser;
  return ui::ModeWindow;
}

}  // namespace zozure
