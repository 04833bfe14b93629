// The screen page in a real browser (Debian's chromium), served by the real program in demo mode.
// The demo gives a real done view; the states it cannot give are answered to api/state through
// the browser's request routing while the page and its files still come from the program.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { startProgram, launchBrowser, routeState, recordPolls, polls, morePolls } = require("./harness");
const S = require("./states");

let demo; // kelva-zozure --serve --demo
let cloudDown; // kelva-zozure --serve --demo --demo-cloud-down
let browser;

before(async () => {
  [demo, cloudDown, browser] = await Promise.all([
    startProgram(),
    startProgram(["--demo-cloud-down"]),
    launchBrowser(),
  ]);
});

after(async () => {
  await browser?.close();
  await Promise.all([demo?.stop(), cloudDown?.stop()]);
});

// Opens the page in a fresh browser context and closes it when the test ends. Script errors and
// content-security-policy refusals fail the test.
async function open(t, opts = {}) {
  const {
    query = "",
    state,
    program = demo,
    wait = ".card.report",
    locale = "en-GB",
    permissions,
    init,
    contextOptions = {},
  } = opts;
  const context = await browser.newContext({
    locale,
    timezoneId: "Europe/Paris",
    acceptDownloads: true,
    ...contextOptions,
  });
  if (permissions) await context.grantPermissions(permissions, { origin: new URL(program.url).origin });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
  });
  await recordPolls(page);
  if (init) await page.addInitScript(init);
  page.stateCalls = state ? await routeState(page, state) : null;
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "no script error and no refusal by the content security policy");
  });
  await page.goto(program.url + query);
  if (wait) await page.waitForSelector(wait);
  return page;
}

const texts = (page, sel) => page.locator(sel).allTextContents();
const text = (page, sel) => page.locator(sel).textContent();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The demo fixture's texts (tests/web/states.js), as the page writes them.
const demoReportEn = [
  "Kelva network test (KelvaZozure 1.0.0+test)",
  "DATE · Test OS",
  "IP: 198.51.100.7",
  "Recognised filter: Fortinet FortiGate",
  "  Recognised from: Certificate issued by Fortinet_CA_SSL",
  "  Block page: FortiGuard Web Filtering, shown in place of assets.kelva.example",
  "  DNS answer: id.kelva.example returns 10.20.0.5, the filter's address",
  "",
  "## Kelva services",
  "[OK] App (app.kelva.example): Reachable",
  "[OK] Services and data (cloud.kelva.example): Reachable, but the certificate is issued by Fortinet Fortinet_CA_SSL",
  "[OK] Storage (storage.kelva.example): Reachable",
  "[Intercepted] Assets (assets.kelva.example): Another page answers in place of Kelva (code 403)",
  "[DNS error] Sign-in (id.kelva.example): id.kelva.example returns 10.20.0.5, an address inside the network",
  "[Blocked] Whiteboard (board.kelva.example): The server address 203.0.113.20 is blocked (IP filtering)",
  "[Blocked] Kelva site (kelva.example): The filter blocks the name kelva.example (SNI filtering)",
  "[OK] Support (support.kelva.example): Reachable",
  "[OK] Live classes (live.kelva.example): Reachable",
  "[Blocked] Live classes (WebSocket) (wss://live.kelva.example): WebSocket refused",
  "",
  "## File transfers",
  "[OK] Maps (partial reads): Partial reads work",
  "[OK] Models (WebAssembly files): WebAssembly files accepted",
  "[OK] Model download: 41.5 Mbit/s",
  "",
  "## This computer",
  "[OK] Clock: Clock is correct",
  "[OK] Proxy: No proxy configured",
  "",
  "https://support.kelva.example/network-test/report#r=AAAA",
];

const demoRequestEn = [
  "Hello, Kelva does not work on the school network. The Kelva Zozure network test reports:",
  "",
  "Test of 05/03/2026 at 09:07 (UTC+1), from Test OS",
  "Public address of the network: 198.51.100.7",
  "",
  "Recognised filter: Fortinet FortiGate",
  "Blocked services: assets.kelva.example, id.kelva.example, board.kelva.example, kelva.example, wss://live.kelva.example",
  "Recognised from: Certificate issued by Fortinet_CA_SSL",
  "Block page: FortiGuard Web Filtering, shown in place of assets.kelva.example",
  "DNS answer: id.kelva.example returns 10.20.0.5, the filter's address",
  "id.kelva.example <- Fortinet_CA_SSL <- Fortinet_CA",
  "",
  "To configure:",
  "Exclude *.kelva.example from SSL inspection and from the blocked FortiGuard category.",
  "1. Allow kelva.example and *.kelva.example over HTTPS, port 443 (names below)",
  "2. Allow kelva.example and *.kelva.example in SNI filtering (the filter reads the site name in the HTTPS connection)",
  "3. Allow the blocked addresses below (IP filtering)",
  "4. Exclude kelva.example and *.kelva.example from HTTPS inspection (no TLS decryption)",
  "5. Allow kelva.example and its subdomains in the DNS filter",
  "6. Allow WebSockets to live.kelva.example",
  "",
  "Names to allow (one per line):",
  "app.kelva.example",
  "cloud.kelva.example",
  "storage.kelva.example",
  "assets.kelva.example",
  "id.kelva.example",
  "board.kelva.example",
  "kelva.example",
  "support.kelva.example",
  "live.kelva.example",
  "",
  "The same as wildcards (firewalls, web filters):",
  "kelva.example",
  "*.kelva.example",
  "",
  "For squid (acl dstdomain):",
  ".kelva.example",
  "",
  "Port: 443 (HTTPS; WebSockets also go over port 443)",
  "",
  "Blocked addresses to allow (one per line):",
  "203.0.113.20",
  "",
  "Full report for Kelva support: https://support.kelva.example/network-test/report#r=AAAA",
];

// The pass's date and time as the page's language writes them, worked out in the browser itself,
// with the reader's zone (the tests' browser is in Paris).
async function dateLine(page, at, locale) {
  return (await page.evaluate(([a, l]) => new Date(a).toLocaleString(l), [at, locale])) + " (UTC+1)";
}

describe("language", () => {
  const cases = [
    { name: "lang FR-be gives French", query: "?lang=FR-be", locale: "en-GB", want: "fr" },
    { name: "lang de gives English under a French browser", query: "?lang=de", locale: "fr-FR", want: "en" },
    { name: "no lang and a fr-FR browser gives French", query: "", locale: "fr-FR", want: "fr" },
    { name: "no lang and an en-US browser gives English", query: "", locale: "en-US", want: "en" },
  ];
  for (const c of cases) {
    it(c.name, async (t) => {
      const page = await open(t, { query: c.query, locale: c.locale });
      assert.equal(await page.getAttribute("html", "lang"), c.want);
      assert.equal(await page.title(), "Kelva Zozure");
      assert.equal(await text(page, "h1"), c.want === "fr" ? "Test réseau Kelva" : "Kelva network test");
    });
  }
});

describe("header", () => {
  it("shows the program's version and the pass's local date and time", async (t) => {
    const page = await open(t, { query: "?lang=fr", state: S.doneState({ at: "2026-03-05T08:07:09Z" }) });
    assert.equal(await text(page, ".top .chip"), "kelva-zozure · version 1.0.0+test");
    // The time with the zone it is written in: the reader's (here Paris, UTC+1 in March).
    assert.equal(await text(page, ".top .when"), "Test du 05/03/2026 à 09:07 (UTC+1)");
    assert.equal(await page.isEnabled("[data-action=rerun]"), true);
    assert.equal(await page.getAttribute(".top img", "alt"), "");
  });

  it("has no date and a disabled run button while a pass runs", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.runningState(4, 17), wait: ".bar" });
    assert.equal(await text(page, ".top .when"), "");
    assert.equal(await page.isDisabled("[data-action=rerun]"), true);
  });

  it("names the program's file as the system knows it", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.stateWith({ done: S.demoDone(), system: "Windows 11 (build 22631)" }) });
    assert.equal(await text(page, ".top .chip"), "KelvaZozure.exe · version 1.0.0+test");
  });

  it("shows the real program's version", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const state = await (await page.request.get(demo.url + "api/state")).json();
    assert.ok(state.version.length > 0);
    // The program's file as its own system names it: the Linux program or the Windows one.
    const name = /^windows/i.test(state.system || "") ? "KelvaZozure.exe" : "kelva-zozure";
    assert.equal(await text(page, ".top .chip"), name + " · version " + state.version);
    assert.match(await text(page, ".top .when"), /^Test of \d\d\/\d\d\/\d{4} at \d\d:\d\d \(UTC(\+\d+)?\)$/);
  });
});

// The rows of a pass whose lookups got no answer from any DNS server, each ended after `ms`.
function silentDns(ms) {
  return ["cloud", "storage", "live"].map((id) =>
    Object.assign(S.row(id, "kelva", "dns", "dnsNotFound", { dns: "noAnswer", host: id + ".kelva.example" }), { ms })
  );
}

