#include "ui/http/http_server.h"

#include <algorithm>
#include <list>
#include <system_error>

#include "zozure/base/context.h"
#include "zozure/base/guard.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;
using zozure::IoStatus;
using zozure::PollItem;
using zozure::Socket;

bool waitFor(const Socket& s, bool write, int ms) {
  PollItem w[] = {PollItem(s, !write, write)};
  return zozure::Poll(w, ms) > 0 && w[0].Ready();
}

// The text form of an endpoint's address and its port, as httplib keeps them.
void addressOf(const std::optional<zozure::Endpoint>& e, std::string& ip, int& port) {
  if (!e) return;
  ip = zozure::IPText(e->Addr);
  port = e->Port;
}

// The connection as httplib reads it: first the bytes the front has already read (the head and
// perhaps the start of the body), then the socket, every read ending by the body's deadline.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Socket& s, std::string head, const HTTPLimits& limits)
      : s_(s), head_(std::move(head)), deadline_(Clock::now() + limits.BodyDeadline), limits_(limits) {}

  bool is_readable() const override {
    if (pos_ < head_.size()) return true;
    auto now = Clock::now();
    if (now >= deadline_) return false;
    return waitFor(s_, false, remainingMs(now));
  }
  bool is_writable() const override {
    return waitFor(s_, true, static_cast<int>(limits_.WriteTimeout.count()));
  }
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < head_.size()) {
      size_t n = std::min(size, head_.size() - pos_);
      std::copy_n(head_.data() + pos_, n, ptr);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      size_t got = 0;
      IoStatus st = s_.Receive(ptr, size, got);
      if (st == IoStatus::Done) return static_cast<ssize_t>(got);
      if (st == IoStatus::Closed) return 0;
      if (st != IoStatus::Pending) return -1;
      auto now = Clock::now();
      if (now >= deadline_ || !waitFor(s_, false, remainingMs(now))) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      size_t n = 0;
      IoStatus st = s_.Send(ptr + done, size - done, n);
      if (st != IoStatus::Done && st != IoStatus::Pending) return -1;
      if (n == 0 && !waitFor(s_, true, static_cast<int>(limits_.WriteTimeout.count()))) return -1;
      done += n;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(s_.Peer(), ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(s_.Local(), ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(s_.Native()); }

 private:
  int remainingMs(Clock::time_point now) const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1);
  }
  Socket& s_;
  std::string head_;
  size_t pos_ = 0;
  Clock::time_point deadline_;
  const HTTPLimits& limits_;
};

const std::string& tooLarge() {
  static const std::string body = "request header fields too large\n";
  static const std::string answer =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return answer;
}

// How long a refused connection is drained before it is closed, and how much of it.
constexpr auto drainFor = std::chrono::milliseconds(1000);
constexpr size_t drainLimit = 1 << 20;
// How long accepting pauses when the process has no descriptor left and nothing can be shed.
constexpr auto acceptPause = std::chrono::milliseconds(100);

}  // namespace

// A connection whose head is still arriving, or which is being refused.
struct HTTPServer::Waiting {
  Socket S;
  Clock::time_point Since;
  std::string Buf;
  size_t Lines = 0;
  bool Refusing = false;
  std::string Out;  // the refusal still to be written
  size_t Drained = 0;

  Clock::time_point Deadline(const HTTPLimits& l) const {
    if (Refusing) return Since + drainFor;
    return Since + (Buf.empty() ? l.FirstByte : l.HeadDeadline);
  }
};

// The front task: every connection whose head is still arriving (or which is being refused), read
// and written without blocking, with one poll over them, the listener and the wake-up. Lives on the
// stack of Serve; only the hand-over to the workers takes the server's lock.
class HTTPServer::Front {
 public:
  explicit Front(HTTPServer& server) : server_(server), limits_(server.limits_) {}

