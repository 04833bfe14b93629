// What a finished pass says, read from the program's done view: which checks could not run, the
// rules to ask of the network's administrator, the lists to paste into a filter and the evidence.
// Pure functions of the view; those that say something in words take the language's texts `t`
// (texts.js).

// A check that could not run says nothing about the network: the clock when the app did not
// answer, every failed row of a pass where nothing answered at all, and the live socket when the
// live host's name does not resolve. Its status stays as the program wrote it; the page shows it
// as not run and counts it neither as passed nor as blocked.
export function notRun(r, done) {
  if (r.key === "clockUnknown") return true;
  // A proxy that asks for a sign-in answered: the row says so, even when nothing else answered.
  if (r.key === "proxyAuth") return false;
  if (r.status === "ok" || r.status === "unsupported") return false;
  if (done && done.state === "offline") return r.group !== "device";
  if (r.id === "websocket" && done) {
    const live = (done.results || []).find((x) => x.id === "live");
    if (live && live.status === "dns") return true;
  }
  return false;
}

// The status a row's chip shows, so that the chip says what the row's sentence says: a name or an
// address that the filter blocks (SNI or IP filtering, a DNS filter's block server) reads as
// blocked whatever time-out it met, a download that only ended slow reads as slow and a clock that
// is off as off. The
// program's status stays as it is in the report.
export function shownStatus(r) {
  const v = r.values || {};
  if (r.status === "timeout" && (v.sni === "sni" || v.sni === "ip" || v.blockServer)) return "blocked";
  if (r.status === "timeout" && r.key === "downloadSpeed") return "slow";
  // A clock that is off waited for nothing: it is off.
  if (r.key === "clockOff") return "clockOff";
  return r.status;
}

// The chip's kind of a status.
export function statusKind(s) {
  if (s === "ok") return "success";
  if (s === "unsupported") return "neutral";
  if (s === "blocked") return "danger";
  return "warning";
}

// [label, value] pairs of what identified the filter, each once; the issuer alone when the pass
// saw an inspection without recording evidence.
export function facts(done, t) {
  const list = [];
  const seen = new Set();
  const add = (label, value) => {
    const id = label + "\u0000" + value;
    if (seen.has(id)) return;
    seen.add(id);
    list.push([label, value]);
  };
  for (const e of done.evidence || []) {
    const detail = e.detail || "";
    const host = e.host || "";
    if (e.kind === "issuer") add(t.ui("foundBy"), t.ui("issuer", { issuer: detail }));
    else if (e.kind === "blockPage") add(t.ui("blockPage"), t.ui("blockPageValue", { marker: detail, host: host }));
    else if (e.kind === "dns") add(t.ui("dnsAnswer"), t.ui("dnsValue", { host: host, ip: detail }));
    else if (e.kind === "header") add(t.ui("header"), t.ui("headerValue", { header: detail, host: host }));
  }
  if (list.length === 0 && done.intercepted && done.issuer) {
    list.push([t.ui("foundBy"), t.ui("issuer", { issuer: done.issuer })]);
  }
  return list;
}

// The rules to ask of the administrator, in order: the port always, then what the pass saw.
export function rules(done, t) {
  const rows = done.results || [];
  const evidence = done.evidence || [];
  const sniIs = (v) => rows.some((r) => r.values && r.values.sni === v);
  const out = [t.ui("rule443")];
  // Behind a sign-in page, or a proxy asking for a sign-in, nothing reaches any address or name:
  // no address or name is to be allowed.
  const signIn = done.cause === "portal" || done.cause === "proxyAuth";
  // A proxy whose own name does not resolve reached nothing: its name in the settings is the rule,
  // and no DNS filter is to be told about the service's names.
  if (done.cause === "proxyDns") {
    const host = proxyHost(done);
    out.push(host ? t.ui("ruleProxyDns", { proxyHost: host }) : t.ui("ruleProxyDnsNoHost"));
    return out;
  }
  if (sniIs("sni") && !signIn) out.push(t.ui("ruleSni"));
  // The addresses are listed below the rules; without them (a link of another version), the rule
  // names the servers without pointing at a list.
  if (sniIs("ip") && !signIn) out.push(t.ui(blockedAddresses(done).length ? "ruleIp" : "ruleIpNoList"));
  if (done.intercepted) out.push(t.ui("ruleInspection"));
  // A DNS filter that sends the names to its block server: its allow list, which the DNS rule
  // would ask for too, with the server's address named so that nobody allows it instead.
  const servers = blockServers(done);
  if (servers.length) out.push(t.ui("ruleDnsFilter", { addrs: servers.join(", ") }));
  else if (evidence.some((e) => e.kind === "dns") || rows.some((r) => r.status === "dns")) out.push(t.ui("ruleDns"));
  const slow = dnsSlow(done);
  if (slow) out.push(t.ui("ruleDnsSlow", slow));
  const ws = rows.find((r) => r.id === "websocket");
  // A socket whose name the DNS filter sends to its block server is the DNS filter's rule's.
  if (ws && ws.status !== "ok" && !notRun(ws, done) && !(ws.values && ws.values.blockServer)) out.push(t.ui("ruleWebsocket"));
  return out;
}

