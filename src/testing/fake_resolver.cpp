#include "testing/fake_resolver.h"

#include <chrono>

#include <gtest/gtest.h>

namespace zozure::testing {

void FakeResolver::Answer(const std::string& name, std::vector<std::string> addrs) {
  std::vector<IPAddr> parsed;
  for (const std::string& a : addrs) {
    if (auto ip = parseIP(a))
      parsed.push_back(*ip);
    else
      ADD_FAILURE() << "the fake resolver's answer for " << name << " is no address: " << a;
  }
  std::lock_guard lock(mu_);
  answers_[name] = std::move(parsed);
  hang_.erase(name);
  unanswered_.erase(name);
}

void FakeResolver::Fail(const std::string& name) {
  std::lock_guard lock(mu_);
  answers_.erase(name);
  hang_.erase(name);
  unanswered_.erase(name);
}

void FakeResolver::Hang(const std::string& name) {
  std::lock_guard lock(mu_);
  answers_.erase(name);
  unanswered_.erase(name);
  hang_[name] = true;
}

void FakeResolver::Unanswered(const std::string& name) {
  std::lock_guard lock(mu_);
  answers_.erase(name);
  hang_.erase(name);
  unanswered_[name] = true;
}

int FakeResolver::Lookups(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = lookups_.find(name);
  return it == lookups_.end() ? 0 : it->second;
}

Expected<std::vector<IPAddr>> FakeResolver::Resolve(const Context& ctx, const std::string& name) {
  bool hang = false;
  bool unanswered = false;
  std::optional<std::vector<IPAddr>> answer;
  {
    std::lock_guard lock(mu_);
    ++lookups_[name];
    hang = hang_.count(name) > 0;
    unanswered = unanswered_.count(name) > 0;
    if (auto it = answers_.find(name); it != answers_.end()) answer = it->second;
  }
  if (hang) {
    while (ctx.SleepFor(std::chrono::milliseconds(50))) {
    }
  }
  if (auto err = ctx.Err()) return zozure::Fail(Wrap("lookup " + name, *err, err->Code()));
  if (unanswered) return zozure::Fail(noDNSAnswer(name, "Temporary failure in name resolution"));
  if (!answer) return zozure::Fail("lookup " + name + ": no such host", ErrCode::Resolve);
  return *answer;
}

}  // namespace zozure::testing
