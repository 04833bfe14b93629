// The proxy texts that are shown, reported and stored — the row "proxy", the page's proxy, the info
// of the settings and of the environment — from any manual list, PAC URL and environment proxies
// (one a line: the manual list, the PAC URL, HTTPS_PROXY, HTTP_PROXY). None of them may depend on
// the credentials of a proxy the program could sign in with: every name and password that the URL
// parser finds in an entry of the list, in the PAC URL or in a variable is replaced by others, and
// each text must stay the same. No shown text holds an "@", and a shown text shows again as itself.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zozure/base/ascii.h"
#include "zozure/base/jsonout.h"
#include "zozure/base/url.h"
#include "zozure/checks/runner.h"
#include "zozure/net/proxy.h"
#include "zozure/net/proxy_settings.h"

namespace {

using zozure::ProxyText;

struct Fields {
  std::string list, pac, https, http;
};

// Where the "user[:password]" of one proxy value lies in it, as the list and variable readers take
// the value (proxyURL: "http://" understood when it names no scheme); none when it has none.
struct Span {
  size_t at, size;
};
std::optional<Span> credentialsIn(std::string_view value) {
  auto url = zozure::proxyURL(value);
  if (!url || !zozure::ParseURL(*url)) return std::nullopt;
  const size_t added = url->size() - value.size();  // the "http://" put in front
  const size_t start = url->find("://") + 3;
  std::string_view authority = std::string_view(*url).substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  return Span{start - added, at};
}

// The spans of credentials in a text of the given kind, offsets into the text, last first.
std::vector<Span> credentials(const std::string& text, ProxyText kind) {
  const std::string_view trimmed = zozure::TrimAsciiSpace(text);
  const size_t base = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - text.data());
  std::vector<Span> out;
  auto add = [&](std::string_view value, size_t offset) {
    if (auto s = credentialsIn(value)) out.insert(out.begin(), Span{offset + s->at, s->size});
  };
  if (kind == ProxyText::URL) {
    add(trimmed, base);
    return out;
  }
  // The entries as parseProxyList splits them; a label ends at the first "=".
  size_t i = 0;
  while (i < trimmed.size()) {
    size_t end = trimmed.find_first_of("; ", i);
    if (end == std::string_view::npos) end = trimmed.size();
    std::string_view entry = trimmed.substr(i, end - i);
    const size_t eq = entry.find('=');
    const size_t valueAt = eq == std::string_view::npos ? 0 : eq + 1;
    add(entry.substr(valueAt), base + i + valueAt);
    i = end + 1;
  }
  return out;
}

std::string replaced(std::string text, ProxyText kind, const std::string& with) {
  for (const Span& s : credentials(text, kind)) text.replace(s.at, s.size, with);
  return text;
}

// Every text shown, reported or stored for these settings and variables.
std::vector<std::string> shownTexts(const Fields& f) {
  std::vector<std::string> out = {
      zozure::shownProxy(f.list, ProxyText::List),
      zozure::shownProxy(f.pac, ProxyText::URL),
      zozure::shownProxy(f.https, ProxyText::URL),
      zozure::shownProxy(f.http, ProxyText::URL),
  };
  // Showing a shown text again changes nothing.
  for (int i = 0; i < 4; ++i)
    if (zozure::shownProxy(out[i], i == 0 ? ProxyText::List : ProxyText::URL) != out[i]) std::abort();
  auto add = [&out](const zozure::SystemProxy& sp) {
    out.push_back(sp.Info.Mode);
    out.push_back(sp.Info.Server);
    out.push_back(zozure::DumpJSON(zozure::ProxyInfoJSON(sp.Info)));
    out.push_back(zozure::DumpJSON(zozure::ResultJSON(zozure::MakeResult("proxy", "device", zozure::describeProxy(sp)))));
  };
  for (const std::string& pac : {f.pac, std::string()})
    add(zozure::detectProxyFrom(zozure::userProxySettings{false, pac, f.list, ""}, nullptr));
  add(zozure::environmentProxyFrom([&f](const char* name) -> std::string {
    const std::string_view n = name;
    if (n == "HTTPS_PROXY") return f.https;
    if (n == "HTTP_PROXY") return f.http;
    return "";
  }));
  // The row of each mode, over the text of that mode (a PAC URL is never read as a list).
  for (const auto& [mode, text] : {std::pair{"manual", &f.list}, std::pair{"pac", &f.pac}, std::pair{"pac", &f.https}}) {
    zozure::Verdict v = zozure::describeProxy(mode, *text);
    if (auto it = v.Values.find("server"); it != v.Values.end()) out.push_back(std::get<std::string>(it->second));
  }
  return out;
}

Fields withCredentials(const Fields& f, const std::string& with) {
  return Fields{replaced(f.list, ProxyText::List, with), replaced(f.pac, ProxyText::URL, with),
                replaced(f.https, ProxyText::URL, with), replaced(f.http, ProxyText::URL, with)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string parts[4];
  for (auto& part : parts) {
    size_t nl = in.find('\n');
    part = std::string(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  const Fields f{parts[0], parts[1], parts[2], parts[3]};
  const std::vector<std::string> shown = shownTexts(f);
  for (const std::string& text : shown)
    if (text.find('@') != std::string::npos) std::abort();
  // The same settings with other credentials show the same.
  if (shownTexts(withCredentials(f, "alice:one")) != shown) std::abort();
  if (shownTexts(withCredentials(f, "bob")) != shown) std::abort();
  return 0;
}
