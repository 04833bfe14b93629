// The QR code as a phone's camera sees it: a screenshot of the page in each layout of the report
// card (send, cloud down, offline) at device pixel ratios 1 and 1.5, the code cut out of it and read
// by zbarimg as shown, scaled to 60 % and blurred then scaled to 60 %. Each read must give back the
// exact link of the state answer.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startProgram, launchBrowser, routeState, finishedState } = require("./harness");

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

// The cloud-down demo turned into a pass where nothing answered, with the program's own code.
function offline(s) {
  const done = Object.assign({}, s.done, {
    state: "offline",
    control: false,
    kinds: {},
    evidence: null,
    intercepted: false,
    cloudUp: false,
    results: s.done.results.map((r) =>
      r.group === "device"
        ? r.id === "clock"
          ? { id: "clock", group: "device", status: "ok", key: "clockUnknown" }
          : r
        : { id: r.id, group: r.group, status: "dns", key: "dnsFailed", values: { host: (r.values || {}).host || "" } }
    ),
  });
  delete done.filter;
  delete done.issuer;
  delete done.chain;
  return Object.assign({}, s, { done });
}

function zbar(file) {
  try {
    return execFileSync("zbarimg", ["--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file], {
      encoding: "utf8",
    }).replace(/\n$/, "");
  } catch (e) {
    return "";
  }
}

const layouts = [
  { name: "send", program: () => demo, wait: "[data-action=open-send]" },
  { name: "cloud down", program: () => cloudDown, wait: ".cloud-down" },
  { name: "offline", program: () => cloudDown, wait: ".cloud-down", change: offline },
];

describe("the QR code reads back from a screenshot", () => {
  for (const layout of layouts) {
    for (const dpr of [1, 1.5]) {
      it(`${layout.name} layout at device pixel ratio ${dpr}`, async (t) => {
        const program = layout.program();
        let state = await finishedState(program);
        if (layout.change) state = layout.change(state);
        const context = await browser.newContext({
          viewport: { width: 960, height: 900 },
          deviceScaleFactor: dpr,
          locale: "en-GB",
        });
        t.after(() => context.close());
        const page = await context.newPage();
        if (layout.change) await routeState(page, state);
        await page.goto(program.url + "?lang=en");
        await page.waitForSelector(layout.wait);
        const svg = page.locator(".card.report .qr svg");
        await svg.scrollIntoViewIfNeeded();
        const modules = Number((await svg.getAttribute("viewBox")).split(" ")[2]);
        const box = await svg.boundingBox();
        const perModule = (box.width * dpr) / modules;
        assert.ok(Math.abs(perModule - Math.round(perModule)) < 0.01, `whole device pixels a module: ${perModule}`);
        assert.ok(Math.round(perModule) >= 4, `at least 4 device pixels a module: ${perModule}`);

        const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kz-qr-"));
        t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
        const shot = path.join(dir, "page.png");
        await page.screenshot({ path: shot });
        const edges = [box.x, box.y, box.x + box.width, box.y + box.height].map((v) => String(Math.round(v * dpr)));
        execFileSync("/usr/bin/python3", [path.join(__dirname, "qr_variants.py"), shot, ...edges, dir]);
        for (const variant of ["qr-100", "qr-60", "qr-60-blur"]) {
          assert.equal(zbar(path.join(dir, variant + ".png")), state.done.qrUrl, variant);
        }
      });
    }
  }

  it("a window too narrow for the code shows it small, and Enter shows it large and readable", async (t) => {
    const state = await finishedState(cloudDown);
    const context = await browser.newContext({ viewport: { width: 320, height: 700 }, deviceScaleFactor: 1 });
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(cloudDown.url + "?lang=en");
    await page.waitForSelector(".qr.zoomable");
    assert.equal(await page.getAttribute(".qr.zoomable", "role"), "button");
    await page.focus(".qr.zoomable");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".qr-overlay .qr svg");
    const svg = page.locator(".qr-overlay .qr svg");
    const modules = Number((await svg.getAttribute("viewBox")).split(" ")[2]);
    const box = await svg.boundingBox();
    assert.equal(box.width / modules, 4);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "qr-close");
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kz-qr-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const shot = path.join(dir, "page.png");
    await page.setViewportSize({ width: 420, height: 700 });
    // Two animation frames: the first is painted at the new size, so the screenshot and the box
    // below see the same layout (right after a resize, a screenshot can still show the old one).
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const b = await svg.boundingBox();
    await page.screenshot({ path: shot });
    const edges = [b.x, b.y, b.x + b.width, b.y + b.height].map((v) => String(Math.round(v)));
    execFileSync("/usr/bin/python3", [path.join(__dirname, "qr_variants.py"), shot, ...edges, dir]);
    assert.equal(zbar(path.join(dir, "qr-100.png")), state.done.qrUrl);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".qr-overlay", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("zoomable")), true);
  });
});
