#include "ui/screen/server.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

#include "ui/views/demo.h"
#include "ui/views/done.h"
#include "ui/http/http_server.h"
#include "ui/screen/send_request.h"
#include "zozure/base/embedded.h"
#include "zozure/base/guard.h"
#include "zozure/base/jsonout.h"
#include "zozure/base/osinfo.h"
#include "zozure/base/unicode.h"
#include "zozure/net/proxy.h"
#include "zozure/report/report.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// What is drained, without keeping it, beyond the read limit of a send body, so that a client
// still writing an oversized body gets the answer rather than a reset connection.
constexpr size_t sendDrainLimit = 1 << 20;

constexpr const char* textPlain = "text/plain; charset=utf-8";
constexpr const char* contentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'";

// The bytes a send's message may hold, trimmed, in UTF-8: the page's own bounds (web/limits.js),
// which the build gives this file.
constexpr size_t messageMin = ZOZURE_MESSAGE_MIN;
constexpr size_t messageMax = ZOZURE_MESSAGE_MAX;

std::string contentTypeOf(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  std::string body(text);
  body += '\n';
  res.set_content(body, textPlain);
}

// Threads that outlive the call that started them (passes, report sends), joined by Wait. A task
// that has finished is joined when the next one starts, so a long-lived server keeps none.
class Tasks {
 public:
  ~Tasks() { Wait(); }

  void Go(std::function<void()> fn) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::list<Task> finished;
    {
      std::lock_guard lock(mu_);
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if (it->ended->load()) finished.splice(finished.end(), tasks_, it);
        it = next;
      }
      tasks_.push_back(Task{std::thread([fn = std::move(fn), ended] {
                              // A task that throws ends alone, never the program.
                              if (auto reason = zozure::Guarded(fn)) zozure::ReportUnexpected("screen task", *reason);
                              ended->store(true);
                            }),
                            ended});
    }
    for (auto& t : finished) t.thread.join();
  }

  // Joins every task, including those that running tasks start meanwhile.
  void Wait() {
    for (;;) {
      std::list<Task> all;
      {
        std::lock_guard lock(mu_);
        all.swap(tasks_);
      }
      if (all.empty()) return;
      for (auto& t : all) t.thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

// What a pass's measurement shares with the pass that waits for it until the deadline. The
// measurement may outlive that wait (it is abandoned at the deadline, and cancelled): from then on
// nothing it records reaches the screen.
struct LivePass {
  // State below is protected by mu.
  std::mutex mu;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
  zozure::Outcome outcome;
  zozure::SystemProxy proxy;                   // once detected
  std::map<std::string, zozure::Result> rows;  // every row recorded so far, by id
};

}  // namespace

struct Server::Impl {
  Impl(const zozure::Config& c, std::string v) : cfg(c), version(std::move(v)) {}

  // Set by NewServer, never changed afterwards.
  const zozure::Config& cfg;
  const std::string version;
  std::string system;
  std::string token;
  std::string addr;    // "127.0.0.1:PORT", as the listener is reached and as the Host must read
  std::string prefix;  // "/" + token + "/"
  HTTPServer http;
  std::map<std::string, std::string_view> files;  // the page's files by name
  zozure::Context life = zozure::Context::Background().WithCancel();  // cancelled by Close

  // Set before Serve, only read afterwards.
  bool demo = false;
  bool cloudOff = false;
  std::unique_ptr<zozure::Sender> sender;
  zozure::TicketClient tickets;
  PassFunc pass;
  std::chrono::milliseconds passDeadline = zozure::PassDeadline;
  zozure::History history;       // the passes kept across runs; demo passes are never kept
  std::optional<ReadView> read;  // a report read from a link: shown instead of any pass

  // State below is protected by mu; it is held only for short copies.
  mutable std::mutex mu;
  bool running = false;
  std::vector<zozure::Result> rows;
  std::shared_ptr<const Done> done;
  Clock::time_point lastSeen;
  std::function<Clock::time_point()> idleClock = Clock::now;  // the clock of lastSeen and IdleSince
  std::optional<zozure::Context> cancel;
  std::shared_ptr<const zozure::CompactReport> report;
  bool closed = false;

  // State below is protected by serveMu: whether Serve is inside the accept loop.
  std::mutex serveMu;
  std::condition_variable serveEnded;
  bool serving = false;
  bool served = false;

  // Passes and report sends; the destructor waits for them.
  Tasks tasks;

  void startRun();
  void runPass(zozure::Context ctx);
  zozure::Outcome measure(const zozure::Context& ctx, const std::shared_ptr<LivePass>& live);
  void emit(const zozure::Result& r);
  void compareWithEarlier(Finished& f, bool keep);

  void setupRoutes();
  httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res);
  void handleState(httplib::Response& res);
  void handleRun(httplib::Response& res);
  void handleSend(const httplib::ContentReader& reader, httplib::Response& res);
  void handleFile(const httplib::Request& req, std::string_view name, httplib::Response& res);
  bool hostIsOurs(const httplib::Request& req) const;
  static bool command(const httplib::Request& req);
};

