// The shape of the page's texts: both languages, the same keys, the counts the page relies on,
// and the words the page fills in. A plain node test: i18n.js is imported as the page imports it.
"use strict";

const { before, test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

let I18N;
before(async () => {
  const texts = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  // Copied out of the module's objects so that deep comparisons see plain arrays and objects.
  I18N = JSON.parse(JSON.stringify(texts.I18N));
});

const isPlural = (v) => v !== null && typeof v === "object" && !Array.isArray(v) && "one" in v;

const uiKeys = (
  "title rerun running runningSub ranAt fromHere summaryDetected summaryNone summaryNoneSub " +
  "summaryOffline summaryOfflineSub summaryUnknown summaryPortal summaryPortalSub summaryPortalSubNoHost " +
  "summaryNoDns summaryNoDnsSub summaryProxyAuth summaryProxyAuthSub chipOk chipBlocked chipIntercepted chipTimeout " +
  "chipDns filterFound filterUnknown filterInspection filterDns filterWeb foundBy blockPage dnsAnswer " +
  "header issuer blockPageValue dnsValue headerValue unknownAdvice askIt rule443 ruleInspection " +
  "ruleWebsocket ruleDns ruleSni ruleIp copyRequest sendReport qrText copyReport saveReport copied " +
  "cloudUp orScan sendToSupport emailLabel emailPlaceholder emailInvalid noteLabel submit sending sent " +
  "sendFailed attachedIntro details hideDetails noneSelf requestIntro requestFilter requestBlocked " +
  "requestToDo requestReport reportTitle groups status " +
  // Beyond the first set: the paste lists, checks that could not run, the running pass's times,
  // the cloud-down report card, the saved file, the note's length and the large code.
  "chipNotRun chipsLabel notRun elapsed rowAt hostList portLine addrList reportForSupport cloudDown saved " +
  "qrEnlarge qrClose noteCount noteTooLong socketNotRun " +
  // A DNS filter's block server, and a DNS that answers slowly.
  "ruleDnsFilter ruleDnsSlow summaryNoneDnsSlow dnsSlow " +
  // A proxy whose own name does not resolve.
  "summaryProxyDns summaryProxyDnsSub summaryProxyDnsSubNoHost ruleProxyDns ruleProxyDnsNoHost " +
  // What fails by name, transfers apart, a computer without a network, the advice without a named
  // filter, a slow download, the lists in their forms, the request's when and where, a program
  // that has ended and the other language.
  "summaryDetectedTransfers failingServices failingTransfers summaryNoNetwork summaryNoNetworkSub unknownAdviceNone " +
  "chipSlow statusSlow chipClockOff statusClockOff wildcardList squidList copyList saveList publicIP requestWhen requestIP requestComputer ended endedSub langSwitch"
).split(" ");
const rowIds = (
  "app cloud storage assets auth board site support live websocket range wasm download webgl clock " +
  "storageApi proxy stripe"
).split(" ");
const sentenceKeys = (
  "reached reachedInspected answeredError blocked.blocked blocked.timeout blocked.sni blocked.ip " +
  "proxyRefused proxyAuth intercepted certInvalid modified dnsFailed dnsNotFound dnsNotFound.noAnswer dnsSinkhole dnsPrivate socketOk " +
  "socketCut socketTimeout socketRefused rangeOk rangeIgnored httpError wasmOk wasmFailed wasmType " +
  "downloadSpeed.ok downloadSpeed.timeout downloadTruncated downloadStopped clockOk clockOff " +
  "clockUnknown proxyNone proxyManual proxyPac proxyAuto proxyUnreadable proxyManual.auth proxyPac.auth proxyAuto.auth proxyPac.noAnswer proxyAuto.noAnswer notOnExe " +
  "source.gnome source.kde " +
  "blocked.blockServer dnsFailed.proxyHost proxyPac.downloadFailed proxyPac.scriptFailed proxyAuto.downloadFailed " +
  "proxyAuto.scriptFailed socketRefused.blockServer socketTimeout.blockServer socketCut.noCode downloadTruncated.nothing"
).split(" ");
const plurals = ["summaryDetected", "summaryDetectedTransfers", "chipOk", "chipBlocked", "chipIntercepted", "chipTimeout", "chipSlow", "chipClockOff", "chipDns", "chipNotRun"];
const placeholders = (text) => [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("both languages and nothing else", () => {
  assert.deepEqual(Object.keys(I18N).sort(), ["en", "fr"]);
  for (const lang of ["fr", "en"]) assert.deepEqual(Object.keys(I18N[lang]).sort(), ["keys", "rows", "ui"]);
});

test("the counts: 120 ui members, 18 rows, 57 sentence keys, the same in both languages", () => {
  for (const lang of ["fr", "en"]) {
    const t = I18N[lang];
    assert.equal(Object.keys(t.ui).length, 120, lang);
    assert.equal(Object.keys(t.rows).length, 18, lang);
    assert.equal(Object.keys(t.keys).length, 57, lang);
    assert.deepEqual(Object.keys(t.ui).sort(), [...uiKeys].sort(), lang + " ui");
    assert.deepEqual(Object.keys(t.rows).sort(), [...rowIds].sort(), lang + " rows");
    assert.deepEqual(Object.keys(t.keys).sort(), [...sentenceKeys].sort(), lang + " keys");
    assert.deepEqual(Object.keys(t.ui.groups).sort(), ["device", "kelva", "optional", "transfer"]);
    assert.deepEqual(
      Object.keys(t.ui.status).sort(),
      ["blocked", "dns", "intercepted", "ok", "timeout", "unsupported"]
    );
  }
});

test("every entry has the same form and the same placeholders in both languages", () => {
  const { fr, en } = I18N;
  for (const key of uiKeys) {
    const a = fr.ui[key];
    const b = en.ui[key];
    if (key === "groups" || key === "status") continue;
    if (plurals.includes(key)) {
      assert.ok(isPlural(a) && isPlural(b), key + " is a plural entry");
      assert.deepEqual(Object.keys(a).sort(), ["one", "other"]);
      assert.deepEqual(Object.keys(b).sort(), ["one", "other"]);
      for (const form of ["one", "other"]) {
        assert.deepEqual(placeholders(a[form]), ["n"], key + "." + form);
        assert.deepEqual(placeholders(b[form]), ["n"], key + "." + form);
      }
    } else {
      assert.equal(typeof a, "string", "fr " + key);
      assert.equal(typeof b, "string", "en " + key);
      assert.ok(a.length > 0 && b.length > 0, key + " is not empty");
      assert.deepEqual(placeholders(a), placeholders(b), key);
    }
  }
  for (const key of sentenceKeys) {
    assert.equal(typeof fr.keys[key], "string");
    assert.deepEqual(placeholders(fr.keys[key]), placeholders(en.keys[key]), key);
  }
  for (const id of rowIds) {
    for (const lang of ["fr", "en"]) {
      const r = I18N[lang].rows[id];
      assert.ok(Array.isArray(r) && r.length === 2, lang + " " + id);
      assert.equal(typeof r[0], "string");
      assert.ok(r[1] === null || typeof r[1] === "string");
    }
    assert.equal(fr.rows[id][1], en.rows[id][1], id + " has the same sub-label in both languages");
  }
});

test("the French chips tell one from many, the English chips read the same", () => {
  const { fr, en } = I18N;
  // The chips count tests ("Tests :"), a masculine noun, as are the services of the title.
  assert.equal(fr.ui.chipsLabel, "Tests :");
  assert.equal(fr.ui.chipOk.one, "{n} réussi");
  assert.equal(fr.ui.chipOk.other, "{n} réussis");
  assert.equal(fr.ui.chipNotRun.other, "{n} non effectués");
  assert.equal(fr.ui.chipBlocked.other, "{n} bloqués");
  assert.equal(fr.ui.chipTimeout.other, "{n} délais dépassés");
  assert.equal(fr.ui.chipDns.one, fr.ui.chipDns.other);
  for (const key of ["chipOk", "chipBlocked", "chipIntercepted", "chipTimeout", "chipDns", "chipNotRun"]) {
    assert.equal(en.ui[key].one, en.ui[key].other, key);
  }
  assert.notEqual(en.ui.summaryDetected.one, en.ui.summaryDetected.other);
});

test("English texts stand as written", () => {
  const { en } = I18N;
  const cases = {
    title: "Kelva network test",
    ranAt: "Test of {date} at {time}",
    summaryOfflineSub: "No site answers, the control site included. Check the cable or Wi-Fi, then run the test again.",
    sent: "Report sent to Kelva support (ticket {ticket}). The answer comes by e-mail.",
    sendFailed: "Cannot send from this network. Copy or save the report to send it another way.",
    requestIntro: "Hello, Kelva does not work on the school network. The Kelva Zozure network test reports:",
    reportTitle: "Kelva network test ({version})",
    ruleIp: "Allow the blocked addresses below (IP filtering)",
    sending: "Sending…",
  };
  for (const [key, text] of Object.entries(cases)) assert.equal(en.ui[key], text, key);
  assert.equal(en.keys["blocked.ip"], "The server address {addr} is blocked (IP filtering)");
  assert.equal(en.keys.clockOff, "Clock is {seconds} s off: certificates may be refused");
  assert.equal(en.ui.status.unsupported, "Not tested");
  assert.deepEqual(en.rows.download, ["Model download", null]);
  assert.equal(I18N.fr.ui.ranAt, "Test du {date} à {time}");
});

test("the French is neutral: no tu, no vous", () => {
  const texts = [];
  const walk = (v) => {
    if (typeof v === "string") texts.push(v);
    else if (v && typeof v === "object") Object.values(v).forEach(walk);
  };
  walk(I18N.fr);
  for (const t of texts) {
    assert.doesNotMatch(t, /\b(tu|toi|ton|ta|tes|vous|votre|vos)\b/i, t);
  }
});

test("host names follow the catalogue's hosts under the service's domain", () => {
  const hosts = {
    app: "app.kelva.example",
    cloud: "cloud.kelva.example",
    storage: "storage.kelva.example",
    assets: "assets.kelva.example",
    auth: "id.kelva.example",
    board: "board.kelva.example",
    site: "kelva.example",
    support: "support.kelva.example",
    live: "live.kelva.example",
    websocket: "wss://live.kelva.example",
    stripe: "js.stripe.com",
  };
  for (const lang of ["fr", "en"]) {
    const t = I18N[lang];
    for (const id of rowIds) assert.equal(t.rows[id][1], hosts[id] ?? null, lang + " " + id);
    for (const key of ["rule443", "ruleInspection", "ruleSni"]) assert.match(t.ui[key], /\*\.kelva\.example/, key);
    assert.match(t.ui.rule443, /443/);
    // The bare domain is named beside the wildcard, which does not cover it.
    for (const key of ["rule443", "ruleInspection", "ruleSni"]) assert.match(t.ui[key], /(^| )kelva\.example /, key);
    assert.match(t.ui.cloudDown, / \(cloud\.kelva\.example\) /);
    assert.match(t.ui.ruleWebsocket, /live\.kelva\.example/);
    assert.match(t.ui.ruleDns, /kelva\.example/);
    assert.match(t.ui.cloudUp, /^cloud\.kelva\.example /);
  }
});

test("the card of what changed has the same texts and placeholders in both languages", async () => {
  const { SINCE_TEXTS } = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  const keys = ["titleWindow", "titleDate", "fixed", "stillFailing", "newlyFailing", "nothing", "catalogue", "reversed"];
  for (const lang of ["fr", "en"]) assert.deepEqual(Object.keys(SINCE_TEXTS[lang]).sort(), [...keys].sort(), lang);
  for (const key of keys) {
    assert.ok(SINCE_TEXTS.fr[key].length > 0 && SINCE_TEXTS.en[key].length > 0, key);
    assert.deepEqual(placeholders(SINCE_TEXTS.fr[key]), placeholders(SINCE_TEXTS.en[key]), key);
    assert.doesNotMatch(SINCE_TEXTS.fr[key], /\b(tu|toi|ton|ta|tes|vous|votre|vos)\b/i, key);
  }
  assert.equal(SINCE_TEXTS.en.titleWindow, "Since the test at {time}");
  assert.equal(SINCE_TEXTS.en.titleDate, "Since the test of {date} at {time}");
});

test("a report read from a link has its own words for the computer that made it, in the same forms", async () => {
  const { READ_TEXTS } = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  const own = { fr: READ_TEXTS.fr.ui, en: READ_TEXTS.en.ui };
  assert.deepEqual(Object.keys(own.fr).sort(), Object.keys(own.en).sort());
  for (const key of Object.keys(own.en)) {
    for (const lang of ["fr", "en"]) {
      const mine = own[lang][key];
      const live = I18N[lang].ui[key];
      assert.ok(live !== undefined, key + " is a text of the page");
      assert.equal(isPlural(mine), isPlural(live), key);
      for (const form of isPlural(mine) ? ["one", "other"] : [null]) {
        const a = form ? mine[form] : mine;
        const b = form ? live[form] : live;
        assert.deepEqual(placeholders(a), placeholders(b), lang + " " + key);
        // It speaks of the computer that made the report, never of the reader's.
        assert.doesNotMatch(a, /this network|this computer|from here|ce réseau|cet ordinateur\b(?!-là)|d'ici/i, lang + " " + key);
      }
    }
  }
});

test("one kind of apostrophe, and the French words of a French screen", async () => {
  const mod = await import(pathToFileURL(path.join(__dirname, "..", "..", "web", "i18n.js")).href);
  const all = [];
  const walk = (v) => {
    if (typeof v === "string") all.push(v);
    else if (v && typeof v === "object") Object.values(v).forEach(walk);
  };
  walk(mod.I18N);
  walk(mod.READ_TEXTS);
  walk(mod.SINCE_TEXTS);
  for (const text of all) assert.doesNotMatch(text, /[\u2018\u2019]/, text);
  const fr = [];
  const walkFr = (v) => {
    if (typeof v === "string") fr.push(v);
    else if (v && typeof v === "object") Object.values(v).forEach(walkFr);
  };
  walkFr(mod.I18N.fr);
  walkFr(mod.READ_TEXTS.fr);
  walkFr(mod.SINCE_TEXTS.fr);
  for (const text of fr) assert.doesNotMatch(text, /\bBoard\b|avec erreur|Classes en direct/, text);
  assert.equal(mod.I18N.fr.ui.chipDns.other, "{n} en erreur");
  assert.equal(mod.I18N.fr.rows.live[0], "Cours en direct");
});
