// Reading the check catalogue. The document is parsed once into an ordered JSON tree, then read
// field by field into the records; a value of the wrong kind stops the reading with an error that
// names its place in the document. Missing keys (and null values) leave a field empty; keys that
// match no field are ignored.
#include "zozure/catalogue/config.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zozure/base/embedded.h"
#include "zozure/base/jsonin.h"
#include "zozure/base/url.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;

const char* kindName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

Error wrongKind(const std::string& path, const char* want, const json& got) {
  return Error(fmt::format("{}: expected {}, found {}", path, want, kindName(got)));
}

// The raw text of JSON values as they stand in the document. The document has already been
// parsed, so the scanner may assume well-formed JSON.
class RawScanner {
 public:
  explicit RawScanner(std::string_view text) : s_(text) {}

  size_t skipSpace(size_t i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\n' || s_[i] == '\r')) ++i;
    return i;
  }
  // The end of the string starting at i (a quote).
  size_t skipString(size_t i) const {
    for (++i; i < s_.size(); ++i) {
      if (s_[i] == '\\') ++i;
      else if (s_[i] == '"') return i + 1;
    }
    return s_.size();
  }
  // The end of the value starting at i.
  size_t skipValue(size_t i) const {
    if (i >= s_.size()) return i;
    if (s_[i] == '"') return skipString(i);
    if (s_[i] == '{' || s_[i] == '[') {
      int depth = 0;
      for (; i < s_.size(); ++i) {
        char c = s_[i];
        if (c == '"') {
          i = skipString(i) - 1;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) return i + 1;
        }
      }
      return s_.size();
    }
    while (i < s_.size() && s_[i] != ',' && s_[i] != '}' && s_[i] != ']' && s_[i] != ' ' && s_[i] != '\t' &&
           s_[i] != '\n' && s_[i] != '\r')
      ++i;
    return i;
  }
  // The value of the last member named key of the object starting at i (as the parser keeps the
  // last of repeated keys), as a [begin, end) span; none when absent or not an object.
  std::optional<std::pair<size_t, size_t>> member(size_t i, std::string_view key) const {
    i = skipSpace(i);
    if (i >= s_.size() || s_[i] != '{') return std::nullopt;
    std::optional<std::pair<size_t, size_t>> found;
    i = skipSpace(i + 1);
    while (i < s_.size() && s_[i] == '"') {
      size_t keyEnd = skipString(i);
      json name = ParseOrderedJSON(s_.substr(i, keyEnd - i));
      size_t v = skipSpace(skipSpace(keyEnd) + 1);  // past the colon
      size_t end = skipValue(v);
      if (name.is_string() && name.get_ref<const std::string&>() == key) found = std::make_pair(v, end);
      i = skipSpace(end);
      if (i < s_.size() && s_[i] == ',') i = skipSpace(i + 1);
    }
    return found;
  }
  // The spans of the elements of the array starting at i.
  std::vector<std::pair<size_t, size_t>> elements(size_t i) const {
    std::vector<std::pair<size_t, size_t>> out;
    i = skipSpace(i);
    if (i >= s_.size() || s_[i] != '[') return out;
    i = skipSpace(i + 1);
    while (i < s_.size() && s_[i] != ']') {
      size_t end = skipValue(i);
      out.emplace_back(i, end);
      i = skipSpace(end);
      if (i < s_.size() && s_[i] == ',') i = skipSpace(i + 1);
    }
    return out;
  }
  std::string text(std::pair<size_t, size_t> span) const {
    return std::string(s_.substr(span.first, span.second - span.first));
  }

 private:
  std::string_view s_;
};

// Reads fields of one JSON object; the first error sticks and later reads do nothing.
class Reader {
 public:
  Reader(const json& obj, std::string path, std::optional<Error>& err) : obj_(obj), path_(std::move(path)), err_(err) {
    if (!err_ && !obj_.is_null() && !obj_.is_object()) err_ = wrongKind(path_.empty() ? "document" : path_, "an object", obj_);
  }

