// What a finished view says, without a browser: checks that could not run, the rules asked of the
// administrator, the names and addresses to paste, the evidence. Texts are the keys themselves
// (t.ui(key) = key), so that the cases read as the page's choices, not its words.
import { test } from "node:test";
import assert from "node:assert/strict";
import S from "./states.js";
import {
  allowNames,
  asksIT,
  blockedAddresses,
  blockedCounts,
  blockServers,
  dnsSlow,
  facts,
  failedAtOnce,
  failingRows,
  hostNames,
  nameForms,
  notRun,
  rules,
  showsFilter,
  shownStatus,
  statusKind,
} from "../../web/verdict.js";
import { saveName } from "../../web/report.js";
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

test("what fails, by name: services and file transfers apart, checks not run left out", () => {
  const rows = [
    row("app", "kelva", "ok", "reached"),
    row("board", "kelva", "timeout", "blocked", { sni: "ip", addr: "203.0.113.20" }),
    row("websocket", "kelva", "blocked", "socketCut", { code: 0 }),
    row("download", "transfer", "blocked", "downloadTruncated", { got: 0, expected: 17575 }),
    row("webgl", "optional", "unsupported", "notOnExe"),
    row("clock", "device", "ok", "clockUnknown"),
  ];
  const cases = [
    ["online", done({ results: rows, kinds: { board: "dropped", websocket: "websocket", download: "cut" } }),
      { services: ["board", "websocket"], transfers: ["download"] }, { services: 2, transfers: 1 }, true],
    ["only the download", done({ results: rows.slice(3), kinds: { download: "cut" }, filter: undefined, evidence: null, intercepted: false }),
      { services: [], transfers: ["download"] }, { services: 0, transfers: 1 }, true],
    ["offline: nothing ran", done({ results: rows, state: "offline", kinds: {} }), { services: [], transfers: [] }, { services: 0, transfers: 0 }, false],
    ["an id the rows do not hold counts as a service", done({ results: [], kinds: { a: "dropped" }, filter: undefined, evidence: null, intercepted: false }),
      { services: [], transfers: [] }, { services: 1, transfers: 0 }, true],
    ["nothing blocked", done({ state: "none", results: rows.slice(0, 1), kinds: {}, filter: undefined, evidence: null, intercepted: false }),
      { services: [], transfers: [] }, { services: 0, transfers: 0 }, false],
  ];
  for (const [name, d, failing, counts, asks] of cases) {
    const f = failingRows(d);
    assert.deepEqual({ services: f.services.map((r) => r.id), transfers: f.transfers.map((r) => r.id) }, failing, name);
    assert.deepEqual(blockedCounts(d), counts, name);
    assert.equal(asksIT(d), asks, name);
  }
});

test("a row's chip says what its sentence says", () => {
  const cases = [
    ["an address blocked after a time-out", row("board", "kelva", "timeout", "blocked", { sni: "ip" }), "blocked"],
    ["a name blocked after a time-out", row("site", "kelva", "timeout", "blocked", { sni: "sni" }), "blocked"],
    ["a DNS filter's block server", row("websocket", "kelva", "timeout", "socketTimeout", { blockServer: "198.18.7.1" }), "blocked"],
    ["a plain time-out", row("app", "kelva", "timeout", "blocked"), "timeout"],
    ["a slow download", row("download", "transfer", "timeout", "downloadSpeed", { speed: 0.4 }), "slow"],
    ["an intercepted row", row("assets", "kelva", "intercepted", "intercepted", { status: 403 }), "intercepted"],
    ["a DNS error", row("auth", "kelva", "dns", "dnsPrivate", { sni: "ip" }), "dns"],
    ["a clock that is off", row("clock", "device", "timeout", "clockOff", { seconds: 400 }), "clockOff"],
  ];
  for (const [name, r, want] of cases) assert.equal(shownStatus(r), want, name);
});

test("the names in the forms filters take, from the program's list when it gives one", () => {
  const fromRows = allowNames(done(), en);
  assert.ok(fromRows.includes("kelva.example") && fromRows.includes("live.kelva.example"), fromRows.join());
  const given = allowNames(done({ names: ["App.Kelva.Example", "kelva.example", "app.kelva.example"] }), en);
  assert.deepEqual(given, ["app.kelva.example", "kelva.example"]);
  const cases = [
    ["the service's names", ["app.kelva.example", "kelva.example", "live.kelva.example"],
      { wildcard: ["kelva.example", "*.kelva.example"], squid: [".kelva.example"] }],
    ["two domains", ["app.kelva.example", "js.stripe.com"],
      { wildcard: ["kelva.example", "*.kelva.example", "stripe.com", "*.stripe.com"], squid: [".kelva.example", ".stripe.com"] }],
    ["none", [], { wildcard: [], squid: [] }],
  ];
  for (const [name, names, want] of cases) {
    const forms = nameForms(names);
    assert.deepEqual(forms.hosts, names, name);
    assert.deepEqual({ wildcard: forms.wildcard, squid: forms.squid }, want, name);
  }
});

test("lookups that failed at once tell a computer without a network from a silent DNS", () => {
  const dns = (ms) => row("cloud", "kelva", "dns", "dnsNotFound", { dns: "noAnswer", host: "cloud.kelva.example" });
  const timed = (ms) => Object.assign(dns(), { ms });
  const untimed = () => {
    const r = dns();
    delete r.ms;
    return r;
  };
  const socket = Object.assign(row("websocket", "kelva", "blocked", "socketRefused"), { ms: 1 });
  const cases = [
    ["every lookup at once", [timed(11), untimed(), socket], true],
    ["a lookup that waited", [timed(11), timed(5004), socket], false],
    ["no durations at all (a shortened link)", [untimed(), untimed()], false],
    ["no DNS row", [socket], false],
  ];
  for (const [name, results, want] of cases) assert.equal(failedAtOnce(done({ state: "offline", cause: "dns", results })), want, name);
});

test("a saved file's name carries the pass's local date and time", () => {
  const at = "2026-03-05T08:07:09Z";
  const d = new Date(at);
  const two = (n) => String(n).padStart(2, "0");
  const local = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}09`;
  assert.equal(saveName("kelva-network-test", { at }), `kelva-network-test-${local}.txt`);
  assert.notEqual(saveName("kelva-network-test", { at }), saveName("kelva-network-test", { at: "2026-03-05T08:07:10Z" }));
  assert.equal(saveName("kelva-names", { at: "" }), "kelva-names.txt");
});
