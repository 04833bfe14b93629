// The screen's routes: the request gate (the Host must be the listener's address; the commands
// must be a POST with X-Kelva-Zozure: 1), the three headers every answer past the gate carries,
// and the paths under the secret prefix onto the session: api/state, api/run, api/send and the
// page's files; 404 for everything else.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <string_view>

#include "ui/http/http_server.h"
#include "ui/screen/session.h"

namespace ui {

class Routes {
 public:
  // addr: "127.0.0.1:PORT", as the listener is reached and as the Host must read; prefix:
  // "/TOKEN/". The session must outlive the routes.
  Routes(Session& session, std::string addr, std::string prefix);

  // Routes every request of http here.
  void Install(HTTPServer& http);

 private:
  httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res);
  void handleState(httplib::Response& res);
  void handleSend(const httplib::ContentReader& reader, httplib::Response& res);
  void handleFile(const httplib::Request& req, std::string_view name, httplib::Response& res);
  bool hostIsOurs(const httplib::Request& req) const;

  Session& session_;
  const std::string addr_;
  const std::string prefix_;
  std::map<std::string, std::string_view, std::less<>> files_;  // the page's files by name
};

}  // namespace ui
