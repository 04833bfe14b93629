// Accessibility audit of the page with axe-core in Debian's chromium: the demo's done page (and
// its open send form and details) in both languages and both colour schemes has no serious or
// critical violation.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { AxeBuilder } = require("@axe-core/playwright");
const { startProgram, launchBrowser, routeState } = require("./harness");
const S = require("./states");

let demo;
let cloudDown;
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

function describeViolations(violations) {
  return violations
    .map((v) => `${v.impact} ${v.id}: ${v.help}\n` + v.nodes.map((n) => "  " + n.target.join(" ") + " " + n.failureSummary).join("\n"))
    .join("\n");
}

async function audit(page) {
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
}

describe("axe-core audit of the done page", () => {
  for (const lang of ["fr", "en"]) {
    for (const colorScheme of ["light", "dark"]) {
      it(`${lang}, ${colorScheme}: done page, send form and details`, async () => {
        const context = await browser.newContext({ colorScheme, viewport: { width: 960, height: 900 } });
        try {
          const page = await context.newPage();
          await page.goto(demo.url + "?lang=" + lang + "&details=1");
          await page.waitForSelector(".card.report");
          let bad = await audit(page);
          assert.equal(bad.length, 0, describeViolations(bad));
          await page.click("[data-action=open-send]");
          await page.fill("#send-email", "not-an-address");
          await page.click("form[name=send] [type=submit]");
          await page.waitForSelector("#send-email[aria-invalid=true]");
          bad = await audit(page);
          assert.equal(bad.length, 0, describeViolations(bad));
        } finally {
          await context.close();
        }
      });
    }
    it(`${lang}: the running pass with its live rows, and the code shown large in a narrow window`, async () => {
      const context = await browser.newContext({ viewport: { width: 320, height: 800 } });
      try {
        const running = await context.newPage();
        await routeState(running, S.runningState(6, 17));
        await running.goto(demo.url + "?lang=" + lang);
        await running.waitForSelector(".live-row");
        let bad = await audit(running);
        assert.equal(bad.length, 0, describeViolations(bad));
        const page = await context.newPage();
        await page.goto(cloudDown.url + "?lang=" + lang);
        await page.waitForSelector(".qr.zoomable");
        bad = await audit(page);
        assert.equal(bad.length, 0, describeViolations(bad));
        await page.click(".qr.zoomable");
        await page.waitForSelector(".qr-overlay");
        bad = await audit(page);
        assert.equal(bad.length, 0, describeViolations(bad));
      } finally {
        await context.close();
      }
    });
    it(`${lang}: the card of what changed since an earlier pass, with changes and without`, async () => {
      const context = await browser.newContext({ viewport: { width: 960, height: 900 } });
      try {
        for (const since of [S.since({ catalogueChanged: true }), S.since({ changed: false, from: "window", after: { at: "2026-12-21T10:50:00Z", version: "1.0.0+test" } })]) {
          const page = await context.newPage();
          await routeState(page, S.doneState({ since }));
          await page.goto(demo.url + "?lang=" + lang);
          await page.waitForSelector(".card.since");
          const bad = await audit(page);
          assert.equal(bad.length, 0, describeViolations(bad));
          // The card is reached from the keyboard, after the header's run button, and is named by its heading.
          await page.focus("[data-action=rerun]");
          await page.keyboard.press("Tab");
          assert.equal(await page.evaluate(() => document.activeElement.classList.contains("since")), true);
          const name = await page.evaluate(() => {
            const c = document.activeElement;
            return document.getElementById(c.getAttribute("aria-labelledby")).textContent.trim();
          });
          const titles = {
            fr: { history: /^Depuis le test du \d\d\/\d\d à \d\d:\d\d$/, window: /^Depuis le test de \d\d:\d\d$/ },
            en: { history: /^Since the test of \d\d\/\d\d at \d\d:\d\d$/, window: /^Since the test at \d\d:\d\d$/ },
          };
          assert.match(name, titles[lang][since.from]);
          await page.close();
        }
      } finally {
        await context.close();
      }
    });
    it(`${lang}: what to ask without a named filter, a computer without a network, a program that has ended`, async () => {
      for (const [width, colorScheme] of [[390, "light"], [1366, "dark"]]) {
        const context = await browser.newContext({ viewport: { width, height: 900 }, colorScheme });
        try {
          for (const done of [S.noFilterDone(), S.offlineComputerDone()]) {
            const page = await context.newPage();
            await routeState(page, S.doneState(done));
            await page.goto(demo.url + "?lang=" + lang + "&details=1");
            await page.waitForSelector(".card.report");
            const bad = await audit(page);
            assert.equal(bad.length, 0, describeViolations(bad));
            await page.close();
          }
          const page = await context.newPage();
          await page.goto(demo.url + "?lang=" + lang);
          await page.waitForSelector(".card.report");
          await page.route(/\/api\/state$/, (route) => route.abort("connectionrefused"));
          await page.waitForSelector(".card.ended");
          const bad = await audit(page);
          assert.equal(bad.length, 0, describeViolations(bad));
        } finally {
          await context.close();
        }
      }
    });
    it(`${lang}: the cloud-down page at 600 px`, async () => {
      const context = await browser.newContext({ viewport: { width: 600, height: 900 } });
      try {
        const page = await context.newPage();
        await page.goto(cloudDown.url + "?lang=" + lang);
        await page.waitForSelector(".card.report");
        const bad = await audit(page);
        assert.equal(bad.length, 0, describeViolations(bad));
      } finally {
        await context.close();
      }
    });
  }
});
