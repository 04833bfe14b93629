#include "ui/screen/state_answer.h"

#include "zozure/base/jsonout.h"

namespace ui {

StateAnswer::StateAnswer(const std::string& version, const std::string& system,
                         const std::optional<nlohmann::ordered_json>& read, int64_t total) {
  using json = nlohmann::ordered_json;
  tail_ = ",\"version\":" + zozure::DumpJSON(json(version)) + ",\"system\":" + zozure::DumpJSON(json(system));
  if (read) tail_ += ",\"read\":" + zozure::DumpJSON(*read);
  tail_ += ",\"total\":" + zozure::DumpJSON(json(total)) + "}";
  compose();
}

void StateAnswer::Begin() {
  running_ = true;
  rows_.clear();
  done_.reset();
  compose();
}

void StateAnswer::AddRow(const std::string& encoded) {
  if (!rows_.empty()) rows_ += ',';
  rows_ += encoded;
  compose();
}

void StateAnswer::End(std::shared_ptr<const std::string> encodedDone) {
  running_ = false;
  done_ = std::move(encodedDone);
  compose();
}

std::string StateAnswer::EncodeRow(const zozure::Result& row) { return zozure::DumpJSON(zozure::ResultJSON(row)); }

std::shared_ptr<const std::string> StateAnswer::EncodeDone(const Done& done) {
  return std::make_shared<const std::string>(zozure::DumpJSON(DoneJSON(done)));
}

void StateAnswer::compose() {
  static constexpr std::string_view running = "{\"running\":true,\"rows\":[";
  static constexpr std::string_view idle = "{\"running\":false,\"rows\":[";
  static constexpr std::string_view done = "],\"done\":";
  static constexpr std::string_view none = "null";
  auto out = std::make_shared<std::string>();
  const std::string_view head = running_ ? running : idle;
  const std::string_view doneText = done_ ? std::string_view(*done_) : none;
  out->reserve(head.size() + rows_.size() + done.size() + doneText.size() + tail_.size());
  out->append(head).append(rows_).append(done).append(doneText).append(tail_);
  bytes_ = std::move(out);
}

}  // namespace ui
