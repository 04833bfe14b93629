// The page of `kelva-zozure --read LINK` in a real browser: a report packed into a support link here
// (JSON, raw DEFLATE, Base64 URL alphabet, as the program packs one) is shown as a finished pass,
// marked as read from a link, with no rerun and no send form, and every text from the link as text.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const zlib = require("node:zlib");
const { startProgram, launchBrowser, finishedState } = require("./harness");

// The page's English texts, as the page has them, their forms without values, and the texts of a
// report read from a link.
let EN;
let KEYS;
let BARE;
let I18N;
let READ;
before(async () => {
  const texts = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  EN = JSON.parse(JSON.stringify(texts.I18N.en.ui));
  KEYS = JSON.parse(JSON.stringify(texts.I18N.en.keys));
  BARE = JSON.parse(JSON.stringify(texts.BARE_TEXTS.en));
  I18N = JSON.parse(JSON.stringify(texts.I18N));
  READ = JSON.parse(JSON.stringify(texts.READ_TEXTS));
});
const fill = (text, values) => String(text).replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? ""));

const PREFIX = "https://support.kelva.example/network-test/report#r=";
// Script-like text: it would set window.pwned if any of it were taken as markup.
const S = "<script>window.pwned=1</script><img src=x onerror=\"window.pwned=1\">'&";

function linkOf(report) {
  return PREFIX + zlib.deflateRawSync(Buffer.from(JSON.stringify(report)), { level: 9 }).toString("base64url");
}

const known = {
  v: 1,
  at: "2026-12-21T09:15:26Z",
  platform: "windows-exe",
  version: "1.0.0+abc1234",
  ip: "198.51.100.7",
  browser: "KelvaZozure, Windows 11 (build 22631)",
  results: [
    { id: "cloud", status: "intercepted", key: "certInvalid", values: { issuer: "Fortinet_CA_SSL" } },
    { id: "site", status: "blocked", key: "blocked", values: { sni: "sni", host: "kelva.example" } },
    { id: "websocket", status: "blocked", key: "socketRefused" },
    { id: "download", status: "ok", key: "downloadSpeed", values: { speed: 41.5 }, ms: 2000 },
  ],
  filtering: {
    state: "detected",
    control: true,
    kinds: { cloud: "modified", site: "refused", websocket: "websocket" },
    product: "fortinet",
    name: "Fortinet FortiGate",
    evidence: ["issuer: Fortinet_CA_SSL (cloud.kelva.example)"],
  },
};

// Every text field of the report holds the script-like text, and so do unknown keys and values.
const hostile = {
  v: 1,
  at: S,
  platform: S,
  version: S,
  ip: S,
  browser: "KelvaZozure, " + S,
  trigger: S,
  results: [
    { id: S, status: S, key: S, values: { [S]: S, sni: S } },
    { id: "cloud", status: "blocked", key: S, values: { host: S } },
  ],
  filtering: { state: S, control: null, kinds: { [S]: S }, product: S, name: S, evidence: [S, "dns: " + S + " (x)"] },
  [S]: S,
};

// A link cut by an earlier version: the failing rows without their values (no host, issuer, address
// or code), no evidence.
const bareCut = {
  v: 1,
  at: "2026-12-21T09:15:26Z",
  platform: "windows-exe",
  version: "0.9.0+old",
  ip: null,
  browser: "KelvaZozure, Windows 10 (build 19045)",
  results: [
    { id: "cloud", status: "intercepted", key: "certInvalid" },
    { id: "auth", status: "dns", key: "dnsSinkhole" },
    { id: "board", status: "timeout", key: "blocked", values: { sni: "ip" } },
    { id: "site", status: "blocked", key: "blocked", values: { sni: "sni" } },
    { id: "websocket", status: "blocked", key: "socketCut" },
  ],
  filtering: {
    state: "detected",
    control: true,
    kinds: { cloud: "modified", auth: "refused", board: "dropped", site: "refused", websocket: "websocket" },
    product: "fortinet",
    name: "Fortinet FortiGate",
  },
};

