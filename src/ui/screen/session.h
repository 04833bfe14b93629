// A screen's session: one pass at a time (starting one, its live rows, its Done view and report
// once it ends), the state answer that the page polls, and a send to support of the last pass's
// report. The HTTP side (gates, paths, reading bodies) is the routes'; this holds no socket.
//
// Thread safety: every method may be called from any thread. The destructor closes the session and
// waits for its passes and report sends.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ui/screen/state_answer.h"
#include "ui/views/done.h"
#include "ui/views/read_view.h"
#include "zozure/base/context.h"
#include "zozure/base/tasks.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/pass.h"
#include "zozure/report/history.h"
#include "zozure/report/send.h"
#include "zozure/report/ticket.h"

namespace ui {

// What a pass does in place of the Runner (tests run a scripted one): given the checks' context,
// the detected proxy and the emitter of live rows (called from several tasks, one at a time).
using PassFunc = zozure::Measure;

// The report sender and the ticket client of a screen.
struct ScreenClients {
  std::unique_ptr<zozure::Sender> Sender;  // none: no report is sent
  zozure::TicketClient Tickets;
};

// How a screen runs, fixed when it is made.
struct ServerOptions {
  // Canned runs instead of measurements: no proxy is detected, nothing is kept or sent.
  bool Demo = false;
  // With Demo, the canned run cannot reach the cloud.
  bool DemoCloudDown = false;
  // None: the build's sender and ticket client (tests point them at a fake cloud).
  std::optional<ScreenClients> Clients;
  // Where the passes are kept across runs; none: HistoryPath(). A History without a path keeps
  // nothing.
  std::optional<zozure::History> History;
  // Replaces the measured pass; empty: the Runner. Demo mode ignores it.
  PassFunc Pass;
  // The whole time of a pass (the headless run's): the checks' own deadline comes
  // zozure::PassSettle earlier (at most half of it), and at the deadline the pass is shown whatever
  // a check is still doing, such a check as a time-out.
  std::chrono::milliseconds PassDeadline = zozure::PassDeadline;
  // Shows a report read from a link instead of any pass: no pass runs, a run is refused, no report
  // can be sent, and the state carries the view with the link's "read" record.
  std::optional<ReadView> Read;
  // The clock that IdleSince counts by; empty: the steady clock. The page counts as having asked
  // when the screen is made. Tests move a clock of their own to tell a page that stopped polling
  // from one whose polls come slowly.
  std::function<std::chrono::steady_clock::time_point()> IdleClock;
};

// Why a send was refused; the page is told the code (SendRefusalCode) and says it in its words.
enum class SendRefusal {
  BadRequest,        // the body is not a send request
  NoReport,          // no finished pass, a pass running, or the cloud did not answer in the last pass
  InvalidEmail,      // the address fails ValidEmail
  BadMessage,        // the trimmed message is shorter or longer than the page's bounds
  TicketNotCreated,  // the ticket could not be made, for whatever reason
};

class Session {
 public:
  // The catalogue must outlive the session. options.Clients and options.History must be set.
  Session(const zozure::Config& cfg, std::string version, std::string system, ServerOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts a pass unless one is running, the session is closed, or it shows a read report.
  void Start();
  // Whether it shows a report read from a link (never run).
  bool ShowsRead() const { return read_.has_value(); }
  // The state answer, as bytes; moves the idle clock (the page's polls keep the browser mode alive).
  std::shared_ptr<const std::string> State();
  // A send of the last pass's report to support with the body of a send request: the ticket's
  // public id, or why it was refused (in this order: body, report, address, message, ticket).
  std::expected<std::string, SendRefusal> Send(std::string_view body);
  // Time since the page last asked for the state.
  std::chrono::steady_clock::duration IdleSince() const;
  // Cancels the current pass and a ticket being made; no pass starts afterwards. Idempotent.
  void Close();

 private:
  void runPass(zozure::Context ctx);
  void emit(const zozure::Result& row);
  void compareWithEarlier(Finished& f, bool keep);

  // Set when made, never changed afterwards.
  const zozure::Config& cfg_;
  const std::string version_;
  const std::string system_;
  const bool demo_;
  const bool cloudOff_;
  std::unique_ptr<zozure::Sender> sender_;
  const zozure::TicketClient tickets_;
  const PassFunc pass_;
  const std::chrono::milliseconds passDeadline_;
  zozure::History history_;             // the passes kept across runs; demo passes are never kept
  const std::optional<ReadView> read_;  // a report read from a link: shown instead of any pass
  const std::function<std::chrono::steady_clock::time_point()> idleClock_;
  zozure::Context life_ = zozure::Context::Background().WithCancel();  // cancelled by Close

  // State below is protected by mu_; it is held only for short copies, never while encoding.
  mutable std::mutex mu_;
  bool running_ = false;
  bool closed_ = false;
  std::shared_ptr<const Done> done_;
  std::shared_ptr<const zozure::CompactReport> report_;
  std::chrono::steady_clock::time_point lastSeen_;
  std::optional<zozure::Context> cancel_;
  StateAnswer answer_;

  // Passes and report sends; waited for before anything above goes.
  zozure::Tasks tasks_{"screen task"};
};

// The code of a refusal in the send's answer: "badRequest", "noReport", "invalidEmail",
// "badMessage" or "ticketNotCreated".
std::string_view SendRefusalCode(SendRefusal why);
// The HTTP status of a refusal: 400, 409 (NoReport) or 502 (TicketNotCreated).
int SendRefusalStatus(SendRefusal why);

}  // namespace ui
