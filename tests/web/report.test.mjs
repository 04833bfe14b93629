// The texts the page gives away, without a browser: a row's sentence, the report's lines and the
// note's limit that keeps a send's whole message within the program's.
import { test } from "node:test";
import assert from "node:assert/strict";
import S from "./states.js";
import { MESSAGE_MAX } from "../../web/limits.js";
import { noteMax, reportText, requestText, sendMessage, utf8Length } from "../../web/report.js";
import { pageLanguage, texts } from "../../web/texts.js";

const { row } = S;

test("the language: the query, else the browser's, else English", () => {
  const cases = [
    ["fr", "en-GB", "fr"],
    ["FR-be", "en", "fr"],
    ["de", "fr-FR", "en"],
    [null, "fr-CA", "fr"],
    [null, "nl", "en"],
    [null, undefined, "en"],
  ];
  for (const [query, browser, want] of cases) assert.equal(pageLanguage(query, browser), want, query + " " + browser);
});

test("a row's sentence: the most specific key the texts have, its values filled", () => {
  const en = texts("en");
  const fr = texts("fr");
  const offline = S.doneState({ state: "offline" }).done;
  const cases = [
    [en, row("site", "kelva", "blocked", "blocked", { sni: "sni", host: "kelva.example" }), null, "The filter blocks the name kelva.example (SNI filtering)"],
    [en, row("app", "kelva", "timeout", "blocked", { host: "app.kelva.example" }), null, "No answer, timed out"],
    [en, row("download", "transfer", "ok", "downloadSpeed", { speed: 41.5 }), null, "41.5 Mbit/s"],
    [fr, row("download", "transfer", "ok", "downloadSpeed", { speed: 41.5 }), null, "41,5 Mbit/s"],
    [en, row("x", "kelva", "ok", "noSuchKey"), null, "noSuchKey"],
    [en, row("websocket", "kelva", "blocked", "socketRefused"), offline, en.ui("socketNotRun")],
    [en, row("websocket", "kelva", "blocked", "socketRefused"), null, "WebSocket refused"],
    [en, row("proxy", "device", "ok", "proxyPac", { server: "http://wpad/proxy.pac", lookup: "noAnswer" }), null,
      "Proxy script: http://wpad/proxy.pac — the script did not answer in time; the test went on without it"],
    [en, row("proxy", "device", "ok", "proxyManual", { server: "proxy:3128", auth: "Negotiate" }), null,
      "Proxy configured: proxy:3128, signed in (Negotiate)"],
    [fr, row("proxy", "device", "ok", "proxyPac", { server: "http://wpad/proxy.pac", source: "gnome" }), null,
      "Script de proxy : http://wpad/proxy.pac (réglages du bureau GNOME)"],
    [en, row("proxy", "device", "ok", "proxyManual", { server: "http=p:3128", source: "kde" }), null,
      "Proxy configured: http=p:3128 (KDE desktop settings)"],
    [en, row("proxy", "device", "ok", "proxyAuto", { source: "gnome", lookup: "noAnswer" }), null,
      "Automatic proxy detection did not answer in time; the test went on without it (GNOME desktop settings)"],
    [en, row("proxy", "device", "ok", "proxyAuto", { source: "other" }), null, "Proxy detected automatically"],
  ];
  for (const [t, r, done, want] of cases) assert.equal(t.rowSentence(r, done || undefined), want, r.key + " " + t.lang);
});

test("a row's sentence without a value it shows (a cut link's) reads its form without values", () => {
  const en = texts("en");
  const fr = texts("fr");
  const cases = [
    [en, row("cloud", "kelva", "intercepted", "certInvalid"), "Certificate not trusted"],
    [en, row("cloud", "kelva", "intercepted", "certInvalid", { issuer: "" }), "Certificate not trusted"],
    [fr, row("cloud", "kelva", "intercepted", "certInvalid"), "Certificat non approuvé"],
    [en, row("board", "kelva", "timeout", "blocked", { sni: "ip", host: "board.kelva.example" }),
      "The server address is blocked (IP filtering)"],
    [en, row("auth", "kelva", "dns", "dnsSinkhole", { host: "id.kelva.example" }), "The name returns the address of a DNS filter"],
    [en, row("clock", "device", "timeout", "clockOff"), "The clock is off: certificates may be refused"],
    // Every value there: the whole sentence.
    [en, row("board", "kelva", "timeout", "blocked", { sni: "ip", addr: "203.0.113.20" }),
      "The server address 203.0.113.20 is blocked (IP filtering)"],
  ];
  for (const [t, r, want] of cases) assert.equal(t.rowSentence(r), want, r.key + " " + t.lang);
});

