// The local screen server: the listener on 127.0.0.1 at a port the system picks, with the secret
// token of the page's address, the routes onto the session, and the session itself, which runs one
// pass at a time on a background task under the same deadline as the headless run (session.h).
//
// Thread safety: every method may be called from any thread. The server must outlive the task
// that runs Serve; its destructor closes it and waits for Serve, the pass and the send tasks.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ui/screen/session.h"
#include "zozure/base/error.h"
#include "zozure/catalogue/config.h"

namespace ui {

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/": the page's address.
  std::string URL() const;
  // Starts a pass, then serves until the listener is closed. Run it on a background task. Always
  // returns an error: why serving ended ("server closed" after Close).
  zozure::Expected<void> Serve();
  // Starts a pass unless one is running (or the server is closed).
  void StartRun();
  // Time since the page last asked for the state.
  std::chrono::steady_clock::duration IdleSince() const;
  // Cancels the current pass and closes the listener; later connections are refused. Does not
  // wait for the pass. Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  friend zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version,
                                                             ServerOptions options);
  std::unique_ptr<Impl> impl_;
};

// A server listening on the loopback with a fresh token and the system label, run as options say
// (by default the build's report sender, ticket client and history, and measured passes). The
// catalogue must outlive the server. Errors: the listener or the random source failed.
[[nodiscard]] zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version,
                                                                  ServerOptions options = {});

}  // namespace ui
