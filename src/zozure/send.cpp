// Placeholder until the report sender lands.
#include "zozure/send.h"

namespace zozure {
SendResult Sender::SendAuto(const CompactReport&) { return SendResult::Skipped; }
SendResult Sender::SendManual(const CompactReport&) { return SendResult::Failed; }
std::unique_ptr<Sender> NewSender() { return std::make_unique<Sender>(); }
}  // namespace zozure