describe("summary", () => {
  const bars = [
    { name: "4 live rows of 17 give 24 %", rows: 4, total: 17, want: "24%" },
    { name: "18 live rows stay at 95 %", rows: 18, total: 17, want: "95%" },
    { name: "total 0 divides by 20", rows: 5, total: 0, want: "25%" },
    { name: "no live rows give 0 %", rows: 0, total: 17, want: "0%" },
  ];
  for (const c of bars) {
    it("running: " + c.name, async (t) => {
      const page = await open(t, { query: "?lang=en&details=1", state: S.runningState(c.rows, c.total), wait: ".bar" });
      assert.equal(await page.locator(".bar .fill").evaluate((e) => e.style.width), c.want);
      assert.equal(await text(page, ".summary h2"), "Test in progress");
      assert.equal(await text(page, ".summary p"), "Every Kelva service is tested from this computer.");
      // Live rows are listed as they came, with neutral chips; nothing of a done view is drawn.
      assert.equal(await page.locator(".card").count(), 1);
      assert.equal(await page.locator(".live-row").count(), c.rows);
      const chips = await page.locator(".live-row .chip").evaluateAll((cs) => cs.map((x) => x.className));
      assert.ok(chips.every((k) => k === "chip neutral"), chips.join());
    });
  }

  it("the real demo's chips", async (t) => {
    const page = await open(t, { query: "?lang=fr" });
    assert.equal(await text(page, ".summary h2"), "5 services Kelva bloqués sur ce réseau");
    assert.equal(await text(page, ".summary p"), "Test effectué depuis cet ordinateur.");
    // The board's address is blocked (IP filtering) after a time-out: its chip says blocked, as its
    // sentence does.
    assert.deepEqual(await texts(page, ".summary .chip"), ["10 réussis", "3 bloqués", "1 intercepté", "1 en erreur"]);
    const kinds = await page.locator(".summary .chip").evaluateAll((els) => els.map((e) => e.className));
    assert.deepEqual(kinds, ["chip success", "chip danger", "chip warning", "chip warning"]);
  });

  it("the real demo with the cloud down: six services, 9 passed, 3 blocked, 1 timed out", async (t) => {
    const page = await open(t, { query: "?lang=en", program: cloudDown });
    assert.equal(await text(page, ".summary h2"), "6 Kelva services blocked on this network");
    assert.deepEqual(await texts(page, ".summary .chip"), [
      "9 passed",
      "3 blocked",
      "1 intercepted",
      "1 timed out",
      "1 with error",
    ]);
  });

  const titles = [
    {
      name: "three kinds take the plural",
      done: { kinds: { a: "dropped", b: "refused", c: "replaced" } },
      fr: ["3 services Kelva bloqués sur ce réseau", "Test effectué depuis cet ordinateur."],
      en: ["3 Kelva services blocked on this network", "Test run from this computer."],
    },
    {
      name: "one kind takes the singular",
      done: { kinds: { a: "dropped" } },
      fr: ["1 service Kelva bloqué sur ce réseau", "Test effectué depuis cet ordinateur."],
      en: ["1 Kelva service blocked on this network", "Test run from this computer."],
    },
    {
      name: "none",
      done: { state: "none", kinds: null, filter: undefined, evidence: null, intercepted: false },
      fr: ["Aucun blocage détecté sur ce réseau", "Les services Kelva répondent depuis cet ordinateur."],
      en: ["No blocking detected on this network", "Kelva services answer from this computer."],
    },
    {
      name: "offline",
      done: { state: "offline", kinds: null },
      fr: [
        "Pas de connexion Internet",
        "Aucun site ne répond, site de contrôle compris. Vérifier le câble ou le Wi-Fi, puis relancer le test.",
      ],
      en: [
        "No Internet connection",
        "No site answers, the control site included. Check the cable or Wi-Fi, then run the test again.",
      ],
    },
    {
      name: "offline behind a sign-in page",
      done: { state: "offline", kinds: null, cause: "portal", portal: "portal.lycee.lan" },
      fr: [
        "Ce réseau demande de s'identifier d'abord",
        "Le réseau répond par sa page de connexion (portal.lycee.lan) et ne laisse rien passer d'autre. Ouvrir une page web, s'identifier, puis relancer le test.",
      ],
      en: [
        "This network asks to sign in first",
        "The network answers with its sign-in page (portal.lycee.lan) and lets nothing else through. Open a web page, sign in, then run the test again.",
      ],
    },
    {
      name: "offline behind a sign-in page of unknown host",
      done: { state: "offline", kinds: null, cause: "portal" },
      fr: [
        "Ce réseau demande de s'identifier d'abord",
        "Le réseau répond par sa page de connexion et ne laisse rien passer d'autre. Ouvrir une page web, s'identifier, puis relancer le test.",
      ],
      en: [
        "This network asks to sign in first",
        "The network answers with its sign-in page and lets nothing else through. Open a web page, sign in, then run the test again.",
      ],
    },
    {
      // Lookups that waited for their time-out: a DNS server that stays silent.
      name: "offline without DNS",
      done: { state: "offline", kinds: null, cause: "dns", results: silentDns(5004) },
      fr: [
        "Aucun serveur DNS ne répond sur ce réseau",
        "Aucun nom ne peut être résolu, donc aucun site n'est joignable. Vérifier les réglages DNS du réseau ou sa connexion à Internet, puis relancer le test.",
      ],
      en: [
        "No DNS server answers on this network",
        "No name can be looked up, so no site can be reached. Check the network's DNS settings or its connection to the Internet, then run the test again.",
      ],
    },
    {
      // Every lookup failed at once: nothing could leave the computer.
      name: "offline, a computer without a network",
      done: { state: "offline", kinds: null, cause: "dns", results: silentDns(1) },
      fr: [
        "Pas de connexion Internet",
        "Cet ordinateur n'a aucun réseau : rien n'a pu partir, même pas vers un serveur DNS. Vérifier le câble ou le Wi-Fi, puis relancer le test. Si l'ordinateur est bien connecté, le réseau refuse tout : le signaler au service informatique.",
      ],
      en: [
        "No Internet connection",
        "This computer has no network: nothing could leave it, not even to a DNS server. Check the cable or Wi-Fi, then run the test again. If the computer is connected, the network refuses everything: tell the IT department.",
      ],
    },
    {
      name: "offline behind a proxy asking for a sign-in",
      done: { state: "offline", kinds: null, cause: "proxyAuth" },
      fr: [
        "Le proxy de l'établissement demande une identification",
        "Le proxy veut savoir qui se connecte, et le test n'a pas pu s'identifier auprès de lui : ce n'est ni un blocage ni une panne de connexion. Demander au service informatique de laisser passer les noms Kelva par le proxy sans identification, ou s'identifier d'abord auprès du proxy, puis relancer le test.",
      ],
      en: [
        "The school's proxy asks for a sign-in",
        "The proxy wants to know who is asking, and the test could not sign in to it: this is neither a block nor a broken connection. Ask the IT department to let the Kelva names through the proxy without sign-in, or sign in to the proxy first, then run the test again.",
      ],
    },
    {
      name: "detected only because the proxy asks for a sign-in",
      done: { state: "detected", kinds: { app: "refused" }, cause: "proxyAuth" },
      fr: [
        "Le proxy de l'établissement demande une identification",
        "Le proxy veut savoir qui se connecte, et le test n'a pas pu s'identifier auprès de lui : ce n'est ni un blocage ni une panne de connexion. Demander au service informatique de laisser passer les noms Kelva par le proxy sans identification, ou s'identifier d'abord auprès du proxy, puis relancer le test.",
      ],
      en: [
        "The school's proxy asks for a sign-in",
        "The proxy wants to know who is asking, and the test could not sign in to it: this is neither a block nor a broken connection. Ask the IT department to let the Kelva names through the proxy without sign-in, or sign in to the proxy first, then run the test again.",
      ],
    },
    {
      name: "unknown",
      done: { state: "unknown" },
      fr: ["Résultat incomplet", "Test effectué depuis cet ordinateur."],
      en: ["Incomplete result", "Test run from this computer."],
    },
  ];
  for (const c of titles) {
    for (const lang of ["fr", "en"]) {
      it(`done ${c.name} (${lang})`, async (t) => {
        const page = await open(t, { query: "?lang=" + lang, state: S.doneState(c.done) });
        assert.deepEqual([await text(page, ".summary h2"), await text(page, ".summary p")], c[lang]);
      });
    }
  }

  // A DNS that answers slowly is the news of a pass that found nothing blocked; beside a block it
  // is a line of its own. At 300 ms it is not called slow.
  const slowLookup = { count: 9, medianMs: 1504, maxMs: 1510, slow: true };
  const dnsSlow = {
    fr: "Le DNS de ce réseau répond lentement : 1504 ms pour un nom, jusqu'à 1510 ms. Chaque connexion attend sa réponse ; demander au service informatique de vérifier le serveur DNS.",
    en: "This network's DNS answers slowly: 1504 ms for a name, up to 1510 ms. Every connection waits for it; ask IT to check the DNS server.",
  };
  const slowCases = [
    { name: "nothing blocked", done: { state: "none", kinds: {}, lookup: slowLookup },
      fr: ["Aucun blocage, mais le DNS de ce réseau répond lentement", dnsSlow.fr, null],
      en: ["No blocking, but this network's DNS answers slowly", dnsSlow.en, null] },
    { name: "a block beside it", done: { lookup: slowLookup },
      fr: ["5 services Kelva bloqués sur ce réseau", "Test effectué depuis cet ordinateur.", dnsSlow.fr],
      en: ["5 Kelva services blocked on this network", "Test run from this computer.", dnsSlow.en] },
    { name: "300 ms", done: { state: "none", kinds: {}, lookup: { count: 9, medianMs: 303, maxMs: 330, slow: false } },
      fr: ["Aucun blocage détecté sur ce réseau", "Les services Kelva répondent depuis cet ordinateur.", null],
      en: ["No blocking detected on this network", "Kelva services answer from this computer.", null] },
  ];
  for (const c of slowCases) {
    for (const lang of ["fr", "en"]) {
      it(`a slow DNS: ${c.name} (${lang})`, async (t) => {
        const page = await open(t, { query: "?lang=" + lang, state: S.doneState(c.done) });
        const note = (await page.locator(".summary .dns-slow").count()) ? await text(page, ".summary .dns-slow") : null;
        assert.deepEqual([await text(page, ".summary h2"), await text(page, ".summary p.muted"), note], c[lang]);
      });
    }
  }

  it("a single passed row reads singular in French, zero counts give no chip", async (t) => {
    const rows = [S.row("app", "kelva", "ok", "reached", { host: "app.kelva.example" }), S.row("webgl", "device", "unsupported", "notOnExe")];
    const page = await open(t, { query: "?lang=fr", state: S.doneState({ results: rows }) });
    assert.deepEqual(await texts(page, ".summary .chip"), ["1 réussi"]);
  });
});

