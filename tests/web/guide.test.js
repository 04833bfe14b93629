// What the page tells its readers to do, in a real browser (Debian's chromium), in both languages and
// at a phone's width and a laptop's: what fails by name, what to ask the IT department with or
// without a named filter, the lists in the forms filters take with their own copy and save, the
// words of a computer without a network, the print layout, and the page's life (the program's end,
// the focus after a rerun, the language switch, a comparison that reads backwards).
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const { startProgram, launchBrowser, routeState, recordPolls, morePolls } = require("./harness");
const S = require("./states");

let demo;
let browser;
let I18N;

before(async () => {
  const mod = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  I18N = JSON.parse(JSON.stringify(mod.I18N));
  [demo, browser] = await Promise.all([startProgram(), launchBrowser()]);
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

const fill = (text, values) => String(text).replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? ""));
const plural = (entry, n) => fill(n === 1 ? entry.one : entry.other, { n });

// Opens the page at `width` in a fresh context; script errors fail the test.
async function open(t, { query, state, width = 1366, wait = ".card.report", permissions, init } = {}) {
  const context = await browser.newContext({
    locale: "en-GB",
    timezoneId: "Europe/Paris",
    acceptDownloads: true,
    viewport: { width, height: 900 },
  });
  if (permissions) await context.grantPermissions(permissions, { origin: new URL(demo.url).origin });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
  });
  await recordPolls(page);
  if (init) await page.addInitScript(init);
  if (state) await routeState(page, state);
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "no script error and no refusal by the content security policy");
  });
  await page.goto(demo.url + query);
  if (wait) await page.waitForSelector(wait);
  return page;
}

const texts = (page, sel) => page.locator(sel).allTextContents();
const text = (page, sel) => page.locator(sel).textContent();
const clipboard = ["clipboard-read", "clipboard-write"];

const { noFilterDone, offlineComputerDone } = S;

const langs = ["en", "fr"];
const widths = [390, 1366];

