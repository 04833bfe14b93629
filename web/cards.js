// The page's markup from its state: the header, the summary (with the live rows of a running
// pass), the filter card, the report card, the details and the read view. `page` is the state that
// app.js owns (the program's answer in `page.state` and what the user opened); `t` the texts.

import { html, raw } from "./html.js";
import { sendBlock } from "./send.js";
import { sinceCard } from "./since.js";
import { listHeads, pasteLists } from "./report.js";
import {
  advice,
  asksIT,
  blockedCounts,
  dnsSlow,
  facts,
  failedAtOnce,
  failingRows,
  notRun,
  proxyHost,
  rules,
  showsFilter,
  shownStatus,
  statusKind,
} from "./verdict.js";

function chip(kind, text) {
  return html`<span class="chip ${kind}">${text}</span>`;
}

// The program's file as the user knows it on this system.
function programName(state) {
  return /^windows/i.test(String(state.system || "")) ? "KelvaZozure.exe" : "kelva-zozure";
}

function versionChip(state) {
  return chip("neutral", programName(state) + " · version " + (state.version || ""));
}

function header(page, t) {
  const state = page.state;
  let when = "";
  const d = state.done && t.passDate(state.done);
  if (d) when = t.ui("ranAt", { date: t.dateText(d), time: t.zonedTimeText(d) });
  return html`
    <header class="top">
      <img class="logo" src="logo.svg" alt="" width="44" height="44">
      <div class="head">
        <h1>${t.ui("title")}</h1>
        <div class="meta">${versionChip(state)}<span class="muted when">${when}</span></div>
      </div>
      <div class="top-actions">
        ${langSwitch(t)}
        <button type="button" class="btn" data-action="rerun"${(!!state.running || page.ended) && html` disabled`}>
          ${t.ui("rerun")}
        </button>
      </div>
    </header>`;
}

// The button that shows the page in the other language, written in that language.
function langSwitch(t) {
  const other = t.lang === "fr" ? "en" : "fr";
  return html`<button type="button" class="btn lang" data-action="lang" data-lang="${other}" lang="${other}">
    ${t.ui("langSwitch")}</button>`;
}

// Once the program has stopped answering: the page keeps its last result, and says what is left.
function endedCard(page, t) {
  if (!page.ended) return "";
  return html`
    <section class="card ended" role="alert">
      <h2>${t.ui("ended")}</h2>
      <p>${t.ui("endedSub")}</p>
    </section>`;
}

function elapsedSeconds(page) {
  return page.passStart == null ? 0 : Math.max(0, Math.floor((performance.now() - page.passStart) / 1000));
}

function rowLabelCell(t, id) {
  const [label, sub] = t.rowLabel(id);
  return html`<div class="row-label"><span>${label}</span>${sub && html`<small class="muted">${sub}</small>`}</div>`;
}