describe("details", () => {
  it('"true" does not open the details, "1" does, the button toggles them', async (t) => {
    const closed = await open(t, { query: "?lang=en&details=true" });
    assert.equal(await closed.locator(".row").count(), 0);
    assert.equal(await text(closed, "[data-action=details]"), "Show details");
    const page = await open(t, { query: "?lang=en&details=1" });
    assert.equal(await page.locator(".row").count(), 15);
    assert.equal(await text(page, "[data-action=details]"), "Hide details");
    await page.click("[data-action=details]");
    assert.equal(await page.locator(".row").count(), 0);
    assert.equal(await page.getAttribute("[data-action=details]", "aria-expanded"), "false");
  });

  for (const [lang, speed, status] of [
    ["fr", "41,5 Mbit/s", "Une autre page répond à la place de Kelva (code 403)"],
    ["en", "41.5 Mbit/s", "Another page answers in place of Kelva (code 403)"],
  ]) {
    it(`the real demo's rows: ${speed}, 403 as is (${lang})`, async (t) => {
      const page = await open(t, { query: `?lang=${lang}&details=1` });
      const row = (id) => page.locator(".row").nth(ids.indexOf(id));
      const ids = ["app", "cloud", "storage", "assets", "auth", "board", "site", "support", "live", "websocket", "range", "wasm", "download", "clock", "proxy"];
      assert.equal(await row("download").locator(".row-text").textContent(), speed);
      assert.equal(await row("assets").locator(".row-text").textContent(), status);
      assert.equal(await page.locator(".group").count(), 3);
    });
  }

  it("rows: labels, sub-labels, groups, sentence lookup and status chips", async (t) => {
    const rows = [
      S.row("board", "kelva", "timeout", "blocked", { host: "board.kelva.example", sni: "ip", addr: "203.0.113.20" }),
      S.row("site", "kelva", "timeout", "blocked", { host: "kelva.example" }),
      S.row("auth", "kelva", "blocked", "blocked", { host: "id.kelva.example", sni: "sni" }),
      S.row("live", "kelva", "blocked", "blocked", { host: "live.kelva.example", sni: "" }),
      S.row("download", "transfer", "timeout", "downloadSpeed", { speed: 2.25 }),
      S.row("download2", "transfer", "ok", "noSuchKey"),
      S.row("clock", "device", "timeout", "clockOff"),
      S.row("webgl", "device", "unsupported", "notOnExe"),
      S.row("stripe", "optional", "intercepted", "certInvalid", { host: "js.stripe.com", issuer: "Sophos CA" }),
    ];
    const page = await open(t, { query: "?lang=en&details=1", state: S.doneState({ results: rows }) });
    assert.deepEqual(await texts(page, ".row-text"), [
      "The server address 203.0.113.20 is blocked (IP filtering)",
      "No answer, timed out",
      "The filter blocks the name id.kelva.example (SNI filtering)",
      "Connection refused or cut",
      "Low speed: 2.25 Mbit/s, a class would wait a long time",
      "noSuchKey",
      "The clock is off: certificates may be refused",
      "Not tested by this program: the browser checks it when Kelva opens",
      "Certificate not trusted, issued by Sophos CA",
    ]);
    assert.deepEqual(await texts(page, ".group"), ["Kelva services", "File transfers", "This computer", "Optional"]);
    assert.deepEqual(await texts(page, ".row-label > span"), [
      "Whiteboard", "Kelva site", "Sign-in", "Live classes", "Model download", "download2", "Clock", "3D display (WebGL)", "Payment (Stripe)",
    ]);
    assert.deepEqual(await page.locator(".row").evaluateAll((rs) => rs.map((r) => r.querySelector("small")?.textContent ?? null)), [
      "board.kelva.example", "kelva.example", "id.kelva.example", "live.kelva.example", null, null, null, null, "js.stripe.com",
    ]);
    // A chip says what its row's sentence says: an address blocked, a download slow.
    assert.deepEqual(await page.locator(".row .chip").evaluateAll((cs) => cs.map((c) => c.className + ":" + c.textContent)), [
      "chip danger:Blocked",
      "chip warning:Timed out",
      "chip danger:Blocked",
      "chip danger:Blocked",
      "chip warning:Slow",
      "chip success:OK",
      "chip warning:Clock off",
      "chip neutral:Not tested",
      "chip warning:Intercepted",
    ]);
    // 2.25 in French.
    const fr = await open(t, { query: "?lang=fr&details=1", state: S.doneState({ results: rows }) });
    assert.equal(await fr.locator(".row-text").nth(4).textContent(), "Débit faible : 2,25 Mbit/s, une classe attendrait longtemps");
  });

  it("the details stay open across a new run", async (t) => {
    const page = await open(t, { query: "?lang=en&details=1" });
    await page.click("[data-action=rerun]");
    await page.waitForSelector(".bar");
    await page.waitForSelector(".card.report");
    assert.equal(await page.locator(".row").count(), 15);
  });
});

