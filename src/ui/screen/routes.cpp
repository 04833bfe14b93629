#include "ui/screen/routes.h"

#include <algorithm>

#include "ui/screen/send_request.h"
#include "zozure/base/embedded.h"
#include "zozure/base/jsonout.h"

namespace ui {
namespace {

// What is drained, without keeping it, beyond the read limit of a send body, so that a client
// still writing an oversized body gets the answer rather than a reset connection.
constexpr size_t sendDrainLimit = 1 << 20;

constexpr const char* textPlain = "text/plain; charset=utf-8";
constexpr const char* contentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'";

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

// A command: exactly POST, with one X-Kelva-Zozure header of "1" (a page of another site cannot
// send it without the browser asking first, and the screen never allows that).
bool command(const httplib::Request& req) {
  return req.method == "POST" && req.get_header_value_count("X-Kelva-Zozure") == 1 &&
         req.get_header_value("X-Kelva-Zozure") == "1";
}

}  // namespace

Routes::Routes(Session& session, std::string addr, std::string prefix)
    : session_(session), addr_(std::move(addr)), prefix_(std::move(prefix)) {
  // The page's files are those the build embeds from web/, each under its own name.
  for (const auto& f : zozure::embedded::web_data()) files_.emplace(f.name, f.bytes);
}

void Routes::Install(HTTPServer& http) {
  httplib::Server& engine = http.Handlers();
  engine.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return route(req, res); });
  // Reached only for a send that passed the gate and the command check (route lets it through);
  // the body is read here, through the limit.
  engine.Post(prefix_ + "api/send", [this](const httplib::Request&, httplib::Response& res,
                                           const httplib::ContentReader& reader) { handleSend(reader, res); });
}

// The request gate: one Host header, and it is the listener's address as printed, so that a page of
// another site reaching the port through a name of its own (DNS rebinding) is refused.
bool Routes::hostIsOurs(const httplib::Request& req) const {
  return req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == addr_;
}

// The whole routing table, run before httplib's own: the Host gate, the three headers, then the
// exact API paths, the page's files and 404 for everything else. Only a send that passed the
// command check goes on to the handler that reads its body.
httplib::Server::HandlerResponse Routes::route(const httplib::Request& req, httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  if (!hostIsOurs(req)) {
    refuse(res, 403, "forbidden");
    return R::Handled;
  }
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", contentSecurityPolicy);

  const std::string& path = req.path;
  if (path.compare(0, prefix_.size(), prefix_) != 0) {
    refuse(res, 404, "not found");
    return R::Handled;
  }
  std::string_view rest = std::string_view(path).substr(prefix_.size());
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
    if (session_.ShowsRead()) {
      refuse(res, 409, "a report read from a link is not run again");
      return R::Handled;
    }
    session_.Start();
    res.status = 204;
    return R::Handled;
  }
  handleFile(req, rest.empty() ? std::string_view("index.html") : rest, res);
  return R::Handled;
}

void Routes::handleFile(const httplib::Request& req, std::string_view name, httplib::Response& res) {
  auto f = files_.find(name);
  if (f == files_.end()) {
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

// Any method is accepted: the answer is the session's, as it stood at the call, copied.
void Routes::handleState(httplib::Response& res) {
  std::shared_ptr<const std::string> answer = session_.State();
  res.status = 200;
  res.set_content(*answer, "application/json");
}

// The answer is the ticket's {"publicId"} or, refused, {"error": CODE} with the refusal's status;
// the page says the code in its own words.
void Routes::handleSend(const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  size_t seen = 0;
  reader([&](const char* data, size_t n) {
    if (body.size() < sendBodyLimit) body.append(data, std::min(n, sendBodyLimit - body.size()));
    seen += n;
    return seen <= sendBodyLimit + sendDrainLimit;
  });
  auto sent = session_.Send(body);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (sent) {
    j["publicId"] = *sent;
    res.status = 200;
  } else {
    j["error"] = std::string(SendRefusalCode(sent.error()));
    res.status = SendRefusalStatus(sent.error());
  }
  res.set_content(zozure::DumpJSON(j), "application/json");
}

}  // namespace ui