  // The value under key, or nullptr when absent, null, or after an error.
  const json* at(const char* key) const {
    if (err_ || !obj_.is_object()) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string where(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

  void text(const char* key, std::string& out) {
    if (const json* v = at(key)) {
      if (!v->is_string()) return fail(wrongKind(where(key), "a string", *v));
      out = v->get<std::string>();
    }
  }
  void integer(const char* key, int64_t& out) {
    if (const json* v = at(key)) {
      if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<int64_t>();
      } else if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        out = int64_t(v->get<uint64_t>());
      } else {
        return fail(wrongKind(where(key), "an integer", *v));
      }
    }
  }
  void real(const char* key, double& out) {
    if (const json* v = at(key)) {
      if (!v->is_number()) return fail(wrongKind(where(key), "a number", *v));
      out = v->get<double>();
    }
  }
  void boolean(const char* key, bool& out) {
    if (const json* v = at(key)) {
      if (!v->is_boolean()) return fail(wrongKind(where(key), "a boolean", *v));
      out = v->get<bool>();
    }
  }
  void texts(const char* key, std::vector<std::string>& out) {
    if (const json* v = at(key)) {
      if (!v->is_array()) return fail(wrongKind(where(key), "an array", *v));
      out.clear();
      for (size_t i = 0; i < v->size(); ++i) {
        const json& e = (*v)[i];
        if (e.is_null()) {
          out.emplace_back();
          continue;
        }
        if (!e.is_string()) return fail(wrongKind(fmt::format("{}[{}]", where(key), i), "a string", e));
        out.push_back(e.get<std::string>());
      }
    }
  }
  // A nested object: a reader over it (over null when absent).
  Reader object(const char* key) const {
    static const json null;
    const json* v = at(key);
    return Reader(v ? *v : null, where(key), err_);
  }
  // The elements of an array under key (empty when absent or on error).
  std::vector<const json*> array(const char* key) {
    std::vector<const json*> out;
    if (const json* v = at(key)) {
      if (!v->is_array()) {
        fail(wrongKind(where(key), "an array", *v));
        return out;
      }
      for (const json& e : *v) out.push_back(&e);
    }
    return out;
  }
  bool present(const char* key) const { return at(key) != nullptr; }
  bool failed() const { return err_.has_value(); }

 private:
  void fail(Error e) {
    if (!err_) err_ = std::move(e);
  }
  const json& obj_;
  std::string path_;
  std::optional<Error>& err_;
};

void readExpect(Reader r, Expect& e) {
  r.integer("status", e.Status);
  r.texts("jsonKeys", e.JSONKeys);
  if (r.present("canary")) {
    Reader c = r.object("canary");
    Canary canary;
    c.text("key", canary.Key);
    c.text("value", canary.Value);
    e.Canary = canary;
  }
}

void readProbes(Reader r, Probes& p) {
  Reader range = r.object("range");
  range.text("path", p.Range.Path);
  range.integer("first", p.Range.First);
  range.integer("last", p.Range.Last);
  range.integer("expectStatus", p.Range.ExpectStat);
  range.integer("expectBytes", p.Range.ExpectBytes);
  Reader wasm = r.object("wasm");
  wasm.text("path", p.Wasm.Path);
  wasm.text("contentType", p.Wasm.ContentType);
  Reader download = r.object("download");
  download.text("path", p.Download.Path);
  download.real("minMbps", p.Download.MinMbps);
  Reader ws = r.object("websocket");
  ws.text("url", p.Websocket.URL);
  ws.integer("closeCodeFrom", p.Websocket.CloseCodeFrom);
  ws.integer("closeCodeTo", p.Websocket.CloseCodeTo);
  Reader clock = r.object("clock");
  clock.integer("warnSeconds", p.Clock.WarnSeconds);
  clock.integer("failSeconds", p.Clock.FailSeconds);
  Reader t = r.object("timeoutsMs");
  t.integer("host", p.TimeoutsMs.Host);
  t.integer("socket", p.TimeoutsMs.Socket);
  t.integer("download", p.TimeoutsMs.Download);
  t.integer("proxyLookup", p.TimeoutsMs.ProxyLookup);
  r.integer("fastFailureMs", p.FastFailureMs);
  r.integer("dnsSlowMs", p.DNSSlowMs);
}