describe("filter card", () => {
  it("the real demo: filter, inspection chip, three facts, chain, advice, six rules", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const card = page.locator(".card.filter");
    assert.equal(await card.locator("h2").textContent(), "Filter recognised");
    assert.equal(await card.locator(".filter-name h3").textContent(), "Fortinet FortiGate");
    assert.equal(await card.locator(".filter-name .chip").textContent(), "HTTPS inspection on");
    assert.deepEqual(await texts(page, ".facts dt"), ["Recognised from", "Block page", "DNS answer"]);
    assert.equal(await card.locator(".facts dd").first().textContent(), "Certificate issued by Fortinet_CA_SSL");
    assert.match(await card.locator(".facts dd").nth(1).textContent(), /^FortiGuard Web Filtering, shown in place of \S+$/);
    assert.match(await card.locator(".facts dd").nth(2).textContent(), /^\S+ returns 10\.20\.0\.5, the filter's address$/);
    const chain = await card.locator(".chain").textContent();
    assert.equal(chain.split(" ← ").length, 3);
    assert.match(chain, / ← Fortinet_CA_SSL ← Fortinet_CA$/);
    assert.equal(await card.locator(".ask").textContent(), "To ask the IT department");
    assert.equal(await card.locator(".ask").evaluate((e) => getComputedStyle(e).fontSize), "15px");
    assert.deepEqual(await texts(page, ".rules li"), [
      "Allow kelva.example and *.kelva.example over HTTPS, port 443 (names below)",
      "Allow kelva.example and *.kelva.example in SNI filtering (the filter reads the site name in the HTTPS connection)",
      "Allow the blocked addresses below (IP filtering)",
      "Exclude kelva.example and *.kelva.example from HTTPS inspection (no TLS decryption)",
      "Allow kelva.example and its subdomains in the DNS filter",
      "Allow WebSockets to live.kelva.example",
    ]);
    // Under the rules, what to paste: every host name with the bare domain, the port, the address.
    const hosts = (await text(page, ".paste-list.hosts")).split("\n");
    assert.ok(hosts.includes("kelva.example") && hosts.includes("app.kelva.example"), hosts.join());
    assert.equal(new Set(hosts).size, hosts.length, "each name once");
    assert.equal(await text(page, ".paste-head.port"), "Port: 443 (HTTPS; WebSockets also go over port 443)");
    assert.equal(await text(page, ".paste-list.addrs"), "203.0.113.20");
    assert.equal(await page.locator(".rules").evaluate((e) => e.tagName), "OL", "numbered from 1");
    assert.equal(await page.locator(".rules li").first().evaluate((e) => getComputedStyle(e, "::before").content), 'counter(rule) "."');
    assert.ok((await card.locator("p").nth(0).textContent()).length > 0, "the advice is shown");
  });

  it("two equal issuer facts are kept once; the only rule is 443 without other signs", async (t) => {
    const issuer = { kind: "issuer", filter: "sophos", host: "cloud.kelva.example", detail: "Sophos SSL CA" };
    const done = {
      filter: { id: "sophos", name: "Sophos", advice: { fr: "Conseil.", en: "Advice." } },
      evidence: [issuer, Object.assign({}, issuer, { host: "storage.kelva.example" }), { kind: "other", detail: "x" }],
      intercepted: false,
      results: [S.row("cloud", "kelva", "ok", "reached", { host: "cloud.kelva.example" })],
      chain: [],
    };
    const page = await open(t, { query: "?lang=en", state: S.doneState(done) });
    assert.deepEqual(await texts(page, ".facts dd"), ["Certificate issued by Sophos SSL CA"]);
    assert.equal(await text(page, ".filter-name .chip"), "Web filter");
    assert.deepEqual(await texts(page, ".rules li"), ["Allow kelva.example and *.kelva.example over HTTPS, port 443 (names below)"]);
    assert.equal(await page.locator(".paste-list.addrs").count(), 0, "no blocked address, no list");
    assert.equal(await page.locator(".chain").count(), 0);
    assert.equal(await page.locator(".filter p").nth(0).textContent(), "Advice.");
  });

  for (const [lang, sentence, rule] of [
    ["fr", "Le filtre DNS renvoie support.kelva.example vers son serveur de blocage (198.18.7.1) : le nom est bloqué par le DNS",
     "Autoriser kelva.example et *.kelva.example dans la liste d'autorisation du filtre DNS : il renvoie ces noms vers son serveur de blocage (198.18.7.1), dont l'adresse n'est pas à autoriser"],
    ["en", "The DNS filter sends support.kelva.example to its block server (198.18.7.1): the name is blocked by the DNS",
     "Allow kelva.example and *.kelva.example in the DNS filter's allow list: it sends these names to its block server (198.18.7.1), whose address is not one to allow"],
  ]) {
    it(`a DNS filter's block server: its row, its allow list, no address to allow (${lang})`, async (t) => {
      const done = {
        state: "detected",
        kinds: { support: "refused" },
        filter: null,
        evidence: [{ kind: "blockPage", filter: "netsweeper", host: "support.kelva.example", detail: "/webadmin/deny" }],
        intercepted: false,
        results: [
          S.row("app", "kelva", "ok", "reached", { host: "app.kelva.example" }),
          S.row("support", "kelva", "blocked", "blocked", { host: "support.kelva.example", blockServer: "198.18.7.1" }),
        ],
      };
      const page = await open(t, { query: `?lang=${lang}&details=1`, state: S.doneState(done) });
      assert.equal(await page.locator(".row").nth(1).locator(".row-text").textContent(), sentence);
      const rules = await texts(page, ".rules li");
      assert.equal(rules.length, 2);
      assert.equal(rules[1], rule);
      assert.equal(await page.locator(".paste-list.addrs").count(), 0, "the block server's address is not offered");
    });
  }

  it("behind a sign-in page the addresses are not to be allowed", async (t) => {
    const blocked = { host: "cloud.kelva.example", sni: "ip", addr: "198.18.0.11" };
    const done = {
      state: "offline",
      kinds: null,
      cause: "portal",
      portal: "portal.lycee.lan",
      evidence: [{ kind: "blockPage", filter: "amon", host: "cloud.kelva.example", detail: "Access Denied" }],
      intercepted: false,
      results: [S.row("cloud", "kelva", "timeout", "blocked", blocked)],
    };
    const page = await open(t, { query: "?lang=en", state: S.doneState(done) });
    const rule443 = "Allow kelva.example and *.kelva.example over HTTPS, port 443 (names below)";
    assert.deepEqual(await texts(page, ".rules li"), [rule443]);
    assert.equal(await page.locator(".paste-list.addrs").count(), 0);
    const elsewhere = await open(t, { query: "?lang=en", state: S.doneState(Object.assign({}, done, { cause: undefined })) });
    assert.deepEqual(await texts(elsewhere, ".rules li"), [rule443, "Allow the blocked addresses below (IP filtering)"]);
  });

  for (const [lang, asked, signedIn] of [
    ["fr", "Le proxy demande une identification que le test n'a pas pu fournir (Negotiate, NTLM)",
     "Proxy configuré : http://proxy.lycee.lan:3128, identifié (Negotiate)"],
    ["en", "The proxy asks for a sign-in that the test could not give (Negotiate, NTLM)",
     "Proxy configured: http://proxy.lycee.lan:3128, signed in (Negotiate)"],
  ]) {
    it(`a proxy asking for a sign-in: its rows say so, no filter, no address or name rule (${lang})`, async (t) => {
      const asking = { host: "cloud.kelva.example", schemes: "Negotiate, NTLM" };
      const done = {
        state: "offline",
        kinds: null,
        cause: "proxyAuth",
        filter: undefined,
        evidence: null,
        intercepted: false,
        results: [
          S.row("cloud", "kelva", "blocked", "proxyAuth", asking),
          S.row("site", "kelva", "blocked", "blocked", { host: "www.kelva.example", sni: "ip", addr: "198.18.0.12" }),
          S.row("proxy", "device", "ok", "proxyManual", { server: "http://proxy.lycee.lan:3128", auth: "Negotiate" }),
        ],
      };
      const page = await open(t, { query: `?lang=${lang}&details=1`, state: S.doneState(done) });
      const rows = await texts(page, ".row-text");
      assert.ok(rows.includes(asked), rows.join(" | "));
      assert.ok(rows.includes(signedIn), rows.join(" | "));
      assert.equal(await page.locator(".filter").count(), 0, "no filter card");
      // With a card shown for another reason, still no address or name rule and no address list.
      const other = Object.assign({}, done, {
        results: done.results.concat([S.row("board", "kelva", "blocked", "blocked", { host: "board.kelva.example", sni: "sni" })]),
        evidence: [{ kind: "header", filter: "squid", host: "www.kelva.example", detail: "via: 1.1 proxy (squid/5.7)" }],
      });
      const carded = await open(t, { query: `?lang=${lang}`, state: S.doneState(other) });
      assert.equal((await texts(carded, ".rules li")).length, 1, "only the port-443 rule");
      assert.equal(await carded.locator(".paste-list.addrs").count(), 0);
    });
  }

  for (const [lang, noAnswer, notFound] of [
    ["fr", "Aucun serveur DNS ne répond pour le nom cloud.kelva.example", "Le nom cloud.kelva.example est inconnu du DNS de ce réseau"],
    ["en", "No DNS server answers for the name cloud.kelva.example", "The name cloud.kelva.example is unknown to this network's DNS"],
  ]) {
    it(`a lookup without answer reads apart from an unknown name (${lang})`, async (t) => {
      const rows = [
        S.row("cloud", "kelva", "dns", "dnsNotFound", { host: "cloud.kelva.example", dns: "noAnswer" }),
        S.row("cloud", "kelva", "dns", "dnsNotFound", { host: "cloud.kelva.example", dns: "notFound" }),
      ];
      const page = await open(t, { query: `?lang=${lang}&details=1`, state: S.doneState({ results: rows }) });
      assert.deepEqual(await texts(page, ".row-text"), [noAnswer, notFound]);
    });
  }

  it("a DNS evidence without interception gives the DNS chip and the DNS rule", async (t) => {
    const done = {
      filter: { id: "umbrella", name: "Cisco Umbrella", advice: { fr: "Conseil.", en: "Advice." } },
      evidence: [{ kind: "dns", filter: "umbrella", host: "id.kelva.example", detail: "146.112.61.104" }],
      intercepted: false,
      results: [S.row("auth", "kelva", "ok", "reached")],
    };
    const page = await open(t, { query: "?lang=fr", state: S.doneState(done) });
    assert.equal(await text(page, ".filter-name .chip"), "Filtre DNS");
    assert.deepEqual(await texts(page, ".facts dd"), ["id.kelva.example renvoie 146.112.61.104, l'adresse du filtre"]);
    assert.deepEqual(await texts(page, ".rules li"), [
      "Autoriser kelva.example et *.kelva.example en HTTPS, port 443 (noms ci-dessous)",
      "Autoriser kelva.example et ses sous-domaines dans le filtre DNS",
    ]);
  });

  it("no filter but interception: the unknown heading, one issuer fact from the view", async (t) => {
    const done = {
      filter: undefined,
      evidence: null,
      intercepted: true,
      issuer: "Corp Inspect CA",
      chain: ["cloud.kelva.example", "Corp Inspect CA"],
      results: [S.row("cloud", "kelva", "intercepted", "certInvalid", { host: "cloud.kelva.example", issuer: "Corp Inspect CA" })],
    };
    const page = await open(t, { query: "?lang=en", state: S.doneState(done) });
    assert.equal(await text(page, ".filter h2"), "Filter detected, not recognised");
    assert.equal(await page.locator(".filter .chip").count(), 0);
    assert.equal(await page.locator(".filter-name").count(), 0);
    assert.deepEqual(await texts(page, ".facts dt"), ["Recognised from"]);
    assert.deepEqual(await texts(page, ".facts dd"), ["Certificate issued by Corp Inspect CA"]);
    assert.equal(await text(page, ".chain"), "cloud.kelva.example ← Corp Inspect CA");
    assert.equal(
      await page.locator(".filter .ask + p").textContent(),
      "The product could not be named. Pass the certificate above to the IT department, who know which device issues it."
    );
    assert.deepEqual(await texts(page, ".rules li"), [
      "Allow kelva.example and *.kelva.example over HTTPS, port 443 (names below)",
      "Exclude kelva.example and *.kelva.example from HTTPS inspection (no TLS decryption)",
    ]);
  });

  it("no filter card without a filter, interception or evidence", async (t) => {
    const page = await open(t, {
      query: "?lang=en",
      state: S.doneState({ state: "none", filter: undefined, evidence: [], intercepted: false, issuer: "x" }),
    });
    assert.equal(await page.locator(".card.filter").count(), 0);
    assert.equal(await page.locator(".card").count(), 3);
  });

  it("a chain of one is not in the card but is in the request text", async (t) => {
    const done = { chain: ["Lonely CA"] };
    const page = await open(t, {
      query: "?lang=en",
      state: S.doneState(done),
      permissions: ["clipboard-read", "clipboard-write"],
    });
    assert.equal(await page.locator(".chain").count(), 0);
    await page.click("[data-action=copy-request]");
    await page.waitForSelector(".toast:text('Copied.')");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const want = demoRequestEn.map((l) => (l.includes(" <- ") ? "Lonely CA" : l));
    assert.deepEqual(copied.split("\n"), want);
  });

  it('a filter name and advice holding "<" are shown as text', async (t) => {
    const done = {
      filter: { id: "x", name: '<b id="evil">Evil</b> & "co"', advice: { fr: "<i>a</i>", en: "<img src=x id=evil2>'" } },
      results: [S.row("cloud", "kelva", "ok", "reachedInspected", { host: "cloud.kelva.example", issuer: "<u id=evil3>CA</u>" })],
    };
    const page = await open(t, { query: "?lang=en&details=1", state: S.doneState(done) });
    assert.equal(await text(page, ".filter-name h3"), '<b id="evil">Evil</b> & "co"');
    assert.equal(await page.locator(".filter .ask + p").textContent(), "<img src=x id=evil2>'");
    assert.equal(await text(page, ".row-text"), "Reachable, but the certificate is issued by <u id=evil3>CA</u>");
    assert.equal(await page.locator("#evil, #evil2, #evil3, #app b, #app i, #app u").count(), 0);
  });

  it("the request text of the demo fixture, line by line", async (t) => {
    const page = await open(t, {
      query: "?lang=en",
      state: S.doneState(),
      permissions: ["clipboard-read", "clipboard-write"],
    });
    await page.click("[data-action=copy-request]");
    await page.waitForSelector(".toast:text('Copied.')");
    assert.deepEqual((await page.evaluate(() => navigator.clipboard.readText())).split("\n"), demoRequestEn);
  });
});

