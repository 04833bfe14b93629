// What changed since an earlier pass, in a real browser: a screen server running real passes against
// the loopback stand-in of the service (build/live_stand --quick), whose host names are made to
// fail or answer between passes. A rerun shows the card of what changed since the pass before in
// the window; a restart with the passes kept in the app-data folder shows it against the newest
// kept pass; a damaged history file gives the normal page and is replaced. The page of
// `--read NEW --compare OLD` shows the same card between two links' reports.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const zlib = require("node:zlib");
const { hangMs, launchBrowser, startProgram, startStand: startQuickStand, recordPolls, morePolls } = require("./harness");

let SINCE;
let I18N;
before(async () => {
  const texts = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  SINCE = JSON.parse(JSON.stringify(texts.SINCE_TEXTS));
  I18N = JSON.parse(JSON.stringify(texts.I18N));
});

// `live_stand --quick` keeping its passes in appData.
const startStand = (appData) => startQuickStand(["--quick"], { LOCALAPPDATA: appData });

let browser;
let appData;
const historyFile = () => path.join(appData, "Kelva", "Zozure", "network-test-history.json");

before(async () => {
  browser = await launchBrowser();
  appData = fs.mkdtempSync(path.join(os.tmpdir(), "kz-since-"));
});

after(async () => {
  await browser?.close();
  if (appData) fs.rmSync(appData, { recursive: true, force: true });
});

async function openPage(t, url, lang) {
  const context = await browser.newContext({ viewport: { width: 960, height: 900 }, locale: "en-GB" });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  t.after(() => assert.deepEqual(errors, []));
  await recordPolls(page);
  await page.goto(url + "?lang=" + lang);
  return page;
}

// The card as the page shows it: its title, its groups (heading and rows) and its one line.
async function card(page) {
  return page.evaluate(() => {
    const c = document.querySelector(".card.since");
    if (!c) return null;
    return {
      title: c.querySelector("h2").textContent.trim(),
      groups: [...c.querySelectorAll(".since-group")].map((g) => ({
        head: g.querySelector("h3").textContent.trim(),
        rows: [...g.querySelectorAll(".since-row")].map((r) => ({
          id: r.dataset.id,
          label: r.querySelector(".row-label span").textContent.trim(),
          text: r.querySelector(".row-text").textContent.trim(),
        })),
      })),
      nothing: c.querySelector(".since-nothing")?.textContent.trim() ?? null,
      labelled: c.getAttribute("aria-labelledby") === "since-title" && c.getAttribute("tabindex") === "0",
    };
  });
}

// Waits for the end of the pass after `previousAt` (the view's time of the pass before, or null)
// and for the page to have drawn it; resolves with its done view.
async function waitPass(page, previousAt) {
  const until = Date.now() + hangMs;
  while (Date.now() < until) {
    const seen = await page.evaluate(async () => {
      const s = await (await fetch("api/state", { cache: "no-store" })).json();
      return { done: !s.running ? s.done : null, drawn: document.querySelector(".card.report") !== null };
    });
    if (seen.done && seen.done.at !== previousAt && seen.drawn) {
      // The page draws the state it polled last: two more polls drawn, and the second of them
      // began after that state was seen.
      await morePolls(page, 2);
      return seen.done;
    }
    await page.waitForTimeout(200);
  }
  throw new Error("no pass ended after " + previousAt);
}

// The title the page gives a pass of the window (time) or of another day (day and time), worked
// out in the browser with the page's locale.
async function titleOf(page, lang, at, from) {
  const locale = lang === "fr" ? "fr-FR" : "en-GB";
  const [date, time] = await page.evaluate(
    ([a, l]) => {
      const d = new Date(a);
      return [
        d.toLocaleDateString(l, { day: "2-digit", month: "2-digit" }),
        d.toLocaleTimeString(l, { hour: "2-digit", minute: "2-digit" }),
      ];
    },
    [at, locale]
  );
  const S = SINCE[lang];
  return (from === "window" ? S.titleWindow : S.titleDate).replace("{date}", date).replace("{time}", time);
}

