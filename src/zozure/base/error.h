// Error values: a message, a small code for the situations that rules classify, and an optional
// cause that stays reachable. Results are `Expected<T>`; nothing is signalled by exceptions.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zozure {

enum class ErrCode {
  Other,      // no particular classification
  Resolve,    // a host name did not resolve (target or proxy)
  Timeout,    // a connect, handshake or header time limit passed
  Deadline,   // a context deadline passed
  Cancelled,  // a context was cancelled
  Refused,    // connection refused
  Reset,      // connection reset by the peer
  Proxy,      // the proxy could not be dialled, asked for credentials or refused the tunnel
  ShortBody,  // the connection ended cleanly before the body reached its announced length
  NoAnswer,   // no DNS server answered a lookup (time-out, unreachable, a failure instead of an answer)
};

class Error {
 public:
  explicit Error(std::string message, ErrCode code = ErrCode::Other) : message_(std::move(message)), code_(code) {}
  // An error whose text is `message` and whose cause is `cause` (reachable through Cause()).
  Error(std::string message, Error cause, ErrCode code = ErrCode::Other)
      : message_(std::move(message)), code_(code), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The full text, causes included (a wrapping error's text already holds its cause's).
  const std::string& Message() const { return message_; }
  ErrCode Code() const { return code_; }
  const Error* Cause() const { return cause_.get(); }
  // True when this error or any error in its cause chain has the code.
  bool Has(ErrCode code) const {
    for (const Error* e = this; e != nullptr; e = e->Cause())
      if (e->code_ == code) return true;
    return false;
  }

 private:
  std::string message_;
  ErrCode code_ = ErrCode::Other;
  std::shared_ptr<const Error> cause_;
};

// "prefix: cause", with the cause kept as the cause.
inline Error Wrap(std::string_view prefix, Error cause, ErrCode code = ErrCode::Other) {
  std::string text(prefix);
  text += ": ";
  text += cause.Message();
  return Error(std::move(text), std::move(cause), code);
}

template <class T>
using Expected = std::expected<T, Error>;

// An error as an unexpected value: `return Fail("...")`.
inline std::unexpected<Error> Fail(std::string message, ErrCode code = ErrCode::Other) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace zozure
