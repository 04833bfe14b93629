// The local screen server: listens on 127.0.0.1 at a port the system picks, serves the page under a
// secret prefix, runs one pass at a time on a background task and answers the page's three calls
// (state, run, send).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "zozure/config.h"
#include "zozure/error.h"

namespace ui {

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void SetDemo();
  void SetDemoCloudDown();
  // "http://127.0.0.1:PORT/TOKEN/": the page's address.
  std::string URL() const;
  // Starts a pass, then serves until the listener is closed. Run it on a background task.
  zozure::Expected<void> Serve();
  // Starts a pass unless one is running.
  void StartRun();
  // Time since the page last asked for the state.
  std::chrono::steady_clock::duration IdleSince() const;
  // Cancels the current pass and closes the listener; does not wait for the pass.
  void Close();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  friend zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version);
  std::unique_ptr<Impl> impl_;
};

// A server listening on the loopback with a fresh token. Errors: the listener or the random source failed.
[[nodiscard]] zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version);

}  // namespace ui
