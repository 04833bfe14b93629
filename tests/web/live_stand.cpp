// A screen server whose passes are real passes against the loopback stand-in of the service, for
// the page's test of a running pass: the checks finish at spread times (the live socket never
// answers and runs into its 3-second limit, the download stalls into its 5-second limit), so the
// page sees rows arrive one after the other.
//
// Prints the page's address on its own line, like `kelva-zozure --serve`, then holds the first pass
// until a line arrives on standard input, so the test can open the page first. Ends when standard
// input closes.
//
// With `--quick` every check answers at once (the socket closes as the service does, the download
// is served whole). Lines on standard input may change the stand-in before or between passes:
// "fail ID" makes the name of host ID unknown, "answer ID" makes it resolve again; each change is
// acknowledged with a line "ok". The passes are kept in the history file of the app-data folder
// only when LOCALAPPDATA names one.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "testing/ca.h"
#include "testing/fake_resolver.h"
#include "testing/service.h"
#include "ui/screen/server.h"
#include "zozure/checks/runner.h"
#include "zozure/report/history.h"

namespace {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;

  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace zozure;
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  testing::TestCA ca;
  testing::TrustOnly(ca.RootFile());
  testing::Behaviour b;
  if (!quick) {
    b.Socket = testing::SocketMode::Silent;
    b.Download = testing::DownloadMode::Stalled;
  }
  testing::Service svc(ca, b);
  Config cfg = svc.Catalogue();
  testing::FakeResolver dns;
  // Public-looking multicast addresses: no DNS rule fires and no packet leaves the machine.
  std::map<std::string, std::pair<std::string, std::string>> hosts;  // id -> name, address
  int n = 10;
  for (const HostDef& h : cfg.Hosts) {
    hosts[h.ID] = {h.Host(), "233.252.0." + std::to_string(n++)};
    dns.Answer(h.Host(), {hosts[h.ID].second});
  }

  ui::ServerOptions options;
  // No report leaves this machine: no sender, and tickets go to a closed loopback port.
  TicketClient tickets;
  tickets.APIURL = "https://127.0.0.1:9/api";
  options.Clients = ui::ScreenClients{nullptr, tickets};
  const char* appData = std::getenv("LOCALAPPDATA");
  options.History = History{appData != nullptr && *appData != '\0' ? HistoryPath() : ""};

  Gate first;
  options.Pass = [&](const Context& ctx, const SystemProxy&, const std::function<void(const Result&)>& emit) {
    first.Wait();
    Runner r;
    r.Cfg = &cfg;
    r.Proxy.Info = {"none", ""};
    r.Resolver = &dns;
    r.Emit = emit;
    return r.Run(ctx);
  };
  auto made = ui::NewServer(cfg, "1.0.0+live", std::move(options));
  if (!made) {
    std::fprintf(stderr, "live_stand: %s\n", made.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<ui::Server> server = std::move(*made);

  std::thread serving([&] { (void)server->Serve(); });
  std::cout << server->URL() << std::endl;
  // The first line that is not a command ("fail ID", "answer ID") lets the first pass start.
  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    if (verb != "fail" && verb != "answer") {
      first.Open();
      continue;
    }
    auto h = space == std::string::npos ? hosts.end() : hosts.find(line.substr(space + 1));
    if (h != hosts.end() && verb == "fail") dns.Fail(h->second.first);
    if (h != hosts.end() && verb == "answer") dns.Answer(h->second.first, {h->second.second});
    std::cout << (h != hosts.end() ? "ok" : "unknown") << std::endl;
  }
  first.Open();
  server->Close();
  serving.join();
  return 0;
}
