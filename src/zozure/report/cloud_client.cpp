#include "zozure/report/cloud_client.h"

#include "zozure/base/ascii.h"
#include "zozure/net/proxy.h"
#include "zozure/net/transport.h"

namespace zozure {
namespace {

// What the callbacks of one transfer write into.
struct Transfer {
  AnswerHead head;
  std::string body;
  size_t maxBody = 0;
  bool capped = false;  // the answer had more bytes than maxBody; the transfer was stopped on purpose
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->head.Read(std::string_view(data, size * n));
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->maxBody - t->body.size();
  if (len <= room) {
    t->body.append(data, len);
    return len;
  }
  t->body.append(data, room);
  t->capped = true;
  return 0;  // stops the transfer: the rest of the answer is not read
}

}  // namespace

std::optional<std::string> CloudAnswer::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (AsciiEqualFold(k, name) && !v.empty()) return v.front();
  return std::nullopt;
}

Expected<CloudAnswer> CloudDo(const Context& ctx, const CloudRequest& req) {
  if (auto err = ctx.Err()) return Fail(*err);

  Transfer t;
  t.maxBody = req.MaxBody;
  TransferOptions o;
  o.URL = req.URL;
  // The proxy comes from the environment chooser alone.
  o.Proxy = EnvironmentProxy();
  // The request's own limit is curl's; the context's deadline is watched by the run, so each ends
  // the request with its own error.
  o.TimeoutMs = req.TimeoutMs;
  o.Method = req.Method;
  for (const auto& [k, v] : req.Headers) o.Header.push_back(k + ": " + v);
  o.Header.push_back("Expect:");  // the body goes at once, without waiting for "100 Continue"
  o.Body = req.Body;
  o.OnHeader = onHeader;
  o.HeaderData = &t;
  o.OnBody = onBody;
  o.BodyData = &t;
  TLSRecorder rec;
  rec.Roots = req.Roots;
  rec.Policy = TrustPolicy::Refuse;

  const std::string prefix = "cloud request";
  auto transport = newTransport(o, rec);
  if (!transport) return Fail(Wrap(prefix, transport.error()));
  TransferEnd end = transport->Run(ctx);
  if (!end.ctxErr && end.rc == CURLE_WRITE_ERROR && t.capped) end.rc = CURLE_OK;
  if (auto err = transport->EndError(end, prefix)) return Fail(*err);

  CloudAnswer answer;
  long status = 0;
  curl_easy_getinfo(transport->Handle(), CURLINFO_RESPONSE_CODE, &status);
  answer.Status = static_cast<int>(status);
  answer.Headers = std::move(t.head.Header);
  answer.Body = std::move(t.body);
  return answer;
}

}  // namespace zozure