describe("report card", () => {
  it("the real demo with the cloud up: chip, send button, small QR beside orScan", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const card = page.locator(".card.report");
    assert.equal(await card.locator("h2").textContent(), "Send the report");
    assert.equal(await card.locator(".report-head .chip.success").textContent(), "cloud.kelva.example answers");
    assert.equal(await card.locator("[data-action=open-send]").textContent(), "Send the report to Kelva support");
    const qr = card.locator(".qr");
    assert.equal(await qr.getAttribute("role"), "img");
    assert.equal(await qr.getAttribute("aria-label"), "QR");
    assert.match(await qr.locator("svg").getAttribute("viewBox"), /^0 0 (\d+) \1$/);
    assert.equal(await qr.locator("svg rect").count(), 1);
    // Four device pixels a module (one CSS pixel is one device pixel here), the code's own size.
    const modules = Number((await qr.locator("svg").getAttribute("viewBox")).split(" ")[2]);
    const box = await qr.locator("svg").boundingBox();
    assert.equal(box.width, modules * 4);
    assert.equal(await card.locator(".qr-side p").first().textContent(), "Or scan this code with a phone on 4G: it opens a support ticket with this report.");
    const send = await card.locator("[data-action=open-send]").boundingBox();
    assert.deepEqual([Math.round(send.width), Math.round(send.height)], [306, 40]);
  });

  it("the real demo with the cloud down: no send block, full-size QR beside qrText", async (t) => {
    const page = await open(t, { query: "?lang=fr", program: cloudDown });
    const card = page.locator(".card.report");
    assert.equal(await card.locator("[data-action=open-send]").count(), 0);
    assert.equal(await card.locator("form").count(), 0);
    assert.equal(await card.locator(".chip").count(), 0);
    assert.equal(
      await card.locator(".qr-side p").first().textContent(),
      "Scanner ce code avec un téléphone en 4G : il ouvre un ticket d'assistance avec ce rapport."
    );
    assert.equal(await card.locator("h2").textContent(), "Rapport pour le support Kelva");
    assert.equal(
      await card.locator(".cloud-down").textContent(),
      "Le rapport ne peut pas être envoyé depuis cet ordinateur : le serveur du support Kelva (cloud.kelva.example) ne répond pas sur ce réseau. Scanner le code avec un téléphone en 4G, ou enregistrer le fichier et l'envoyer autrement."
    );
    // The full-size code: at least 288 CSS pixels' worth, in whole pixels a module, at least 4.
    const modules = Number((await card.locator(".qr svg").getAttribute("viewBox")).split(" ")[2]);
    const box = await card.locator(".qr svg").boundingBox();
    assert.equal(box.width % modules, 0);
    assert.ok(box.width / modules >= 4);
    assert.deepEqual(await texts(page, ".qr-side .btn"), ["Copier le rapport", "Enregistrer le rapport (.txt)"]);
  });

  it("below 720 px the QR and its text stack", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    await page.setViewportSize({ width: 600, height: 900 });
    const qr = await page.locator(".qr").boundingBox();
    const side = await page.locator(".qr-side").boundingBox();
    assert.ok(side.y >= qr.y + qr.height, "the text is under the QR");
    await page.setViewportSize({ width: 960, height: 900 });
    const side2 = await page.locator(".qr-side").boundingBox();
    const qr2 = await page.locator(".qr").boundingBox();
    assert.ok(side2.x >= qr2.x + qr2.width, "the text is beside the QR");
  });
});

describe("send", () => {
  it("an address without a dot after the @ is refused without a call", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    let calls = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/api/send")) calls++;
    });
    await page.click("[data-action=open-send]");
    assert.equal(await page.evaluate(() => document.activeElement.id), "send-email");
    for (const bad of ["name@school", "no-at.example", "a b@c.d", "@c.d", "a@.d", "a@c."]) {
      await page.fill("#send-email", bad);
      await page.click("form[name=send] [type=submit]");
      await page.waitForSelector("#send-email[aria-invalid=true]");
      assert.equal(await text(page, ".error"), "Enter a valid e-mail address.");
    }
    // A valid address is sent: its call is then the first the form made.
    await page.fill("#send-email", "it@school.example");
    await page.fill("#send-note", "Nothing works in room 12.");
    await Promise.all([page.waitForRequest(/\/api\/send$/), page.click("form[name=send] [type=submit]")]);
    assert.equal(calls, 1);
  });

  it("the send flow of the demo ends in the sent line with kvl-demo", async (t) => {
    const page = await open(t, { query: "?lang=fr" });
    const bodies = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/send")) bodies.push({ body: r.postDataJSON(), headers: r.headers() });
    });
    await page.click("[data-action=open-send]");
    assert.equal(await page.getAttribute("#send-email", "placeholder"), "direction@ecole-exemple.fr");
    await page.fill("#send-email", "  direction@ecole-exemple.fr ");
    await page.fill("#send-note", "  Rien ne marche en salle 12.  ");
    await page.click("form[name=send] [type=submit]");
    await page.waitForSelector(".sent");
    assert.equal(
      await text(page, ".sent"),
      "Rapport envoyé au support Kelva (ticket kvl-demo). La réponse arrive par e-mail."
    );
    assert.equal(bodies.length, 1);
    const { body, headers } = bodies[0];
    assert.equal(headers["x-kelva-zozure"], "1");
    assert.match(headers["content-type"], /^application\/json/);
    assert.equal(body.email, "direction@ecole-exemple.fr");
    assert.equal(body.locale, "fr");
    const parts = body.message.split("\n\n");
    assert.equal(parts[0], "Rien ne marche en salle 12.");
    assert.equal(parts[1], "Rapport du test réseau, joint à ce message :");
    assert.match(parts[2], /^Test réseau Kelva \(KelvaZozure \S+\)\n/);
  });

  it("a refused send shows sendFailed and lets the user send again; fields are off while sending", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState() });
    let release;
    const held = new Promise((r) => (release = r));
    let n = 0;
    await page.route(/\/api\/send$/, async (route) => {
      n++;
      if (n === 1) {
        await held;
        return route.fulfill({ status: 502, contentType: "application/json", body: '{"error":"ticketNotCreated"}' });
      }
      return route.fulfill({ status: 200, contentType: "application/json", body: '{"publicId":"kvl-42"}' });
    });
    await page.click("[data-action=open-send]");
    await page.fill("#send-email", "it@school.example");
    await page.click("form[name=send] [type=submit]");
    await page.waitForSelector("form[name=send] [type=submit]:text('Sending…')");
    assert.equal(await page.isDisabled("#send-email"), true);
    assert.equal(await page.isDisabled("#send-note"), true);
    assert.equal(await page.isDisabled("form[name=send] [type=submit]"), true);
    release();
    await page.waitForSelector("[role=alert]");
    assert.equal(await text(page, "[role=alert]"), "Cannot send from this network. Copy or save the report to send it another way.");
    assert.equal(await page.inputValue("#send-email"), "it@school.example");
    await page.click("form[name=send] [type=submit]");
    await page.waitForSelector(".sent");
    assert.match(await text(page, ".sent"), /\(ticket kvl-42\)/);
    // The message without a note starts with the attached-report line.
  });

  it("a 2xx answer without publicId still ends in sent, with an empty ticket", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState() });
    let message = null;
    await page.route(/\/api\/send$/, (route) => {
      message = route.request().postDataJSON().message;
      return route.fulfill({ status: 201, contentType: "application/json", body: "{}" });
    });
    await page.click("[data-action=open-send]");
    await page.fill("#send-email", "it@school.example");
    await page.press("#send-email", "Enter");
    await page.waitForSelector(".sent");
    assert.equal(await text(page, ".sent"), "Report sent to Kelva support (ticket ). The answer comes by e-mail.");
    assert.ok(message.startsWith("Network check report, attached to this message:\n\nKelva network test ("));
  });

  it("typing keeps its place while polls re-render the page", async (t) => {
    // Each poll answers a new date, so every poll writes new markup.
    let second = 0;
    const page = await open(t, {
      query: "?lang=en",
      state: () => S.doneState({ at: new Date(Date.UTC(2026, 2, 5, 8, 0, second++)).toISOString() }),
    });
    await page.click("[data-action=open-send]");
    await page.type("#send-email", "itschool.example");
    for (let i = 0; i < "school.example".length; i++) await page.keyboard.press("ArrowLeft");
    const firstNode = await page.$("#send-email");
    await morePolls(page, 2);
    await page.waitForFunction((e) => !e.isConnected, firstNode);
    assert.equal(await firstNode.evaluate((e) => e.isConnected), false, "the field was written anew");
    await page.keyboard.type("@");
    assert.equal(await page.inputValue("#send-email"), "it@school.example");
    assert.equal(await page.evaluate(() => document.activeElement.id), "send-email");
  });
});

