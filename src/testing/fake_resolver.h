// A DNSResolver for tests: fixed answers per name, a resolution error for every other name, and
// names that never answer (until the context ends). Counts the lookups it was asked for.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zozure/checks/runner.h"

namespace zozure::testing {

class FakeResolver final : public DNSResolver {
 public:
  // name resolves to addrs, numeric addresses (in the given order; the Runner sorts them).
  void Answer(const std::string& name, std::vector<std::string> addrs);
  // name does not resolve.
  void Fail(const std::string& name);
  // name gets no answer until the context ends.
  void Hang(const std::string& name);
  // name fails at once as a lookup that no DNS server answered.
  void Unanswered(const std::string& name);
  int Lookups(const std::string& name) const;

  Expected<std::vector<IPAddr>> Resolve(const Context& ctx, const std::string& name) override;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, std::vector<IPAddr>> answers_;
  std::map<std::string, bool> hang_;
  std::map<std::string, bool> unanswered_;
  std::map<std::string, int> lookups_;
};

}  // namespace zozure::testing
