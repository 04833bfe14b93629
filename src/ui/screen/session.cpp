#include "ui/screen/session.h"

#include "ui/screen/send_request.h"
#include "ui/views/demo.h"
#include "zozure/base/guard.h"
#include "zozure/base/unicode.h"
#include "zozure/report/report.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// The bytes a send's message may hold, trimmed, in UTF-8: the page's own bounds (web/limits.js),
// which the build gives this file.
constexpr size_t messageMin = ZOZURE_MESSAGE_MIN;
constexpr size_t messageMax = ZOZURE_MESSAGE_MAX;

// The page's estimate of how many rows a pass records, for its progress bar only: every host and
// the fixed rows but one, the count the page has always been given (its bar stops at 95 %).
int64_t rowsEstimate(const zozure::Config& cfg) {
  return static_cast<int64_t>(cfg.Hosts.size() + zozure::kFixedRowCount) - 1;
}

std::optional<nlohmann::ordered_json> readRecord(const std::optional<ReadView>& read) {
  if (!read) return std::nullopt;
  return read->Read;
}

}  // namespace

Session::Session(const zozure::Config& cfg, std::string version, std::string system, ServerOptions options)
    : cfg_(cfg),
      version_(std::move(version)),
      system_(std::move(system)),
      demo_(options.Demo),
      cloudOff_(options.DemoCloudDown),
      // Nothing of a read report is ever sent.
      sender_(options.Read ? nullptr : std::move(options.Clients->Sender)),
      tickets_(std::move(options.Clients->Tickets)),
      pass_(std::move(options.Pass)),
      passDeadline_(options.PassDeadline),
      history_(std::move(*options.History)),
      read_(std::move(options.Read)),
      idleClock_(options.IdleClock ? std::move(options.IdleClock) : Clock::now),
      lastSeen_(idleClock_()),
      // A report read from a link names the program and the system that made it.
      answer_(read_ ? read_->Version : version_, read_ ? read_->System : system_, readRecord(read_),
              rowsEstimate(cfg)) {
  if (read_) {
    done_ = std::make_shared<const Done>(read_->View);
    answer_.End(StateAnswer::EncodeDone(*done_));
  }
}

Session::~Session() {
  Close();
  tasks_.Wait();
}

void Session::Start() {
  if (read_) return;  // a report read from a link is never re-run
  zozure::Context ctx = life_.WithCancel();
  {
    std::lock_guard lock(mu_);
    if (running_ || closed_) return;
    running_ = true;
    done_.reset();
    cancel_ = ctx;
    answer_.Begin();
  }
  tasks_.Go([this, ctx] { runPass(ctx); });
}

// Called by the pass one row at a time (under the pass's own lock), so rows keep their order.
void Session::emit(const zozure::Result& row) {
  std::string encoded = StateAnswer::EncodeRow(row);
  std::lock_guard lock(mu_);
  answer_.AddRow(encoded);
}

void Session::runPass(zozure::Context ctx) {
  zozure::PassSetup setup;
  setup.Deadline = passDeadline_;
  setup.Start = [this](std::function<void()> fn) { tasks_.Go(std::move(fn)); };
  setup.Emit = [this](const zozure::Result& row) { emit(row); };
  if (demo_) {
    // The canned pass detects no proxy and records no live rows: the page shows the running card
    // until it ends.
    setup.Proxy = zozure::SystemProxy{};
    setup.Measure = [this](const zozure::Context& checks, const zozure::SystemProxy&, const zozure::Emitter&) {
      checks.SleepFor(std::chrono::milliseconds(600));
      zozure::Outcome o = DemoOutcome(cfg_);
      return cloudOff_ ? demoCloudDown(o) : o;
    };
  } else {
    setup.Measure = pass_;
  }
  zozure::DrivenPass driven = zozure::DrivePass(cfg_, ctx, setup);
  Finished f = finish(version_, system_, driven.Outcome);
  // A pass that Close cancelled (the program is ending) says nothing about the network: not kept.
  compareWithEarlier(f, !demo_ && !ctx.Done());
  auto view = std::make_shared<const Done>(std::move(f.View));
  auto rep = std::make_shared<const zozure::CompactReport>(std::move(f.Report));
  auto encoded = StateAnswer::EncodeDone(*view);
  if (!demo_ && sender_) {
    // The sender decides whether this report goes out; nothing depends on its answer.
    tasks_.Go([s = sender_.get(), copy = *rep] { (void)s->SendAuto(copy); });
  }
  std::lock_guard lock(mu_);
  running_ = false;
  done_ = std::move(view);
  report_ = std::move(rep);
  answer_.End(std::move(encoded));
}