describe("what fails and what to ask", () => {
  const cases = [
    {
      name: "a failure with no named filter",
      done: noFilterDone(),
      title: (ui) => plural(ui.summaryDetected, 2),
      services: (rows) => [rows.board[0], rows.websocket[0]],
      transfers: (rows) => [rows.download[0]],
      card: "ask-it",
      advice: (ui) => ui.unknownAdviceNone,
      rules: (ui) => [ui.rule443, ui.ruleIp, ui.ruleWebsocket],
    },
    {
      name: "only the model download fails",
      done: noFilterDone({
        results: noFilterDone().results.filter((r) => !["board", "websocket"].includes(r.id)),
        kinds: { download: "cut" },
      }),
      title: (ui) => plural(ui.summaryDetectedTransfers, 1),
      services: () => [],
      transfers: (rows) => [rows.download[0]],
      card: "ask-it",
      advice: (ui) => ui.unknownAdviceNone,
      rules: (ui) => [ui.rule443],
    },
    {
      name: "the demo's recognised filter keeps its card",
      done: {},
      title: (ui) => plural(ui.summaryDetected, 5),
      services: (rows) => ["assets", "auth", "board", "site", "websocket"].map((id) => rows[id][0]),
      transfers: () => [],
      card: "filter",
      advice: () => null,
      rules: (ui) => [ui.rule443, ui.ruleSni, ui.ruleIp, ui.ruleInspection, ui.ruleDns, ui.ruleWebsocket],
    },
  ];
  for (const c of cases) {
    for (const lang of langs) {
      for (const width of widths) {
        it(`${c.name} (${lang}, ${width} px)`, async (t) => {
          const page = await open(t, { query: "?lang=" + lang, state: S.doneState(c.done), width });
          const { ui, rows } = I18N[lang];
          assert.equal(await text(page, ".summary h2"), c.title(ui));
          const named = async (sel) => ((await page.locator(sel).count()) ? await text(page, sel) : null);
          const list = (labels) => labels.join(", ");
          assert.equal(await named(".summary .failing.services"), c.services(rows).length ? fill(ui.failingServices, { list: list(c.services(rows)) }) : null);
          assert.equal(await named(".summary .failing.transfers"), c.transfers(rows).length ? fill(ui.failingTransfers, { list: list(c.transfers(rows)) }) : null);
          // What to ask is in the filter card when there is one, else in a card of its own; never both.
          assert.equal(await page.locator(".card.ask-it").count(), c.card === "ask-it" ? 1 : 0);
          assert.equal(await page.locator(".card.filter").count(), c.card === "filter" ? 1 : 0);
          const card = page.locator(".card." + c.card);
          assert.equal(await card.locator(".ask").textContent(), ui.askIt);
          if (c.advice(ui)) assert.equal(await card.locator(".ask + p").textContent(), c.advice(ui));
          assert.deepEqual(await texts(page, `.card.${c.card} .rules li`), c.rules(ui));
          assert.equal(await card.locator(".paste-list.hosts").count(), 1, "the names to allow");
          assert.equal(await card.locator("[data-action=copy-request]").textContent(), ui.copyRequest);
          // Nothing runs past the page's width.
          const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert.ok(over <= 0, "the page is wider than its window by " + over + " px");
        });
      }
    }
  }

  it("the request without a named filter carries the general advice, the date with its zone, the system and the public address", async (t) => {
    const page = await open(t, { query: "?lang=en", state: S.doneState(noFilterDone()), permissions: clipboard });
    await page.click("[data-action=copy-request]");
    await page.waitForSelector("[data-action=copy-request] + .toast:text('Copied.')");
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    assert.deepEqual(lines.slice(0, 7), [
      I18N.en.ui.requestIntro,
      "",
      "Test of 05/03/2026 at 09:07 (UTC+1), from Test OS",
      "Public address of the network: 198.51.100.7",
      "",
      "Blocked services: board.kelva.example, wss://live.kelva.example",
      "File transfers that fail: Model download",
    ]);
    assert.ok(lines.includes("1. " + I18N.en.ui.rule443), lines.join("\n"));
    assert.ok(lines.includes(".kelva.example"), "the squid form");
  });

  for (const lang of langs) {
    for (const width of widths) {
      it(`a computer without a network: its headline, no rules to ask (${lang}, ${width} px)`, async (t) => {
        const page = await open(t, { query: "?lang=" + lang, state: S.doneState(offlineComputerDone()), width });
        const { ui } = I18N[lang];
        assert.deepEqual([await text(page, ".summary h2"), await text(page, ".summary p")], [ui.summaryNoNetwork, ui.summaryNoNetworkSub]);
        assert.equal(await page.locator(".card.ask-it, .card.filter").count(), 0);
        assert.equal(await page.locator(".summary .failing").count(), 0, "checks that could not run are not named as failing");
      });
    }
  }
});

describe("words a reader can act on", () => {
  for (const lang of langs) {
    it(`a cut socket, a download cut at once, a browser-only check, the cloud down (${lang})`, async (t) => {
      const page = await open(t, { query: `?lang=${lang}&details=1`, state: S.doneState(noFilterDone({ cloudUp: false })) });
      const { ui, keys } = I18N[lang];
      const sentence = async (id) => {
        const ids = noFilterDone().results.map((r) => r.id);
        return page.locator(".row").nth(ids.indexOf(id)).locator(".row-text").textContent();
      };
      assert.equal(await sentence("websocket"), keys["socketCut.noCode"]);
      assert.equal(await sentence("download"), keys["downloadTruncated.nothing"]);
      assert.equal(await sentence("webgl"), keys.notOnExe);
      assert.equal(await text(page, ".cloud-down"), ui.cloudDown);
      const all = await page.locator("#app").textContent();
      for (const unclear of ["code 0", "0 bytes", "0 octets", "Browser-only", "propre au navigateur", "cannot be reached from here", "injoignable d'ici"]) {
        assert.ok(!all.includes(unclear), unclear);
      }
      // One kind of apostrophe on the screen, whatever the texts come from.
      assert.ok(!/[\u2018\u2019]/.test(all), "a curly apostrophe on the screen");
    });
  }

  it("a row's chip and its sentence agree, and the summary counts the chips", async (t) => {
    const page = await open(t, { query: "?lang=en&details=1", state: S.doneState() });
    const rows = await page.locator(".row").evaluateAll((rs) =>
      rs.map((r) => [r.querySelector(".row-text").textContent, r.querySelector(".chip").textContent])
    );
    for (const [sentence, chip] of rows) {
      if (/is blocked|blocks the name/.test(sentence)) assert.equal(chip, "Blocked", sentence);
      if (/timed out/.test(sentence)) assert.equal(chip, "Timed out", sentence);
    }
    const counts = {};
    for (const [, chip] of rows) counts[chip] = (counts[chip] || 0) + 1;
    const summary = await texts(page, ".summary .chip");
    assert.ok(summary.includes(counts.Blocked + " blocked"), summary.join());
    assert.equal(counts["Timed out"] || 0, 0);
  });
});

