// The app check: the app endpoint fetched like a service host (its name's addresses looked up
// beside it when it goes directly, for the pass's block-server step), its answer read for the
// public address, country and the service's clock; the control URL's answer; and the control URL
// over plain HTTP for a captive portal's sign-in page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "zozure/base/context.h"
#include "zozure/base/result.h"
#include "zozure/checks/app_answer.h"
#include "zozure/checks/check_setup.h"
#include "zozure/diagnosis/observation.h"

namespace zozure {

// The "app" row, its observation, the endpoint's answer when it is a usable one (none otherwise),
// and this computer's clock minus the service's in milliseconds (0 without an answer). Never fails.
std::tuple<Result, HostObservation, std::optional<appInfo>, int64_t> checkApp(const Context& ctx, const CheckSetup& s);

// Whether the control URL answered: any status, or a TLS handshake that got through.
bool checkControl(const Context& ctx, const CheckSetup& s);

// The control URL over plain HTTP, without following redirects: the sign-in page's host (empty
// when not known) when a captive portal answers it, none otherwise (PortalOf).
std::optional<std::string> checkPortal(const Context& ctx, const CheckSetup& s);

}  // namespace zozure
