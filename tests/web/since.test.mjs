// The card of what changed since an earlier pass, without a browser: which rows it lists under
// which change, in what order, its title for a pass of this window or of another day, and no card
// without a comparison.
import { test } from "node:test";
import assert from "node:assert/strict";
import S from "./states.js";
import { changesOf, sinceCard, sinceTitle } from "../../web/since.js";
import { texts } from "../../web/texts.js";
import { esc } from "../../web/html.js";

const en = texts("en");
const fr = texts("fr");

test("rows by change, in the program's order; unchanged and one-sided rows are not listed", () => {
  const since = S.since();
  since.rows.gone = { change: "onlyBefore", before: { status: "blocked", key: "blocked" }, after: null };
  since.rows.extra = { change: "onlyAfter", before: null, after: { status: "ok", key: "reached" } };
  since.rows.board = { change: "newlyFailing", before: null, after: { status: "timeout", key: "blocked" } };
  assert.deepEqual(changesOf(since), { fixed: ["storage"], newlyFailing: ["auth", "board"], stillFailing: ["assets"] });
  assert.deepEqual(changesOf({}), { fixed: [], newlyFailing: [], stillFailing: [] });
});

test("the title: the time alone for the window's pass, the day and time otherwise", () => {
  const at = "2026-12-21T10:42:00Z";
  const d = new Date(at);
  const time = d.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
  const day = d.toLocaleDateString("en-GB", { day: "2-digit", month: "2-digit" });
  const later = "2026-12-21T10:50:00Z";
  const nextDay = "2026-12-22T10:50:00Z";
  const cases = [
    ["window", en, "Since the test at " + time],
    ["window", en, "Since the test of " + day + " at " + time, nextDay],
    ["history", en, "Since the test of " + day + " at " + time],
    ["link", en, "Since the test of " + day + " at " + time],
    ["history", fr, "Depuis le test du " + d.toLocaleDateString("fr-FR", { day: "2-digit", month: "2-digit" }) + " à " +
      d.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" })],
  ];
  for (const [from, t, want, after] of cases)
    assert.equal(sinceTitle(S.since({ from, before: { at }, after: { at: after || later } }), t), want, from);
});

test("the card: groups in their order with the rows' sentences, one line when nothing changed, none without a comparison", () => {
  const done = Object.assign(S.demoDone(), { since: S.since() });
  const html = sinceCard(done, en).toString();
  const heads = [...html.matchAll(/<span class="chip [a-z]+">([^<]+)<\/span><\/h3>/g)].map((m) => m[1]);
  assert.deepEqual(heads, [en.since.fixed, en.since.newlyFailing, en.since.stillFailing]);
  const ids = [...html.matchAll(/data-id="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(ids, ["storage", "auth", "assets"]);
  // The sentences are those of the view's rows, filled with their values.
  const auth = done.results.find((r) => r.id === "auth");
  assert.ok(html.includes(en.rowSentence(auth, done)), html);
  assert.ok(!html.includes("since-nothing"));
  assert.ok(!html.includes("since-catalogue"));

  const same = sinceCard(Object.assign(S.demoDone(), { since: S.since({ changed: false, catalogueChanged: true }) }), fr).toString();
  assert.ok(same.includes(esc(fr.since.nothing)) && same.includes(esc(fr.since.catalogue)), same);
  assert.ok(!same.includes("since-group"));

  assert.equal(sinceCard(S.demoDone(), en), "");
  assert.equal(sinceCard(Object.assign(S.demoDone(), { since: null }), en), "");
});

test("a comparison whose earlier pass is the newer one says that it reads backwards", () => {
  const cases = [
    { name: "in order", before: "2026-12-21T10:42:00Z", after: "2026-12-22T08:05:00Z", reversed: false },
    { name: "the same time", before: "2026-12-22T08:05:00Z", after: "2026-12-22T08:05:00Z", reversed: false },
    { name: "the earlier one newer", before: "2026-12-23T09:00:00Z", after: "2026-12-22T08:05:00Z", reversed: true },
    { name: "an earlier time that is no date", before: "soon", after: "2026-12-22T08:05:00Z", reversed: false },
  ];
  for (const c of cases) {
    for (const t of [en, fr]) {
      const since = S.since({ before: { at: c.before, version: "1", catalogue: 1 }, after: { at: c.after, version: "1", catalogue: 1 } });
      const html = sinceCard(Object.assign(S.demoDone(), { since }), t).toString();
      assert.equal(html.includes('class="since-reversed"'), c.reversed, c.name + " " + t.lang);
      if (c.reversed) {
        const d = new Date(c.before);
        assert.ok(html.includes(esc(t.fill(t.since.reversed, { date: t.dayText(d), time: t.timeText(d) }))), html);
      }
    }
  }
});