// The rows of the running pass as they arrive, in the order the program recorded them, each with
// the time since the start at which the page first saw it. Chips stay neutral: the verdicts are
// only final once the pass has ended.
function liveRows(page, t) {
  const rows = Array.isArray(page.state.rows) ? page.state.rows : [];
  if (!rows.length) return "";
  const { rowSeen, passStart } = page;
  const items = rows.map((r, i) => {
    const at = rowSeen[i] != null && passStart != null ? Math.max(0, (rowSeen[i] - passStart) / 1000) : 0;
    const seconds = at.toLocaleString(t.locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    return html`
      <li class="row live-row" data-id="${r.id}">
        ${rowLabelCell(t, r.id)}
        <div class="row-text">${t.rowSentence(r)}</div>
        <div class="row-status">
          <span class="muted at">${t.ui("rowAt", { seconds })}</span>
          ${chip("neutral", t.statusName(r.status))}
        </div>
      </li>`;
  });
  return html`<ol class="live-rows">${items}</ol>`;
}

function runningSummary(page, t) {
  const state = page.state;
  const rows = Array.isArray(state.rows) ? state.rows.length : 0;
  const total = Number(state.total) > 0 ? Number(state.total) : 20;
  const pct = Math.min(95, Math.round((rows / total) * 100));
  return html`
    <section class="card summary">
      <div class="running-head">
        <h2 id="summary-title">${t.ui("running")}</h2>
        <span class="muted elapsed">${t.ui("elapsed", { seconds: elapsedSeconds(page) })}</span>
      </div>
      <p class="muted">${t.ui("runningSub")}</p>
      <div class="bar" role="progressbar" aria-labelledby="summary-title" aria-valuemin="0" aria-valuemax="100"
        aria-valuenow="${pct}">
        <div class="fill" style="width:${pct}%"></div>
      </div>
      ${liveRows(page, t)}
    </section>`;
}

// The title and the line under it of a finished pass, and a note of a slow DNS (or "").
export function summaryWords(done, t) {
  const [title, sub] = summaryTitle(done, t);
  const slow = dnsSlow(done);
  if (!slow) return [title, sub, ""];
  // Nothing blocked, yet every connection waits for the DNS: that is the news of the pass.
  if (done.state === "none" && !done.cause) return [t.ui("summaryNoneDnsSlow"), t.ui("dnsSlow", slow), ""];
  return [title, sub, t.ui("dnsSlow", slow)];
}

function summaryTitle(done, t) {
  const n = done.kinds && typeof done.kinds === "object" ? Object.keys(done.kinds).length : 0;
  // Whatever the state: a proxy that wants a sign-in is neither a block nor an outage.
  if (done.cause === "proxyAuth") return [t.ui("summaryProxyAuth"), t.ui("summaryProxyAuthSub")];
  // Nothing went past the proxy, whose own name does not resolve: the settings, not the service.
  if (done.cause === "proxyDns") {
    const host = proxyHost(done);
    return host
      ? [t.ui("summaryProxyDns"), t.ui("summaryProxyDnsSub", { proxyHost: host })]
      : [t.ui("summaryProxyDns"), t.ui("summaryProxyDnsSubNoHost")];
  }
  if (done.state === "detected") {
    // Services and file transfers are counted apart: the model download is no service.
    const { services, transfers } = blockedCounts(done);
    const title =
      services > 0 || transfers === 0
        ? t.plural(t.entry("summaryDetected"), services > 0 ? services : n)
        : t.plural(t.entry("summaryDetectedTransfers"), transfers);
    return [title, t.ui("fromHere")];
  }
  if (done.state === "offline" && done.cause === "portal")
    return [
      t.ui("summaryPortal"),
      done.portal ? t.ui("summaryPortalSub", { host: done.portal }) : t.ui("summaryPortalSubNoHost"),
    ];
  // Every lookup failed at once: the computer had nowhere to send them, which a silent DNS never
  // does (its lookups wait for their time-out).
  if (done.state === "offline" && done.cause === "dns" && failedAtOnce(done))
    return [t.ui("summaryNoNetwork"), t.ui("summaryNoNetworkSub")];
  if (done.state === "offline" && done.cause === "dns") return [t.ui("summaryNoDns"), t.ui("summaryNoDnsSub")];
  if (done.state === "offline") return [t.ui("summaryOffline"), t.ui("summaryOfflineSub")];
  if (done.state === "unknown") return [t.ui("summaryUnknown"), t.ui("fromHere")];
  return [t.ui("summaryNone"), t.ui("summaryNoneSub")];
}

const chipOrder = [
  ["ok", "success", "chipOk"],
  ["blocked", "danger", "chipBlocked"],
  ["intercepted", "warning", "chipIntercepted"],
  ["timeout", "warning", "chipTimeout"],
  ["slow", "warning", "chipSlow"],
  ["clockOff", "warning", "chipClockOff"],
  ["dns", "warning", "chipDns"],
];

// The failing services and file transfers by name, each kind on a line of its own.
function failingLines(done, t) {
  const { services, transfers } = failingRows(done);
  const names = (rows) => rows.map((r) => t.rowLabel(r.id)[0]).join(", ");
  return html`
    ${services.length > 0 && html`<div class="failing services">${t.ui("failingServices", { list: names(services) })}</div>`}
    ${transfers.length > 0 && html`<div class="failing transfers">${t.ui("failingTransfers", { list: names(transfers) })}</div>`}`;
}

function summary(page, t) {
  const done = page.state.done;
  if (!done) return runningSummary(page, t);
  const [title, sub, note] = summaryWords(done, t);
  const counts = {};
  let skipped = 0;
  for (const r of done.results || []) {
    if (notRun(r, done)) skipped++;
    else counts[shownStatus(r)] = (counts[shownStatus(r)] || 0) + 1;
  }
  const chips = [];
  for (const [status, kind, key] of chipOrder) {
    if (counts[status]) chips.push(chip(kind, t.plural(t.entry(key), counts[status])));
  }
  if (skipped) chips.push(chip("neutral", t.plural(t.entry("chipNotRun"), skipped)));
  // The title counts services; the chips count checks, and say so.
  return html`
    <section class="card summary">
      <h2>${title}</h2>
      <p class="muted">${sub}</p>
      ${note && html`<p class="dns-slow">${note}</p>`}
      ${failingLines(done, t)}
      ${chips.length > 0 && html`
        <div class="chips"><span class="muted chips-label">${t.ui("chipsLabel")}</span>${chips}</div>`}
    </section>`;
}

// The confirmation line beside the button of `action`, empty unless it answers that button.
function toastAfter(page, action) {
  return html`<span class="toast" role="status">${page.toast.at === action && page.toast.text}</span>`;
}

function factList(list) {
  if (!list.length) return "";
  const items = list.map(([label, value]) => html`<div><dt>${label}</dt><dd>${value}</dd></div>`);
  return html`<dl class="facts">${items}</dl>`;
}

// One list to paste, with its own copy and save buttons.
function listBlock(page, t, id, head, items) {
  return html`
    <div class="paste-list-block ${id}">
      <p class="paste-head" id="list-${id}">${head}</p>
      <pre class="paste-list ${id}">${items.join("\n")}</pre>
      <div class="actions list-actions">
        <button type="button" class="btn" data-action="copy-list" data-list="${id}" aria-describedby="list-${id}">
          ${t.ui("copyList")}</button>
        ${toastAfter(page, "copy-list:" + id)}
        <button type="button" class="btn" data-action="save-list" data-list="${id}" aria-describedby="list-${id}">
          ${t.ui("saveList")}</button>
        ${toastAfter(page, "save-list:" + id)}
      </div>
    </div>`;
}

// What the administrator pastes: the names to allow (as they are, as wildcards, for squid), the
// port and the blocked addresses, one per line.
function pasteBlock(page, done, t) {
  const lists = pasteLists(done, t);
  const block = (id) => {
    const head = listHeads.find(([k]) => k === id)[1];
    return lists[id].length > 0 && listBlock(page, t, id, t.ui(head), lists[id]);
  };
  return html`
    <div class="paste">
      ${lists.hosts.length > 0 && html`<div class="paste-group">${block("hosts")}</div>`}
      ${lists.wildcard.length > 0 && html`<div class="paste-group">${block("wildcard")}${block("squid")}</div>`}
      <div class="paste-group">
        <p class="paste-head port">${t.ui("portLine")}</p>
        ${block("addrs")}
      </div>
    </div>`;
}

// What to ask the IT department: the advice (the named filter's, else the general one), the
// rules, the lists and the button that copies the whole request.
function askBlock(page, done, t, headTag) {
  const chain = Array.isArray(done.chain) ? done.chain : [];
  let words;
  if (done.filter) words = advice(done.filter, t.lang);
  else words = done.intercepted || chain.length > 0 ? t.ui("unknownAdvice") : t.ui("unknownAdviceNone");
  const head = headTag === "h2"
    ? html`<h2 class="ask">${t.ui("askIt")}</h2>`
    : html`<h3 class="ask" style="font-size:15px">${t.ui("askIt")}</h3>`;
  return html`
    ${head}
    <p>${words}</p>
    <ol class="rules">${rules(done, t).map((r) => html`<li>${r}</li>`)}</ol>
    ${pasteBlock(page, done, t)}
    <div class="actions">
      <button type="button" class="btn" data-action="copy-request">${t.ui("copyRequest")}</button>
      ${toastAfter(page, "copy-request")}
    </div>`;
}

// A failing pass that showed no filter: what to ask the IT department, in a card of its own.
function askCard(page, done, t) {
  return html`<section class="card ask-it">${askBlock(page, done, t, "h2")}</section>`;
}

function filterHead(done, t) {
  if (!done.filter) return html`<h2>${t.ui("filterUnknown")}</h2>`;
  let tag;
  if (done.intercepted) tag = t.ui("filterInspection");
  else if ((done.evidence || []).some((e) => e.kind === "dns")) tag = t.ui("filterDns");
  else tag = t.ui("filterWeb");
  return html`
    <h2 class="eyebrow">${t.ui("filterFound")}</h2>
    <div class="filter-name"><h3>${done.filter.name || ""}</h3>${chip("warning", tag)}</div>`;
}

function filterCard(page, done, t) {
  const chain = Array.isArray(done.chain) ? done.chain : [];
  return html`
    <section class="card filter">
      ${filterHead(done, t)}
      ${factList(facts(done, t))}
      ${chain.length > 1 && html`<p class="chain">${chain.join(" ← ")}</p>`}
      <hr class="sep">
      ${askBlock(page, done, t, "h3")}
    </section>`;
}

// The copy and save buttons of the report, each with its confirmation line.
function reportActions(page, t) {
  return html`
    <div class="actions">
      <button type="button" class="btn" data-action="copy-report">${t.ui("copyReport")}</button>
      ${toastAfter(page, "copy-report")}
      <button type="button" class="btn" data-action="save-report">${t.ui("saveReport")}</button>
      ${toastAfter(page, "save-report")}
    </div>`;
}

// The network's public address as the pass saw it, or nothing.
function publicIP(done, t) {
  return done.ip ? html`<p class="muted public-ip">${t.ui("publicIP", { ip: done.ip })}</p>` : "";
}

// The send button of a program that has ended: there is no one left to send the report.
function endedSend(t) {
  return html`<div class="send"><button type="button" class="btn primary wide" data-action="open-send" disabled>
    ${t.ui("sendToSupport")}</button></div>`;
}

function reportCard(page, done, t) {
  const up = done.cloudUp === true;
  // Without the cloud there is nothing to send from here: the heading and a line say what is left.
  return html`
    <section class="card report${up && " with-send"}">
      <div class="report-head">
        <h2>${t.ui(up ? "sendReport" : "reportForSupport")}</h2>
        ${up && chip("success", t.ui("cloudUp"))}
      </div>
      ${!up && html`<p class="cloud-down">${t.ui("cloudDown")}</p>`}
      ${up && html`${page.ended ? endedSend(t) : sendBlock(page, t)}<hr class="sep">`}
      <div class="qr-wrap">
        <div class="qr${up && " small"}" role="img" aria-label="QR">${raw(done.qrSvg || "")}</div>
        <div class="qr-side">
          <p>${up ? t.ui("orScan") : t.ui("qrText")}</p>
          ${publicIP(done, t)}
          ${reportActions(page, t)}
        </div>
      </div>
    </section>`;
}

function detailRows(done, t) {
  const out = [];
  let group = null;
  for (const r of done.results || []) {
    if (r.group !== group) {
      group = r.group;
      out.push(html`<p class="group muted">${t.groupName(group)}</p>`);
    }
    const status = notRun(r, done)
      ? chip("neutral", t.ui("notRun"))
      : chip(statusKind(shownStatus(r)), t.statusName(shownStatus(r)));
    out.push(html`
      <div class="row">
        ${rowLabelCell(t, r.id)}
        <div class="row-text">${t.rowSentence(r, done)}</div>
        <div class="row-status">${status}</div>
      </div>`);
  }
  return out;
}

function detailsCard(page, done, t) {
  const open = page.detailsOpen;
  return html`
    <section class="card details">
      <button type="button" class="btn" data-action="details" aria-expanded="${open ? "true" : "false"}">
        ${open ? t.ui("hideDetails") : t.ui("details")}
      </button>
      ${open && html`<div class="rows">${detailRows(done, t)}</div>`}
    </section>`;
}

function qrOverlay(done, t) {
  return html`
    <div class="qr-overlay" role="dialog" aria-modal="true" aria-label="QR">
      <div class="qr qr-large" role="img" aria-label="QR">${raw(done.qrSvg)}</div>
      <button type="button" class="btn" data-action="qr-close">${t.ui("qrClose")}</button>
    </div>`;
}

// ---- a report read from a link -----------------------------------------------------------------
// `kelva-zozure --read LINK` serves a finished view made from the report a support link holds,
// with `state.read` = {at, version, platform, browser, trigger?, unknown}. The page shows it as a
// finished pass, marked as read from a link: no rerun, no send form, and what this version does
// not know listed as text. Every text in it comes from the link and is escaped like any other.

function readHeader(state, t) {
  return html`
    <header class="top">
      <img class="logo" src="logo.svg" alt="" width="44" height="44">
      <div class="head">
        <h1>${t.ui("title")}</h1>
        <div class="meta">${versionChip(state)}${chip("warning", t.read.chip)}</div>
      </div>
      <div class="top-actions">${langSwitch(t)}</div>
    </header>`;
}

function readCard(state, t) {
  const read = state.read;
  const d = state.done && t.passDate(state.done);
  const version = String(read.version || "");
  const sub = d
    ? t.fill(t.read.sub, { date: t.dateText(d), time: t.zonedTimeText(d), version: version })
    : t.fill(t.read.subNoDate, { at: String(read.at || ""), version: version });
  const unknown = Array.isArray(read.unknown) ? read.unknown : [];
  return html`
    <section class="card read">
      <h2>${t.read.title}</h2>
      <p class="muted read-when">${sub}</p>
      <p>${t.fill(t.read.system, { system: state.system || "" })}</p>
      ${state.done && publicIP(state.done, t)}
      ${unknown.length > 0 && html`
        <h3 class="ask" style="font-size:15px">${t.read.unknown}</h3>
        <ul class="unknown">${unknown.map((u) => html`<li>${u}</li>`)}</ul>`}
    </section>`;
}

function readReportCard(page, done, t) {
  const qr = done.qrSvg && html`<div class="qr" role="img" aria-label="QR">${raw(done.qrSvg)}</div>`;
  return html`
    <section class="card report">
      <div class="report-head"><h2>${t.ui("reportForSupport")}</h2></div>
      <div class="qr-wrap">
        ${qr}
        <div class="qr-side">
          ${qr && html`<p>${t.read.qr}</p>`}
          ${reportActions(page, t)}
        </div>
      </div>
    </section>`;
}

function readMarkup(page, t) {
  const state = page.state;
  let done = state.done;
  const head = html`${readHeader(state, t)}${readCard(state, t)}`;
  if (!done) return head;
  // A filter this version's catalogue does not know keeps its name; its advice is the general one.
  if (done.filter && !advice(done.filter, t.lang)) {
    done = Object.assign({}, done, {
      filter: Object.assign({}, done.filter, { advice: { [t.lang]: t.ui("unknownAdvice") } }),
    });
  }
  return html`
    ${head}
    ${summary(page, t)}
    ${sinceCard(done, t)}
    ${showsFilter(done) && filterCard(page, done, t)}
    ${!showsFilter(done) && asksIT(done) && askCard(page, done, t)}
    ${readReportCard(page, done, t)}
    ${detailsCard(page, done, t)}`;
}

// The whole markup of the main element, as a string.
export function markup(page, t) {
  if (page.state.read) return readMarkup(page, t).toString();
  const done = page.state.done;
  const out = html`
    ${header(page, t)}
    ${endedCard(page, t)}
    ${summary(page, t)}
    ${done && sinceCard(done, t)}
    ${done && showsFilter(done) && filterCard(page, done, t)}
    ${done && !showsFilter(done) && asksIT(done) && askCard(page, done, t)}
    ${done && reportCard(page, done, t)}
    ${done && detailsCard(page, done, t)}
    ${done && page.qrLarge && done.qrSvg && qrOverlay(done, t)}`;
  return out.toString();
}
