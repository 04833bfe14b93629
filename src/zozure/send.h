// The report sender: posts the compact report to the service's cloud, automatically at most once a
// day and only when filtering was detected, never while the cloud asked to wait; manual sends
// (after a ticket) ignore the daily limit. The limit survives restarts in a small state file.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "zozure/report.h"

namespace zozure {

enum class SendResult { Skipped, Sent, Limited, Failed };

class Sender {
 public:
  using Clock = std::chrono::system_clock;

  std::string URL;        // the cloud API origin followed by "/api/network-reports"
  std::string StatePath;  // full path of the state file; empty: no state kept
  std::function<Clock::time_point()> Now;  // none: the system clock
  int64_t TimeoutMs = 15000;               // the client's overall time limit
  std::optional<CertChain> Roots;          // trust anchors for the cloud; none: the system's roots

  SendResult SendAuto(const CompactReport& report);
  SendResult SendManual(const CompactReport& report);

  // Internal, exposed for tests.
  struct State {
    Clock::time_point LastAuto{};   // the zero moment (year 1) means never
    Clock::time_point NotBefore{};
  };
  State load() const;
  void save(const State& s) const;
  // The body: the report with the trigger, shortened until at most 96000 bytes; none if none fits.
  static std::optional<std::string> reportBody(const std::string& trigger, const CompactReport& report);

 private:
  Clock::time_point now() const;
  // Posts once; on 429 `delay` is the wait asked for.
  SendResult post(const std::string& trigger, const CompactReport& report, std::chrono::seconds& delay);
  std::mutex mu_;  // serialises every send (its request included) and every state file access
};

// A sender with the build's endpoint, a 15-second client and the state file in LocalAppData().
std::unique_ptr<Sender> NewSender();

}  // namespace zozure
