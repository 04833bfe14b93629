#!/usr/bin/env node
// Screenshots of the demo's done page for a person to look at: French and English, light and dark,
// at 960x900 and 600 px wide (full page). Not a test; nothing is compared.
// Usage: node tests/web/screenshots.js PROGRAM OUTDIR [--details] [--full] [--demo-cloud-down]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { startProgram, launchBrowser } = require("./harness");

async function main() {
  const [program, outDir, ...flags] = process.argv.slice(2);
  if (!program || !outDir) {
    console.error("usage: screenshots.js PROGRAM OUTDIR [--details] [--full] [--demo-cloud-down]");
    process.exit(2);
  }
  process.env.KZ_PROGRAM = path.resolve(program);
  fs.mkdirSync(outDir, { recursive: true });
  const extra = flags.filter((f) => f === "--demo-cloud-down");
  const details = flags.includes("--details");
  const full = flags.includes("--full");
  const app = await startProgram(extra);
  const browser = await launchBrowser();
  try {
    for (const lang of ["fr", "en"]) {
      for (const scheme of ["light", "dark"]) {
        for (const [w, h] of [
          [960, 900],
          [600, 900],
        ]) {
          const context = await browser.newContext({ viewport: { width: w, height: h }, colorScheme: scheme });
          const page = await context.newPage();
          await page.goto(app.url + "?lang=" + lang + (details ? "&details=1" : ""));
          await page.waitForSelector(".card.report");
          const file = path.join(outDir, `done-${lang}-${scheme}-${w}${details ? "-details" : ""}${extra.length ? "-clouddown" : ""}.png`);
          await page.screenshot({ path: file, fullPage: full || w === 600 });
          console.log(file);
          await context.close();
        }
      }
    }
  } finally {
    await browser.close();
    await app.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
