// PAC scripts run by Duktape (libduktape.so.207), loaded by name on first use: the program does not
// link it, so that --version, a pass without a script and the screen never load it.
#include <dlfcn.h>
#include <duktape.h>

#include <mutex>
#include <string>

#include "zozure/net/pac_script.h"
#include "zozure/net/socket.h"

namespace zozure {
namespace {

// The standard PAC functions that need no system call, in JavaScript; dnsResolve and myIpAddress
// are the program's (below).
constexpr const char* kPACFunctions = R"js(
function dnsDomainIs(host, domain) {
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function dnsDomainLevels(host) { return host.split('.').length - 1; }
function isPlainHostName(host) { return host.indexOf('.') < 0; }
function localHostOrDomainIs(host, hostdom) {
  return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0;
}
function isResolvable(host) { return dnsResolve(host) != null; }
function convert_addr(ip) {
  var b = ip.split('.');
  return (((b[0] & 0xff) << 24) | ((b[1] & 0xff) << 16) | ((b[2] & 0xff) << 8) | (b[3] & 0xff)) >>> 0;
}
function isInNet(ipaddr, pattern, maskstr) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(ipaddr);
  if (m == null) {
    ipaddr = dnsResolve(ipaddr);
    if (ipaddr == null) return false;
  } else if (m[1] > 255 || m[2] > 255 || m[3] > 255 || m[4] > 255) {
    return false;
  }
  var mask = convert_addr(maskstr);
  return ((convert_addr(ipaddr) & mask) >>> 0) == ((convert_addr(pattern) & mask) >>> 0);
}
function shExpMatch(url, pattern) {
  pattern = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + pattern + '$').test(url);
}
var __days = {SUN: 0, MON: 1, TUE: 2, WED: 3, THU: 4, FRI: 5, SAT: 6};
var __months = {JAN: 0, FEB: 1, MAR: 2, APR: 3, MAY: 4, JUN: 5, JUL: 6, AUG: 7, SEP: 8, OCT: 9, NOV: 10, DEC: 11};
function __args(a) {
  var args = Array.prototype.slice.call(a);
  var gmt = args.length > 0 && args[args.length - 1] == 'GMT';
  if (gmt) args.pop();
  return {args: args, gmt: gmt, now: new Date()};
}
function __within(lo, x, hi) { return lo <= hi ? lo <= x && x <= hi : x >= lo || x <= hi; }
function weekdayRange() {
  var a = __args(arguments);
  var today = a.gmt ? a.now.getUTCDay() : a.now.getDay();
  var lo = __days[a.args[0]], hi = a.args.length > 1 ? __days[a.args[1]] : lo;
  if (lo === undefined || hi === undefined) return false;
  return __within(lo, today, hi);
}
function timeRange() {
  var a = __args(arguments), n = a.args.length, d = a.now;
  var h = a.gmt ? d.getUTCHours() : d.getHours(), m = a.gmt ? d.getUTCMinutes() : d.getMinutes();
  var s = a.gmt ? d.getUTCSeconds() : d.getSeconds(), x = a.args;
  if (n == 1) return h == x[0];
  var now = h * 3600 + m * 60 + s, lo, hi;
  if (n == 2) { lo = x[0] * 3600; hi = x[1] * 3600 - 1; }
  else if (n == 4) { lo = x[0] * 3600 + x[1] * 60; hi = x[2] * 3600 + x[3] * 60 - 1; }
  else if (n == 6) { lo = x[0] * 3600 + x[1] * 60 + x[2]; hi = x[3] * 3600 + x[4] * 60 + x[5]; }
  else return false;
  return __within(lo, now, hi);
}
function dateRange() {
  var a = __args(arguments), d = a.now, x = a.args, n = x.length;
  var now = [a.gmt ? d.getUTCFullYear() : d.getFullYear(), a.gmt ? d.getUTCMonth() : d.getMonth(),
             a.gmt ? d.getUTCDate() : d.getDate()];
  // Each argument as [field, value]: 0 the year, 1 the month, 2 the day.
  var parts = [];
  for (var i = 0; i < n; i++) {
    var v = x[i];
    if (typeof v == 'string' && __months[v] !== undefined) parts.push([1, __months[v]]);
    else if (+v > 31) parts.push([0, +v]);
    else parts.push([2, +v]);
  }
  function key(ps, fill) {
    var k = [fill[0], fill[1], fill[2]];
    for (var j = 0; j < ps.length; j++) k[ps[j][0]] = ps[j][1];
    return k[0] * 10000 + k[1] * 100 + k[2];
  }
  if (n == 1) return now[parts[0][0]] == parts[0][1];
  if (n == 0 || n % 2 != 0) return false;
  var half = n / 2, lo = parts.slice(0, half), hi = parts.slice(half);
  var fields = {};
  for (var j = 0; j < half; j++) fields[lo[j][0]] = true;
  // Only the fields the range names count: the others are taken from today on both sides.
  var mask = [fields[0] ? now[0] : 0, fields[1] ? now[1] : 0, fields[2] ? now[2] : 0];
  var today = (fields[0] ? now[0] : 0) * 10000 + (fields[1] ? now[1] : 0) * 100 + (fields[2] ? now[2] : 0);
  return __within(key(lo, mask), today, key(hi, mask));
}
)js";