describe("what changed since the pass before", () => {
  it("a rerun after the stand-in changed lists what now fails, then what now works, in English and French", async (t) => {
    const stand = await startStand(appData);
    t.after(() => stand.stop());
    const page = await openPage(t, stand.url, "en");
    stand.go();
    const first = await waitPass(page, null);
    assert.equal(await card(page), null, "the first pass has nothing to compare with");
    assert.equal(first.results.find((r) => r.id === "storage").status, "ok");

    // The storage host's name stops resolving: the rerun lists it as newly failing.
    assert.equal(await stand.send("fail storage"), "ok");
    await page.click("[data-action=rerun]");
    const second = await waitPass(page, first.at);
    assert.equal(second.since.rows.storage.change, "newlyFailing");
    let c = await card(page);
    assert.ok(c && c.labelled, JSON.stringify(c));
    assert.equal(c.title, await titleOf(page, "en", first.at, "window"));
    assert.equal(c.nothing, null);
    const storageRow = second.results.find((r) => r.id === "storage");
    assert.notEqual(storageRow.status, "ok");
    assert.deepEqual(c.groups.map((g) => g.head), [SINCE.en.newlyFailing]);
    assert.deepEqual(c.groups[0].rows.map((r) => [r.id, r.label]), [["storage", "Storage"]]);
    // The sentence is the row's, as the details show it.
    await page.click("[data-action=details]");
    const detailText = await page.evaluate(() => {
      const rows = [...document.querySelectorAll(".details .row")];
      const r = rows.find((x) => x.querySelector(".row-label small")?.textContent === "storage.kelva.example");
      return r.querySelector(".row-text").textContent.trim();
    });
    assert.equal(c.groups[0].rows[0].text, detailText);

    // The same card in French.
    const fr = await openPage(t, stand.url, "fr");
    await fr.waitForSelector(".card.since");
    c = await card(fr);
    assert.equal(c.title, await titleOf(fr, "fr", first.at, "window"));
    assert.deepEqual(c.groups.map((g) => g.head), [SINCE.fr.newlyFailing]);
    assert.deepEqual(c.groups[0].rows.map((r) => r.label), [I18N.fr.rows.storage[0]]);

    // The name answers again: the next rerun lists the host that now works.
    assert.equal(await stand.send("answer storage"), "ok");
    await page.click("[data-action=rerun]");
    const third = await waitPass(page, second.at);
    assert.equal(third.since.rows.storage.change, "fixed");
    c = await card(page);
    assert.equal(c.title, await titleOf(page, "en", second.at, "window"));
    assert.deepEqual(c.groups.map((g) => g.head), [SINCE.en.fixed]);
    assert.deepEqual(c.groups[0].rows.map((r) => [r.id, r.label, r.text]), [["storage", "Storage", I18N.en.keys.reached]]);
    await fr.waitForFunction(() => document.querySelector(".since-group.fixed"));
    c = await card(fr);
    assert.deepEqual(c.groups.map((g) => g.head), [SINCE.fr.fixed]);
    assert.deepEqual(c.groups[0].rows.map((r) => [r.label, r.text]), [[I18N.fr.rows.storage[0], I18N.fr.keys.reached]]);

    // Nothing changes between the next two passes: one line says so.
    await page.click("[data-action=rerun]");
    await waitPass(page, third.at);
    c = await card(page);
    assert.deepEqual(c.groups, []);
    assert.equal(c.nothing, SINCE.en.nothing);

    // Every pass was kept, at most five, in a file of its own (beside the lock its writers take).
    const kept = JSON.parse(fs.readFileSync(historyFile(), "utf8"));
    assert.equal(kept.passes.length, 4);
    assert.deepEqual(fs.readdirSync(path.dirname(historyFile())).sort(), [
      "network-test-history.json",
      "network-test-history.json.lock",
    ]);
  });

  it("after a restart the first pass is compared with the newest kept pass, by its day and time", async (t) => {
    const kept = JSON.parse(fs.readFileSync(historyFile(), "utf8"));
    const newest = kept.passes.at(-1).report;
    const stand = await startStand(appData);
    t.after(() => stand.stop());
    await stand.send("fail assets");
    const page = await openPage(t, stand.url, "en");
    stand.go();
    const done = await waitPass(page, null);
    assert.equal(done.since.from, "history");
    assert.equal(done.since.before.at, newest.at);
    const c = await card(page);
    assert.equal(c.title, await titleOf(page, "en", newest.at, "history"));
    assert.match(c.title, /^Since the test of \d\d\/\d\d at \d\d:\d\d$/);
    assert.deepEqual(c.groups.map((g) => g.head), [SINCE.en.newlyFailing]);
    assert.deepEqual(c.groups[0].rows.map((r) => r.id), ["assets"]);
    assert.equal(JSON.parse(fs.readFileSync(historyFile(), "utf8")).passes.length, 5);
  });

  it("a damaged history file gives the normal page and is replaced", async (t) => {
    fs.writeFileSync(historyFile(), '{"v":1,"passes":[{"report":{"v":1,"at":');
    const stand = await startStand(appData);
    t.after(() => stand.stop());
    const page = await openPage(t, stand.url, "en");
    stand.go();
    const done = await waitPass(page, null);
    assert.equal(done.since, undefined);
    assert.equal(await card(page), null);
    assert.ok(await page.isVisible(".card.summary"));
    const kept = JSON.parse(fs.readFileSync(historyFile(), "utf8"));
    assert.equal(kept.passes.length, 1);
    assert.equal(kept.passes[0].report.at, done.at);
  });
});

