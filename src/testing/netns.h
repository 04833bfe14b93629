// Runs test code inside a network namespace of its own, so that name resolution and connections
// can fail for real without any packet leaving the machine: the namespace has only its own
// loopback interface (brought up), no routes and no reachable name server. Needs root.
#pragma once

#include <functional>
#include <string>

namespace zozure::testing {

// Runs fn on a new thread that first moves into a fresh network namespace; threads that fn starts
// (curl's resolver threads, servers) inherit it. Returns an empty text, or why the namespace could
// not be made (fn did not run then).
std::string InIsolatedNetwork(const std::function<void()>& fn);

}  // namespace zozure::testing