void Server::Impl::startRun() {
  if (read) return;  // a report read from a link is never re-run
  zozure::Context ctx = life.WithCancel();
  {
    std::lock_guard lock(mu);
    if (running || closed) return;
    running = true;
    rows.clear();
    done.reset();
    cancel = ctx;
  }
  tasks.Go([this, ctx] { runPass(ctx); });
}

void Server::Impl::emit(const zozure::Result& r) {
  std::lock_guard lock(mu);
  rows.push_back(r);
}

zozure::Outcome Server::Impl::measure(const zozure::Context& ctx, const std::shared_ptr<LivePass>& live) {
  zozure::SystemProxy proxy = zozure::DetectProxy(std::chrono::milliseconds(cfg.Probes.TimeoutsMs.ProxyLookup));
  {
    std::lock_guard lock(live->mu);
    live->proxy = proxy;
  }
  // Published under the pass's lock, so that no row of an abandoned pass reaches a later one.
  auto emitRow = [this, live](const zozure::Result& r) {
    std::lock_guard lock(live->mu);
    if (live->abandoned) return;
    live->rows.insert_or_assign(r.ID, r);
    emit(r);
  };
  if (demo) {
    // The canned pass records no live rows: the page shows the running card until it ends.
    ctx.SleepFor(std::chrono::milliseconds(600));
    zozure::Outcome o = DemoOutcome(cfg);
    return cloudOff ? demoCloudDown(o) : o;
  }
  if (pass) return pass(ctx, proxy, emitRow);
  zozure::Runner runner;
  runner.Cfg = &cfg;
  runner.Proxy = std::move(proxy);
  runner.Emit = emitRow;
  // Checks still running at the context's deadline end as time-outs; the pass itself completes.
  return runner.Run(ctx);
}

void Server::Impl::runPass(zozure::Context ctx) {
  const auto begun = Clock::now();
  const auto at = std::chrono::system_clock::now();
  // The checks end a little before the deadline, so that a pass that honours it has time to finish
  // its rows; at the deadline itself the pass is shown whatever a check is still doing.
  const auto settle = std::min(zozure::PassSettle, passDeadline / 2);
  zozure::Context checks = ctx.WithTimeout(passDeadline - settle);
  auto live = std::make_shared<LivePass>();
  tasks.Go([this, checks, live] {
    zozure::Outcome o;
    if (auto reason = zozure::Guarded([&] { o = measure(checks, live); })) {
      // The pass could not be made at all: it ends with no rows, its summary incomplete.
      zozure::ReportUnexpected("pass", *reason);
      o = zozure::Outcome{};
      o.At = std::chrono::system_clock::now();
      o.Filtering = zozure::Classify({}, std::nullopt);
    }
    {
      std::lock_guard lock(live->mu);
      live->outcome = std::move(o);
      live->done = true;
    }
    live->ended.notify_all();
  });
  zozure::Outcome outcome;
  {
    std::unique_lock lock(live->mu);
    if (live->ended.wait_until(lock, begun + passDeadline, [&] { return live->done; })) {
      outcome = std::move(live->outcome);
    } else {
      // Left to end on its own, cancelled; Close and the destructor still wait for it.
      live->abandoned = true;
      outcome = zozure::UnfinishedOutcome(cfg, live->proxy, at, live->rows);
    }
  }
  checks.Cancel();
  Finished f = finish(version, system, outcome);
  // A pass that Close cancelled (the program is ending) says nothing about the network: not kept.
  compareWithEarlier(f, !demo && !ctx.Done());
  auto view = std::make_shared<const Done>(std::move(f.View));
  auto rep = std::make_shared<const zozure::CompactReport>(std::move(f.Report));
  if (!demo && sender) {
    // The sender decides whether this report goes out; nothing depends on its answer.
    tasks.Go([s = sender.get(), copy = *rep] { (void)s->SendAuto(copy); });
  }
  std::lock_guard lock(mu);
  running = false;
  done = std::move(view);
  report = std::move(rep);
}

