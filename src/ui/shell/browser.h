// Browser mode: the page opened in the default browser, the program kept alive while it polls.
#pragma once

#include "ui/screen/server.h"
#include "ui/shell/shell.h"
#include "zozure/base/error.h"

namespace ui {

// Opens the default browser on the server's page, then wakes every wait.Sleep and returns once the
// page has not polled for more than wait.IdleLimit. Error: "cannot open the browser: <cause>".
[[nodiscard]] zozure::Expected<void> serveInBrowser(Server& server, const BrowserWait& wait);

}  // namespace ui