using CreateHeapFn = decltype(&::duk_create_heap);
using DestroyHeapFn = decltype(&::duk_destroy_heap);
using EvalRawFn = decltype(&::duk_eval_raw);
using PushCFunctionFn = decltype(&::duk_push_c_function);
using PutGlobalStringFn = decltype(&::duk_put_global_string);
using GetGlobalStringFn = decltype(&::duk_get_global_string);
using PushStringFn = decltype(&::duk_push_string);
using PushNullFn = decltype(&::duk_push_null);
using PcallFn = decltype(&::duk_pcall);
using GetStringFn = decltype(&::duk_get_string);
using PopFn = decltype(&::duk_pop);

struct Duktape {
  CreateHeapFn createHeap = nullptr;
  DestroyHeapFn destroyHeap = nullptr;
  EvalRawFn evalRaw = nullptr;
  PushCFunctionFn pushCFunction = nullptr;
  PutGlobalStringFn putGlobalString = nullptr;
  GetGlobalStringFn getGlobalString = nullptr;
  PushStringFn pushString = nullptr;
  PushNullFn pushNull = nullptr;
  PcallFn pcall = nullptr;
  GetStringFn getString = nullptr;
  PopFn pop = nullptr;
  bool ok() const {
    return createHeap && destroyHeap && evalRaw && pushCFunction && putGlobalString && getGlobalString && pushString &&
           pushNull && pcall && getString && pop;
  }
};

template <typename F>
void bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
}

// Loaded once and kept for the rest of the program (a script abandoned by its caller may still run).
const Duktape& duktape() {
  static Duktape d;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libduktape.so.207", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    bind(lib, "duk_create_heap", d.createHeap);
    bind(lib, "duk_destroy_heap", d.destroyHeap);
    bind(lib, "duk_eval_raw", d.evalRaw);
    bind(lib, "duk_push_c_function", d.pushCFunction);
    bind(lib, "duk_put_global_string", d.putGlobalString);
    bind(lib, "duk_get_global_string", d.getGlobalString);
    bind(lib, "duk_push_string", d.pushString);
    bind(lib, "duk_push_null", d.pushNull);
    bind(lib, "duk_pcall", d.pcall);
    bind(lib, "duk_get_string", d.getString);
    bind(lib, "duk_pop", d.pop);
  });
  return d;
}

// The first IPv4 address of a name, as PAC's dnsResolve gives it; empty when it has none.
std::string resolveIPv4(const char* host) {
  if (host == nullptr) return "";
  LookUp found = LookUpName(host, true);
  if (found.End != LookUpEnd::Found || found.Addrs.empty()) return "";
  return IPText(found.Addrs.front());
}

// The address this computer's traffic leaves from: the source of a UDP socket "connected" towards
// a public address (nothing is sent); the loopback when there is no route.
std::string ownIPv4() {
  auto toward = ParseEndpoint("198.51.100.1:53");
  auto me = toward ? SourceAddressToward(*toward) : std::nullopt;
  // An unbound source (0.0.0.0) is no address either.
  if (!me || !me->V4 || (me->Bytes[0] | me->Bytes[1] | me->Bytes[2] | me->Bytes[3]) == 0) return "127.0.0.1";
  std::string text = IPText(*me);
  return text.empty() ? "127.0.0.1" : text;
}

duk_ret_t dnsResolve(duk_context* ctx) {
  const Duktape& d = duktape();
  std::string ip = resolveIPv4(d.getString(ctx, 0));
  if (ip.empty())
    d.pushNull(ctx);
  else
    d.pushString(ctx, ip.c_str());
  return 1;
}

duk_ret_t myIpAddress(duk_context* ctx) {
  duktape().pushString(ctx, ownIPv4().c_str());
  return 1;
}

// A heap of its own for one script, destroyed with its owner.
struct Heap {
  const Duktape& d;
  duk_context* ctx;
  explicit Heap(const Duktape& dt) : d(dt), ctx(dt.createHeap(nullptr, nullptr, nullptr, nullptr, nullptr)) {}
  ~Heap() {
    if (ctx != nullptr) d.destroyHeap(ctx);
  }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
};

constexpr duk_uint_t kEvalFlags = DUK_COMPILE_EVAL | DUK_COMPILE_SAFE | DUK_COMPILE_NOSOURCE | DUK_COMPILE_NOFILENAME;

}  // namespace

std::optional<std::string> RunPACScript(std::string_view script, std::string_view url, std::string_view host) {
  const Duktape& d = duktape();
  if (!d.ok()) return std::nullopt;
  Heap heap(d);
  duk_context* ctx = heap.ctx;
  if (ctx == nullptr) return std::nullopt;
  d.pushCFunction(ctx, dnsResolve, 1);
  d.putGlobalString(ctx, "dnsResolve");
  d.pushCFunction(ctx, myIpAddress, 0);
  d.putGlobalString(ctx, "myIpAddress");
  const std::string_view functions(kPACFunctions);
  if (d.evalRaw(ctx, functions.data(), functions.size(), kEvalFlags) != DUK_EXEC_SUCCESS) return std::nullopt;
  d.pop(ctx);
  if (d.evalRaw(ctx, script.data(), script.size(), kEvalFlags) != DUK_EXEC_SUCCESS) return std::nullopt;
  d.pop(ctx);
  if (!d.getGlobalString(ctx, "FindProxyForURL")) return std::nullopt;
  d.pushString(ctx, std::string(url).c_str());
  d.pushString(ctx, std::string(host).c_str());
  if (d.pcall(ctx, 2) != DUK_EXEC_SUCCESS) return std::nullopt;
  const char* answer = d.getString(ctx, -1);
  if (answer == nullptr) return std::nullopt;
  return std::string(answer);
}

}  // namespace zozure
