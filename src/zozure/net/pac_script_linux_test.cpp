#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zozure/net/pac_script.h"

namespace zozure {
namespace {

// The standard PAC functions, each asked through a script's answer.
TEST(PACScript, StandardFunctions) {
  struct Case {
    std::string expr;  // a JavaScript expression whose value the script returns as text
    std::string want;
  };
  const std::vector<Case> cases = {
      {"shExpMatch(host, '*.kelva.example')", "true"},
      {"shExpMatch(host, 'app.kelva.exampl?')", "true"},
      {"shExpMatch('a.b(c)', 'a.b(c)')", "true"},
      {"shExpMatch(host, '*.direct.example')", "false"},
      {"shExpMatch(url, 'https://*/x?y')", "true"},
      {"dnsDomainIs(host, '.kelva.example')", "true"},
      {"dnsDomainIs(host, '.other.example')", "false"},
      {"dnsDomainLevels(host)", "2"},
      {"isPlainHostName(host)", "false"},
      {"isPlainHostName('intranet')", "true"},
      {"localHostOrDomainIs('app', 'app.kelva.example')", "true"},
      {"localHostOrDomainIs('app.kelva.example', 'app.kelva.example')", "true"},
      {"localHostOrDomainIs('www', 'app.kelva.example')", "false"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('192.168.1.200', '192.168.1.128', '255.255.255.128')", "true"},
      {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
      {"dnsResolve('127.0.0.1')", "127.0.0.1"},
      {"dnsResolve('localhost')", "127.0.0.1"},
      {"dnsResolve('name.invalid')", "null"},
      {"isResolvable('name.invalid')", "false"},
      {"/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())", "true"},
      {"weekdayRange('SUN', 'SAT')", "true"},
      {"weekdayRange('XYZ')", "false"},
      {"timeRange(0, 24)", "true"},
      {"timeRange(0, 0, 0, 23, 59, 59, 'GMT')", "true"},
      {"dateRange(1, 31)", "true"},
      {"dateRange('JAN', 'DEC')", "true"},
      {"dateRange(1995)", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string script = "function FindProxyForURL(url, host) { return String(" + c.expr + "); }";
    EXPECT_EQ(RunPACScript(script, "https://app.kelva.example/x?y", "app.kelva.example"), c.want);
  }
}

// Scripts that give no answer.
TEST(PACScript, NoAnswer) {
  const std::vector<std::string> scripts = {
      "",
      "function FindProxyForURL(url, host) {",
      "var FindProxyForURL = 3;",
      "function FindProxyForURL(url, host) { throw new Error('no'); }",
      "function FindProxyForURL(url, host) { return 3; }",
      "function Other(url, host) { return 'DIRECT'; }",
      "throw 1; function FindProxyForURL(url, host) { return 'DIRECT'; }",
  };
  for (const std::string& s : scripts) EXPECT_EQ(RunPACScript(s, "https://a.example/", "a.example"), std::nullopt) << s;
  EXPECT_EQ(
      RunPACScript("function FindProxyForURL(u, h) { return 'PROXY ' + h + ':1'; }", "http://b.example/", "b.example"),
      "PROXY b.example:1");
}

}  // namespace
}  // namespace zozure
