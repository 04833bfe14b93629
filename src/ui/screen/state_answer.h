// The state answer that the page polls, made once per change rather than once per poll:
// {"running","rows","done","version","system","read"?,"total"} as compact JSON with the escapes of
// DumpJSON. A row is encoded when it arrives and the done view when its pass ends; the answer is
// composed from those encoded parts after each change, and a poll only copies its bytes.
//
// Thread safety: none; the session changes and reads it under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ui/views/done.h"
#include "zozure/base/result.h"

namespace ui {

class StateAnswer {
 public:
  // The keys that never change: the version and system shown, the record of a report read from a
  // link (none: not read), and the page's estimate of the rows of a pass.
  StateAnswer(const std::string& version, const std::string& system, const std::optional<nlohmann::ordered_json>& read,
              int64_t total);

  // A pass begins: running, no rows, no done view.
  void Begin();
  // A row of the running pass, encoded by EncodeRow, after the rows before it.
  void AddRow(const std::string& encoded);
  // The pass ended with this done view, encoded by EncodeDone: no longer running.
  void End(std::shared_ptr<const std::string> encodedDone);

  // The answer as it stands.
  std::shared_ptr<const std::string> Bytes() const { return bytes_; }

  // The encoded parts; made outside the session's lock (the done view, with its QR code's SVG, is
  // the bulk of an answer).
  static std::string EncodeRow(const zozure::Result& row);
  static std::shared_ptr<const std::string> EncodeDone(const Done& done);

 private:
  void compose();

  std::string tail_;  // ,"version":…,"system":…[,"read":…],"total":…}
  bool running_ = false;
  std::string rows_;                         // the encoded rows, joined by commas
  std::shared_ptr<const std::string> done_;  // none: null
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace ui