describe("copy and save", () => {
  it("copy puts the report text on the clipboard and shows Copied. for 2.5 s", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState(), permissions: ["clipboard-read", "clipboard-write"] });
    // The toast's texts as the page shows them, with the page's own time of each change.
    await page.evaluate(() => {
      window.kzToast = [];
      new MutationObserver(() => {
        const toast = document.querySelector("[data-action=copy-report] + .toast");
        const text = toast ? toast.textContent : "";
        if (window.kzToast.at(-1)?.text !== text) window.kzToast.push({ text, at: performance.now() });
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.click("[data-action=copy-report]");
    await page.waitForSelector("[data-action=copy-report] + .toast:text('Copied.')");
    const want = demoReportEn.slice();
    want[1] = (await dateLine(page, "2026-03-05T08:07:09Z", "en-GB")) + " · Test OS";
    assert.deepEqual((await page.evaluate(() => navigator.clipboard.readText())).split("\n"), want);
    await page.waitForFunction(() => document.querySelector("[data-action=copy-report] + .toast").textContent === "");
    const changes = await page.evaluate(() => window.kzToast);
    const shown = changes.findIndex((c) => c.text === "Copied.");
    assert.ok(shown >= 0 && changes[shown + 1]?.text === "", "shown, then gone: " + JSON.stringify(changes));
    assert.ok(changes[shown + 1].at - changes[shown].at >= 2400, "the toast stays 2.5 s: " + JSON.stringify(changes));
  });

  it("a keyboard user keeps the focus on the button across the toast's renders", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState(), permissions: ["clipboard-read", "clipboard-write"] });
    await page.focus("[data-action=copy-report]");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-action=copy-report] + .toast:text('Copied.')");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "copy-report");
    await page.waitForFunction(() => document.querySelector("[data-action=copy-report] + .toast").textContent === "");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "copy-report");
  });

  it("without the clipboard service, copy falls back to the copy command", async (t) => {
    const page = await open(t, {
      query: "?lang=fr",
      state: S.doneState(),
      permissions: ["clipboard-read", "clipboard-write"],
      init: () => {
        const refuse = () => Promise.reject(new DOMException("refused", "NotAllowedError"));
        Object.defineProperty(Clipboard.prototype, "writeText", { value: refuse, configurable: true });
      },
    });
    await page.click("[data-action=copy-report]");
    await page.waitForSelector(".toast:text('Copié.')");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^Test réseau Kelva \(KelvaZozure 1\.0\.0\+test\)\n/);
    assert.match(copied, /\n\[OK\] Téléchargement d'une maquette : 41,5 Mbit\/s\n/);
    assert.equal(await page.locator("textarea.offscreen").count(), 0, "the helper area is gone");
  });

  it("save downloads the report text under a name with the pass's local date and time", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState() });
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-action=save-report]")]);
    assert.equal(download.suggestedFilename(), "kelva-network-test-2026-03-05-090709.txt");
    const content = fs.readFileSync(await download.path(), "utf8");
    const want = demoReportEn.slice();
    want[1] = (await dateLine(page, "2026-03-05T08:07:09Z", "en-GB")) + " · Test OS";
    assert.deepEqual(content.split("\n"), want);
  });

  it("the real demo's report names its system and its support link", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const state = await (await page.request.get(demo.url + "api/state")).json();
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-action=save-report]")]);
    const lines = fs.readFileSync(await download.path(), "utf8").split("\n");
    assert.equal(lines[0], `Kelva network test (KelvaZozure ${state.version})`);
    assert.ok(lines[1].endsWith(" · " + state.system));
    assert.equal(lines.at(-1), state.done.reportUrl);
    assert.ok(lines.includes("[OK] Model download: 41.5 Mbit/s"));
  });
});

describe("run again", () => {
  it("shows the running card at 0 %, resets the send block, and the next polls take over", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    await page.click("[data-action=open-send]");
    await page.fill("#send-email", "it@school.example");
    const runs = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/run")) runs.push({ method: r.method(), header: r.headers()["x-kelva-zozure"] });
    });
    await page.click("[data-action=rerun]");
    await page.waitForSelector(".bar");
    assert.equal(await page.locator(".bar .fill").evaluate((e) => e.style.width), "0%");
    assert.equal(await page.isDisabled("[data-action=rerun]"), true);
    await page.waitForSelector(".card.report");
    assert.deepEqual(runs, [{ method: "POST", header: "1" }]);
    assert.equal(await page.locator("[data-action=open-send]").count(), 1, "the send block is idle again");
  });

  it("a run call that fails outright changes nothing", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState() });
    await page.route(/\/api\/run$/, (route) => route.abort());
    await Promise.all([page.waitForEvent("requestfailed", (r) => r.url().endsWith("/api/run")), page.click("[data-action=rerun]")]);
    // Two polls drawn after the failed call: the page has met its failure by then.
    await morePolls(page, 2);
    assert.equal(await page.locator(".bar").count(), 0);
    assert.equal(await page.locator(".card.report").count(), 1);
  });
});

describe("polling and rendering", () => {
  it("idle polls leave the page's nodes untouched", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const h1 = await page.$("h1");
    const start = page.stateCalls;
    let calls = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/api/state")) calls++;
    });
    while (calls < 2) await sleep(100);
    assert.equal(start, null);
    assert.equal(await h1.evaluate((e) => e.isConnected), true);
  });

  it("polls every 300 ms while running and every 1.5 s when done", async (t) => {
    const page = await open(t, { query: "?lang=en", state: (n) => (n <= 6 ? S.runningState(2, 17) : S.doneState()), wait: ".bar" });
    while (page.stateCalls.n < 9) await sleep(100);
    // The delays the page asked for after each answer (six running, then done), and the gaps
    // between its calls, which are never shorter.
    assert.deepEqual((await polls(page)).slice(0, 8), [300, 300, 300, 300, 300, 300, 1500, 1500]);
    const gaps = page.stateCalls.times.slice(1).map((x, i) => x - page.stateCalls.times[i]);
    for (const g of gaps.slice(0, 6)) assert.ok(g >= 250, "running gap " + g);
    for (const g of gaps.slice(6, 8)) assert.ok(g >= 1400, "idle gap " + g);
  });

  it("a failed or unparsable poll keeps the last view", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState() });
    await page.unroute(/\/api\/state$/);
    let n = 0;
    await page.route(/\/api\/state$/, (route) => {
      n++;
      return n % 2 ? route.fulfill({ status: 200, contentType: "application/json", body: "{not json" }) : route.abort();
    });
    while (n < 2) await sleep(100);
    assert.equal(await page.locator(".card.report").count(), 1);
    assert.equal(await text(page, ".summary h2"), "5 Kelva services blocked on this network");
  });

  it("texts from the state are escaped everywhere", async (t) => {
    const state = S.doneState({ ip: "<i>1</i>" });
    state.version = '<b id="v">1</b>';
    state.system = "<script>x</script>";
    const page = await open(t, { query: "?lang=en&details=1", state });
    assert.equal(await text(page, ".top .chip"), 'kelva-zozure · version <b id="v">1</b>');
    assert.equal(await page.locator("#app b, #app i, #app script").count(), 0);
  });

  it("the page's document declares what the program serves", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const head = await page.evaluate(() => ({
      viewport: document.querySelector("meta[name=viewport]").content,
      icon: [document.querySelector("link[rel=icon]").getAttribute("href"), document.querySelector("link[rel=icon]").type],
      live: document.querySelector("main#app").getAttribute("aria-live"),
      scripts: [...document.scripts].map((s) => [s.getAttribute("src"), s.type]),
      inline: [...document.scripts].filter((s) => !s.src).length,
      charset: document.characterSet,
    }));
    assert.deepEqual(head, {
      viewport: "width=device-width, initial-scale=1",
      icon: ["logo.svg", "image/svg+xml"],
      live: "polite",
      // One module, which imports the others.
      scripts: [["app.js", "module"]],
      inline: 0,
      charset: "UTF-8",
    });
    const logo = await page.request.get(demo.url + "logo.svg");
    assert.equal(logo.status(), 200);
    assert.match(logo.headers()["content-type"], /^image\/svg\+xml/);
    assert.equal(await page.locator(".top img").evaluate((i) => i.complete && i.naturalWidth > 0), true);
  });
});

