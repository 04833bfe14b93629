// The screen's HTTP engine. httplib parses and answers each request with the routes set on it, but
// the connections are this engine's own: one front task accepts every connection and reads its
// request head under one deadline for the whole head and limits on its size and header count,
// without a worker; only a connection whose head has fully arrived goes to a worker. So slow,
// idle or oversized requests never take the workers that the page needs, and memory stays bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "zozure/net/socket.h"

namespace ui {

struct HTTPLimits {
  size_t MaxHead = 16 * 1024;  // bytes of request line and headers; beyond: 431
  size_t MaxHeaders = 100;     // header lines; beyond: 431
  std::chrono::milliseconds FirstByte{1000};      // a connection that sends nothing is closed then
  std::chrono::milliseconds HeadDeadline{3000};   // the whole head must have arrived by then
  std::chrono::milliseconds BodyDeadline{10000};  // every read of the body ends by then
  std::chrono::milliseconds WriteTimeout{10000};  // each wait to write the answer
  size_t MaxWaiting = 4096;  // connections still sending their head; the oldest goes beyond
  size_t Workers = 8;        // requests handled at once (the page needs a handful)
  size_t MaxQueued = 256;    // complete requests waiting for a worker; more are closed
};

class HTTPServer {
 public:
  explicit HTTPServer(HTTPLimits limits = {});
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Where the routes are set (handlers, a pre-routing handler); set them before Serve. httplib
  // parses and answers each request with them; it never sees a socket of its own.
  httplib::Server& Handlers();

  // Listens on 127.0.0.1 at a port the system picks: the port, or -1 (err says why).
  int BindLoopback(std::string& err);
  // Serves until Close. Returns at once when Close came first.
  void Serve();
  // Closes the listener and ends Serve soon; connections in flight are closed. Idempotent, any thread.
  void Close();

 private:
  struct Waiting;
  class Front;
  class Engine;
  struct Job {
    zozure::Socket S;
    std::string Head;
  };

  void worker();
  void handle(Job job);

  const HTTPLimits limits_;
  std::unique_ptr<Engine> engine_;
  std::mutex mu_;
  std::condition_variable jobsReady_;
  std::deque<Job> jobs_;  // guarded by mu_
  bool closed_ = false;   // guarded by mu_
  bool serving_ = false;  // guarded by mu_
  zozure::Socket listener_;  // guarded by mu_ until Serve starts; then Serve's
  zozure::Waker waker_;
};

}  // namespace ui
