// State answers for the states that the demo cannot give. The page's files always come from the
// real program; a test answers api/state with one of these through the browser's request routing.
"use strict";

// A small QR-like drawing in the program's SVG form (view box with a four-unit quiet zone).
const qrSvg =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" shape-rendering="crispEdges">' +
  '<rect width="29" height="29" fill="#fff"/>' +
  '<path d="M4 4h7v7h-7zM18 4h7v7h-7zM4 18h7v7h-7zM13 13h3v3h-3z" fill="#000"/></svg>';

function row(id, group, status, key, values) {
  const r = { id, group, status, key };
  if (values) r.values = values;
  r.ms = 40;
  return r;
}

// The rows of a school behind a FortiGate, as the demo pass records them.
function demoRows() {
  return [
    row("app", "kelva", "ok", "reached", { host: "app.kelva.example" }),
    row("cloud", "kelva", "ok", "reachedInspected", {
      host: "cloud.kelva.example",
      issuer: "Fortinet Fortinet_CA_SSL",
    }),
    row("storage", "kelva", "ok", "reached", { host: "storage.kelva.example" }),
    row("assets", "kelva", "intercepted", "intercepted", { host: "assets.kelva.example", status: 403 }),
    row("auth", "kelva", "dns", "dnsPrivate", { host: "id.kelva.example", ip: "10.20.0.5" }),
    row("board", "kelva", "timeout", "blocked", {
      host: "board.kelva.example",
      sni: "ip",
      addr: "203.0.113.20",
    }),
    row("site", "kelva", "blocked", "blocked", { host: "kelva.example", sni: "sni", addr: "203.0.113.10" }),
    row("support", "kelva", "ok", "reached", { host: "support.kelva.example" }),
    row("live", "kelva", "ok", "reached", { host: "live.kelva.example" }),
    row("websocket", "kelva", "blocked", "socketRefused"),
    row("range", "transfer", "ok", "rangeOk"),
    row("wasm", "transfer", "ok", "wasmOk", { speed: 3.2 }),
    row("download", "transfer", "ok", "downloadSpeed", { speed: 41.5 }),
    row("clock", "device", "ok", "clockOk", { seconds: 1 }),
    row("proxy", "device", "ok", "proxyNone"),
  ];
}

function demoDone() {
  return {
    at: "2026-03-05T08:07:09Z",
    ip: "198.51.100.7",
    results: demoRows(),
    state: "detected",
    control: true,
    kinds: {
      assets: "replaced",
      auth: "refused",
      board: "dropped",
      site: "refused",
      websocket: "websocket",
    },
    filter: {
      id: "fortinet",
      name: "Fortinet FortiGate",
      advice: {
        fr: "Exclure *.kelva.example de l'inspection SSL et de la catégorie FortiGuard bloquée.",
        en: "Exclude *.kelva.example from SSL inspection and from the blocked FortiGuard category.",
      },
    },
    evidence: [
      { kind: "issuer", filter: "fortinet", host: "cloud.kelva.example", detail: "Fortinet_CA_SSL" },
      { kind: "blockPage", filter: "fortinet", host: "assets.kelva.example", detail: "FortiGuard Web Filtering" },
      { kind: "dns", filter: "", host: "id.kelva.example", detail: "10.20.0.5" },
    ],
    intercepted: true,
    issuer: "Fortinet Fortinet_CA_SSL",
    chain: ["id.kelva.example", "Fortinet_CA_SSL", "Fortinet_CA"],
    proxy: { mode: "" },
    reportUrl: "https://support.kelva.example/network-test/report#r=AAAA",
    qrSvg,
    qrUrl: "https://support.kelva.example/network-test/report#r=AAAA",
    cloudUp: true,
  };
}

// A whole state answer; `done` and the rest may be overridden.
function stateWith(fields) {
  return Object.assign(
    { running: false, rows: [], done: null, version: "1.0.0+test", system: "Test OS", total: 17 },
    fields
  );
}

