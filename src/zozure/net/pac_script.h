// A PAC script's answer for one URL, from a JavaScript engine (Duktape) that is loaded when the
// first script runs, so that a run that meets no script never loads it. Linux only: on Windows,
// WinHTTP runs the scripts (proxy_windows.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zozure {

// Runs the script's FindProxyForURL(url, host) with the standard PAC functions (dnsResolve,
// myIpAddress, isInNet, shExpMatch, dnsDomainIs, weekdayRange, ...) in an engine of its own and
// returns what it returned ("PROXY p:3128; DIRECT"). None when the engine cannot be loaded, the
// script does not compile, throws or has no FindProxyForURL, or its answer is no string. A script
// that never returns keeps the call for good: callers bound it (proxyLane). Safe from any thread.
std::optional<std::string> RunPACScript(std::string_view script, std::string_view url, std::string_view host);

}  // namespace zozure
