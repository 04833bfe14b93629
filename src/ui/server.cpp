// Placeholder until the screen server lands.
#include "ui/server.h"

namespace ui {
// Construction through NewServer fails before any Server exists, so callers get an error value and
// the members' empty results stay unseen.
struct Server::Impl {};
Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Server::~Server() = default;
void Server::SetDemo() {}
void Server::SetDemoCloudDown() {}
std::string Server::URL() const { return ""; }
zozure::Expected<void> Server::Serve() { return zozure::Fail("not built yet"); }
void Server::StartRun() {}
std::chrono::steady_clock::duration Server::IdleSince() const { return {}; }
void Server::Close() {}
zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config&, const std::string&) {
  return zozure::Fail("the screen server is not built yet");
}
}  // namespace ui