// The view of a pass carries what changed since the pass before it in this window or, for the
// first pass, since the newest pass kept on this computer; the pass is then kept in its turn when
// `keep` says so. The demo's passes are never compared with kept ones. The `report` read here is
// the previous pass's: it is replaced only when this pass is published.
void Server::Impl::compareWithEarlier(Finished& f, bool keep) {
  std::shared_ptr<const zozure::CompactReport> previous;
  {
    std::lock_guard lock(mu);
    previous = report;
  }
  const zozure::ComparedPass now{f.Report, cfg.Version};
  std::optional<zozure::ComparedPass> earlier;
  std::string from;
  if (previous) {
    earlier = zozure::ComparedPass{*previous, cfg.Version};
    from = "window";
  } else if (!demo) {
    std::vector<zozure::ComparedPass> kept = history.Load();
    if (!kept.empty()) {
      earlier = std::move(kept.back());
      from = "history";
    }
  }
  if (keep) (void)history.Add(now);
  if (earlier) f.View.Since = SinceView{zozure::CompareReports(*earlier, now), from};
}

// The request gate: one Host header, and it is the listener's address as printed, so that a page of
// another site reaching the port through a name of its own (DNS rebinding) is refused.
bool Server::Impl::hostIsOurs(const httplib::Request& req) const {
  return req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == addr;
}

bool Server::Impl::command(const httplib::Request& req) {
  return req.method == "POST" && req.get_header_value_count("X-Kelva-Zozure") == 1 &&
         req.get_header_value("X-Kelva-Zozure") == "1";
}

void Server::Impl::setupRoutes() {
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return route(req, res); });
  // Reached only for a send that passed the gate and the command check (route lets it through);
  // the body is read here, through the limit.
  http.Post(prefix + "api/send",
            [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
              handleSend(reader, res);
            });
}

// The whole routing table, run before httplib's own: the Host gate, the three headers, then the
// exact API paths, the page's files and 404 for everything else. Only a send that passed the
// command check goes on to the handler that reads its body.
httplib::Server::HandlerResponse Server::Impl::route(const httplib::Request& req, httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  if (!hostIsOurs(req)) {
    refuse(res, 403, "forbidden");
    return R::Handled;
  }
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", contentSecurityPolicy);

  const std::string& path = req.path;
  if (path.compare(0, prefix.size(), prefix) != 0) {
    refuse(res, 404, "not found");
    return R::Handled;
  }
  std::string_view rest = std::string_view(path).substr(prefix.size());
  if (rest == "api/state") {
    handleState(res);
    return R::Handled;
  }
  if (rest == "api/run" || rest == "api/send") {
    if (!command(req)) {
      refuse(res, 403, "forbidden");
      return R::Handled;
    }
    if (rest == "api/send") return R::Unhandled;
    if (read) {
      refuse(res, 409, "a report read from a link is not run again");
      return R::Handled;
    }
    handleRun(res);
    return R::Handled;
  }
  handleFile(req, rest.empty() ? std::string_view("index.html") : rest, res);
  return R::Handled;
}

void Server::Impl::handleFile(const httplib::Request& req, std::string_view name, httplib::Response& res) {
  auto f = files.find(std::string(name));
  if (f == files.end()) {
    refuse(res, 404, "not found");
    return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    refuse(res, 405, "method not allowed");
    return;
  }
  res.status = 200;
  res.set_content(std::string(f->second), contentTypeOf(name));
}

void Server::Impl::handleState(httplib::Response& res) {
  bool isRunning = false;
  std::vector<zozure::Result> live;
  std::shared_ptr<const Done> view;
  {
    std::lock_guard lock(mu);
    lastSeen = idleClock();
    isRunning = running;
    live = rows;
    view = done;
  }
  using json = nlohmann::ordered_json;
  json j = json::object();
  j["running"] = isRunning;
  json list = json::array();
  for (const auto& r : live) list.push_back(zozure::ResultJSON(r));
  j["rows"] = std::move(list);
  j["done"] = view ? DoneJSON(*view) : json(nullptr);
  // A report read from a link names the program and the system that made it.
  j["version"] = read ? read->Version : version;
  j["system"] = read ? read->System : system;
  if (read) j["read"] = read->Read;
  // The page's estimate of how many rows a pass records, for its progress bar only: every host and
  // the fixed rows but one, the count the page has always been given (its bar stops at 95 %).
  j["total"] = static_cast<int64_t>(cfg.Hosts.size() + zozure::kFixedRowCount) - 1;
  res.status = 200;
  res.set_content(zozure::DumpJSON(j), "application/json");
}

void Server::Impl::handleRun(httplib::Response& res) {
  startRun();
  res.status = 204;
}

