/*
 * Runs in-process test servers in layers: a listener thread accepts sockets and starts a thread
 * for each connection, which optionally performs a TLS handshake, reads one HTTP request, records
 * it and lets a handler answer. Failures travel upward as zero, false or nullptr, so a connection
 * thread ends once its socket stops working. Stopping relies on this: sockets are shut down first,
 * then the threads are joined, and only afterwards may the TLS context be freed. The handshake
 * callback hands its findings back through a state object on the stack of the accepting function.
 */
#include "testing/tls_server.h"

#include <cstring>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <zlib.h>

#include "testing/ca.h"

namespace zozure::testing {

// --- Peer ---

size_t Peer::Read(char* buf, size_t n) {
  long r = RecvSome(fd_, buf, n);
  return r > 0 ? static_cast<size_t>(r) : 0;
}

// One send may take only part of the data, so the loop drops what was sent and continues. After
// false, a prefix may already have gone out.
bool Peer::Write(std::string_view data) {
  while (!data.empty()) {
    long w = SendSome(fd_, data.data(), data.size());
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// Reset and Close share closed_ under mu_, so whichever comes first releases the descriptor. A
// second release could hit a descriptor number that the system has since reused.
void Peer::Reset() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  ResetSocket(fd_);
  closed_ = true;
}

void Peer::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  CloseSocket(fd_);
  closed_ = true;
}

void Peer::Shutdown() {
  std::lock_guard lock(mu_);
  // closed_ stays false here: shutting down only ends the traffic, and Close must still release
  // the descriptor.
  if (!closed_) ShutdownSocket(fd_);
}

void Peer::WaitClosed() {
  char buf[4096];
  while (Read(buf, sizeof buf) > 0) {
  }
}

// --- Listener ---

Listener::Listener(ConnFn fn, const std::string& host) : fn_(std::move(fn)), host_(host) {
  // After a failed Open the object still exists, with port_ 0 and no acceptor thread, which is why
  // Stop tests joinable().
  if (std::string why = sock_.Open(host); !why.empty()) {
    ADD_FAILURE() << "listen on " << host << ": " << why;
    return;
  }
  port_ = sock_.Port();
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Listener::~Listener() { Stop(); }

std::string Listener::Address() const {
  if (host_.find(':') != std::string::npos) return "[" + host_ + "]:" + std::to_string(port_);
  return host_ + ":" + std::to_string(port_);
}

void Listener::acceptLoop() {
  for (;;) {
    SocketHandle c = sock_.Accept();
    if (c == kNoSocket) return;
    accepted_++;
    auto peer = std::make_shared<Peer>(c);
    // The stopping_ check and both push_backs share one lock, so Stop either finds the new peer
    // and its thread or makes this loop close the peer itself.
    std::lock_guard lock(mu_);
    if (stopping_) {
      peer->Close();
      return;
    }
    peers_.push_back(peer);
    // The captured shared_ptr keeps the peer alive for its thread, while peers_ keeps it reachable
    // for Stop even after fn_ has returned.
    threads_.emplace_back([this, peer] {
      fn_(*peer);
      peer->Close();
    });
  }
}

void Listener::Stop() {
  {
    std::lock_guard lock(mu_);
    // Makes the destructor's call harmless after an explicit Stop.
    if (stopping_) return;
    stopping_ = true;
  }
  // The acceptor is woken and joined before the peers are shut down. Were it still running, it
  // could add a connection after the loop below, and that thread might never be woken or joined.
  sock_.Wake();
  if (acceptor_.joinable()) acceptor_.join();
  sock_.Close();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (auto& p : peers_) p->Shutdown();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

// --- TLS ---

namespace {

std::string helloServerName(SSL* s) {
  const unsigned char* p = nullptr;
  size_t len = 0;
  // Five bytes are the smallest prefix that holds both lengths and the type. For "a.io" the
  // extension has 9 bytes: list length 7, type 0, name length 4, then the name at offset 5. A
  // missing or malformed extension gives an empty name, and only the first entry is looked at.
  if (SSL_client_hello_get0_ext(s, TLSEXT_TYPE_server_name, &p, &len) != 1 || len < 5) return "";
  // server_name_list: length (2), then entries of type (1), length (2), name.
  size_t listLen = (static_cast<size_t>(p[0]) << 8) | p[1];
  if (listLen + 2 > len || p[2] != 0) return "";
  size_t nameLen = (static_cast<size_t>(p[3]) << 8) | p[4];
  if (nameLen + 5 > len) return "";
  return std::string(reinterpret_cast<const char*>(p + 5), nameLen);
}

// Carries data both ways between AcceptTLS and onClientHello for one handshake: files goes in, the
// other fields come out.
struct HelloState {
  const TLSFiles* files = nullptr;
  HelloAction action = HelloAction::Accept;
  std::string sni;
  bool alpn = false;
};

int onClientHello(SSL* s, int* alert, void*) {
  auto* st = static_cast<HelloState*>(SSL_get_app_data(s));
  if (st == nullptr) return SSL_CLIENT_HELLO_SUCCESS;
  st->sni = helloServerName(s);
  const unsigned char* ext = nullptr;
  size_t extLen = 0;
  st->alpn = SSL_client_hello_get0_ext(s, TLSEXT_TYPE_application_layer_protocol_negotiation, &ext, &extLen) == 1;
  if (st->files == nullptr || !st->files->OnHello) return SSL_CLIENT_HELLO_SUCCESS;
  // Connections are handled on separate threads, so OnHello can be called concurrently and must
  // allow for that.
  st->action = st->files->OnHello(st->sni);
  switch (st->action) {
    case HelloAction::Accept:
      return SSL_CLIENT_HELLO_SUCCESS;
    case HelloAction::Alert:
      *alert = SSL_AD_UNRECOGNIZED_NAME;
      return SSL_CLIENT_HELLO_ERROR;
    case HelloAction::Reset:
      // Pause the handshake so that nothing is sent; AcceptTLS resets the connection.
      return SSL_CLIENT_HELLO_RETRY;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

SSL_CTX* NewServerContext(const TLSFiles& files) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  // The chain is loaded first, so loading the key also checks that it matches the leaf
  // certificate.
  if (SSL_CTX_use_certificate_chain_file(ctx, files.ChainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "server certificate " << files.ChainFile << " does not load";
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // Keeps the server from sending session tickets after a TLS 1.3 handshake.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_client_hello_cb(ctx, onClientHello, nullptr);
  // OnHello is read through the SSL's app data; the files outlive the context (owned by servers).
  SSL_CTX_set_app_data(ctx, const_cast<TLSFiles*>(&files));
  return ctx;
}

SSL* AcceptTLS(SSL_CTX* ctx, Peer& peer, std::string* sniOut, bool* alpnOut) {
  if (ctx == nullptr) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return nullptr;
  HelloState st;
  st.files = static_cast<const TLSFiles*>(SSL_CTX_get_app_data(ctx));
  SSL_set_app_data(ssl, &st);
  SSL_set_fd(ssl, static_cast<int>(peer.Fd()));
  int r = SSL_accept(ssl);
  // The SSL may outlive this call but st does not, so the pointer is cleared before returning.
  // onClientHello accepts a null pointer for the same reason.
  SSL_set_app_data(ssl, nullptr);
  // Filled in even when the handshake fails, so a caller can see which name was refused.
  if (sniOut != nullptr) *sniOut = st.sni;
  if (alpnOut != nullptr) *alpnOut = st.alpn;
  if (r != 1) {
    // The paused handshake makes SSL_accept return without success, and it is not resumed. The
    // error queue belongs to the thread, so it is emptied before other OpenSSL calls use it.
    if (st.action == HelloAction::Reset) peer.Reset();
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  return ssl;
}

size_t Stream::Read(char* buf, size_t n) {
  if (ssl_ == nullptr) return peer_.Read(buf, n);
  int r = SSL_read(ssl_, buf, static_cast<int>(n));
  return r > 0 ? static_cast<size_t>(r) : 0;
}

bool Stream::Write(std::string_view data) {
  if (ssl_ == nullptr) return peer_.Write(data);
  while (!data.empty()) {
    // SSL_write takes an int, so larger data is split: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    int w = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// --- HTTP ---

namespace {

char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerChar(a[i]) != lowerChar(b[i])) return false;
  return true;
}

// Leaves out the blank line that ends the head, so that Respond can still add Content-Length.
std::string headText(int status, const std::vector<std::pair<std::string, std::string>>& headers, bool addClose) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  bool hasConnection = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    if (equalFold(k, "Connection")) hasConnection = true;
  }
  if (addClose && !hasConnection) out += "Connection: close\r\n";
  return out;
}

}  // namespace

std::string HTTPRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (equalFold(k, name)) return v;
  return "";
}

// Headers are appended to out, so pass a fresh HTTPRequest.
bool ReadRequest(Stream& s, HTTPRequest& out) {
  std::string buf;
  size_t end = std::string::npos;
  char chunk[4096];
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the buffer can exceed 65536 bytes by up to one chunk.
    if (buf.size() > 65536) return false;
    size_t n = s.Read(chunk, sizeof chunk);
    if (n == 0) return false;
    buf.append(chunk, n);
  }
  std::string head = buf.substr(0, end);
  // The last read may already have brought the start of the body.
  std::string rest = buf.substr(end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // Splits at the first and last space: "GET /a HTTP/1.1" has them at 3 and 6, giving the target
  // "/a". A line with fewer than two spaces is rejected.
  size_t a = first.find(' ');
  size_t b = first.rfind(' ');
  if (a == std::string::npos || b == a) return false;
  out.Method = first.substr(0, a);
  out.Target = first.substr(a + 1, b - a - 1);
  out.Version = first.substr(b + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    out.Headers.emplace_back(line.substr(0, colon), v);
  }
  std::string cl = out.Header("Content-Length");
  if (!cl.empty()) {
    size_t want = std::stoul(cl);
    // With a length of 10 and 4 bytes already here, at least 6 more are read. Bytes beyond the
    // length are dropped, and without the header Body stays empty.
    while (rest.size() < want) {
      size_t n = s.Read(chunk, sizeof chunk);
      if (n == 0) return false;
      rest.append(chunk, n);
    }
    out.Body = rest.substr(0, want);
  }
  return true;
}

bool HTTPConn::Respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body) {
  std::string out = headText(status, headers, true);
  bool hasLength = false;
  // A length given by the handler is not compared with body, so a handler can announce more than
  // it sends to produce a cut answer.
  for (const auto& [k, v] : headers)
    if (equalFold(k, "Content-Length") || equalFold(k, "Transfer-Encoding")) hasLength = true;
  if (!hasLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return s_.Write(out);
}

bool HTTPConn::Head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  return s_.Write(headText(status, headers, true) + "\r\n");
}

HTTPServer::HTTPServer(HTTPHandler handler, std::optional<TLSFiles> tls, const std::string& host)
    : handler_(std::move(handler)), host_(host) {
  if (tls) {
    // The context keeps a pointer to these files, so they live on the heap at a fixed address for
    // as long as the server does.
    files_ = std::make_unique<TLSFiles>(*tls);
    ctx_ = NewServerContext(*files_);
  }
  // Created last, because a connection can reach serve at once and needs the handler, files and
  // context in place.
  listener_ = std::make_unique<Listener>([this](Peer& p) { serve(p); }, host);
}

HTTPServer::~HTTPServer() {
  // Joins the connection threads first, as they use ctx_, the handler and requests_.
  listener_->Stop();
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::string HTTPServer::URL(std::string_view path) const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(files_ ? "https://" : "http://") + h + ":" + std::to_string(Port()) + std::string(path);
}

std::string HTTPServer::HostURL(std::string_view host, std::string_view path) const {
  return std::string(files_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(Port()) +
         std::string(path);
}

std::vector<HTTPRequest> HTTPServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HTTPServer::serve(Peer& peer) {
  SSL* ssl = nullptr;
  std::string sni;
  bool alpn = false;
  // Decided by files_, not ctx_: if the certificate did not load, AcceptTLS returns nullptr and
  // the connection closes instead of falling back to plain HTTP.
  if (files_) {
    ssl = AcceptTLS(ctx_, peer, &sni, &alpn);
    if (ssl == nullptr) return;
  }
  Stream s(peer, ssl);
  HTTPRequest req;
  if (ReadRequest(s, req)) {
    req.SNI = sni;
    req.OfferedALPN = alpn;
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler runs, so a client that has its answer will find the request in
      // Requests(). The order is that of completed reads, and incomplete requests are left out.
      requests_.push_back(req);
    }
    HTTPConn conn(s);
    handler_(req, conn);
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    // Does not close the socket, which SSL_set_fd left with the peer; the listener's thread closes
    // it after serve returns.
    SSL_free(ssl);
    ERR_clear_error();
  }
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits of 15 selects the gzip wrapper instead of the zlib one.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so a single deflate call with Z_FINISH can complete; total_out then
  // trims the string.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::unique_ptr<HTTPServer> NameDecidingServer(TestCA& ca, const std::string& name, HelloAction forName,
                                               HelloAction otherwise, const std::string& host) {
  auto leaf = ca.Issue({name});
  // Captures by value, since the server calls this long after the function's arguments are gone. A
  // hello without a name arrives as an empty string.
  TLSFiles files{leaf.ChainFile, leaf.KeyFile, [=](std::string_view sni) {
                   return sni == name ? forName : otherwise;
                 }};
  return std::make_unique<HTTPServer>([](const HTTPRequest&, HTTPConn&) {}, files, host);
}

}  // namespace zozure::testing