  // Runs until the server is closed.
  void Run() {
    for (;;) {
      {
        std::lock_guard lock(server_.mu_);
        if (server_.closed_) return;
      }
      auto now = Clock::now();
      int timeout = closeExpired(now);
      bool accepting = now >= acceptFrom_;
      if (!accepting) timeout = std::min(timeout, zozure::WaitSliceMs(acceptFrom_, now));
      if (!poll(accepting, timeout)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (waits_[0].Readable) server_.waker_.Drain();
      serveReady();
      if (accepting && (waits_[1].Readable || waits_[1].Broken)) acceptWaiting();
    }
  }

 private:
  using Conn = std::list<Waiting>::iterator;

  // Closes the connections past their deadline; the wait until the next deadline (at most 1 s).
  int closeExpired(Clock::time_point now) {
    int timeout = static_cast<int>(zozure::kWaitSlice.count());
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto deadline = it->Deadline(limits_);
      if (now >= deadline) {
        it = closeConn(it);
        continue;
      }
      timeout = std::min(timeout, zozure::WaitSliceMs(deadline, now));
      ++it;
    }
    return timeout;
  }

  // Waits for the wake-up, the listener (when accepting) and every connection; false when the wait
  // itself failed.
  bool poll(bool accepting, int timeout) {
    waits_.clear();
    polled_.clear();
    waits_.push_back(PollItem(server_.waker_));
    waits_.push_back(PollItem(server_.listener_, accepting, false));
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
      waits_.push_back(PollItem(it->S, true, it->Refusing && !it->Out.empty()));
      polled_.push_back(it);
    }
    return zozure::Poll(waits_, timeout) >= 0;
  }

  // Reads or writes every connection the poll found ready.
  void serveReady() {
    for (size_t i = 0; i < polled_.size(); ++i) {
      if (!waits_[i + 2].Ready()) continue;
      Conn it = polled_[i];
      if (it->Refusing) {
        (void)writeRefusal(it);
      } else if (readHead(it) && it->Refusing) {
        (void)writeRefusal(it);
      }
    }
  }

  // Takes the connections waiting on the listener.
  void acceptWaiting() {
    for (int k = 0; k < 256; ++k) {
      Socket s;
      IoStatus a = zozure::Accept(server_.listener_, s);
      if (a == IoStatus::Done) {
        // Too many heads arriving at once: the oldest goes, the newest is served.
        if (conns_.size() >= limits_.MaxWaiting) closeConn(conns_.begin());
        conns_.emplace_back();
        conns_.back().S = std::move(s);
        conns_.back().Since = Clock::now();
        continue;
      }
      if (a == IoStatus::Exhausted && !conns_.empty()) {
        // No descriptor left: shed the connection waiting longest and try again.
        closeConn(conns_.begin());
        continue;
      }
      if (a != IoStatus::Pending) acceptFrom_ = Clock::now() + acceptPause;
      break;
    }
  }

  Conn closeConn(Conn it) { return conns_.erase(it); }

  void refuse(Waiting& c) {
    c.Refusing = true;
    c.Since = Clock::now();
    std::string().swap(c.Buf);
    c.Out = tooLarge();
  }

  // Gives the connection and what it sent to the workers; closed when their queue is full.
  void handOver(Conn it) {
    Job job{std::move(it->S), std::move(it->Buf)};
    conns_.erase(it);
    {
      std::lock_guard lock(server_.mu_);
      if (server_.jobs_.size() < limits_.MaxQueued) server_.jobs_.push_back(std::move(job));
    }
    job.S.Close();  // refused by a full queue (a job handed over has left it empty)
    server_.jobsReady_.notify_one();
  }

  // Reads what has arrived; false when the connection left the list (closed or handed over).
  bool readHead(Conn it) {
    Waiting& c = *it;
    for (;;) {
      size_t n = 0;
      IoStatus st = c.S.Receive(buf_, sizeof buf_, n);
      if (st == IoStatus::Pending) return true;
      if (st != IoStatus::Done) {
        // The client stopped sending: what it sent is answered as it stands (httplib judges it).
        if (st == IoStatus::Closed && !c.Buf.empty()) {
          handOver(it);
        } else {
          closeConn(it);
        }
        return false;
      }
      size_t old = c.Buf.size();
      c.Buf.append(buf_, n);
      c.Lines += static_cast<size_t>(std::count(buf_, buf_ + n, '\n'));
      size_t end = c.Buf.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
      size_t headSize = end == std::string::npos ? c.Buf.size() : end + 4;
      size_t lines = end == std::string::npos ? c.Lines : static_cast<size_t>(std::count(c.Buf.begin(), c.Buf.begin() + end, '\n')) + 1;
      // The request line and the header lines.
      if (headSize > limits_.MaxHead || lines > limits_.MaxHeaders + 1) {
        refuse(c);
        return true;
      }
      if (end != std::string::npos) {
        handOver(it);
        return false;
      }
    }
  }

  // Writes what is left of the refusal, then drains; false when the connection was closed.
  bool writeRefusal(Conn it) {
    Waiting& c = *it;
    while (!c.Out.empty()) {
      size_t n = 0;
      IoStatus st = c.S.Send(c.Out.data(), c.Out.size(), n);
      if (st != IoStatus::Done && st != IoStatus::Pending) {
        closeConn(it);
        return false;
      }
      if (n == 0) return true;
      c.Out.erase(0, n);
      if (c.Out.empty()) c.S.Shutdown(false);
    }
    // Drained so that the client, still sending, reads the answer rather than a reset.
    for (;;) {
      size_t n = 0;
      IoStatus st = c.S.Receive(buf_, sizeof buf_, n);
      if (st == IoStatus::Pending) return true;
      if (st != IoStatus::Done || (c.Drained += n) > drainLimit) {
        closeConn(it);
        return false;
      }
    }
  }

  HTTPServer& server_;
  const HTTPLimits& limits_;
  std::list<Waiting> conns_;  // oldest first
  Clock::time_point acceptFrom_{};
  std::vector<PollItem> waits_;  // the wake-up, the listener, then polled_ in order
  std::vector<Conn> polled_;
  char buf_[4096];
};

