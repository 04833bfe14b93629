// The program: reads the command line and hands over to the mode it picks (the version, the help,
// a link read, the headless run of start/, or the screen of ui/); its exit code is the mode's.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "start/headless.h"
#include "start/options.h"
#include "start/read.h"
#include "ui/platform/platform.h"
#include "ui/shell/run.h"
#include "zozure/base/deployment.h"
#include "zozure/base/process_end.h"
#include "zozure/catalogue/config.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A program without a console prints only after attaching to the console it was started from.
  ui::AttachConsole();
  zozure::ParsedArgs parsed = zozure::ParseOptions(args);
  if (parsed.What == zozure::ParsedArgs::Action::Help) {
    std::cerr << zozure::OptionsHelp();
    return 0;
  }
  if (parsed.What == zozure::ParsedArgs::Action::Refused) {
    std::cerr << parsed.Message << "\n" << zozure::OptionsHelp();
    return 2;
  }
  const zozure::Options& o = parsed.Opts;

  if (o.Version) {
    std::cout << zozure::deployment::Version << "\n" << std::flush;
    return 0;
  }

  auto cfg = zozure::DefaultConfig();
  if (!cfg) {
    std::cerr << cfg.error().Message() << "\n";
    return 2;
  }
  if (o.Read) {
    // A link is checked whole before anything of it is shown; nothing is measured or sent.
    auto read = zozure::ReadLinkArgument(*o.Read, std::cin);
    if (!read) {
      std::cerr << read.error().Message() << "\n";
      return 2;
    }
    std::optional<zozure::ReadReport> earlier;
    if (o.Compare) {
      auto old = zozure::ReadLinkArgument(*o.Compare, std::cin);
      if (!old) {
        std::cerr << "the link to compare with: " << old.error().Message() << "\n";
        return 2;
      }
      earlier = std::move(*old);
    }
    if (o.JSON && earlier) return zozure::printComparison(*earlier, *read, std::cout, std::cerr);
    if (o.JSON) return zozure::printReadReport(*read, std::cout, std::cerr);
    auto shown =
        ui::RunRead(*cfg, std::string(zozure::deployment::Version), zozure::ScreenModeOf(o), *read, earlier);
    if (!shown) {
      std::cerr << shown.error().Message() << "\n";
      return 1;
    }
    return 0;
  }
  if (o.JSON) {
    zozure::HeadlessSetup setup;
    // A pass or a proxy lookup still running at the end (past the deadline, a PAC script that never
    // returns) is not waited for, and the process ends without meeting it.
    setup.Abandoned = [](int code) { zozure::EndProcessNow(code); };
    return zozure::runHeadless(*cfg, o.URL, std::cout, std::cerr, setup);
  }

  auto shown = ui::Run(*cfg, std::string(zozure::deployment::Version), zozure::ScreenModeOf(o), o.Demo, o.DemoCloudDown);
  if (!shown) {
    std::cerr << shown.error().Message() << "\n";
    return 1;
  }
  return 0;
}
