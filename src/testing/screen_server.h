// What the screen's tests share: a real screen server serving on loopback on a background task,
// raw HTTP exchanges for requests no ordinary client makes (no Host, two Hosts), a scripted pass
// the test controls, and waiting for a pass to end.
#pragma once


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/command.h"
#include "testing/env.h"
#include "testing/sockets.h"
#include "testing/wait.h"
#include "ui/screen/server.h"
#include "zozure/catalogue/config.h"

namespace ui::testing {

// The text a real QR reader finds in an SVG (rendered to PNG by rsvg-convert, read by zbarimg);
// empty when nothing is found.
inline std::string ReadQR(const std::string& svg) {
  std::string dir = zozure::testing::MakeTempDir("screen-qr-");
  if (dir.empty()) return "";
  std::ofstream(dir + "/qr.svg") << svg;
  std::string cmd = "rsvg-convert -z 6 -b white -o " + dir + "/qr.png " + dir + "/qr.svg >/dev/null 2>&1 && " +
                    "zbarimg --quiet --raw -Sdisable -Sqrcode.enable " + dir + "/qr.png 2>/dev/null";
  std::string out = zozure::testing::RunCommand(cmd).Out;
  std::filesystem::remove_all(dir);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A row for scripted passes.
inline zozure::Result Row(std::string id, std::string group, std::string status, std::string key,
                          zozure::Values values = {}, int64_t ms = 0) {
  return zozure::Result{std::move(id), std::move(group), std::move(status), std::move(key), std::move(values), ms, ""};
}

// A screen server serving on its own task; closed and joined when it goes.
struct Serving {
  std::unique_ptr<zozure::Config> cfg;
  std::unique_ptr<Server> server;
  std::thread thread;
  int port = 0;
  std::string host;    // "127.0.0.1:PORT"
  std::string prefix;  // "/TOKEN/"

  ~Serving() {
    if (!server) return;
    server->Close();
    if (thread.joinable()) thread.join();
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(zozure::testing::HangLimit);
    c.set_read_timeout(zozure::testing::HangLimit);
    return c;
  }

  // The state answer, parsed; a null JSON when the call failed.
  nlohmann::ordered_json State() const {
    auto res = Client().Get(prefix + "api/state");
    if (!res || res->status != 200) return nullptr;
    return nlohmann::ordered_json::parse(res->body, nullptr, false);
  }

  // Polls the state until the pass has ended; its `done` (null when it did not end within limit,
  // which only a hang reaches by default).
  nlohmann::ordered_json WaitDone(std::chrono::milliseconds limit = zozure::testing::HangLimit) const {
    nlohmann::ordered_json done;
    (void)zozure::testing::WaitUntil(
        [&] {
          auto s = State();
          if (s.is_object() && s["running"] == false && s["done"].is_object()) done = s["done"];
          return done.is_object();
        },
        limit);
    return done;
  }
};

// Makes a server for cfg with the options that `setup` sets, then serves it.
inline std::unique_ptr<Serving> Serve(zozure::Config cfg, const std::function<void(ServerOptions&)>& setup = {},
                                      const std::string& version = "1.0.0+test") {
  auto s = std::make_unique<Serving>();
  s->cfg = std::make_unique<zozure::Config>(std::move(cfg));
  ServerOptions options;
  // Nothing of a test's passes is kept in the user's app-data folder unless the test asks.
  options.History = zozure::History{};
  if (setup) setup(options);
  auto made = NewServer(*s->cfg, version, std::move(options));
  if (!made) {
    ADD_FAILURE() << "NewServer: " << made.error().Message();
    return s;
  }
  s->server = std::move(*made);
  std::string url = s->server->URL();  // http://127.0.0.1:PORT/TOKEN/
  std::string rest = url.substr(std::string("http://").size());
  s->host = rest.substr(0, rest.find('/'));
  s->prefix = rest.substr(rest.find('/'));
  s->port = std::stoi(s->host.substr(s->host.find(':') + 1));
  s->thread = std::thread([srv = s->server.get()] { (void)srv->Serve(); });
  return s;
}

// The body that a GET of url ("http://HOST:PORT/PATH") answers, through a plain client (never a
// proxy); empty when the request failed.
inline std::string GetBody(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return "";
  size_t path = url.find('/', scheme.size());
  httplib::Client c(url.substr(0, path));
  c.set_connection_timeout(zozure::testing::HangLimit);
  c.set_read_timeout(zozure::testing::HangLimit);
  auto res = c.Get(path == std::string::npos ? "/" : url.substr(path));
  return res ? res->body : "";
}

// One answer read off the wire.
struct RawAnswer {
  int Status = 0;  // 0: no answer
  std::multimap<std::string, std::string> Headers;  // names lower-cased
  std::string Body;
  std::string Header(const std::string& lowerName) const {
    auto it = Headers.find(lowerName);
    return it == Headers.end() ? "" : it->second;
  }
};

// Sends `request` as it stands on a fresh connection and reads the answer until the server closes.
inline RawAnswer RawExchange(int port, const std::string& request) {
  RawAnswer a;
  zozure::testing::SocketHandle fd = zozure::testing::DialTCP(zozure::LoopbackV4(static_cast<uint16_t>(port)));
  if (fd == zozure::testing::kNoSocket) return a;
  zozure::testing::SetReceiveTimeout(
      fd, static_cast<int>(std::chrono::milliseconds(zozure::testing::HangLimit).count()));
  size_t sent = 0;
  while (sent < request.size()) {
    long n = zozure::testing::SendSome(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[4096];
  for (;;) {
    long n = zozure::testing::RecvSome(fd, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  zozure::testing::CloseSocket(fd);
  auto headEnd = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return a;
  a.Status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < headEnd) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    pos = eol + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    a.Headers.emplace(name, value);
  }
  a.Body = raw.substr(headEnd + 4);
  return a;
}

// A pass the test controls: it counts its runs, emits what the test asks for, waits until released
// (or cancelled) and returns `Result`.
class ScriptedPass {
 public:
  zozure::Outcome Result;  // what every run returns (At is stamped at the end)
  // Called at the start of each run with the emit operation (emits on the pass's task).
  std::function<void(const std::function<void(const zozure::Result&)>&)> OnStart;
  bool Hold = true;  // wait for Release (or cancellation) before returning

  PassFunc Func() {
    return [this](const zozure::Context& ctx, const zozure::SystemProxy&,
                  const std::function<void(const zozure::Result&)>& emit) {
      {
        std::lock_guard lock(mu_);
        ++started_;
        ++active_;
        if (active_ > maxActive_) maxActive_ = active_;
      }
      cv_.notify_all();
      if (OnStart) OnStart(emit);
      std::unique_lock lock(mu_);
      if (Hold) cv_.wait(lock, ctx.Token(), [&] { return released_; });
      if (ctx.Done()) ++cancelled_;
      --active_;
      zozure::Outcome o = Result;
      o.At = std::chrono::system_clock::now();
      return o;
    };
  }

  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits until `n` runs have started; false when that did not happen within the limit (which
  // only a hang reaches by default).
  bool WaitStarted(int n, std::chrono::milliseconds limit = zozure::testing::HangLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return started_ >= n; });
  }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int MaxActive() {
    std::lock_guard lock(mu_);
    return maxActive_;
  }
  int Cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int started_ = 0;
  int active_ = 0;
  int maxActive_ = 0;
  int cancelled_ = 0;
  bool released_ = false;
};

}  // namespace ui::testing
