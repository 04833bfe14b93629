#include "zozure/net/fetch.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zozure/base/ascii.h"
#include "zozure/base/url.h"
#include "zozure/net/curl_init.h"
#include "zozure/net/gunzip.h"
#include "zozure/net/transport.h"
#include "zozure/net/user_agent.h"

namespace zozure {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;   // the usual redirect limit: ten requests in a row
constexpr int64_t kDefaultBody = 65536;

// An HTTP method or header name is a token: visible characters other than separators.
bool isToken(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

int64_t sinceMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What fetch sends on every hop, whatever the URL: the header lines, and whether gzip is offered.
struct RequestHeader {
  std::vector<std::string> Lines;
  bool OfferGzip = false;
};

// The header list: the user agent, then the caller's (canonical, replacing); gzip offered unless
// the caller asks for a range or an encoding of its own; curl's own "Accept: */*" kept out; no
// reuse. Errors, for a request that cannot be built: a method that is no token, a URL that does
// not parse or is not HTTP, a header name that is no token, or a value of more than one line.
Expected<RequestHeader> requestHeader(const std::string& method, const std::string& url, const fetchOptions& opts) {
  if (!isToken(method)) return Fail("net/http: invalid method \"" + method + "\"");
  auto parts = ParseURL(url);
  if (!parts) return Fail(parts.error());
  // Only HTTP is ever sent: another scheme is refused here, before any clock of the request runs.
  if (parts->Scheme != "http" && parts->Scheme != "https")
    return Fail("net/http: unsupported protocol scheme \"" + parts->Scheme + "\"");
  std::map<std::string, std::string> headers{{"User-Agent", std::string(UserAgent)}};
  for (const auto& [k, v] : opts.Header) {
    // A name must be a token and a value one line: nothing may be smuggled into the request.
    if (!isToken(k)) return Fail("net/http: invalid header field name \"" + k + "\"");
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Fail("net/http: invalid header field value for \"" + k + "\"");
    headers[CanonicalHeaderKey(k)] = v;
  }
  RequestHeader r;
  r.OfferGzip = !headers.contains("Range") && !headers.contains("Accept-Encoding");
  if (r.OfferGzip) headers["Accept-Encoding"] = "gzip";
  for (const auto& [k, v] : headers) r.Lines.push_back(k + ": " + v);
  if (!headers.contains("Accept")) r.Lines.push_back("Accept:");
  r.Lines.push_back("Connection: close");
  r.Lines.push_back("Proxy-Connection:");
  return r;
}

// The state of one hop while curl runs it.
struct Hop {
  // Constant for the whole request.
  Fetched* f = nullptr;
  const fetchOptions* opts = nullptr;
  int64_t limit = kDefaultBody;
  bool followRedirects = false;
  // gzip, offered by us and decoded here: only gzip, as the platform's client does, so that no
  // other encoding is ever decoded, or refused, behind our back.
  bool offerGzip = false;

  // The hop's own, cleared by Reset.
  AnswerHead head;
  bool redirect = false;  // the answer is a redirect that the loop follows
  bool stopped = false;   // we ended the transfer on purpose (body limit or redirect)
  Gunzip gz;              // active when the answer is gzip and is being decoded
  std::optional<Clock::time_point> lastBody;  // when the last body bytes came off the connection
  std::optional<Clock::time_point> firstBody;  // when the first body bytes came off the connection

  Hop(Fetched& into, const fetchOptions& o, bool gzip)
      : f(&into), opts(&o), limit(o.MaxBody > 0 ? o.MaxBody : kDefaultBody), followRedirects(!o.NoFollow),
        offerGzip(gzip) {}
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  // Before every hop: nothing of the hop before it (a redirect) stays.
  void Reset() {
    head.Clear();
    redirect = false;
    stopped = false;
    gz.Stop();
    lastBody.reset();
    firstBody.reset();
    f->Body.clear();
    f->Bytes = 0;
  }
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* hop = static_cast<Hop*>(userp);
  size_t len = size * n;
  if (!hop->head.Read(std::string_view(data, len))) return len;
  // The final answer's head is complete.
  if (hop->followRedirects && isRedirect(hop->head.Status) && !HeaderValue(hop->head.Header, "Location").empty()) {
    // The loop makes the next request itself; this hop's body is not needed.
    hop->redirect = true;
    hop->stopped = true;
    return 0;
  }
  if (hop->offerGzip && AsciiEqualFold(HeaderValue(hop->head.Header, "Content-Encoding"), "gzip")) {
    if (!hop->gz.Start()) return 0;
  }
  return len;
}

// Counts and stores one piece of (decoded) body. False once reading should stop.
bool consume(Hop* hop, const char* data, size_t len) {
  Fetched& f = *hop->f;
  f.Bytes += static_cast<int64_t>(len);
  auto stored = static_cast<int64_t>(f.Body.size());
  if (stored < hop->limit) {
    auto take = std::min<int64_t>(static_cast<int64_t>(len), hop->limit - stored);
    f.Body.append(data, static_cast<size_t>(take));
  }
  if (!hop->opts->ReadAll && f.Bytes >= hop->limit) {
    hop->stopped = true;
    return false;
  }
  return true;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
  auto* hop = static_cast<Hop*>(userp);
  size_t len = size * n;
  if (hop->redirect) return 0;
  // Read for every piece (a few nanoseconds against a piece of up to 16 KiB): whether bytes were
  // still arriving when a time limit ended the transfer tells a slow link from a stalled one.
  if (len > 0) {
    hop->lastBody = Clock::now();
    if (!hop->firstBody) hop->firstBody = hop->lastBody;
  }
  bool more = hop->gz.Active()
                  ? hop->gz.Feed(data, len, [hop](const char* out, size_t n) { return consume(hop, out, n); })
                  : consume(hop, data, len);
  // Returning less than len makes curl end the transfer with a write error, which we know to be
  // ours: a stop on purpose, or a body that does not decode.
  return more ? len : 0;
}

int64_t announcedLength(const HeaderMap& h, int status, bool decoded) {
  if (decoded) return -1;
  if (status == 204 || status == 304 || (status >= 100 && status < 200)) return 0;
  std::string te = HeaderValue(h, "Transfer-Encoding");
  if (!te.empty() && !AsciiEqualFold(te, "identity")) return -1;
  std::string cl = HeaderValue(h, "Content-Length");
  if (cl.empty()) return -1;
  int64_t v = -1;
  auto r = std::from_chars(cl.data(), cl.data() + cl.size(), v);
  if (r.ec != std::errc() || r.ptr != cl.data() + cl.size() || v < 0) return -1;
  return v;
}

// The absolute URL a Location names, relative to the URL that answered.
Expected<std::string> resolveLocation(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (u == nullptr) return Fail("out of memory");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> owner(u, curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return Fail("bad base URL");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, location.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(std::string("failed to parse Location header \"") + location + "\": " + curl_url_strerror(rc));
  char* out = nullptr;
  if (curl_url_get(u, CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return Fail("bad Location");
  std::string s(out);
  curl_free(out);
  return s;
}

// The end classification of a hop: the context's end and curl's failures as the transport
// classifies them; besides, a body that does not decode, and the transfer we ended on purpose
// (no failure). None when the hop ended well.
std::optional<Error> hopError(const Transport& t, const TransferEnd& end, const Hop& hop, std::string_view prefix) {
  if (!end.ctxErr) {
    if (hop.gz.Err()) return Wrap(prefix, *hop.gz.Err());
    if (hop.stopped && end.rc == CURLE_WRITE_ERROR) return std::nullopt;
    if (end.rc == CURLE_OK && hop.gz.Active() && hop.gz.Unfinished())
      return Error(std::string(prefix) + ": gzip: unexpected EOF");
  }
  return t.EndError(end, prefix);
}

// The redirect: the URL of the next hop, or why this redirect cannot be followed (a Location that
// does not resolve, or the tenth request in a row).
Expected<std::string> redirectTarget(const std::string& current, const Hop& hop, int request, std::string_view prefix) {
  auto next = resolveLocation(current, HeaderValue(hop.head.Header, "Location"));
  if (!next) return Fail(Wrap(prefix, next.error()));
  if (request >= kMaxRequests) return Fail(std::string(prefix) + ": stopped after 10 redirects");
  return next;
}

// The method of the hop after a redirect: a 303, and a 301 or 302 of anything but GET or HEAD, go
// on with GET.
std::string redirectMethod(int status, const std::string& method) {
  if (status == 303 || ((status == 301 || status == 302) && method != "GET" && method != "HEAD")) return "GET";
  return method;
}

// The record of a request that got no answer.
Fetched failed(Fetched f, Error err, int64_t ms, int64_t fastMs) {
  f.Status = 0;
  f.Header.clear();
  f.Body.clear();
  f.Bytes = 0;
  f.Ms = ms;
  f.Kind = ClassifyError(err, ms, fastMs);
  f.Err = std::move(err);
  return f;
}

// The record of an answer, with the failure of its body when there was one.
Fetched answered(Fetched f, Hop& hop, std::optional<Error> err, Clock::time_point start, int64_t fastMs) {
  f.Status = hop.head.Status;
  bool decoded = hop.gz.Active();
  if (decoded) {
    // Decoded here: the announced sizes are the compressed ones, so none is kept.
    hop.head.Header.erase("Content-Encoding");
    hop.head.Header.erase("Content-Length");
  }
  f.Location = HeaderValue(hop.head.Header, "Location");
  f.ContentType = HeaderValue(hop.head.Header, "Content-Type");
  f.ContentLength = announcedLength(hop.head.Header, hop.head.Status, decoded);
  f.Header = std::move(hop.head.Header);
  auto end = Clock::now();
  f.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  if (hop.lastBody)
    f.LastByteMs = std::chrono::duration_cast<std::chrono::milliseconds>(*hop.lastBody - start).count();
  // The body's own transfer, without the look-up, connection and wait for the answer before it.
  if (hop.firstBody)
    f.BodyUs = std::chrono::duration_cast<std::chrono::microseconds>(end - *hop.firstBody).count();
  if (err) {
    f.Kind = ClassifyError(err, f.Ms, fastMs);
    f.Err = std::move(err);
  }
  return f;
}

// The host of a chosen proxy, empty for a direct hop. A SOCKS5 proxy resolves the target's name
// itself, and a name it cannot resolve is its refusal: only the proxy's own name is looked up here.
std::string proxyHostOf(const std::optional<std::string>& proxy) {
  if (!proxy || proxy->empty()) return "";
  auto p = ParseURL(*proxy);
  return p ? p->Host : "";
}

// The proxy sign-in of one hop: the last hop's failure stands, a sign-in of any hop is kept.
void noteSignIn(Fetched& f, const fetchOptions& opts, ProxySignIn s) {
  if (opts.SignIns) opts.SignIns->Note(s);
  if (s.Scheme.empty() && !f.SignIn.Scheme.empty() && !s.Refused) s.Scheme = f.SignIn.Scheme;
  f.SignIn = std::move(s);
}

}  // namespace

Fetched fetch(const Context& parent, std::string_view url, const fetchOptions& opts) {
  InitHTTPClient();  // before the request's time starts
  Fetched f;
  const int64_t timeoutMs = opts.TimeoutMs > 0 ? opts.TimeoutMs : 1;

  // A request that cannot be built is not sent.
  std::string method = opts.Method.empty() ? "GET" : opts.Method;
  std::string current(url);
  auto header = requestHeader(method, current, opts);
  if (!header) {
    f.Err = header.error();
    f.Kind = "error";
    return f;
  }

  TLSRecorder rec;
  rec.Into = &f;
  rec.Roots = opts.Roots;
  Hop hop(f, opts, header->OfferGzip);
  // The request's time: from here, less every wait for a proxy choice, which moves it on.
  auto start = Clock::now();
  for (int request = 1;; ++request) {
    hop.Reset();
    // Each hop's proxy is chosen before its time counts: a PAC script or discovery may take up to
    // its own look-up limit, which is the proxy's wait, not the request's. The time limit, the
    // duration and so the verdict of the request leave it out.
    const auto asked = Clock::now();
    std::optional<std::string> proxy = opts.Proxy ? opts.Proxy(current) : std::nullopt;
    start += Clock::now() - asked;
    Context ctx = parent.WithDeadline(start + std::chrono::milliseconds(timeoutMs));
    CancelOnExit release(ctx);
    TransferOptions o;
    o.URL = current;
    const std::string proxyHost = proxyHostOf(proxy);
    o.Proxy = [proxy = std::move(proxy)](std::string_view) { return proxy; };
    o.TimeoutMs = timeoutMs;
    if (auto rem = ctx.Remaining()) o.TimeoutMs = std::max<int64_t>(1, rem->count());
    o.Method = method;
    o.Header = header->Lines;
    o.OnHeader = onHeader;
    o.HeaderData = &hop;
    o.OnBody = onBody;
    o.BodyData = &hop;
    // Only a redirect can fail here with a URL of its own (another scheme, say); the chooser's
    // unusable proxy too.
    auto t = newTransport(o, rec);
    if (!t) return failed(std::move(f), t.error(), sinceMs(start), opts.FastMs);

    const auto hopStart = Clock::now();
    TransferEnd end = t->Run(ctx);
    noteSignIn(f, opts, t->SignIn());
    if (auto x = t->ExchangeUs()) {
      const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(hopStart - start).count();
      f.AskedUs = before + x->first;
      f.AnsweredUs = before + x->second;
    } else {
      f.AskedUs = f.AnsweredUs = -1;
    }
    f.PeerAddr = t->PeerAddress();
    std::string prefix = method + " \"" + current + "\"";
    std::optional<Error> err = hopError(*t, end, hop, prefix);
    if (hop.redirect && !err) {
      auto next = redirectTarget(current, hop, request, prefix);
      if (next) {
        method = redirectMethod(hop.head.Status, method);
        current = std::move(*next);
        continue;
      }
      err = next.error();
    }
    // A redirect that was not followed returns no answer, nor does a hop whose head never ended.
    if (hop.redirect || !hop.head.Done()) {
      f = failed(std::move(f), err.value_or(Error(prefix + ": the connection closed before an answer")), sinceMs(start),
                 opts.FastMs);
      // Through a proxy the only name looked up here is the proxy's.
      if (f.Kind == "dns") f.UnresolvedProxy = proxyHost;
      return f;
    }
    return answered(std::move(f), hop, std::move(err), start, opts.FastMs);
  }
}

}  // namespace zozure