describe("the lists, each on its own", () => {
  const lists = [
    { id: "hosts", file: "kelva-names", want: (done) => [...new Set(done.results.filter((r) => r.group === "kelva" && r.values && r.values.host).map((r) => r.values.host))] },
    { id: "wildcard", file: "kelva-names-wildcards", want: () => ["kelva.example", "*.kelva.example"] },
    { id: "squid", file: "kelva-names-squid", want: () => [".kelva.example"] },
    { id: "addrs", file: "kelva-addresses", want: () => ["203.0.113.20"] },
  ];
  for (const lang of langs) {
    for (const width of widths) {
      it(`copy and save each list (${lang}, ${width} px)`, async (t) => {
        const done = S.demoDone();
        const page = await open(t, { query: "?lang=" + lang, state: S.doneState(), width, permissions: clipboard });
        const copied = I18N[lang].ui.copied;
        for (const l of lists) {
          assert.deepEqual((await text(page, ".paste-list." + l.id)).split("\n"), l.want(done), l.id);
          await page.click(`[data-action=copy-list][data-list=${l.id}]`);
          await page.locator(`[data-action=copy-list][data-list=${l.id}] + .toast`).filter({ hasText: copied }).waitFor();
          assert.equal(await page.evaluate(() => navigator.clipboard.readText()), l.want(done).join("\n") + "\n", l.id);
          const [download] = await Promise.all([page.waitForEvent("download"), page.click(`[data-action=save-list][data-list=${l.id}]`)]);
          assert.equal(download.suggestedFilename(), l.file + "-2026-03-05-090709.txt");
          assert.equal(fs.readFileSync(await download.path(), "utf8"), l.want(done).join("\n") + "\n");
        }
      });
    }
  }

  it("squid loads the names in its own form, and the wildcard's bare domain is beside it", async (t) => {
    const page = await open(t, { query: "?lang=en" });
    const squidNames = (await text(page, ".paste-list.squid")).split("\n");
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kz-squid-form-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    fs.writeFileSync(path.join(dir, "kelva-squid.txt"), squidNames.join("\n") + "\n");
    fs.writeFileSync(
      path.join(dir, "squid.conf"),
      [
        "http_port 127.0.0.1:3128",
        `acl kelva dstdomain "${path.join(dir, "kelva-squid.txt")}"`,
        "http_access allow kelva",
        "http_access deny all",
        `pid_filename ${path.join(dir, "squid.pid")}`,
        "",
      ].join("\n")
    );
    const squid = spawnSync("squid", ["-k", "parse", "-f", path.join(dir, "squid.conf")], { encoding: "utf8" });
    assert.equal(squid.status, 0, squid.stderr);
    assert.doesNotMatch(squid.stderr + squid.stdout, /ERROR|WARNING|FATAL/, squid.stderr);
    assert.deepEqual((await text(page, ".paste-list.wildcard")).split("\n"), ["kelva.example", "*.kelva.example"]);
  });
});

describe("print", () => {
  for (const lang of langs) {
    it(`on paper: no buttons, the code kept, the demo on one A4 page (${lang})`, async (t) => {
      const page = await open(t, { query: "?lang=" + lang });
      await page.emulateMedia({ media: "print" });
      const shown = await page.locator("button").evaluateAll((bs) => bs.filter((b) => b.getClientRects().length > 0).length);
      assert.equal(shown, 0, "a button on paper");
      assert.ok(await page.locator(".qr svg").isVisible(), "the code stays: it carries the report");
      const pdf = (await page.pdf({ format: "A4" })).toString("latin1");
      assert.equal((pdf.match(/\/Type\s*\/Page\b/g) || []).length, 1);
    });
  }
});