describe("look", () => {
  const schemes = [
    { colorScheme: "light", bg: "rgb(245, 245, 245)", surface: "rgb(255, 255, 255)", fg: "rgb(24, 24, 27)", accent: "rgb(84, 86, 222)" },
    { colorScheme: "dark", bg: "rgb(12, 12, 14)", surface: "rgb(24, 24, 27)", fg: "rgb(236, 236, 238)", accent: "rgb(116, 118, 240)" },
  ];
  for (const c of schemes) {
    it(`the ${c.colorScheme} scheme's colour roles`, async (t) => {
      const page = await open(t, { query: "?lang=en", contextOptions: { colorScheme: c.colorScheme } });
      const got = await page.evaluate(() => {
        const st = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          bg: st("body").backgroundColor,
          surface: st(".card").backgroundColor,
          fg: st("body").color,
          accent: st("[data-action=open-send]").backgroundColor,
        };
      });
      assert.deepEqual(got, { bg: c.bg, surface: c.surface, fg: c.fg, accent: c.accent });
    });
  }

  it("sizes: 14/20 px text, a 900 px column, 24 px card corners, 36 px buttons, 12 px chips", async (t) => {
    const page = await open(t, { query: "?lang=en", contextOptions: { viewport: { width: 1400, height: 900 } } });
    const got = await page.evaluate(() => {
      const st = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        text: [st("body").fontSize, st("body").lineHeight],
        column: document.querySelector("main").getBoundingClientRect().width,
        card: [st(".card").borderTopLeftRadius, st(".card").paddingTop, st(".card").borderTopWidth],
        button: st("[data-action=copy-report]").height,
        chip: [st(".chip").fontSize, st(".chip").borderTopLeftRadius],
      };
    });
    assert.deepEqual(got, {
      text: ["14px", "20px"],
      column: 900,
      card: ["24px", "20px", "1px"],
      button: "36px",
      chip: ["12px", "16px"],
    });
  });

  it("below 720 px the facts and detail rows put their label above their value", async (t) => {
    const page = await open(t, { query: "?lang=en&details=1", contextOptions: { viewport: { width: 600, height: 900 } } });
    const pos = await page.evaluate(() => {
      const r = (el) => el.getBoundingClientRect();
      const dt = r(document.querySelector(".facts dt"));
      const dd = r(document.querySelector(".facts dd"));
      const label = r(document.querySelector(".row .row-label"));
      const value = r(document.querySelector(".row .row-text"));
      return { factBelow: dd.top >= dt.bottom, rowBelow: value.top >= label.bottom };
    });
    assert.deepEqual(pos, { factBelow: true, rowBelow: true });
    await page.setViewportSize({ width: 960, height: 900 });
    const wide = await page.evaluate(() => {
      const dt = document.querySelector(".facts dt").getBoundingClientRect();
      const dd = document.querySelector(".facts dd").getBoundingClientRect();
      const label = document.querySelector(".row .row-label").getBoundingClientRect();
      const value = document.querySelector(".row .row-text").getBoundingClientRect();
      return { fact: [Math.round(dt.width), dd.left > dt.left], row: [Math.round(label.width), value.left > label.left] };
    });
    assert.deepEqual(wide, { fact: [170, true], row: [250, true] });
  });

  it("the progress bar animates its width, except under reduced motion", async (t) => {
    const moving = await open(t, { query: "?lang=en", state: S.runningState(4, 17), wait: ".bar" });
    assert.notEqual(await moving.locator(".bar .fill").evaluate((e) => getComputedStyle(e).transitionDuration), "0s");
    assert.equal(await moving.locator(".bar").evaluate((e) => getComputedStyle(e).height), "6px");
    const still = await open(t, {
      query: "?lang=en",
      state: S.runningState(4, 17),
      wait: ".bar",
      contextOptions: { reducedMotion: "reduce" },
    });
    assert.equal(await still.locator(".bar .fill").evaluate((e) => getComputedStyle(e).transitionDuration), "0s");
  });
});

describe("send refusals at their field", () => {
  // Addresses checked by the page before any call, and by the program itself (the demo answers a
  // valid send with kvl-demo and refuses a bad address with 400 and the code "invalidEmail"): both must agree.
  const addresses = [
    ["jean..dupont@ecole.fr", false],
    ["a@b.c.", false],
    [".jean@ecole.fr", false],
    ["jean.@ecole.fr", false],
    ["jean@ecole..fr", false],
    ["a@@b.c", false],
    ['"jean dupont"@ecole.fr', false],
    ["jean(x)@ecole.fr", false],
    ["a@[ab]", false],
    ["a@b", false],
    ["jean.dupont@ecole.fr", true],
    ["  jean.dupont@ecole.fr  ", true],
    ["élève@école.fr", true],
    ["o'brien+tag@school.example", true],
    ["a@[192.0.2.1]", true],
  ];

  it("the page refuses exactly the addresses the program refuses, each at the e-mail field", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const sends = [];
    await page.route(/\/api\/send$/, (route) => {
      sends.push(route.request().postDataJSON().email);
      return route.fulfill({ status: 502, contentType: "application/json", body: '{"error":"ticketNotCreated"}' });
    });
    await page.click("[data-action=open-send]");
    for (const [address, valid] of addresses) {
      const program = await page.request.post(demo.url + "api/send", {
        headers: { "X-Kelva-Zozure": "1", "Content-Type": "application/json" },
        data: { email: address, message: "A message long enough.", locale: "en" },
      });
      assert.equal(program.status(), valid ? 200 : 400, "the program on " + address);
      if (!valid) assert.deepEqual(await program.json(), { error: "invalidEmail" });
      const before = sends.length;
      await page.fill("#send-email", address);
      await page.click("form[name=send] [type=submit]");
      if (valid) {
        await page.waitForSelector("[role=alert]");
        assert.equal(sends.length, before + 1, "the page sends " + address);
        assert.equal(await page.locator("#send-email-error").count(), 0);
      } else {
        await page.waitForSelector("#send-email[aria-invalid=true]");
        assert.equal(sends.length, before, "the page refuses " + address + " without a call");
        assert.equal(await text(page, "#send-email-error"), "Enter a valid e-mail address.");
        assert.equal(await page.locator("[role=alert]").count(), 0, "no network sentence for " + address);
      }
    }
  });

  for (const lang of ["en", "fr"]) {
    const T = {
      en: {
        email: "Enter a valid e-mail address.",
        long: /^Message too long: shorten it \(length (\d+) at most\)\.$/,
        count: /^Message length: (\d+) of (\d+) at most$/,
        failed: "Cannot send from this network. Copy or save the report to send it another way.",
      },
      fr: {
        email: "Saisir une adresse e-mail valide.",
        long: /^Message trop long : le raccourcir \(longueur (\d+) au plus\)\.$/,
        count: /^Longueur du message : (\d+) sur (\d+) au plus$/,
        failed: "Envoi impossible depuis ce réseau. Copier ou enregistrer le rapport pour l'envoyer autrement.",
      },
    }[lang];

    it(`the note's length shows as typed and a note over it is refused at its field (${lang})`, async (t) => {
      const page = await open(t, { query: "?lang=" + lang });
      let calls = 0;
      page.on("request", (r) => {
        if (r.url().endsWith("/api/send")) calls++;
      });
      await page.click("[data-action=open-send]");
      await page.fill("#send-email", "it@school.example");
      const [, zero, max] = (await text(page, "#send-note-count")).match(T.count);
      assert.equal(zero, "0");
      await page.type("#send-note", "Salle 12");
      assert.equal((await text(page, "#send-note-count")).match(T.count)[1], "8", "the count follows the typing");
      assert.equal(await page.evaluate(() => document.activeElement.id), "send-note");
      // The limit holds the note with the report and its introduction within the program's 20000.
      const state = await (await page.request.get(demo.url + "api/state")).json();
      assert.ok(Number(max) > 1000 && Number(max) < 20000, max);
      await page.fill("#send-note", "é".repeat(Math.floor(Number(max) / 2) + 1));
      await page.click("form[name=send] [type=submit]");
      await page.waitForSelector("#send-note[aria-invalid=true]");
      assert.equal((await text(page, "#send-note-error")).match(T.long)[1], max);
      assert.equal(await page.locator("#send-email-error").count(), 0);
      assert.equal(calls, 0);
      // At the limit exactly the program takes it.
      await page.fill("#send-note", "x".repeat(Number(max)));
      await page.click("form[name=send] [type=submit]");
      await page.waitForSelector(".sent");
      assert.ok(state.done.cloudUp);
    });

    it(`the program's refusals land at their fields; a cloud failure keeps the network sentence (${lang})`, async (t) => {
      const page = await open(t, { query: "?lang=" + lang, state: S.doneState() });
      const answers = [
        { status: 400, body: '{"error":"invalidEmail"}', at: "#send-email-error", want: T.email },
        { status: 400, body: '{"error":"badMessage"}', at: "#send-note-error", want: T.long },
        { status: 502, body: '{"error":"ticketNotCreated"}', at: "[role=alert]", want: T.failed },
        { status: 409, body: '{"error":"noReport"}', at: "[role=alert]", want: T.failed },
        { status: 403, body: "forbidden\n", at: "[role=alert]", want: T.failed },
        { abort: true, at: "[role=alert]", want: T.failed },
      ];
      let answer = null;
      await page.route(/\/api\/send$/, (route) =>
        answer.abort
          ? route.abort()
          : route.fulfill({
              status: answer.status,
              contentType: answer.body.startsWith("{") ? "application/json" : "text/plain",
              body: answer.body,
            })
      );
      await page.click("[data-action=open-send]");
      await page.fill("#send-email", "it@school.example");
      for (const a of answers) {
        answer = a;
        await page.click("form[name=send] [type=submit]");
        await page.waitForSelector(a.at);
        const shown = await text(page, a.at);
        if (a.want instanceof RegExp) assert.match(shown, a.want);
        else assert.equal(shown, a.want);
        const others = ["#send-email-error", "#send-note-error", "[role=alert]"].filter((s) => s !== a.at);
        for (const o of others) assert.equal(await page.locator(o).count(), 0, o + " after " + (a.body || "abort"));
        assert.equal(await page.inputValue("#send-email"), "it@school.example");
      }
    });
  }

  it("the ticket stays in view across a new run until the next send", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    await page.click("[data-action=open-send]");
    await page.fill("#send-email", "it@school.example");
    await page.click("form[name=send] [type=submit]");
    await page.waitForSelector(".sent");
    await page.click("[data-action=rerun]");
    await page.waitForSelector(".bar");
    await page.waitForSelector(".card.report");
    assert.match(await text(page, ".sent"), /\(ticket kvl-demo\)/);
    assert.equal(await page.locator("[data-action=open-send]").count(), 1, "and a new send can start");
    await page.click("[data-action=open-send]");
    await page.fill("#send-email", "bad@address");
    await page.click("form[name=send] [type=submit]");
    await page.waitForSelector("#send-email-error");
  });
});