void Server::Impl::handleSend(const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  size_t seen = 0;
  reader([&](const char* data, size_t n) {
    if (body.size() < sendBodyLimit) body.append(data, std::min(n, sendBodyLimit - body.size()));
    seen += n;
    return seen <= sendBodyLimit + sendDrainLimit;
  });
  auto req = decodeSendRequest(body);
  if (!req) return refuse(res, 400, "bad request");

  std::shared_ptr<const Done> view;
  std::shared_ptr<const zozure::CompactReport> rep;
  {
    std::lock_guard lock(mu);
    view = done;
    rep = report;
  }
  if (!view || !rep || !view->CloudUp) return refuse(res, 409, "no report to send");
  if (!zozure::ValidEmail(req->email)) return refuse(res, 400, "invalid email");
  std::string message(zozure::TrimSpace(req->message));
  if (message.size() < messageMin || message.size() > messageMax) return refuse(res, 400, "bad message");
  const std::string locale = req->locale == "en" ? "en" : "fr";

  std::string publicId = "kvl-demo";
  if (!demo) {
    zozure::Expected<std::string> ticket = zozure::Fail("no ticket");
    if (auto reason = zozure::Guarded(
            [&] { ticket = tickets.CreateTicket(life.WithCancel(), req->email, message, locale, *rep); }))
      zozure::ReportUnexpected("ticket", *reason);
    if (!ticket) return refuse(res, 502, "ticket not created");
    publicId = *ticket;
    if (sender) tasks.Go([s = sender.get(), copy = *rep] { (void)s->SendManual(copy); });
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["publicId"] = publicId;
  res.status = 200;
  res.set_content(zozure::DumpJSON(j), "application/json");
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Close();
  {
    // Serve may run on a task the caller does not join; it returns soon after Close.
    std::unique_lock lock(impl_->serveMu);
    impl_->serveEnded.wait(lock, [&] { return !impl_->serving; });
  }
  impl_->tasks.Wait();
}

void Server::SetDemo() { impl_->demo = true; }
void Server::SetDemoCloudDown() { impl_->cloudOff = true; }

void Server::SetClients(std::unique_ptr<zozure::Sender> sender, zozure::TicketClient tickets) {
  impl_->sender = std::move(sender);
  impl_->tickets = std::move(tickets);
}

void Server::SetPass(PassFunc pass) { impl_->pass = std::move(pass); }

void Server::SetPassDeadline(std::chrono::milliseconds deadline) { impl_->passDeadline = deadline; }

void Server::SetHistory(zozure::History history) { impl_->history = std::move(history); }

void Server::SetRead(ReadView view) {
  auto shown = std::make_shared<const Done>(view.View);
  impl_->read = std::move(view);
  impl_->sender.reset();  // nothing of a read report is ever sent
  std::lock_guard lock(impl_->mu);
  impl_->done = std::move(shown);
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

void Server::StartRun() { impl_->startRun(); }

void Server::SetIdleClock(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(impl_->mu);
  impl_->idleClock = std::move(now);
  impl_->lastSeen = impl_->idleClock();
}

std::chrono::steady_clock::duration Server::IdleSince() const {
  std::lock_guard lock(impl_->mu);
  return impl_->idleClock() - impl_->lastSeen;
}

void Server::Close() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    if (impl_->cancel) impl_->cancel->Cancel();
  }
  // Ends a ticket being made for a send in flight too.
  impl_->life.Cancel();
  impl_->http.Close();
}

zozure::Expected<std::unique_ptr<Server>> NewServer(const zozure::Config& cfg, const std::string& version) {
  auto impl = std::make_unique<Server::Impl>(cfg, version);
  std::string why;
  int port = impl->http.BindLoopback(why);
  if (port < 0) return zozure::Fail("cannot listen on 127.0.0.1: " + why);

  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) {
    impl->http.Close();
    return zozure::Fail("cannot read the system's random source");
  }
  impl->system = zozure::OSLabel();
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char b : random) {
    impl->token += hex[b >> 4];
    impl->token += hex[b & 0x0F];
  }
  impl->lastSeen = Clock::now();
  impl->sender = zozure::NewSender();
  impl->tickets = zozure::NewTicketClient();
  impl->history.Path = zozure::HistoryPath();

  impl->addr = "127.0.0.1:" + std::to_string(port);
  impl->prefix = "/" + impl->token + "/";
  // The page's files are those the build embeds from web/, each under its own name.
  for (const auto& f : zozure::embedded::web_data()) impl->files.emplace(f.name, f.bytes);

  impl->setupRoutes();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace ui
