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