describe("checks that could not run", () => {
  it("an offline pass shows them neutral and counts them apart", async (t) => {
    const rows = [
      S.row("app", "kelva", "dns", "dnsFailed", { host: "app.kelva.example" }),
      S.row("live", "kelva", "dns", "dnsFailed", { host: "live.kelva.example" }),
      S.row("websocket", "kelva", "blocked", "socketRefused"),
      S.row("clock", "device", "ok", "clockUnknown"),
      S.row("proxy", "device", "ok", "proxyNone"),
    ];
    const done = { state: "offline", kinds: null, results: rows, filter: undefined, evidence: null, intercepted: false, cloudUp: false };
    for (const [lang, chips, notRun] of [
      ["en", ["1 passed", "4 not run"], "Not run"],
      ["fr", ["1 réussi", "4 non effectués"], "Non effectué"],
    ]) {
      const page = await open(t, { query: `?lang=${lang}&details=1`, state: S.doneState(done) });
      assert.deepEqual(await texts(page, ".summary .chip"), chips);
      assert.equal(await page.locator(".summary .chip.danger, .summary .chip.warning").count(), 0);
      const kinds = await page.locator(".row .chip").evaluateAll((cs) => cs.map((c) => c.className + ":" + c.textContent));
      assert.deepEqual(kinds, [
        `chip neutral:${notRun}`,
        `chip neutral:${notRun}`,
        `chip neutral:${notRun}`,
        `chip neutral:${notRun}`,
        "chip success:OK",
      ]);
    }
  });

  it("a socket whose host does not resolve did not run; the DNS rule covers it", async (t) => {
    const rows = [
      S.row("live", "kelva", "dns", "dnsSinkhole", { host: "live.kelva.example", ip: "0.0.0.0" }),
      S.row("websocket", "kelva", "blocked", "socketRefused"),
      S.row("clock", "device", "ok", "clockOk", { seconds: 0 }),
    ];
    const page = await open(t, {
      query: "?lang=en&details=1",
      state: S.doneState({ results: rows, kinds: { live: "dns" } }),
      permissions: ["clipboard-read", "clipboard-write"],
    });
    assert.deepEqual(await texts(page, ".summary .chip"), ["1 passed", "1 with error", "1 not run"]);
    assert.equal(await page.locator(".row .chip").nth(1).textContent(), "Not run");
    assert.equal(await page.locator(".row .row-text").nth(1).textContent(), "Not tried: live.kelva.example does not answer from here");
    const rules = await texts(page, ".rules li");
    assert.ok(rules.includes("Allow kelva.example and its subdomains in the DNS filter"));
    assert.ok(!rules.includes("Allow WebSockets to live.kelva.example"));
  });
});

describe("what the administrator pastes", () => {
  it("the demo's request holds the names, the port and the blocked address; squid and nftables load them", async (t) => {
    const page = await open(t, { query: "?lang=en", permissions: ["clipboard-read", "clipboard-write"] });
    await page.click("[data-action=copy-request]");
    await page.waitForSelector(".card.filter .toast:text('Copied.')");
    assert.equal(await page.locator(".card.report .toast:text('Copied.')").count(), 0, "the toast is beside its button");
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    const list = (heading) => {
      const i = lines.indexOf(heading);
      assert.ok(i >= 0, heading);
      const end = lines.indexOf("", i);
      return lines.slice(i + 1, end < 0 ? undefined : end);
    };
    const hosts = list("Names to allow (one per line):");
    const addrs = list("Blocked addresses to allow (one per line):");
    const state = await (await page.request.get(demo.url + "api/state")).json();
    const want = [...new Set(state.done.results.filter((r) => r.values && r.values.host).map((r) => r.values.host))];
    assert.deepEqual(hosts, want);
    assert.ok(hosts.includes("kelva.example"), "the bare domain");
    assert.ok(lines.includes("Port: 443 (HTTPS; WebSockets also go over port 443)"));
    assert.deepEqual(addrs, ["203.0.113.20"]);
    assert.deepEqual(
      addrs,
      state.done.results.filter((r) => r.values && r.values.sni === "ip").map((r) => r.values.addr)
    );

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kz-paste-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    // squid: the names as an acl dstdomain file, parsed (not started) with a configuration of our own.
    fs.writeFileSync(path.join(dir, "kelva-hosts.txt"), hosts.join("\n") + "\n");
    fs.writeFileSync(
      path.join(dir, "squid.conf"),
      [
        "http_port 127.0.0.1:3128",
        `acl kelva dstdomain "${path.join(dir, "kelva-hosts.txt")}"`,
        "acl kelva_port port 443",
        "http_access allow kelva kelva_port",
        "http_access deny all",
        `pid_filename ${path.join(dir, "squid.pid")}`,
        "",
      ].join("\n")
    );
    const squid = spawnSync("squid", ["-k", "parse", "-f", path.join(dir, "squid.conf")], { encoding: "utf8" });
    assert.equal(squid.status, 0, squid.stderr);
    assert.doesNotMatch(squid.stderr + squid.stdout, /ERROR|WARNING|FATAL/, squid.stderr);
    // nftables: the addresses as a set's elements, checked (not loaded) by nft.
    const v4 = addrs.filter((a) => !a.includes(":"));
    const v6 = addrs.filter((a) => a.includes(":"));
    const set = (name, type, xs) =>
      xs.length ? `  set ${name} {\n    type ${type}\n    elements = {\n${xs.join(",\n")}\n    }\n  }\n` : "";
    fs.writeFileSync(
      path.join(dir, "kelva.nft"),
      "table inet kelva_allow {\n" + set("kelva4", "ipv4_addr", v4) + set("kelva6", "ipv6_addr", v6) + "}\n"
    );
    const nft = spawnSync("nft", ["-c", "-f", path.join(dir, "kelva.nft")], { encoding: "utf8" });
    assert.equal(nft.status, 0, nft.stderr);
  });

  it('"Save" says where the file went, beside its button', async (t) => {
    const page = await open(t, { query: "?lang=fr", state: S.doneState() });
    await Promise.all([page.waitForEvent("download"), page.click("[data-action=save-report]")]);
    const toast = page.locator("[data-action=save-report] + .toast");
    await toast.filter({ hasText: "Enregistré" }).waitFor();
    assert.equal(await toast.textContent(), "Enregistré sous kelva-network-test-2026-03-05-090709.txt dans le dossier Téléchargements.");
    assert.equal(await page.locator("[data-action=copy-report] + .toast").textContent(), "");
  });
});
