// What the page says of a report, in English and French: the headline, the line under it, the
// note of a slow DNS, each row's sentence and the rules asked of the administrator. The lab
// compares them with what the network did; the page's own modules make the words.
//
// Usage: node lab/words.mjs REPORT.json   (prints {"en": {...}, "fr": {...}} as JSON)
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { summaryWords } from "../web/cards.js";
import { texts } from "../web/texts.js";
import { rules } from "../web/verdict.js";

const here = dirname(fileURLToPath(import.meta.url));
const catalogue = JSON.parse(readFileSync(join(here, "..", "src", "zozure", "catalogue", "network-checks.json")));
const report = JSON.parse(readFileSync(process.argv[2]));

// The finished view the page would show for the report, as the program reads a report link.
function doneOf(r) {
  const f = r.filtering || {};
  const groups = { webgl: "device", clock: "device", storageApi: "device", proxy: "device" };
  for (const id of ["range", "wasm", "download"]) groups[id] = "transfer";
  for (const h of catalogue.hosts) groups[h.id] = h.group;
  const results = (r.results || []).map((x) => Object.assign({ group: groups[x.id] || "kelva" }, x));
  const evidence = (f.evidence || []).map((line) => {
    const m = /^(\w+): (.*?)(?: \(([^ ()]+)\))?$/.exec(line) || [null, "", line, ""];
    return { kind: m[1], detail: m[2], host: m[3] || "" };
  });
  return {
    at: r.at,
    results,
    state: f.state,
    control: f.control,
    kinds: f.kinds || {},
    cause: f.cause,
    portal: f.portal,
    lookup: r.lookup,
    filter: f.product ? { id: f.product, name: f.name || "" } : null,
    evidence,
    intercepted: results.some((x) => x.key === "certInvalid" || x.key === "reachedInspected"),
  };
}

const done = doneOf(report);
const out = {};
for (const lang of ["en", "fr"]) {
  const t = texts(lang);
  const [headline, sub, note] = summaryWords(done, t);
  const rows = {};
  for (const r of done.results) rows[r.id] = t.rowSentence(r, done);
  out[lang] = { headline, sub, note, rows, rules: rules(done, t) };
}
process.stdout.write(JSON.stringify(out) + "\n");
