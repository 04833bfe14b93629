// What the page tests share: the real program serving the page, Debian's chromium driven by
// playwright-core, and helpers to answer api/state with a chosen state.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");

// The limit of every wait in the page's tests (the browser's waits included): one that nothing
// but a hang reaches, also on a loaded two-core machine. The tests wait for conditions.
const hangMs = 120000;

// The program under test: `tests/web/run PROGRAM` passes it on in KZ_PROGRAM.
function programPath() {
  const p = process.env.KZ_PROGRAM;
  if (!p) throw new Error("KZ_PROGRAM is not set: run the tests through tests/web/run PROGRAM");
  return p;
}

// Starts `PROGRAM --serve --demo [extra...]` and resolves with the page's address, the line that
// the program prints. The program is stopped by `stop()`.
function startProgram(extra = []) {
  const bin = programPath();
  const args = ["--serve", "--demo", ...extra];
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the program printed no address within ${hangMs / 1000} s; stdout: ${out} stderr: ${err}`));
    }, hangMs);
    child.stderr.on("data", (d) => (err += d));
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/)\s*$/m);
      if (m) {
        clearTimeout(timer);
        resolve({
          url: m[1],
          stop() {
            if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
            return new Promise((done) => {
              if (child.exitCode !== null || child.signalCode !== null) return done();
              const hard = setTimeout(() => child.kill("SIGKILL"), 3000);
              child.once("exit", () => {
                clearTimeout(hard);
                done();
              });
            });
          },
        });
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code ?? signal}) before printing its address: ${err}`));
    });
  });
}

// Debian's chromium, found on PATH; never a downloaded browser.
function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
      if (!dir) continue;
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (_) {
        // not here
      }
    }
  }
  throw new Error("chromium was not found on PATH (Debian package chromium)");
}

// The browser; each of its contexts waits up to hangMs for what a test awaits.
async function launchBrowser() {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(hangMs);
    return context;
  };
  return browser;
}

// Makes `page` (before it loads) keep what its polling reports: each time the page has drawn an
// answer of api/state (or met a failed call) it schedules its next poll, and the delay it asks
// for is recorded. `polls(page)` resolves with those delays, one per poll ended.
async function recordPolls(page) {
  await page.addInitScript(() => {
    const schedule = window.setTimeout;
    window.kzPolls = [];
    window.setTimeout = function (fn, ms, ...rest) {
      if (typeof fn === "function" && fn.name === "poll") window.kzPolls.push(ms);
      return schedule.call(this, fn, ms, ...rest);
    };
  });
}
const polls = (page) => page.evaluate(() => window.kzPolls.slice());

// Waits until the page has polled `more` more times than it had when called, each poll drawn.
async function morePolls(page, more) {
  const now = (await polls(page)).length;
  await page.waitForFunction((n) => window.kzPolls.length >= n, now + more, { polling: 50 });
}

// Answers every api/state call of `page` with `state` (an object, or a function of the call
// number returning one). Returns a counter of the calls answered.
async function routeState(page, state) {
  const calls = { n: 0, times: [] };
  await page.route(/\/api\/state$/, (route) => {
    calls.n++;
    calls.times.push(Date.now());
    const s = typeof state === "function" ? state(calls.n) : state;
    return route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "Cache-Control": "no-store" },
      body: JSON.stringify(s),
    });
  });
  return calls;
}

// Starts live_stand (beside the program: a screen server running real passes against the
// service's loopback stand-in) with the arguments and the environment's additions given, and
// resolves with its page address; `go()` lets its first pass start, `send(line)` writes a command
// and resolves with the stand's answer line, `stop()` ends it.
function startStand(args = [], extraEnv = {}) {
  const bin = path.join(path.dirname(process.env.KZ_PROGRAM || ""), "live_stand");
  if (!fs.existsSync(bin)) throw new Error(bin + " is missing: build the project's tests (scripts/build)");
  const env = Object.assign({}, process.env, extraEnv);
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"], env });
  let out = "";
  let err = "";
  let waiting = null;
  let started = false;
  child.stderr.on("data", (d) => (err += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("live_stand printed no address: " + err)), hangMs);
    child.stdout.on("data", (d) => {
      out += d;
      if (waiting) {
        const lines = out.split("\n");
        if (lines.length > waiting.after + 1) {
          const w = waiting;
          waiting = null;
          w.resolve(lines[w.after]);
        }
      }
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/)\s*$/m);
      if (!m || started) return;
      started = true;
      clearTimeout(timer);
      resolve({
        url: m[1],
        go: () => child.stdin.write("go\n"),
        send: (line) =>
          new Promise((res) => {
            waiting = { after: out.split("\n").length - 1, resolve: res };
            child.stdin.write(line + "\n");
          }),
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            const hard = setTimeout(() => child.kill("SIGKILL"), 10000);
            child.once("exit", () => {
              clearTimeout(hard);
              done();
            });
            child.stdin.end();
          }),
      });
    });
    child.once("exit", (code) => reject(new Error(`live_stand ended (${code}): ${err}`)));
  });
}

// The state of a program once its pass has ended (the demo's takes 600 ms, longer under wine).
async function finishedState(program) {
  for (;;) {
    const res = await fetch(program.url + "api/state");
    const s = await res.json();
    if (s.done) return s;
    await new Promise((r) => setTimeout(r, 100));
  }
}

module.exports = { hangMs, startProgram, finishedState, startStand, launchBrowser, routeState, recordPolls, polls, morePolls, chromiumPath };
