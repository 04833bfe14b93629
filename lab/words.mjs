// What the page says of a report, in English and French: the headline, the line under it, the
// note of a slow DNS, each row's sentence, the filter card (its heading, the facts that identified
// the filter, the advice), the rules asked of the administrator and the names and addresses to
// allow; and each row's sentence as a link cut to fit a QR code may leave it (`cutRows`: without
// the values such a link may drop). The lab compares them with what the network did, and the live
// page's with those of the page the program draws from the pass's support links; the page's own
// modules make the words.
//
// Usage: node lab/words.mjs FILE.json   (prints {"en": {...}, "fr": {...}} as JSON)
// FILE is a report (`--json`), read as the live page shows its pass, or the program's own view of a
// finished pass (the "done" of the screen's state, as `--read LINK --serve` serves it).
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { summaryWords } from "../web/cards.js";
import { texts } from "../web/texts.js";
import { advice, blockedAddresses, facts, hostNames, rules, showsFilter } from "../web/verdict.js";

const here = dirname(fileURLToPath(import.meta.url));
const catalogue = JSON.parse(readFileSync(join(here, "..", "src", "zozure", "catalogue", "network-checks.json")));
const report = JSON.parse(readFileSync(process.argv[2]));

// The finished view the live page shows for the report: the program draws its diagnosis from the
// same compact report (the inspection from "inspection"; a report of an earlier version without it
// is inspected when an evidence line names an issuer).
function doneOf(r) {
  const f = r.filtering || {};
  const groups = { webgl: "device", clock: "device", storageApi: "device", proxy: "device" };
  for (const id of ["range", "wasm", "download"]) groups[id] = "transfer";
  for (const h of catalogue.hosts) groups[h.id] = h.group;
  const results = (r.results || []).map((x) => Object.assign({ group: groups[x.id] || "kelva" }, x));
  const evidence = (f.evidence || []).map((line) => {
    const m = /^(\w+): (.*?)(?: \(([^ ()]+)\))?$/.exec(line) || [null, "", line, ""];
    return { kind: m[1], detail: m[2], host: m[3] || "" };
  });
  const issuerLine = evidence.find((e) => e.kind === "issuer");
  const inspected = typeof f.inspection === "string" || (f.inspection === undefined && !!issuerLine);
  return {
    at: r.at,
    results,
    state: f.state,
    control: f.control,
    kinds: f.kinds || {},
    cause: f.cause,
    portal: f.portal,
    lookup: r.lookup,
    filter: f.product || f.name ? { id: f.product || "", name: f.name || filterName(f.product), advice: filterAdvice(f.product) } : null,
    evidence,
    intercepted: inspected,
    issuer: typeof f.inspection === "string" ? f.inspection : inspected ? issuerLine.detail : "",
    names: serviceNames(),
  };
}

// The service's names to allow, as the program gives them in its view: the hosts of the rows of
// the service (the app, the catalogue's hosts of group "kelva", the live socket), each once.
function serviceNames() {
  const hosts = [catalogue.app.origin, ...catalogue.hosts.filter((h) => h.group === "kelva").map((h) => h.url),
    catalogue.probes.websocket.url];
  const out = [];
  for (const url of hosts) {
    const name = new URL(url).hostname.toLowerCase();
    if (!out.includes(name)) out.push(name);
  }
  return out;
}

function filterDef(id) {
  return (catalogue.filters || []).find((x) => x.id === id) || null;
}
function filterName(id) {
  const d = filterDef(id);
  return (d && d.name) || "";
}
function filterAdvice(id) {
  const d = filterDef(id);
  return (d && d.advice) || {};
}

// The filter card's words: its heading (none without a card), the facts, the advice.
function card(done, t, lang) {
  if (!showsFilter(done)) return null;
  let tag = "";
  if (!done.filter) tag = t.ui("filterUnknown");
  else if (done.intercepted) tag = t.ui("filterInspection");
  else if ((done.evidence || []).some((e) => e.kind === "dns")) tag = t.ui("filterDns");
  else tag = t.ui("filterWeb");
  return {
    filter: done.filter ? done.filter.name || "" : "",
    tag,
    facts: facts(done, t),
    advice: done.filter ? advice(done.filter, lang) : t.ui("unknownAdvice"),
  };
}

// The values of a row that a link cut to fit a QR code keeps at most: those that choose its
// sentence, the address of a row blocked by its address, and a host's row's name (the reader
// gives it back from the catalogue).
function cutValues(r) {
  const v = r.values || {};
  const out = {};
  for (const k of ["sni", "blockServer", "dns", "lookup", "auth", "proxyHost"]) if (k in v) out[k] = v[k];
  if (v.sni === "ip" && "addr" in v) out.addr = v.addr;
  const hostRow = r.id === "app" || catalogue.hosts.some((h) => h.id === r.id);
  if (hostRow && "host" in v) out.host = v.host;
  return out;
}

const done = "filtering" in report ? doneOf(report) : report;
const out = {};
for (const lang of ["en", "fr"]) {
  const t = texts(lang);
  const [headline, sub, note] = summaryWords(done, t);
  const rows = {};
  const cutRows = {};
  for (const r of done.results) {
    rows[r.id] = t.rowSentence(r, done);
    cutRows[r.id] = t.rowSentence(Object.assign({}, r, { values: cutValues(r) }), done);
  }
  out[lang] = {
    headline, sub, note, rows, cutRows, rules: rules(done, t), card: card(done, t, lang),
    names: hostNames(done, t), addresses: blockedAddresses(done),
  };
}
process.stdout.write(JSON.stringify(out) + "\n");
