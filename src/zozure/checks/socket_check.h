// The live socket check: a real WebSocket to the service's live server, one authentication
// message, and the service's close with a code from the catalogue's range as the only success.
#pragma once

#include <cstdint>
#include <string>

#include "zozure/base/context.h"
#include "zozure/base/result.h"
#include "zozure/catalogue/config.h"
#include "zozure/checks/check_setup.h"

namespace zozure {

// The verdict of the exchange: "socketOk" for a close code in [closeCodeFrom, closeCodeTo],
// "socketCut" with "code" for any other end of an opened socket, "socketTimeout" when the dial ran
// out of time, "socketRefused" without or (intercepted) with the refusing answer's "status".
Verdict SocketVerdict(const Config& cfg, bool opened, int64_t code, bool timedOut, int64_t httpStatus);

// The authentication message: {"type":"auth","token":"<the deployment's socket token>"}.
std::string socketAuthMessage();

// The "websocket" row: dials the catalogue's live socket under probes.timeoutsMs.socket, sends the
// authentication message and waits for the service's close. Never fails; a certificate that does
// not verify on the way makes the row "certInvalid".
Result checkSocket(const Context& ctx, const CheckSetup& s);

}  // namespace zozure