void readFilter(Reader r, FilterDef& f) {
  r.text("id", f.ID);
  r.text("name", f.Name);
  Reader s = r.object("signals");
  s.texts("issuer", f.Signals.Issuer);
  s.texts("blockPage", f.Signals.BlockPage);
  s.texts("headers", f.Signals.Headers);
  s.texts("dnsSinkholes", f.Signals.DNSSinkholes);
  s.boolean("plainHttpOnly", f.Signals.PlainHTTP);
  Reader a = r.object("advice");
  a.text("fr", f.Advice.FR);
  a.text("en", f.Advice.EN);
}

// Reads the parsed document into cfg; the error of the first value of the wrong kind, if any.
std::optional<Error> readConfig(const json& doc, std::string_view text, Config& cfg) {
  std::optional<Error> err;
  Reader top(doc, "", err);
  top.integer("version", cfg.Version);

  Reader app = top.object("app");
  app.text("origin", cfg.App.Origin);
  app.text("path", cfg.App.Path);
  readExpect(app.object("expect"), cfg.App.Expect);

  RawScanner raw(text);
  std::vector<std::pair<size_t, size_t>> hostSpans;
  if (auto hosts = raw.member(0, "hosts")) hostSpans = raw.elements(hosts->first);
  std::vector<const json*> hosts = top.array("hosts");
  for (size_t i = 0; i < hosts.size() && !err; ++i) {
    Reader h(*hosts[i], fmt::format("hosts[{}]", i), err);
    HostDef def;
    h.text("id", def.ID);
    h.text("group", def.Group);
    h.text("url", def.URL);
    h.boolean("required", def.Required);
    if (h.present("cors") && i < hostSpans.size()) {
      if (auto cors = raw.member(hostSpans[i].first, "cors")) def.Cors = raw.text(*cors);
    }
    readExpect(h.object("expect"), def.Expect);
    cfg.Hosts.push_back(std::move(def));
  }

  Reader control = top.object("control");
  control.text("url", cfg.Control.URL);
  control.text("mode", cfg.Control.Mode);

  readProbes(top.object("probes"), cfg.Probes);

  std::vector<const json*> filters = top.array("filters");
  for (size_t i = 0; i < filters.size() && !err; ++i) {
    FilterDef def;
    readFilter(Reader(*filters[i], fmt::format("filters[{}]", i), err), def);
    cfg.Filters.push_back(std::move(def));
  }
  return err;
}

}  // namespace

std::string HostDef::Host() const {
  auto host = hostOfURL(URL);
  if (!host) return "";
  return *host;
}

std::string Config::AppURL(std::string_view path) const { return App.Origin + std::string(path); }

const FilterDef* Config::Filter(std::string_view id) const {
  for (const FilterDef& f : Filters)
    if (f.ID == id) return &f;
  return nullptr;
}

Expected<Config> LoadConfig(std::string_view data) {
  if (JSONNestsDeeperThan(data, kJSONMaxDepth))
    return Fail(fmt::format("network-checks.json nests deeper than {} levels", kJSONMaxDepth));
  json doc;
  try {
    doc = json::parse(data);
  } catch (const json::exception& e) {
    return Fail(Wrap("network-checks.json", Error(e.what())));
  }
  Config cfg;
  if (auto err = readConfig(doc, data, cfg)) return Fail(Wrap("network-checks.json", *err));
  if (cfg.Version != 1)
    return Fail(fmt::format("network-checks.json version {} is not supported (expected {})", cfg.Version, 1));
  return cfg;
}

Expected<Config> DefaultConfig() {
  for (const embedded::File& f : embedded::catalogue_data())
    if (f.name == "network-checks.json") return LoadConfig(f.bytes);
  return Fail("network-checks.json: not built into the program");
}

}  // namespace zozure
