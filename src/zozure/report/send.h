// The report sender: posts the compact report to the service's cloud, automatically at most once a
// day and only when filtering was detected, never while the cloud asked to wait; manual sends
// (after a ticket) ignore the daily limit. The limit survives restarts in a small state file.
//
// Thread safety: SendAuto and SendManual may be called from several tasks at once; the mutex
// makes the sends (their requests included) and every state file access run one after the other.
// The fields are set before the first send and not changed after.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zozure/net/cert.h"
#include "zozure/report/report.h"

namespace zozure {

// Skipped: the automatic rules did not allow a send. Sent: the cloud accepted the report.
// Limited: the cloud answered 429 (asked to wait). Failed: no body fitted, the request failed, or
// any other status.
enum class SendResult { Skipped, Sent, Limited, Failed };

class Sender {
 public:
  using Clock = std::chrono::system_clock;

  // Constant after construction.
  std::string URL;        // the cloud API origin followed by "/api/network-reports"
  std::string StatePath;  // full path of the state file; empty: no state kept
  std::function<Clock::time_point()> Now;  // none: the system clock
  int64_t TimeoutMs = 15000;               // the client's overall time limit
  std::optional<CertChain> Roots;          // trust anchors for the cloud; none: the system's roots

  // Sends when filtering was detected, no automatic send succeeded in the last 24 hours and the
  // cloud's wait is over. Records a success (the daily limit) and a 429 (the wait) in the state file.
  SendResult SendAuto(const CompactReport& report);
  // Sends whatever the state; a 429 pushes back the next automatic send, a success changes nothing.
  SendResult SendManual(const CompactReport& report);

  // The state file's content. None means never (written as the zero moment, year 1, UTC).
  struct State {
    std::optional<Clock::time_point> LastAuto;   // the last successful automatic send
    std::optional<Clock::time_point> NotBefore;  // no automatic send before this moment
  };
  // Internal, exposed for tests. load: never/never without a path or a readable file; a moment
  // that does not read stays never. save: nothing without a path; errors are ignored.
  State load() const;
  void save(const State& s) const;
  // The body: the report with the trigger, shortened until at most 96000 bytes; none if none fits.
  static std::optional<std::string> reportBody(const std::string& trigger, const CompactReport& report);

 private:
  Clock::time_point now() const;
  // Posts once; on Limited `delay` is the wait asked for.
  SendResult post(const std::string& trigger, const CompactReport& report, std::chrono::seconds& delay);

  std::mutex mu_;  // serialises every send (its request included) and every state file access
};

// A sender with the build's endpoint, a 15-second client and the state file
// <LocalAppData()>/Kelva/Zozure/last-network-report.json (no state when LocalAppData() is empty).
std::unique_ptr<Sender> NewSender();

// RFC 3339 text of a moment in UTC with as many fractional digits as needed, up to nanoseconds
// ("2026-12-21T09:15:26.5Z"); none is the zero moment "0001-01-01T00:00:00Z".
std::string RFC3339Nano(std::optional<std::chrono::system_clock::time_point> t);
// Reads an RFC 3339 moment with any offset. The zero moment reads as none (never); a moment
// outside the clock's range is clamped to its ends. Errors on anything that is not RFC 3339.
[[nodiscard]] Expected<std::optional<std::chrono::system_clock::time_point>> ParseRFC3339(std::string_view text);
// The wait of a 429 answer: Retry-After as a whole number of seconds, 600 when missing, not a
// plain integer (a date included) or below 1.
std::chrono::seconds RetryAfter(const std::optional<std::string>& header);

}  // namespace zozure
