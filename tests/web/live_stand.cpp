// A screen server whose passes are real passes against the loopback stand-in of the service, for
// the page's test of a running pass: the checks finish at spread times (the live socket never
// answers and runs into its 3-second limit, the download stalls into its 5-second limit), so the
// page sees rows arrive one after the other.
//
// Prints the page's address on its own line, like `kelva-zozure --serve`, then holds the first pass
// until a line arrives on standard input, so the test can open the page first. Ends when standard
// input closes.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "testing/ca.h"
#include "testing/fake_resolver.h"
#include "testing/service.h"
#include "ui/screen/server.h"
#include "zozure/checks/runner.h"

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

int main() {
  using namespace zozure;
  testing::TestCA ca;
  testing::TrustOnly(ca.RootFile());
  testing::Behaviour b;
  b.Socket = testing::SocketMode::Silent;
  b.Download = testing::DownloadMode::Stalled;
  testing::Service svc(ca, b);
  Config cfg = svc.Catalogue();
  testing::FakeResolver dns;
  // Public-looking multicast addresses: no DNS rule fires and no packet leaves the machine.
  int n = 10;
  for (const HostDef& h : cfg.Hosts) dns.Answer(h.Host(), {"233.252.0." + std::to_string(n++)});

  auto made = ui::NewServer(cfg, "1.0.0+live");
  if (!made) {
    std::fprintf(stderr, "live_stand: %s\n", made.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<ui::Server> server = std::move(*made);
  // No report leaves this machine: no sender, and tickets go to a closed loopback port.
  TicketClient tickets;
  tickets.APIURL = "https://127.0.0.1:9/api";
  server->SetClients(nullptr, tickets);

  Gate first;
  server->SetPass([&](const Context& ctx, const SystemProxy&, const std::function<void(const Result&)>& emit) {
    first.Wait();
    Runner r;
    r.Cfg = &cfg;
    r.Proxy.Info = {"none", ""};
    r.Resolver = &dns;
    r.Emit = emit;
    return r.Run(ctx);
  });

  std::thread serving([&] { (void)server->Serve(); });
  std::cout << server->URL() << std::endl;
  std::string line;
  if (std::getline(std::cin, line)) {
    first.Open();
    while (std::getline(std::cin, line)) {
    }
  }
  first.Open();
  server->Close();
  serving.join();
  return 0;
}