test("every sentence that shows a value has a form without values, in both languages", () => {
  for (const lang of ["en", "fr"]) {
    const t = texts(lang);
    for (const [key, text] of Object.entries(t.T.keys)) {
      if (!/\{\w+\}/.test(text)) continue;
      assert.equal(typeof t.bare.keys[key], "string", lang + " " + key);
      assert.doesNotMatch(t.bare.keys[key], /\{\w+\}/, lang + " " + key);
    }
    for (const key of Object.keys(t.bare.keys)) assert.ok(key in t.T.keys, lang + " " + key + " is a sentence key");
  }
});

test("the report: the program, the filter's facts, rows by group, a check not run marked so", () => {
  const t = texts("en");
  const state = S.doneState({
    state: "offline",
    evidence: [],
    intercepted: false,
    filter: undefined,
    results: [row("app", "kelva", "timeout", "blocked", { host: "app.kelva.example" }), row("clock", "device", "ok", "clockUnknown")],
  });
  const lines = reportText(state, t).split("\n");
  assert.equal(lines[0], "Kelva network test (KelvaZozure 1.0.0+test)");
  assert.match(lines[1], / · Test OS$/);
  assert.deepEqual(lines.slice(3), [
    "",
    "## Kelva services",
    "[Not run] App (app.kelva.example): No answer, timed out",
    "",
    "## This computer",
    "[Not run] Clock: Clock not checked",
    "",
    "https://support.kelva.example/network-test/report#r=AAAA",
  ]);
  // The request names no blocked service for checks that could not run.
  assert.equal(requestText(state, t).includes("Blocked services"), false);
  assert.equal(requestText(S.doneState(), t).split("\n")[6].startsWith("Blocked services: assets.kelva.example,"), true);
});

test("the request names the computer that made the pass, when the pass says which", () => {
  const t = texts("en");
  const named = S.doneState();
  named.done = Object.assign({}, named.done, { computer: "PC-SALLE-12" });
  const lines = requestText(named, t).split("\n");
  const at = lines.indexOf("Computer: PC-SALLE-12");
  // With the pass's time and public address, before what is asked.
  assert.ok(at > lines.findIndex((l) => l.startsWith("Test of ")), lines.join(" | "));
  assert.ok(at < lines.findIndex((l) => l.startsWith("Blocked services")), lines.join(" | "));
  assert.equal(requestText(S.doneState(), t).includes("Computer:"), false);
  assert.ok(requestText(named, texts("fr")).includes("Ordinateur : PC-SALLE-12"));
});

test("a note of noteMax bytes makes a message of exactly the program's limit", () => {
  const notes = ["x", "é", "日", "🙂"];
  for (const lang of ["en", "fr"]) {
    const t = texts(lang);
    for (const messageMax of [MESSAGE_MAX, 9000]) {
      const state = S.doneState();
      const max = noteMax(state, t, messageMax);
      assert.ok(max > 1000 && max < messageMax, lang + " " + max);
      for (const unit of notes) {
        const size = utf8Length(unit);
        const note = unit.repeat(Math.floor(max / size)) + "x".repeat(max % size);
        assert.equal(utf8Length(note), max);
        assert.equal(utf8Length(sendMessage("  " + note + "\n", state, t)), messageMax, lang + " " + unit);
      }
    }
    // Without a note the message is the introduction and the report.
    const state = S.doneState();
    assert.equal(sendMessage("   ", state, t), t.ui("attachedIntro") + "\n\n" + reportText(state, t));
  }
});