// The view of a pass carries what changed since the pass before it in this window or, for the
// first pass, since the newest pass kept on this computer; the pass is then kept in its turn when
// `keep` says so. The demo's passes are never compared with kept ones. The `report_` read here is
// the previous pass's: it is replaced only when this pass is published.
void Session::compareWithEarlier(Finished& f, bool keep) {
  std::shared_ptr<const zozure::CompactReport> previous;
  {
    std::lock_guard lock(mu_);
    previous = report_;
  }
  const zozure::ComparedPass now{f.Report, cfg_.Version};
  std::optional<zozure::ComparedPass> earlier;
  std::string from;
  if (previous) {
    earlier = zozure::ComparedPass{*previous, cfg_.Version};
    from = "window";
  } else if (!demo_) {
    std::vector<zozure::ComparedPass> kept = history_.Load();
    if (!kept.empty()) {
      earlier = std::move(kept.back());
      from = "history";
    }
  }
  if (keep) (void)history_.Add(now);
  if (earlier) f.View.Since = SinceView{zozure::CompareReports(*earlier, now), from};
}

std::shared_ptr<const std::string> Session::State() {
  std::lock_guard lock(mu_);
  lastSeen_ = idleClock_();
  return answer_.Bytes();
}

std::expected<std::string, SendRefusal> Session::Send(std::string_view body) {
  auto req = decodeSendRequest(body);
  if (!req) return std::unexpected(SendRefusal::BadRequest);
  std::shared_ptr<const Done> view;
  std::shared_ptr<const zozure::CompactReport> rep;
  {
    std::lock_guard lock(mu_);
    view = done_;
    rep = report_;
  }
  if (!view || !rep || !view->CloudUp) return std::unexpected(SendRefusal::NoReport);
  if (!zozure::ValidEmail(req->email)) return std::unexpected(SendRefusal::InvalidEmail);
  std::string message(zozure::TrimSpace(req->message));
  if (message.size() < messageMin || message.size() > messageMax) return std::unexpected(SendRefusal::BadMessage);
  const std::string locale = req->locale == "en" ? "en" : "fr";
  if (demo_) return std::string("kvl-demo");

  zozure::Expected<std::string> ticket = zozure::Fail("no ticket");
  if (auto reason = zozure::Guarded(
          [&] { ticket = tickets_.CreateTicket(life_.WithCancel(), req->email, message, locale, *rep); }))
    zozure::ReportUnexpected("ticket", *reason);
  if (!ticket) return std::unexpected(SendRefusal::TicketNotCreated);
  if (sender_) tasks_.Go([s = sender_.get(), copy = *rep] { (void)s->SendManual(copy); });
  return *ticket;
}

std::chrono::steady_clock::duration Session::IdleSince() const {
  std::lock_guard lock(mu_);
  return idleClock_() - lastSeen_;
}

void Session::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (cancel_) cancel_->Cancel();
  }
  // Ends a ticket being made for a send in flight too.
  life_.Cancel();
}

std::string_view SendRefusalCode(SendRefusal why) {
  switch (why) {
    case SendRefusal::BadRequest:
      return "badRequest";
    case SendRefusal::NoReport:
      return "noReport";
    case SendRefusal::InvalidEmail:
      return "invalidEmail";
    case SendRefusal::BadMessage:
      return "badMessage";
    case SendRefusal::TicketNotCreated:
      return "ticketNotCreated";
  }
  return "badRequest";
}

int SendRefusalStatus(SendRefusal why) {
  switch (why) {
    case SendRefusal::NoReport:
      return 409;
    case SendRefusal::TicketNotCreated:
      return 502;
    default:
      return 400;
  }
}

}  // namespace ui
