// The send form's address rule against the program's: the one table of cases that the program's
// test of ValidEmail reads too (tests/cases/valid-email.json).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { validEmail } from "../../web/email.js";

const table = JSON.parse(readFileSync(new URL("../cases/valid-email.json", import.meta.url), "utf8"));

test("the page's address rule agrees with the program's on every case of the table", () => {
  let checked = 0;
  for (const c of table.cases) {
    // Bytes that are not UTF-8 never reach the page: its texts are Unicode.
    if ("bytes" in c) continue;
    const text = "utf16" in c ? String.fromCharCode(...c.utf16) : c.text;
    assert.equal(validEmail(text), c.valid, JSON.stringify(c));
    checked++;
  }
  assert.ok(checked > 50, "cases checked: " + checked);
});