let readKnown;
let readHostile;
let readBareCut;
let demo;
let browser;

before(async () => {
  [readKnown, readHostile, readBareCut, demo, browser] = await Promise.all([
    startProgram(["--read", linkOf(known)]),
    startProgram(["--read", linkOf(hostile)]),
    startProgram(["--read", linkOf(bareCut)]),
    startProgram(),
    launchBrowser(),
  ]);
});

after(async () => {
  await browser?.close();
  await Promise.all([readKnown?.stop(), readHostile?.stop(), readBareCut?.stop(), demo?.stop()]);
});

async function open(t, program, query = "?lang=en&details=1", contextOptions = {}) {
  const context = await browser.newContext({ locale: "en-GB", timezoneId: "Europe/Paris", ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
  });
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "no script error and no refusal by the content security policy");
  });
  await page.goto(program.url + query);
  await page.waitForSelector(".card.details");
  return page;
}

const texts = (page, sel) => page.locator(sel).allTextContents();

describe("a report read from a link", () => {
  it("shows the summary, the filter card with the rules and the rows, marked as read", async (t) => {
    const page = await open(t, readKnown);
    assert.equal(await page.locator(".card.read h2").textContent(), "Report read from a link");
    assert.equal(
      await page.locator(".card.read .read-when").textContent(),
      "Nothing was re-run or sent: this is the test made on 21/12/2026 at 10:15 (UTC+1) by Kelva Zozure 1.0.0+abc1234."
    );
    assert.match(await page.locator(".card.read").textContent(), /System: Windows 11 \(build 22631\)/);
    assert.deepEqual(await texts(page, ".top .chip"), ["KelvaZozure.exe · version 1.0.0+abc1234", "Read from a link"]);
    // Nothing to re-run, nothing to send.
    assert.equal(await page.locator('[data-action="rerun"]').count(), 0);
    assert.equal(await page.locator('[data-action="open-send"], form[name="send"]').count(), 0);

    assert.equal(await page.locator(".card.summary h2").textContent(), fill(READ.en.ui.summaryDetected.other, { n: 3 }));
    assert.deepEqual(await texts(page, ".card.summary .chip"), [
      fill(EN.chipOk.one, { n: 1 }),
      fill(EN.chipBlocked.other, { n: 2 }),
      fill(EN.chipIntercepted.one, { n: 1 }),
    ]);
    assert.equal(await page.locator(".card.filter .filter-name h3").textContent(), "Fortinet FortiGate");
    const rules = await texts(page, ".card.filter .rules li");
    assert.deepEqual(rules, [EN.rule443, EN.ruleSni, EN.ruleInspection, EN.ruleWebsocket]);
    assert.match(await page.locator(".card.filter").textContent(), /Fortinet_CA_SSL/);

    const rows = await texts(page, ".card.details .row .row-label span");
    assert.deepEqual(rows, ["Services and data", "Kelva site", "Live classes (WebSocket)", "Model download"]);
    assert.match(await page.locator(".card.details").textContent(), /41\.5 Mbit\/s/);

    // The program refuses to run a pass for it.
    const status = await page.evaluate(() =>
      fetch("api/run", { method: "POST", headers: { "X-Kelva-Zozure": "1" } }).then((r) => r.status)
    );
    assert.equal(status, 409);
  });

  it("from a link cut of its values: the sentences and the address rule without them, the catalogue's names", async (t) => {
    const page = await open(t, readBareCut);
    assert.deepEqual(await texts(page, ".card.details .row .row-text"), [
      BARE.keys.certInvalid,
      BARE.keys.dnsSinkhole,
      BARE.keys["blocked.ip"],
      // The reader gives the host's row its catalogue name back.
      fill(KEYS["blocked.sni"], { host: "kelva.example" }),
      BARE.keys.socketCut,
    ]);
    const rules = await texts(page, ".card.filter .rules li");
    assert.ok(rules.includes(BARE.ui.ruleIpNoList), rules.join(" | "));
    assert.ok(!rules.includes(EN.ruleIp), "no rule points at an address list that is not there");
    assert.equal(await page.locator(".paste-list.addrs").count(), 0);
    assert.deepEqual((await page.locator(".paste-list.hosts").textContent()).split("\n"), [
      "app.kelva.example", "cloud.kelva.example", "storage.kelva.example", "assets.kelva.example", "id.kelva.example",
      "board.kelva.example", "kelva.example", "support.kelva.example", "live.kelva.example",
    ]);
  });

  it("the demo's QR link reads the same headline, filter card and rules as its whole link", async (t) => {
    const state = await finishedState(demo);
    const { qrUrl, reportUrl } = state.done;
    assert.ok(qrUrl.length <= 700 && qrUrl !== reportUrl, "the QR link is the cut one");
    const [whole, cut] = await Promise.all([startProgram(["--read", reportUrl]), startProgram(["--read", qrUrl])]);
    t.after(() => Promise.all([whole.stop(), cut.stop()]));
    const words = async (program) => {
      const page = await open(t, program);
      return {
        headline: await page.locator(".card.summary h2").textContent(),
        sub: await page.locator(".card.summary p.muted").textContent(),
        card: await page.locator(".card.filter").innerText(),
        rules: await texts(page, ".card.filter .rules li"),
      };
    };
    const [a, b] = [await words(whole), await words(cut)];
    assert.deepEqual(b, a);
    assert.equal(a.rules.length, 6);
    assert.match(a.card, new RegExp(EN.filterInspection));
  });
  // The reader is not at the computer that made the report, maybe not in its zone: the page says
  // whose computer and network it speaks of, writes the time with the reader's zone and shows the
  // public address the report holds.
  for (const lang of ["en", "fr"]) {
    for (const [zone, time, width] of [["Europe/Paris", "10:15 (UTC+1)", 1366], ["America/New_York", "04:15 (UTC-5)", 390]]) {
      it(`speaks of the computer that made it, in the reader's zone, with its public address (${lang}, ${zone}, ${width} px)`, async (t) => {
        const page = await open(t, readKnown, `?lang=${lang}`, { viewport: { width, height: 900 }, timezoneId: zone });
        const ui = I18N[lang].ui;
        const own = READ[lang].ui;
        assert.equal(await page.locator(".card.summary h2").textContent(), fill(own.summaryDetected.other, { n: 3 }));
        assert.equal(await page.locator(".card.summary p.muted").textContent(), own.fromHere);
        assert.ok((await page.locator(".card.read .read-when").textContent()).includes(time));
        assert.equal(await page.locator(".card.read .public-ip").textContent(), fill(ui.publicIP, { ip: "198.51.100.7" }));
        const all = await page.locator("#app").textContent();
        for (const words of [ui.fromHere, fill(ui.summaryDetected.other, { n: 3 })]) assert.ok(!all.includes(words), words);
      });
    }
  }

  it("shows script-like text from every field as text, and lists what it does not know", async (t) => {
    const page = await open(t, readHostile);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator("#app script, #app img[src='x']").count(), 0);
    const all = await page.locator("#app").textContent();
    assert.ok(all.includes(S), "the script-like text is shown as it stands");
    const unknown = await texts(page, ".card.read .unknown li");
    for (const part of ["unknown key", "platform", "trigger", "status", "filtering.state", "unknown row"]) {
      assert.ok(unknown.some((u) => u.includes(part)), part + " in " + unknown.join(" | "));
    }
    assert.ok(unknown.every((u) => u.length < 400));
    // The summary of an unknown state and a filter this version does not know still read.
    assert.equal(await page.locator(".card.summary h2").textContent(), EN.summaryUnknown);
    assert.equal(await page.locator(".card.filter .filter-name h3").textContent(), S);
    assert.equal(await page.locator(".card.details .row").count(), 2);
  });
});
