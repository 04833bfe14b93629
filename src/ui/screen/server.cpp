#include "ui/screen/server.h"

#include <openssl/rand.h>

#include <condition_variable>
#include <mutex>

#include "ui/http/http_server.h"
#include "ui/screen/routes.h"
#include "zozure/base/osinfo.h"

namespace ui {

struct Server::Impl {
  // Set by NewServer, never changed afterwards.
  std::string addr;    // "127.0.0.1:PORT", as the listener is reached and as the Host must read
  std::string prefix;  // "/" + token + "/"
  std::unique_ptr<Session> session;
  std::unique_ptr<Routes> routes;
  HTTPServer http;

  // State below is protected by serveMu: whether Serve is inside the accept loop.
  std::mutex serveMu;
  std::condition_variable serveEnded;
  bool serving = false;
  bool served = false;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Close();
  // Serve may run on a task the caller does not join; it returns soon after Close.
  std::unique_lock lock(impl_->serveMu);
  impl_->serveEnded.wait(lock, [&] { return !impl_->serving; });
  // The session, going with impl_, waits for its pass and send tasks.
}

std::string Server::URL() const { return "http://" + impl_->addr + impl_->prefix; }

zozure::Expected<void> Server::Serve() {
  StartRun();
  {
    std::lock_guard lock(impl_->serveMu);
    if (impl_->served) return zozure::Fail("the server is already serving");
    impl_->served = true;
    impl_->serving = true;
  }
  // A Close that came first has already closed the listener, and serving ends at once.
  impl_->http.Serve();
  {
    std::lock_guard lock(impl_->serveMu);
    impl_->serving = false;
  }
  impl_->serveEnded.notify_all();
  return zozure::Fail("server closed");
}

void Server::StartRun() { impl_->session->Start(); }

std::chrono::steady_clock::duration Server::IdleSince() const { return impl_->session->IdleSince(); }

void Server::Close() {
  impl_->session->Close();
  impl_->http.Close();
}

zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version,
                                                    ServerOptions options) {
  auto impl = std::make_unique<Server::Impl>();
  std::string why;
  int port = impl->http.BindLoopback(why);
  if (port < 0) return zozure::Fail("cannot listen on 127.0.0.1: " + why);

  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) {
    impl->http.Close();
    return zozure::Fail("cannot read the system's random source");
  }
  std::string token;
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char b : random) {
    token += hex[b >> 4];
    token += hex[b & 0x0F];
  }
  if (!options.Clients) options.Clients = ScreenClients{zozure::NewSender(), zozure::NewTicketClient()};
  if (!options.History) options.History = zozure::History{zozure::HistoryPath()};
  impl->addr = "127.0.0.1:" + std::to_string(port);
  impl->prefix = "/" + token + "/";
  impl->session = std::make_unique<Session>(cfg, version, zozure::OSLabel(), std::move(options));
  impl->routes = std::make_unique<Routes>(*impl->session, impl->addr, impl->prefix);
  impl->routes->Install(impl->http);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace ui
