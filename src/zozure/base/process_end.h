// Ends the process at once, for a program that leaves work running on its helper threads (a pass
// or a proxy lookup abandoned at its time limit). A normal exit would run static destructors, exit
// handlers and, on Windows, the libraries' detach callbacks beside, or over, threads that are still
// inside the resolver, WinHTTP or a PAC script; ending the process skips all of them.
#pragma once

namespace zozure {

// Flushes the C and C++ standard streams, then ends the process with code; never returns.
[[noreturn]] void EndProcessNow(int code);

}  // namespace zozure
