// What a finished view says, without a browser: checks that could not run, the rules asked of the
// administrator, the names and addresses to paste, the evidence. Texts are the keys themselves
// (t.ui(key) = key), so that the cases read as the page's choices, not its words.
import { test } from "node:test";
import assert from "node:assert/strict";
import S from "./states.js";
import { blockedAddresses, blockServers, dnsSlow, facts, hostNames, notRun, rules, showsFilter, statusKind } from "../../web/verdict.js";
import { texts } from "../../web/texts.js";

const en = texts("en");
const keysOnly = { ui: (key, values) => (values ? key + JSON.stringify(values) : key), rowLabel: en.rowLabel };
const { row } = S;
const done = (changes) => Object.assign(S.demoDone(), changes);

test("a check that could not run: the clock unknown, a failed row offline, the socket without its host", () => {
  const liveDns = [row("live", "kelva", "dns", "dnsNotFound"), row("websocket", "kelva", "blocked", "socketRefused")];
  const cases = [
    ["the clock unknown", row("clock", "device", "ok", "clockUnknown"), done(), true],
    ["a passed row", row("app", "kelva", "ok", "reached"), done({ state: "offline" }), false],
    ["unsupported offline", row("webgl", "optional", "unsupported", "notOnExe"), done({ state: "offline" }), false],
    ["a failed row offline", row("app", "kelva", "timeout", "blocked"), done({ state: "offline" }), true],
    ["a device row offline", row("proxy", "device", "blocked", "proxyRefused"), done({ state: "offline" }), false],
    ["a failed row online", row("app", "kelva", "timeout", "blocked"), done(), false],
    ["the socket, live host unresolved", liveDns[1], done({ results: liveDns }), true],
    ["the socket, live host reached", row("websocket", "kelva", "blocked", "socketRefused"), done(), false],
    ["the socket of a running pass", liveDns[1], undefined, false],
  ];
  for (const [name, r, d, want] of cases) assert.equal(notRun(r, d), want, name);
});

test("the rules follow what the pass saw, the port always first", () => {
  const ws = (status, key) => row("websocket", "kelva", status, key);
  // A view that saw only its rows: no evidence, no inspection.
  const only = (results, changes) => done(Object.assign({ results, evidence: [], intercepted: false }, changes));
  const cases = [
    ["the demo", done(), ["rule443", "ruleSni", "ruleIp", "ruleInspection", "ruleDns", "ruleWebsocket"]],
    ["nothing seen", only([row("app", "kelva", "ok", "reached")]), ["rule443"]],
    // Behind a sign-in page nothing reaches any address: no address is to be allowed.
    ["a sign-in page", only([row("board", "kelva", "timeout", "blocked", { sni: "ip" })], { cause: "portal" }), ["rule443"]],
    ["an inspection", only([], { intercepted: true }), ["rule443", "ruleInspection"]],
    ["DNS evidence", only([], { evidence: [{ kind: "dns", host: "h", detail: "10.0.0.1" }] }), ["rule443", "ruleDns"]],
    ["a DNS status without evidence", only([row("auth", "kelva", "dns", "dnsSinkhole")]), ["rule443", "ruleDns"]],
    ["a socket that passed", only([ws("ok", "socketOk")]), ["rule443"]],
    ["a socket cut", only([ws("blocked", "socketCut")]), ["rule443", "ruleWebsocket"]],
    ["a socket not run", only([row("live", "kelva", "dns", "dnsNotFound"), ws("blocked", "socketRefused")]), ["rule443", "ruleDns"]],
    // A DNS filter's block server: its allow list, naming the server, and no address rule.
    ["a block server", only([row("support", "kelva", "blocked", "blocked", { blockServer: "198.18.7.1" })]),
      ["rule443", 'ruleDnsFilter{"addrs":"198.18.7.1"}']],
    // Its socket too: the DNS filter's rule, not the socket's.
    ["a socket on a name sent to the block server",
      only([row("websocket", "kelva", "blocked", "socketRefused", { blockServer: "198.18.7.1" })]),
      ["rule443", 'ruleDnsFilter{"addrs":"198.18.7.1"}']],
    ["a block server and a sinkhole", only([row("support", "kelva", "blocked", "blocked", { blockServer: "198.18.7.1" }),
      row("auth", "kelva", "dns", "dnsSinkhole")]), ["rule443", 'ruleDnsFilter{"addrs":"198.18.7.1"}']],
    ["a slow DNS", only([row("app", "kelva", "ok", "reached")], { lookup: { count: 9, medianMs: 1504, maxMs: 1510, slow: true } }),
      ["rule443", 'ruleDnsSlow{"median":1504,"max":1510}']],
    ["a DNS at 300 ms", only([row("app", "kelva", "ok", "reached")], { lookup: { count: 9, medianMs: 303, maxMs: 330, slow: false } }),
      ["rule443"]],
    // A proxy whose own name does not resolve: its name in the settings, and no DNS filter rule for
    // the service's names, which were never looked up.
    ["a proxy name that does not resolve",
      only([row("app", "kelva", "dns", "dnsFailed", { host: "app.kelva.example", proxyHost: "proxy.school.lan" }),
        ws("blocked", "socketRefused")], { cause: "proxyDns" }),
      ["rule443", 'ruleProxyDns{"proxyHost":"proxy.school.lan"}']],
    ["a proxy name from a link cut to its keys", only([row("app", "kelva", "dns", "dnsFailed")], { cause: "proxyDns" }),
      ["rule443", "ruleProxyDnsNoHost"]],
    // A link that lost the blocked address: the rule points at no list.
    ["an address block without its address", only([row("board", "kelva", "timeout", "blocked", { sni: "ip" })]),
      ["rule443", "ruleIpNoList"]],
  ];
  for (const [name, d, want] of cases) assert.deepEqual(rules(d, keysOnly), want, name);
});

