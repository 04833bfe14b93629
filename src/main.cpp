// Start-up: the command line, the choice of mode and the headless run.
#include <cstdio>

#include "zozure/config.h"
#include "zozure/deployment.h"

int main(int, char**) {
  auto cfg = zozure::DefaultConfig();
  if (!cfg) {
    std::fprintf(stderr, "%s\n", cfg.error().Message().c_str());
    return 2;
  }
  std::printf("%s\n", std::string(zozure::deployment::Version).c_str());
  return 0;
}
