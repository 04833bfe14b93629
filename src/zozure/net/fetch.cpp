#include "zozure/net/fetch.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <stop_token>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include "zozure/base/ascii.h"
#include "zozure/base/ipaddr.h"
#include "zozure/base/url.h"
#include "zozure/net/curl_init.h"
#include "zozure/net/gunzip.h"
#include "zozure/net/transport.h"

namespace zozure {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;   // the usual redirect limit: ten requests in a row
constexpr int64_t kDefaultBody = 65536;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// An HTTP method or header name is a token: visible characters other than separators.
bool validMethod(std::string_view m) {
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

struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The state of one hop while curl runs it.
struct Hop {
  Fetched* f = nullptr;
  const fetchOptions* opts = nullptr;
  int64_t limit = kDefaultBody;
  bool followRedirects = false;
  // Answer headers of the hop.
  int status = 0;
  HeaderMap header;
  std::string lastKey;  // for folded header lines
  bool headersDone = false;
  bool redirect = false;  // the answer is a redirect that the loop follows
  bool stopped = false;   // we ended the transfer on purpose (body limit or redirect)
  // gzip, offered by us and decoded here: only gzip, as the platform's client does, so that no
  // other encoding is ever decoded, or refused, behind our back.
  bool offerGzip = false;
  Gunzip gz;  // active when the answer is gzip and is being decoded
  std::optional<Clock::time_point> lastBody;  // when the last body bytes came off the connection

  Hop() = default;
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* hop = static_cast<Hop*>(userp);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A status line starts an answer; informational answers (1xx) before it are forgotten.
    hop->header.clear();
    hop->lastKey.clear();
    hop->headersDone = false;
    hop->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int v = 0;
      auto r = std::from_chars(code.data(), code.data() + code.size(), v);
      if (r.ec == std::errc()) hop->status = v;
    }
    return len;
  }
  std::string_view body = trim(line);
  if (body.empty()) {
    if (hop->status >= 100 && hop->status < 200) return len;  // wait for the real answer
    hop->headersDone = true;
    if (hop->followRedirects && isRedirect(hop->status) && !HeaderValue(hop->header, "Location").empty()) {
      // The loop makes the next request itself; this hop's body is not needed.
      hop->redirect = true;
      hop->stopped = true;
      return 0;
    }
    if (hop->offerGzip && AsciiEqualFold(HeaderValue(hop->header, "Content-Encoding"), "gzip")) {
      if (!hop->gz.Start()) return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop->lastKey.empty()) {
    auto& vals = hop->header[hop->lastKey];
    if (!vals.empty()) {
      vals.back() += " ";
      vals.back() += body;
    }
    return len;
  }
  auto colon = body.find(':');
  if (colon == std::string_view::npos) return len;
  std::string key = CanonicalHeaderKey(trim(body.substr(0, colon)));
  hop->header[key].emplace_back(trim(body.substr(colon + 1)));
  hop->lastKey = key;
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
  if (len > 0) hop->lastBody = Clock::now();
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

}  // namespace

Fetched fetch(const Context& parent, std::string_view url, const fetchOptions& opts) {
  InitHTTPClient();  // before the request's time starts
  Fetched f;
  std::string method = opts.Method.empty() ? "GET" : opts.Method;
  int64_t timeoutMs = opts.TimeoutMs > 0 ? opts.TimeoutMs : 1;
  Context ctx = parent.WithTimeout(std::chrono::milliseconds(timeoutMs));
  CancelOnExit release(ctx);

  auto buildFailure = [&f](Error e) {
    f.Err = std::move(e);
    f.Kind = "error";
    return f;
  };
  if (!validMethod(method)) return buildFailure(Error("net/http: invalid method \"" + method + "\""));
  std::string current(url);
  if (auto p = ParseURL(current); !p) return buildFailure(p.error());

  // Request headers: the user agent, then the caller's (canonical, replacing), then no reuse.
  std::map<std::string, std::string> headers{{"User-Agent", "KelvaZozure/1"}};
  for (const auto& [k, v] : opts.Header) {
    // A name must be a token and a value one line: nothing may be smuggled into the request.
    if (!validMethod(k)) return buildFailure(Error("net/http: invalid header field name \"" + k + "\""));
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return buildFailure(Error("net/http: invalid header field value for \"" + k + "\""));
    headers[CanonicalHeaderKey(k)] = v;
  }
  bool ranged = headers.contains("Range");
  bool ownEncoding = headers.contains("Accept-Encoding");
  bool offerGzip = !ranged && !ownEncoding;
  if (offerGzip) headers["Accept-Encoding"] = "gzip";

  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi) return buildFailure(Error("the HTTP client could not be set up"));
  CURLM* m = multi.get();

  TLSRecorder rec;
  rec.Into = &f;
  rec.Roots = opts.Roots;
  Hop hop;
  hop.f = &f;
  hop.opts = &opts;
  hop.limit = opts.MaxBody > 0 ? opts.MaxBody : kDefaultBody;
  hop.followRedirects = !opts.NoFollow;