describe("the page of --read NEW --compare OLD", () => {
  const PREFIX = "https://support.kelva.example/network-test/report#r=";
  const linkOf = (report) =>
    PREFIX + zlib.deflateRawSync(Buffer.from(JSON.stringify(report)), { level: 9 }).toString("base64url");
  const report = (at, storage, assets) => ({
    v: 1,
    at,
    platform: "windows-exe",
    version: "1.0.0+abc1234",
    ip: null,
    browser: "KelvaZozure, Windows 11 (build 22631)",
    results: [
      { id: "app", status: "ok", key: "reached" },
      storage,
      assets,
    ],
    filtering: { state: "detected", control: true, kinds: {} },
  });
  const old = report(
    "2026-12-21T10:42:00Z",
    { id: "storage", status: "blocked", key: "blocked" },
    { id: "assets", status: "intercepted", key: "certInvalid", values: { issuer: "Fortinet_CA_SSL" } }
  );
  const now = report(
    "2026-12-22T08:05:00Z",
    { id: "storage", status: "ok", key: "reached" },
    { id: "assets", status: "intercepted", key: "intercepted", values: { status: 403 } }
  );

  it("shows the card between the two links' reports", async (t) => {
    const prog = await startProgram(["--read", linkOf(now), "--compare", linkOf(old)]);
    t.after(() => prog.stop());
    const page = await openPage(t, prog.url, "en");
    await page.waitForSelector(".card.since");
    const c = await card(page);
    assert.equal(c.title, await titleOf(page, "en", old.at, "link"));
    assert.deepEqual(c.groups.map((g) => g.head), [SINCE.en.fixed, SINCE.en.stillFailing]);
    assert.deepEqual(
      c.groups.map((g) => g.rows.map((r) => [r.id, r.text])),
      [[["storage", I18N.en.keys.reached]], [["assets", I18N.en.keys.intercepted.replace("{status}", "403")]]]
    );
    assert.ok(await page.isVisible(".card.read"));
    assert.equal(await page.locator(".since-reversed").count(), 0, "in order: no warning");
  });

  // The links given the other way round: the "earlier" pass is the newer one, and the card says it
  // reads backwards.
  for (const lang of ["en", "fr"]) {
    it(`says when its earlier pass is the newer one (${lang})`, async (t) => {
      const prog = await startProgram(["--read", linkOf(old), "--compare", linkOf(now)]);
      t.after(() => prog.stop());
      const page = await openPage(t, prog.url, lang);
      await page.waitForSelector(".card.since .since-reversed");
      const text = await page.locator(".since-reversed").textContent();
      const when = await page.evaluate(([at, l]) => {
        const d = new Date(at);
        return [
          d.toLocaleDateString(l, { day: "2-digit", month: "2-digit" }),
          d.toLocaleTimeString(l, { hour: "2-digit", minute: "2-digit" }),
        ];
      }, [now.at, lang === "fr" ? "fr-FR" : "en-GB"]);
      assert.equal(text, SINCE[lang].reversed.replace("{date}", when[0]).replace("{time}", when[1]));
    });
  }
});