// The service's host names to allow, in row order, each once: the catalogue's, as the program
// gives them (`names`); without them, the hosts of the view's rows, the host a row names, else
// its sub-label (the live socket's address gives its host).
export function hostNames(done, t) {
  if (Array.isArray(done.names)) return done.names.map(String);
  const out = [];
  for (const r of done.results || []) {
    if (r.group !== "kelva") continue;
    let name = r.values && typeof r.values.host === "string" ? r.values.host : t.rowLabel(r.id)[1];
    if (!name) continue;
    name = String(name).replace(/^wss?:\/\//, "").replace(/[/:].*$/, "").toLowerCase();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

// The addresses that the pass saw blocked (IP filtering), each once; none behind a sign-in page,
// where no address is to be allowed, and never a DNS filter's block server, which is not the
// service's.
export function blockedAddresses(done) {
  const out = [];
  if (done.cause === "portal" || done.cause === "proxyAuth") return out;
  const servers = blockServers(done);
  for (const r of done.results || []) {
    const v = r.values || {};
    if (v.sni === "ip" && !v.blockServer && typeof v.addr === "string" && v.addr && !out.includes(v.addr) &&
        !servers.includes(v.addr))
      out.push(v.addr);
  }
  return out;
}

// The proxy's own name that did not resolve, as the first row naming one has it, or "".
export function proxyHost(done) {
  for (const r of done.results || []) {
    const h = r.values && r.values.proxyHost;
    if (typeof h === "string" && h) return h;
  }
  return "";
}

// The block servers that a DNS filter sent the service's names to, each once, in row order.
export function blockServers(done) {
  const out = [];
  for (const r of done.results || []) {
    const a = r.values && r.values.blockServer;
    if (typeof a === "string" && a && !out.includes(a)) out.push(a);
  }
  return out;
}

// {median, max} in milliseconds when the pass found the network's DNS slow, else null.
export function dnsSlow(done) {
  const l = done.lookup;
  if (!l || l.slow !== true) return null;
  return { median: Number(l.medianMs) || 0, max: Number(l.maxMs) || 0 };
}

// Whether the view has a filter card: a known filter, an inspection or any evidence.
export function showsFilter(done) {
  return !!(done.filter || done.intercepted || (done.evidence && done.evidence.length));
}

// The catalogue's advice for a filter in the language `lang`, or "".
export function advice(filter, lang) {
  const a = (filter && filter.advice) || {};
  return a[lang] || "";
}

// Whether a row of a finished pass fails: neither passed nor untestable here, and not a check that
// could not run.
export function fails(r, done) {
  return r.status !== "ok" && r.status !== "unsupported" && !notRun(r, done);
}

// The failing rows of the service's own hosts and of its file transfers, in row order. A transfer
// (the model download, the partial reads, the WebAssembly files) is no service of its own: the
// summary names the two apart.
export function failingRows(done) {
  const services = [];
  const transfers = [];
  for (const r of done.results || []) {
    if (!fails(r, done)) continue;
    if (r.group === "kelva") services.push(r);
    else if (r.group === "transfer") transfers.push(r);
  }
  return { services, transfers };
}

// How many of the rows the diagnosis found blocked (the view's `kinds`) are services and how many
// are file transfers; an id the rows do not hold counts as a service.
export function blockedCounts(done) {
  const kinds = done.kinds && typeof done.kinds === "object" ? Object.keys(done.kinds) : [];
  const groups = new Map((done.results || []).map((r) => [r.id, r.group]));
  let services = 0;
  let transfers = 0;
  for (const id of kinds) {
    if (groups.get(id) === "transfer") transfers++;
    else services++;
  }
  return { services, transfers };
}

// Whether the page offers what to ask the IT department: a pass that reached the network and
// found something failing. An offline pass has its own advice in its headline.
export function asksIT(done) {
  if (done.state === "offline" || done.state === "none") return false;
  const { services, transfers } = failingRows(done);
  return showsFilter(done) || services.length + transfers.length > 0 || blockedCounts(done).services > 0;
}

// The names to allow: the catalogue's hosts as the program gives them (`done.names`), else the
// hosts the pass's rows name.
export function allowNames(done, t) {
  if (Array.isArray(done.names) && done.names.length) {
    const out = [];
    for (const n of done.names) {
      const name = String(n).toLowerCase();
      if (name && !out.includes(name)) out.push(name);
    }
    return out;
  }
  return hostNames(done, t);
}

// The domains the names belong to (their last two labels), each once, in the names' order.
export function domainsOf(names) {
  const out = [];
  for (const n of names) {
    const labels = String(n).split(".").filter(Boolean);
    if (labels.length < 2) continue;
    const domain = labels.slice(-2).join(".");
    if (!out.includes(domain)) out.push(domain);
  }
  return out;
}

// The names in the forms filters take, one list each: every name as it is; each domain with its
// wildcard (which does not cover the bare domain); squid's dstdomain form (".domain" covers the
// domain and every name under it, and squid refuses a name beside the domain that covers it).
export function nameForms(names) {
  const domains = domainsOf(names);
  return {
    hosts: names.slice(),
    wildcard: domains.flatMap((d) => [d, "*." + d]),
    squid: domains.map((d) => "." + d),
  };
}

// A lookup that ends before this has not waited for a DNS server: the resolver's own patience
// is seconds.
const quickMs = 1000;

// Whether every lookup of the service's names failed at once, without waiting for any DNS server:
// the system had nowhere to send them (no network at all), or the network refused every name at
// once. A silent DNS makes each lookup wait for its time-out. A report whose rows lost their
// durations (a shortened link) cannot tell, and reads as a silent DNS.
export function failedAtOnce(done) {
  const rows = (done.results || []).filter((r) => r.group === "kelva" || r.group === "transfer");
  const dns = rows.filter((r) => r.status === "dns");
  if (!dns.length) return false;
  const timed = (done.results || []).some((r) => typeof r.ms === "number" && r.ms > 0);
  if (!timed) return false;
  return dns.every((r) => !(Number(r.ms) >= quickMs));
}