  hop.offerGzip = offerGzip;
  auto start = Clock::now();
  for (int request = 1;; ++request) {
    hop.gz.Stop();
    hop.lastBody.reset();
    hop.status = 0;
    hop.header.clear();
    hop.lastKey.clear();
    hop.headersDone = false;
    hop.redirect = false;
    hop.stopped = false;
    f.Body.clear();
    f.Bytes = 0;

    CurlHandle h(curl_easy_init());
    if (!h) return buildFailure(Error("the HTTP client could not be set up"));
    int64_t hopMs = timeoutMs;
    if (auto rem = ctx.Remaining()) hopMs = std::max<int64_t>(1, rem->count());
    if (auto t = newTransport(h.get(), current, opts, hopMs, rec); !t) {
      // Only a redirect can get here with a URL of its own (another scheme, say); the chooser's
      // unusable proxy too.
      f.Ms = sinceMs(start);
      f.Err = t.error();
      f.Kind = ClassifyError(f.Err, f.Ms, opts.FastMs);
      return f;
    }
    CurlSlist list;
    auto add = [&list](const std::string& line) {
      curl_slist* l = curl_slist_append(list.get(), line.c_str());
      if (l != nullptr) {
        (void)list.release();
        list.reset(l);
      }
    };
    for (const auto& [k, v] : headers) add(k + ": " + v);
    if (!headers.contains("Accept")) add("Accept:");  // curl's own "Accept: */*" is not ours
    add("Connection: close");
    add("Proxy-Connection:");
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, list.get());
    if (method == "HEAD") {
      curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(h.get(), CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is decoded here
    // The socket is read in large pieces (as the curl tool does) for the timed download; curl still
    // hands the body over in pieces of at most 16 KiB, each counted and stored by the rules.
    curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, 102400L);
    curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &hop);

    curl_multi_add_handle(m, h.get());
    TransferEnd end = runTransfer(ctx, m, h.get());
    curl_multi_remove_handle(m, h.get());
    std::string prefix = method + " \"" + current + "\"";
    std::optional<Error> err;
    if (end.ctxErr) {
      // The deadline met a lookup still running: the name did not resolve in time.
      ErrCode code = end.ctxErr->Code();
      if (code == ErrCode::Deadline && lookupUnfinished(h.get(), rec)) code = ErrCode::Resolve;
      err = Wrap(prefix, *end.ctxErr, code);
    } else if (hop.gz.Err()) {
      err = Wrap(prefix, *hop.gz.Err());
    } else if (end.rc != CURLE_OK && !(hop.stopped && end.rc == CURLE_WRITE_ERROR)) {
      err = curlError(h.get(), end.rc, rec, prefix);
    } else if (end.rc == CURLE_OK && hop.gz.Active() && hop.gz.Unfinished()) {
      err = Error(prefix + ": gzip: unexpected EOF");
    }

    if (hop.redirect && err) hop.headersDone = false;  // no answer is returned
    if (hop.redirect && !err) {
      std::string next;
      if (auto loc = resolveLocation(current, HeaderValue(hop.header, "Location")); loc) {
        next = *loc;
      } else {
        err = Wrap(prefix, loc.error());
      }
      if (!err && request >= kMaxRequests) err = Error(prefix + ": stopped after 10 redirects");
      if (!err) {
        if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && method != "GET" && method != "HEAD"))
          method = "GET";
        current = std::move(next);
        continue;
      }
      // A redirect that cannot be followed: no answer is returned.
      hop.headersDone = false;
    }

    if (!hop.headersDone) {
      // No answer arrived: the request failed as a whole.
      f.Status = 0;
      f.Header.clear();
      f.Body.clear();
      f.Bytes = 0;
      f.Ms = sinceMs(start);
      if (!err) err = Error(prefix + ": the connection closed before an answer");
      f.Kind = ClassifyError(err, f.Ms, opts.FastMs);
      f.Err = std::move(err);
      return f;
    }

    f.Status = hop.status;
    bool decoded = hop.gz.Active();
    if (decoded) {
      // Decoded here: the announced sizes are the compressed ones, so none is kept.
      hop.header.erase("Content-Encoding");
      hop.header.erase("Content-Length");
    }
    f.Location = HeaderValue(hop.header, "Location");
    f.ContentType = HeaderValue(hop.header, "Content-Type");
    f.ContentLength = announcedLength(hop.header, hop.status, decoded);
    f.Header = std::move(hop.header);
    f.Ms = sinceMs(start);
    if (hop.lastBody)
      f.LastByteMs = std::chrono::duration_cast<std::chrono::milliseconds>(*hop.lastBody - start).count();
    if (err) {
      f.Kind = ClassifyError(err, f.Ms, opts.FastMs);
      f.Err = std::move(err);
    }
    return f;
  }
}

}  // namespace zozure