describe("the page's life", () => {
  for (const lang of langs) {
    for (const width of widths) {
      it(`says when the program has ended, disables what cannot work, and recovers (${lang}, ${width} px)`, async (t) => {
        let gone = false;
        const page = await open(t, { query: "?lang=" + lang, width, permissions: clipboard });
        await page.route(/\/api\/state$/, (route) => (gone ? route.abort("connectionrefused") : route.continue()));
        const { ui } = I18N[lang];
        assert.equal(await page.locator(".card.ended").count(), 0);
        gone = true;
        await page.waitForSelector(".card.ended");
        assert.equal(await text(page, ".card.ended h2"), ui.ended);
        assert.equal(await page.isDisabled("[data-action=rerun]"), true);
        assert.equal(await page.isDisabled("[data-action=open-send]"), true);
        // What lives in the page still works.
        await page.click("[data-action=copy-report]");
        await page.locator("[data-action=copy-report] + .toast").filter({ hasText: ui.copied }).waitFor();
        gone = false;
        await page.waitForSelector(".card.ended", { state: "detached" });
        assert.equal(await page.isEnabled("[data-action=rerun]"), true);
      });
    }
  }

  it("one failed poll is no end", async (t) => {
    let n = 0;
    const page = await open(t, { query: "?lang=en" });
    await page.route(/\/api\/state$/, (route) => (++n % 2 ? route.abort("connectionrefused") : route.continue()));
    await morePolls(page, 6);
    assert.equal(await page.locator(".card.ended").count(), 0);
  });

  for (const lang of langs) {
    it(`the focus returns to the run button once the new pass has ended (${lang})`, async (t) => {
      const page = await open(t, { query: "?lang=" + lang });
      await page.focus("[data-action=rerun]");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".bar");
      await page.waitForSelector(".card.report");
      await page.waitForFunction(() => document.activeElement && document.activeElement.dataset.action === "rerun");
    });
  }

  for (const [from, to] of [["en", "fr"], ["fr", "en"]]) {
    for (const width of widths) {
      it(`the language switch holds for the page's life (${from} to ${to}, ${width} px)`, async (t) => {
        const page = await open(t, { query: "?lang=" + from + "&details=1", width });
        assert.equal(await text(page, "[data-action=lang]"), I18N[from].ui.langSwitch);
        await page.click("[data-action=lang]");
        await page.waitForFunction((l) => document.documentElement.lang === l, to);
        assert.equal(await text(page, "h1"), I18N[to].ui.title);
        assert.equal(await text(page, "[data-action=rerun]"), I18N[to].ui.rerun);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "lang");
        // Polls redraw the page in the chosen language, and so does a reload.
        await morePolls(page, 2);
        assert.equal(await text(page, "[data-action=details]"), I18N[to].ui.hideDetails);
        assert.equal(new URL(page.url()).searchParams.get("lang"), to);
        await page.reload();
        await page.waitForSelector(".card.report");
        assert.equal(await text(page, "h1"), I18N[to].ui.title);
        assert.equal(new URL(page.url()).searchParams.get("details"), "1");
      });
    }
  }

  for (const lang of langs) {
    it(`a comparison whose earlier pass is the newer one says so (${lang})`, async (t) => {
      const since = S.since({ before: { at: "2026-12-23T09:00:00Z", version: "1", catalogue: 1 } });
      const page = await open(t, { query: "?lang=" + lang, state: S.doneState({ since }) });
      const reversed = await text(page, ".since-reversed");
      assert.ok(reversed.startsWith(lang === "en" ? "Note: the test compared with (23/12 at 10:00)" : "Attention : le test comparé (23/12 à 10:00)"), reversed);
      const inOrder = await open(t, { query: "?lang=" + lang, state: S.doneState({ since: S.since() }) });
      assert.equal(await inOrder.locator(".since-reversed").count(), 0);
    });
  }
});
