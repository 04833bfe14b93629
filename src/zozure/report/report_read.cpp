#include "zozure/report/report_read.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "zozure/base/ascii.h"
#include "zozure/base/base64.h"
#include "zozure/base/deflate.h"
#include "zozure/base/jsonin.h"
#include "zozure/base/unicode.h"

namespace zozure {
namespace {

using json = nlohmann::ordered_json;

const char* const kStatuses[] = {status::OK,      status::Blocked, status::Intercepted,
                                 status::Timeout, status::DNS,     status::Unsupported};
const char* const kStates[] = {"none", "detected", "offline", "unknown"};
const char* const kKinds[] = {"modified", "websocket", "stripped", "dropped", "replaced", "refused"};
const char* const kCauses[] = {"portal", "dns", "proxyAuth", "proxyDns"};
const char* const kTriggers[] = {"auto", "manual"};

template <size_t N>
bool known(const char* const (&set)[N], const std::string& v) {
  // v is a std::string, so == compares the characters and not the pointers.
  return std::find_if(std::begin(set), std::end(set), [&](const char* s) { return v == s; }) != std::end(set);
}

}  // namespace

bool KnownCause(std::string_view cause) { return known(kCauses, std::string(cause)); }

namespace {

// At most this many things not known are listed, each text in them cut to this many bytes: a
// link may hold thousands of made-up keys, and the list is for a person to read.
constexpr size_t kMaxUnknown = 50;
// The limit applies to each text by itself and not to the finished line, which also holds the path
// and the fixed words.
constexpr size_t kMaxUnknownText = 120;

// s cut to kMaxUnknownText bytes at a character boundary, with "…" when cut.
std::string clip(std::string_view s) {
  // A text of exactly 120 bytes is returned whole. The ellipsis is added on top of the cut text,
  // so a clipped result may be slightly longer than the limit.
  if (s.size() <= kMaxUnknownText) return std::string(s);
  return std::string(CutUTF8(s, kMaxUnknownText)) + "\u2026";
}

// Walks the report object, keeping the path of what it reads for its messages and the list of
// what this version does not know.
class Reader {
 public:
  // Only a reference is kept: the list belongs to the caller and must outlive the Reader. Lines
  // are added in reading order, so the order of the calls is the order of the list.
  explicit Reader(std::vector<std::string>& unknown) : unknown_(unknown) {}
  // Ends the list with how many more were not listed.
  void finish() {
    // This line bypasses the cap in note, so a full list ends with 51 entries. Call it after the
    // last read, or later notes would follow the summary.
    if (skipped_ > 0) unknown_.push_back(fmt::format("and {} more not known", skipped_));
    skipped_ = 0;
  }

  // The returned unexpected converts to an Expected of whatever type the caller returns. The path
  // is clipped because it can contain a key name taken from the link.
  static std::unexpected<Error> bad(const std::string& path, std::string_view what) {
    return Fail(fmt::format("the link's report: {} {}", clip(path), what));
  }

  // Notes every key of o outside `keys`.
  void others(const json& o, const std::string& path, std::initializer_list<const char*> keys) {
    // At the top level the path is empty and the line reads "extra": unknown key, with the key in
    // quotes; inside a row it reads results[0]."colour": unknown key.
    for (const auto& [k, v] : o.items()) {
      bool ours = std::any_of(keys.begin(), keys.end(), [&](const char* x) { return k == x; });
      if (!ours) note(fmt::format("{}\"{}\": unknown key", path.empty() ? "" : clip(path) + ".", clip(k)));
    }
  }

  void value(const std::string& path, const std::string& v, bool isKnown) {
    if (!isKnown) note(fmt::format("{} \"{}\": unknown value", clip(path), clip(v)));
  }

  // A required text, or an optional one (absent: empty, or std::nullopt through `present`).
  static Expected<std::string> text(const json& o, const char* key, const std::string& path, bool required,
                                    bool* present = nullptr) {
    // The path is a prefix that already ends in a dot, or is empty at the top level, so path + key
    // gives "results[0].id". Through `present` a caller can tell an absent key from one that holds
    // an empty text. A null is no string and is refused even for an optional key.
    auto it = o.find(key);
    if (present) *present = it != o.end();
    if (it == o.end()) {
      if (required) return bad(path + key, "is missing");
      return std::string();
    }
    if (!it->is_string()) return bad(path + key, "is not a text");
    return it->get<std::string>();
  }

  static Expected<int64_t> integer(const json& v, const std::string& path) {
    // The library's is_number_integer is true for unsigned numbers as well, and its parser stores
    // non-negative ones as unsigned. The two branches therefore take negatives directly and the
    // rest only up to INT64_MAX: 9223372036854775807 passes, one more is refused. Floats such as
    // 1.0 are refused too.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(v.get<uint64_t>());
    return bad(path, "is not a whole number");
  }