function doneState(changes) {
  return stateWith({ done: Object.assign(demoDone(), changes || {}) });
}

function runningState(nRows, total) {
  return stateWith({ running: true, rows: demoRows().concat(demoRows()).slice(0, nRows), total });
}

// The comparison the program gives a done view (its "since"): storage now works, assets still fails
// for another reason, auth newly fails. `fields` may override any of its keys.
function since(fields) {
  return Object.assign(
    {
      from: "history",
      before: { at: "2026-12-21T10:42:00Z", version: "1.0.0+test", catalogue: 1 },
      after: { at: "2026-12-22T08:05:00Z", version: "1.0.0+test", catalogue: 1 },
      catalogueChanged: false,
      changed: true,
      rows: {
        app: { change: "unchanged", before: { status: "ok", key: "reached" }, after: { status: "ok", key: "reached" } },
        storage: { change: "fixed", before: { status: "blocked", key: "blocked" }, after: { status: "ok", key: "reached" } },
        assets: {
          change: "stillFailing",
          before: { status: "intercepted", key: "certInvalid" },
          after: { status: "intercepted", key: "intercepted" },
        },
        auth: { change: "newlyFailing", before: { status: "ok", key: "reached" }, after: { status: "dns", key: "dnsPrivate" } },
      },
    },
    fields || {}
  );
}

// A school whose filter the pass could not name: the board's address dropped, the live socket cut
// without a code, the model download cut before its first byte; no evidence, no inspection.
function noFilterDone(changes) {
  const rows = [
    row("app", "kelva", "ok", "reached", { host: "app.kelva.example" }),
    row("cloud", "kelva", "ok", "reached", { host: "cloud.kelva.example" }),
    row("board", "kelva", "timeout", "blocked", { host: "board.kelva.example", sni: "ip", addr: "203.0.113.20" }),
    row("live", "kelva", "ok", "reached", { host: "live.kelva.example" }),
    row("websocket", "kelva", "blocked", "socketCut", { code: 0 }),
    row("download", "transfer", "blocked", "downloadTruncated", { got: 0, expected: 17575 }),
    row("webgl", "optional", "unsupported", "notOnExe"),
    row("clock", "device", "ok", "clockOk", { seconds: 0 }),
  ];
  return Object.assign(
    {
      results: rows,
      kinds: { board: "dropped", websocket: "websocket", download: "cut" },
      filter: undefined,
      evidence: null,
      intercepted: false,
      issuer: undefined,
      chain: undefined,
    },
    changes || {}
  );
}

// The rows of a computer without a network, as a real pass there records them: every lookup failed
// at once.
function offlineComputerDone() {
  const dns = (id, host, ms) =>
    Object.assign(row(id, "kelva", "dns", "dnsNotFound", { dns: "noAnswer", host }), { ms });
  return {
    state: "offline",
    control: false,
    kinds: {},
    cause: "dns",
    ip: undefined,
    results: [
      Object.assign(row("app", "kelva", "dns", "dnsFailed", { host: "app.kelva.example" }), { ms: 1 }),
      dns("cloud", "cloud.kelva.example", 0),
      dns("storage", "storage.kelva.example", 11),
      Object.assign(row("websocket", "kelva", "blocked", "socketRefused"), { ms: 1 }),
      Object.assign(row("download", "transfer", "dns", "dnsFailed", { host: "app.kelva.example" }), { ms: 3 }),
      row("clock", "device", "ok", "clockUnknown"),
      row("proxy", "device", "ok", "proxyNone"),
    ],
    filter: undefined,
    evidence: null,
    intercepted: false,
    issuer: undefined,
    chain: undefined,
    cloudUp: false,
  };
}

module.exports = { qrSvg, row, demoRows, demoDone, stateWith, doneState, runningState, since, noFilterDone, offlineComputerDone };