test("host names: the service's rows in order, each once, bare and in lower case", () => {
  const demoHosts = ["app", "cloud", "storage", "assets", "id", "board", "", "support", "live"].map((h) =>
    h ? h + ".kelva.example" : "kelva.example"
  );
  const reached = (id, host, group = "kelva") => row(id, group, "ok", "reached", host && { host });
  const cases = [
    ["the demo", done(), demoHosts],
    ["the socket's sub-label gives its host", done({ results: [row("websocket", "kelva", "ok", "socketOk")] }), ["live.kelva.example"]],
    ["a port, a path, capitals, twice", done({ results: [reached("app", "App.Kelva.Example:8443/x"), reached("cloud", "app.kelva.example")] }), ["app.kelva.example"]],
    ["rows of other groups", done({ results: [reached("range", "maps.kelva.example", "transfer"), reached("clock", null, "device")] }), []],
    ["an unknown row without a host", done({ results: [reached("other", null)] }), []],
    // The program's names, the catalogue's, whatever rows the view kept (a cut link keeps the failing ones).
    ["the view's names", done({ names: demoHosts, results: [reached("board", "board.kelva.example")] }), demoHosts],
    ["the view's names, none", done({ names: [] }), []],
  ];
  for (const [name, d, want] of cases) assert.deepEqual(hostNames(d, en), want, name);
});

test("blocked addresses: those of IP filtering, each once, none behind a sign-in page", () => {
  const ip = (id, addr) => row(id, "kelva", "timeout", "blocked", { sni: "ip", addr });
  const cases = [
    ["the demo", done(), ["203.0.113.20"]],
    ["twice and another", done({ results: [ip("app", "192.0.2.1"), ip("cloud", "192.0.2.1"), ip("storage", "192.0.2.2")] }), ["192.0.2.1", "192.0.2.2"]],
    ["SNI filtering names no address", done({ results: [row("site", "kelva", "blocked", "blocked", { sni: "sni", addr: "192.0.2.3" })] }), []],
    ["a sign-in page", done({ cause: "portal", results: [ip("app", "192.0.2.1")] }), []],
    ["an empty address", done({ results: [ip("app", "")] }), []],
    // A DNS filter's block server is not the service's: never an address to allow.
    ["a block server", done({ results: [row("support", "kelva", "blocked", "blocked", { blockServer: "198.18.7.1" })] }), []],
    ["the block server probed by another row", done({ results: [ip("auth", "198.18.7.1"), ip("site", "192.0.2.2"),
      row("support", "kelva", "blocked", "blocked", { blockServer: "198.18.7.1" })] }), ["192.0.2.2"]],
  ];
  for (const [name, d, want] of cases) assert.deepEqual(blockedAddresses(d), want, name);
  const servers = [row("support", "kelva", "blocked", "blocked", { blockServer: "198.18.7.1" }),
    row("stripe", "optional", "blocked", "blocked", { blockServer: "198.18.7.1" })];
  assert.deepEqual(blockServers(done({ results: servers })), ["198.18.7.1"]);
  assert.deepEqual(blockServers(done()), []);
});

test("a slow DNS: the median and the slowest look-up when the pass found it slow, else nothing", () => {
  const cases = [
    ["slow", { count: 9, medianMs: 1504, maxMs: 1510, slow: true }, { median: 1504, max: 1510 }],
    ["not slow", { count: 9, medianMs: 303, maxMs: 330, slow: false }, null],
    ["no look-up times", undefined, null],
  ];
  for (const [name, lookup, want] of cases) assert.deepEqual(dnsSlow(done({ lookup })), want, name);
});

test("facts: each piece of evidence once, else the issuer of an inspection", () => {
  const issuer = { kind: "issuer", host: "a", detail: "CA" };
  const dns = { kind: "dns", host: "h", detail: "10.0.0.1" };
  const header = { kind: "header", host: "h", detail: "Via" };
  const cases = [
    ["the same evidence twice", { evidence: [issuer, Object.assign({}, issuer, { host: "b" })] }, [["foundBy", 'issuer{"issuer":"CA"}']]],
    [
      "each kind, an unknown one left out",
      { evidence: [dns, header, { kind: "other" }] },
      [["dnsAnswer", 'dnsValue{"host":"h","ip":"10.0.0.1"}'], ["header", 'headerValue{"header":"Via","host":"h"}']],
    ],
    ["an inspection without evidence", { evidence: null, intercepted: true, issuer: "Corp CA" }, [["foundBy", 'issuer{"issuer":"Corp CA"}']]],
    ["nothing", { evidence: [], intercepted: false, issuer: "Corp CA" }, []],
  ];
  for (const [name, d, want] of cases) assert.deepEqual(facts(d, keysOnly), want, name);
});

test("a filter card for a filter, an inspection or evidence; chips by status", () => {
  assert.equal(showsFilter(done()), true);
  assert.equal(showsFilter({ filter: null, intercepted: false, evidence: [] }), false);
  assert.equal(showsFilter({ intercepted: true }), true);
  assert.equal(showsFilter({ evidence: [{ kind: "dns" }] }), true);
  const kinds = ["ok", "unsupported", "blocked", "intercepted", "timeout", "dns"].map(statusKind);
  assert.deepEqual(kinds, ["success", "neutral", "danger", "warning", "warning", "warning"]);
});