 private:
  void note(std::string line) {
    if (unknown_.size() < kMaxUnknown)
      unknown_.push_back(std::move(line));
    else
      ++skipped_;
  }
  std::vector<std::string>& unknown_;
  size_t skipped_ = 0;
};

// The unknown keys of a row are noted before its status is looked at, so they come first in the
// list. The three required texts are checked in order, and the first bad one ends the whole
// reading.
Expected<CompactResult> readRow(Reader& rd, const json& row, const std::string& path) {
  if (!row.is_object()) return Reader::bad(path, "is not an object");
  rd.others(row, path, {"id", "status", "key", "values", "ms"});
  CompactResult r;
  auto id = Reader::text(row, "id", path + ".", true);
  if (!id) return Fail(id.error());
  auto st = Reader::text(row, "status", path + ".", true);
  if (!st) return Fail(st.error());
  auto key = Reader::text(row, "key", path + ".", true);
  if (!key) return Fail(key.error());
  r.ID = *id;
  r.Status = *st;
  r.Key = *key;
  rd.value(path + ".status", r.Status, known(kStatuses, r.Status));
  if (auto v = row.find("values"); v != row.end() && !v->is_null()) {
    if (!v->is_object()) return Reader::bad(path + ".values", "is not an object");
    for (const auto& [name, val] : v->items()) {
      std::string at = fmt::format("{}.values.{}", path, name);
      if (val.is_string()) {
        r.Values[name] = val.get<std::string>();
      } else if (val.is_number_float()) {
        // Floats are tested first because is_number is true for them as well. Keeping the number
        // kinds apart means that 8388608 stays an integer and 41.5 a double when the report is
        // written out again.
        r.Values[name] = val.get<double>();
      } else if (val.is_number()) {
        auto n = Reader::integer(val, at);
        if (!n) return Fail(n.error());
        r.Values[name] = *n;
      } else {
        return Reader::bad(at, "is not a text or a number");
      }
    }
  }
  // Unlike "values", a null "ms" is not taken as absent: integer refuses it.
  if (auto ms = row.find("ms"); ms != row.end()) {
    auto n = Reader::integer(*ms, path + ".ms");
    if (!n) return Fail(n.error());
    r.Ms = *n;
  }
  return r;
}

Expected<CompactFiltering> readFiltering(Reader& rd, const json& f) {
  const std::string path = "filtering";
  if (!f.is_object()) return Reader::bad(path, "is not an object");
  rd.others(f, path, {"state", "control", "kinds", "product", "name", "evidence", "cause", "portal", "inspection"});
  CompactFiltering out;
  auto st = Reader::text(f, "state", path + ".", true);
  if (!st) return Fail(st.error());
  out.State = *st;
  rd.value(path + ".state", out.State, known(kStates, out.State));
  if (auto c = f.find("control"); c != f.end() && !c->is_null()) {
    if (!c->is_boolean()) return Reader::bad(path + ".control", "is not true, false or null");
    out.Control = c->get<bool>();
  }
  if (auto k = f.find("kinds"); k != f.end() && !k->is_null()) {
    if (!k->is_object()) return Reader::bad(path + ".kinds", "is not an object");
    for (const auto& [id, kind] : k->items()) {
      std::string at = fmt::format("{}.kinds.{}", path, id);
      if (!kind.is_string()) return Reader::bad(at, "is not a text");
      out.Kinds[id] = kind.get<std::string>();
      rd.value(at, out.Kinds[id], known(kKinds, out.Kinds[id]));
    }
  }
  auto product = Reader::text(f, "product", path + ".", false);
  if (!product) return Fail(product.error());
  auto name = Reader::text(f, "name", path + ".", false);
  if (!name) return Fail(name.error());
  out.Product = *product;
  out.Name = *name;
  if (auto e = f.find("evidence"); e != f.end() && !e->is_null()) {
    if (!e->is_array()) return Reader::bad(path + ".evidence", "is not a list");
    for (size_t i = 0; i < e->size(); ++i) {
      if (!(*e)[i].is_string()) return Reader::bad(fmt::format("{}.evidence[{}]", path, i), "is not a text");
      out.Evidence.push_back((*e)[i].get<std::string>());
    }
  }
  auto cause = Reader::text(f, "cause", path + ".", false);
  if (!cause) return Fail(cause.error());
  out.Cause = *cause;
  if (!out.Cause.empty()) rd.value(path + ".cause", out.Cause, known(kCauses, out.Cause));
  auto portal = Reader::text(f, "portal", path + ".", false);
  if (!portal) return Fail(portal.error());
  out.Portal = *portal;
  bool inspected = false;
  auto inspection = Reader::text(f, "inspection", path + ".", false, &inspected);
  if (!inspection) return Fail(inspection.error());
  if (inspected) out.Inspection = *inspection;
  return out;
}

// The look-up times: three whole numbers of milliseconds and the flag of a slow DNS.
Expected<LookupTimes> readLookup(Reader& rd, const json& l) {
  const std::string path = "lookup";
  if (!l.is_object()) return Reader::bad(path, "is not an object");
  rd.others(l, path, {"count", "medianMs", "maxMs", "slow"});
  LookupTimes out;
  for (auto [key, field] : {std::pair{"count", &out.Count}, {"medianMs", &out.MedianMs}, {"maxMs", &out.MaxMs}}) {
    auto v = l.find(key);
    if (v == l.end()) return Reader::bad(path + "." + key, "is missing");
    auto n = Reader::integer(*v, path + "." + key);
    if (!n) return Fail(n.error());
    *field = *n;
  }
  if (auto slow = l.find("slow"); slow != l.end()) {
    if (!slow->is_boolean()) return Reader::bad(path + ".slow", "is not true or false");
    out.Slow = slow->get<bool>();
  }
  return out;
}

}  // namespace

Expected<std::string> ReportFragment(std::string_view link) {
  // Measured on the text as given, white space included, before anything is copied.
  if (link.size() > kMaxReportLink) return Fail(fmt::format("the link is too long (over {} bytes)", kMaxReportLink));
  std::string text;
  text.reserve(link.size());
  for (char c : link)
    if (!IsAsciiSpace(c)) text += c;
  if (text.empty()) return Fail("the link is empty");
  const std::string prefix = ReportLinkPrefix();
  std::string_view rest = text;
  // The prefix must match character for character, so another scheme or host is refused; all three
  // accepted forms leave the same encoded text.
  if (rest.starts_with(prefix)) {
    rest.remove_prefix(prefix.size());
  } else if (rest.starts_with("#r=")) {
    rest.remove_prefix(3);
  } else if (rest.starts_with("r=")) {
    rest.remove_prefix(2);
  } else {
    return Fail(fmt::format("not a Kelva Zozure report link: it should begin with {}", prefix));
  }
  if (rest.empty()) return Fail("the link holds no report after \"#r=\"");
  return std::string(rest);
}

Expected<ReadReport> ParseReport(std::string_view text) {
  if (!validUTF8(text)) return Fail("the link's report is not valid UTF-8");
  ReadReport out;
  if (JSONNestsDeeperThan(text, kJSONMaxDepth))
    return Fail(fmt::format("the link's report nests deeper than {} levels", kJSONMaxDepth));
  out.JSON = ParseOrderedJSON(text);
  if (out.JSON.is_discarded()) return Fail("the link's report is not valid JSON");
  const json& j = out.JSON;
  if (!j.is_object()) return Fail("the link's report is not a JSON object");

  Reader rd(out.Unknown);
  rd.others(j, "", {"v", "at", "platform", "version", "ip", "browser", "trigger", "results", "filtering", "lookup"});
  CompactReport& r = out.Report;
  auto v = j.find("v");
  if (v == j.end()) return Reader::bad("v", "is missing");
  auto version = Reader::integer(*v, "v");
  if (!version) return Fail(version.error());
  if (*version != 1)
    return Fail(fmt::format("the link's report has format version {} (this program reads 1)", *version));
  r.V = 1;
  for (auto [key, field] :
       {std::pair{"at", &r.At}, {"platform", &r.Platform}, {"version", &r.Version}, {"browser", &r.Browser}}) {
    auto t = Reader::text(j, key, "", true);
    if (!t) return Fail(t.error());
    *field = *t;
  }
  rd.value("platform", r.Platform, r.Platform == "windows-exe");
  if (auto ip = j.find("ip"); ip != j.end() && !ip->is_null()) {
    if (!ip->is_string()) return Reader::bad("ip", "is not a text or null");
    r.IP = ip->get<std::string>();
  }
  bool hasTrigger = false;
  auto trigger = Reader::text(j, "trigger", "", false, &hasTrigger);
  if (!trigger) return Fail(trigger.error());
  r.Trigger = *trigger;
  if (hasTrigger) rd.value("trigger", r.Trigger, known(kTriggers, r.Trigger));

  auto results = j.find("results");
  if (results == j.end()) return Reader::bad("results", "is missing");
  if (!results->is_null()) {
    if (!results->is_array()) return Reader::bad("results", "is not a list");
    for (size_t i = 0; i < results->size(); ++i) {
      auto row = readRow(rd, (*results)[i], fmt::format("results[{}]", i));
      if (!row) return Fail(row.error());
      r.Results.push_back(std::move(*row));
    }
  }
  auto filtering = j.find("filtering");
  if (filtering == j.end()) return Reader::bad("filtering", "is missing");
  auto f = readFiltering(rd, *filtering);
  if (!f) return Fail(f.error());
  r.Filtering = std::move(*f);
  if (auto lookup = j.find("lookup"); lookup != j.end() && !lookup->is_null()) {
    auto l = readLookup(rd, *lookup);
    if (!l) return Fail(l.error());
    r.Lookup = *l;
  }
  rd.finish();
  return out;
}

Expected<ReadReport> DecodeReport(std::string_view encoded) {
  auto packed = DecodeBase64URL(encoded);
  if (!packed) return Fail(Wrap("bad Base64 in the link", packed.error()));
  auto text = InflateRaw(*packed, kMaxInflatedReport, "the link's report");
  if (!text) return Fail(text.error());
  auto read = ParseReport(*text);
  if (!read) return Fail(read.error());
  read->Link = ReportLinkPrefix() + std::string(encoded);
  return read;
}

Expected<ReadReport> ReadReportLink(std::string_view link) {
  auto fragment = ReportFragment(link);
  if (!fragment) return Fail(fragment.error());
  return DecodeReport(*fragment);
}

}  // namespace zozure