// httplib's server as the engine uses it: the routes, and one request handled from a stream of the
// engine's own. httplib 0.11 offers that only to a class of its own kind (process_request is
// protected), so this class, and nothing outside this file, derives from it.
class HTTPServer::Engine : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

HTTPServer::HTTPServer(HTTPLimits limits) : limits_(limits), engine_(std::make_unique<Engine>()) {}

httplib::Server& HTTPServer::Handlers() { return *engine_; }

HTTPServer::~HTTPServer() { Close(); }

int HTTPServer::BindLoopback(std::string& err) {
  std::optional<Socket> listener = zozure::Listen(zozure::LoopbackV4(0));
  std::optional<zozure::Endpoint> at = listener ? listener->Local() : std::nullopt;
  if (!at) {
    err = zozure::LastSocketError();
    return -1;
  }
  if (!waker_.Valid()) {
    err = "cannot make the server's wake-up";
    return -1;
  }
  listener_ = std::move(*listener);
  return at->Port;
}

void HTTPServer::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Not serving (yet): nothing else uses the listener, close it now so that connections are refused.
    if (!serving_) listener_.Close();
  }
  waker_.Fire();
  jobsReady_.notify_all();
}

void HTTPServer::Serve() {
  {
    std::lock_guard lock(mu_);
    if (closed_ || !listener_.Valid()) return;
    serving_ = true;
  }
  std::vector<std::thread> workers;
  for (size_t i = 0; i < limits_.Workers; ++i) {
    try {
      workers.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty()) {
    zozure::ReportUnexpected("screen server", "no worker could be started");
  } else {
    Front(*this).Run();
  }
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  jobsReady_.notify_all();
  for (auto& w : workers) w.join();
  std::lock_guard lock(mu_);
  jobs_.clear();
  listener_.Close();
  serving_ = false;
}

void HTTPServer::worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      jobsReady_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      if (closed_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    handle(std::move(job));
  }
}

void HTTPServer::handle(Job job) {
  Socket s = std::move(job.S);
  ConnStream stream(s, std::move(job.Head), limits_);
  bool closed = false;
  auto processed = [&] { (void)engine_->process_request(stream, true, closed, [](httplib::Request&) {}); };
  if (auto reason = zozure::Guarded(processed))
    zozure::ReportUnexpected("screen request", *reason);
  s.Shutdown(true);
}  // s closes here

}  // namespace ui
