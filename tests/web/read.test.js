// The page of `kelva-zozure --read LINK` in a real browser: a report packed into a support link here
// (JSON, raw DEFLATE, Base64 URL alphabet, as the program packs one) is shown as a finished pass,
// marked as read from a link, with no rerun and no send form, and every text from the link as text.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const zlib = require("node:zlib");
const { startProgram, launchBrowser } = require("./harness");

// The page's English texts, as the page has them, and those of a report read from a link.
let EN;
let I18N;
let READ;
before(async () => {
  const texts = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  EN = JSON.parse(JSON.stringify(texts.I18N.en.ui));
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

let readKnown;
let readHostile;
let browser;

before(async () => {
  [readKnown, readHostile, browser] = await Promise.all([
    startProgram(["--read", linkOf(known)]),
    startProgram(["--read", linkOf(hostile)]),
    launchBrowser(),
  ]);
});

after(async () => {
  await browser?.close();
  await Promise.all([readKnown?.stop(), readHostile?.stop()]);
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
