// A real pass seen live: the page of a screen server whose passes run the real checks against the
// loopback stand-in of the service (build/live_stand, beside the program). Rows must show while the
// pass runs, in the order the program recorded them, which is the order they finished in.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser, startStand } = require("./harness");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let stand;
let browser;

before(async () => {
  [stand, browser] = await Promise.all([startStand(), launchBrowser()]);
});

after(async () => {
  await browser?.close();
  await stand?.stop();
});

describe("a live pass against the service's stand-in", () => {
  it("rows appear before the pass ends, in the order they finished, with their time", async (t) => {
    const context = await browser.newContext({ viewport: { width: 960, height: 900 }, locale: "en-GB" });
    t.after(() => context.close());
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(stand.url + "?lang=en");
    await page.waitForSelector(".bar");
    assert.equal(await page.locator(".live-row").count(), 0, "nothing before the pass has recorded a row");
    stand.go();

    // Snapshots of what the page lists while the pass runs.
    const snapshots = [];
    for (;;) {
      const seen = await page.evaluate(() => ({
        done: !!document.querySelector(".card.report"),
        ids: [...document.querySelectorAll(".live-row")].map((r) => r.dataset.id),
        at: [...document.querySelectorAll(".live-row .at")].map((e) => e.textContent),
        chips: [...document.querySelectorAll(".live-row .chip")].map((e) => e.className),
        elapsed: document.querySelector(".elapsed")?.textContent ?? "",
      }));
      if (seen.done) break;
      snapshots.push(seen);
      await sleep(100);
    }
    const state = await (await page.request.get(stand.url + "api/state")).json();
    const recorded = state.rows.map((r) => r.id);
    assert.ok(recorded.length >= 15, recorded.join());

    const partial = snapshots.filter((s) => s.ids.length > 0 && s.ids.length < recorded.length);
    assert.ok(partial.length > 0, "some rows showed while others were still running");
    for (const s of snapshots) {
      assert.deepEqual(s.ids, recorded.slice(0, s.ids.length), "rows stand in the order they were recorded");
      assert.ok(s.chips.every((k) => k === "chip neutral"), "neutral until done");
      const secs = s.at.map((x) => Number(x.replace(/ s$/, "")));
      assert.ok(secs.every((x, i) => i === 0 || x >= secs[i - 1]), "times since the start grow: " + s.at.join());
    }
    // The socket never answers and the download stalls: both finish after every host.
    const hosts = state.done.results.filter((r) => r.group === "kelva" && r.id !== "websocket").map((r) => r.id);
    for (const h of hosts) assert.ok(recorded.indexOf("websocket") > recorded.indexOf(h), h);
    assert.equal(recorded.at(-1), "download");
    // The download's row may show in the last poll before the finished view; the socket's showed
    // while the download still ran.
    const last = snapshots.filter((s) => s.ids.includes("websocket") && !s.ids.includes("download")).at(-1);
    assert.ok(last, "the socket's row showed before the download's: " + snapshots.at(-1)?.ids.join());
    assert.ok(Number(last.at.at(-1).replace(/ s$/, "")) >= 2.5, "the socket's row came about 3 s in: " + last.at.at(-1));
    assert.match(last.elapsed, /^\d+ s$/);
    assert.ok(Number(last.elapsed.replace(/ s$/, "")) >= 3, last.elapsed);
    assert.deepEqual(errors, []);
  });
});
