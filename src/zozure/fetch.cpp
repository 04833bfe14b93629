// Placeholder until the fetcher lands: every request fails.
#include "zozure/fetch.h"

namespace zozure {
std::string CanonicalHeaderKey(std::string_view name) { return std::string(name); }
std::string HeaderValue(const HeaderMap&, std::string_view) { return ""; }
Fetched fetch(const Context&, std::string_view, const fetchOptions&) {
  Fetched f;
  f.Err = Error("the fetcher is not built yet");
  // As long as Status is 0, FailureVerdict turns this kind into a "blocked" verdict and passes
  // "error" on as its failure.
  f.Kind = "error";
  return f;
}
// Neither number affects the result: an error gives "error", and no error gives the empty kind.
FailKind ClassifyError(const std::optional<Error>& err, int64_t, int64_t) { return err ? "error" : ""; }
std::optional<Error> verifyChain(const std::optional<CertChain>&, std::string_view, const CertChain&) {
  return Error("no certificate");
}
}  // namespace zozure
#include "zozure/transport.h"
namespace zozure {
Expected<void> newTransport(CURL*, std::string_view, const fetchOptions&, int64_t, TLSRecorder&) {
  return Fail("the transport is not built yet");
}
}  // namespace zozure
