// The local screen server: listens on 127.0.0.1 at a port the system picks, serves the page under a
// secret prefix, runs one pass at a time on a background task, under the same deadline as the
// headless run, and answers the page's three calls (state, run, send).
//
// Thread safety: every method may be called from any thread. The server must outlive the task
// that runs Serve; its destructor closes it and waits for Serve, the pass and the send tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "zozure/base/context.h"
#include "zozure/base/error.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/runner.h"
#include "zozure/report/history.h"
#include "zozure/report/send.h"
#include "zozure/report/ticket.h"
#include "ui/views/read_view.h"

namespace ui {

// What a pass does between detecting the proxy and making the Done view: the Runner in normal
// mode. `emit` appends a row to the live rows and may be called from several tasks at once.
using PassFunc = std::function<zozure::Outcome(const zozure::Context& ctx, const zozure::SystemProxy& proxy,
                                               const std::function<void(const zozure::Result&)>& emit)>;

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Canned runs instead of measurements; call before Serve.
  void SetDemo();
  // In demo mode, the canned run cannot reach the cloud; call before Serve.
  void SetDemoCloudDown();
  // Replaces the report sender and the ticket client (tests point them at a fake cloud); with no
  // sender, no report is sent. Call before Serve.
  void SetClients(std::unique_ptr<zozure::Sender> sender, zozure::TicketClient tickets);
  // Replaces where the passes are kept across runs (NewServer: HistoryPath()); a History without a
  // path keeps nothing. Call before Serve.
  void SetHistory(zozure::History history);
  // Replaces the measured pass (tests run a scripted one); call before Serve. Demo mode ignores it.
  void SetPass(PassFunc pass);
  // Replaces the whole time of a pass (NewServer: zozure::PassDeadline, the headless run's): the
  // checks' own deadline comes zozure::PassSettle earlier (at most half of it), and at the deadline
  // the pass is shown whatever a check is still doing, such a check as a time-out. Call before Serve.
  void SetPassDeadline(std::chrono::milliseconds deadline);
  // Shows a report read from a link instead of any pass: no pass runs, a run is refused (409), no
  // report can be sent, and the state carries the view with the link's "read" record. Call
  // before Serve.
  void SetRead(ReadView view);

  // "http://127.0.0.1:PORT/TOKEN/": the page's address.
  std::string URL() const;
  // Starts a pass, then serves until the listener is closed. Run it on a background task. Always
  // returns an error: why serving ended ("server closed" after Close).
  zozure::Expected<void> Serve();
  // Starts a pass unless one is running (or the server is closed).
  void StartRun();
  // Time since the page last asked for the state.
  std::chrono::steady_clock::duration IdleSince() const;
  // Replaces the clock that IdleSince counts by (the steady clock); the page counts as having
  // asked at the moment of the call. Tests move a clock of their own to tell a page that stopped
  // polling from one whose polls come slowly. Call before Serve.
  void SetIdleClock(std::function<std::chrono::steady_clock::time_point()> now);
  // Cancels the current pass and closes the listener; later connections are refused. Does not
  // wait for the pass. Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  friend zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version);
  std::unique_ptr<Impl> impl_;
};

// A server listening on the loopback with a fresh token, the system label, the build's report
// sender and ticket client. The catalogue must outlive the server. Errors: the listener or the
// random source failed.
[[nodiscard]] zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version);

}  // namespace ui
