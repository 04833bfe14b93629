// The screen page: polls the program's state, draws it into the main element, and sends the three
// commands (state, run, send). Everything runs in this one scope; all clicks, typing and the send
// form's submission are caught by three listeners on the main element, because the server's content
// security policy allows no inline script and no event attributes.
(function () {
  "use strict";

  const app = document.getElementById("app");
  const params = new URLSearchParams(location.search);

  // The language: the query parameter, else the browser's language, else English.
  const langSource = params.get("lang") || navigator.language || "en";
  const lang = String(langSource).toLowerCase().startsWith("fr") ? "fr" : "en";
  const T = window.I18N[lang];
  const locale = lang === "fr" ? "fr-FR" : "en-GB";

  let state = null;
  let detailsOpen = params.get("details") === "1";
  // The confirmation line and the button it answers ("copy-request", "copy-report", "save-report").
  let toast = { text: "", at: "" };
  let toastTimer = 0;
  let lastRender = "";
  let send = freshSend();
  // The code shown large over the page, for windows where the code in the card is too small to scan.
  let qrLarge = false;
  // When the page saw the running pass start, and when it first saw each of its live rows (by
  // index: rows are only ever appended), in milliseconds of performance.now().
  let passStart = null;
  let rowSeen = [];
  // Bytes of a send's message, checked by the program (trimmed, UTF-8).
  const messageMax = 20000;
  const colon = lang === "fr" ? " : " : ": ";

  document.documentElement.lang = lang;
  document.title = "Kelva Zozure";

  function freshSend() {
    // emailError and noteError: the text key of the refusal shown at that field, or "".
    return { phase: "idle", email: "", note: "", invalid: false, emailError: "", noteError: "", ticket: "" };
  }

  // ---- texts -------------------------------------------------------------------------------

  function esc(v) {
    return String(v)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function has(obj, key) {
    return obj != null && Object.prototype.hasOwnProperty.call(obj, key);
  }

  // A value as a sentence shows it: numbers with a fraction in the language's local form, every
  // other value as it stands.
  function valueText(v) {
    if (typeof v === "number" && !Number.isInteger(v)) return v.toLocaleString(locale);
    return String(v);
  }

  // Replaces each {word} by the named value; a placeholder without a value becomes empty.
  function fill(text, values) {
    return String(text).replace(/\{(\w+)\}/g, (_, name) =>
      has(values, name) && values[name] != null ? valueText(values[name]) : ""
    );
  }

  function plural(entry, n) {
    const form = entry && typeof entry === "object" ? (n === 1 ? entry.one : entry.other) : entry;
    return fill(form, { n: n });
  }

  function ui(key, values) {
    return fill(has(T.ui, key) ? T.ui[key] : key, values || {});
  }

  function groupName(g) {
    return has(T.ui.groups, g) ? T.ui.groups[g] : String(g);
  }

  function statusName(s) {
    return has(T.ui.status, s) ? T.ui.status[s] : String(s);
  }

  // [label, sub-label or null] of a row id; an unknown id shows itself with no sub-label.
  function rowLabel(id) {
    if (has(T.rows, id)) return [T.rows[id][0], T.rows[id][1] || null];
    return [String(id), null];
  }

  function rowSentence(row, done) {
    // A live socket that could not be tried says so instead of its own failure.
    if (row.id === "websocket" && done && notRun(row, done)) return ui("socketNotRun");
    const values = row.values || {};
    const key = String(row.key || "");
    const tries = [];
    if (values.sni) tries.push(key + "." + values.sni);
    if (values.dns) tries.push(key + "." + values.dns);
    if (values.auth) tries.push(key + ".auth");
    tries.push(key + "." + row.status);
    tries.push(key);
    for (const k of tries) {
      if (has(T.keys, k)) return fill(T.keys[k], values);
    }
    return key;
  }

  function passDate(done) {
    const d = new Date(done.at);
    return isNaN(d.getTime()) ? null : d;
  }

  function dateText(d) {
    return d.toLocaleDateString(locale);
  }

  function timeText(d) {
    return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  }

  // ---- what a done view says ---------------------------------------------------------------

  function facts(done) {
    const list = [];
    const seen = new Set();
    const add = (label, value) => {
      const id = label + "\u0000" + value;
      if (seen.has(id)) return;
      seen.add(id);
      list.push([label, value]);
    };
    for (const e of done.evidence || []) {
      const detail = e.detail || "";
      const host = e.host || "";
      if (e.kind === "issuer") add(ui("foundBy"), ui("issuer", { issuer: detail }));
      else if (e.kind === "blockPage")
        add(ui("blockPage"), ui("blockPageValue", { marker: detail, host: host }));
      else if (e.kind === "dns") add(ui("dnsAnswer"), ui("dnsValue", { host: host, ip: detail }));
      else if (e.kind === "header")
        add(ui("header"), ui("headerValue", { header: detail, host: host }));
    }
    if (list.length === 0 && done.intercepted && done.issuer) {
      list.push([ui("foundBy"), ui("issuer", { issuer: done.issuer })]);
    }
    return list;
  }

  // A check that could not run says nothing about the network: the clock when the app did not
  // answer, every failed row of a pass where nothing answered at all, and the live socket when the
  // live host's name does not resolve. Its status stays as the program wrote it; the page shows it
  // as not run and counts it neither as passed nor as blocked.
  function notRun(r, done) {
    if (r.key === "clockUnknown") return true;
    // A proxy that asks for a sign-in answered: the row says so, even when nothing else answered.
    if (r.key === "proxyAuth") return false;
    if (r.status === "ok" || r.status === "unsupported") return false;
    if (done && done.state === "offline") return r.group !== "device";
    if (r.id === "websocket" && done) {
      const live = (done.results || []).find((x) => x.id === "live");
      if (live && live.status === "dns") return true;
    }
    return false;
  }

  function rules(done) {
    const rows = done.results || [];
    const evidence = done.evidence || [];
    const sniIs = (v) => rows.some((r) => r.values && r.values.sni === v);
    const out = [ui("rule443")];
    // Behind a sign-in page, or a proxy asking for a sign-in, nothing reaches any address or name:
    // no address or name is to be allowed.
    const signIn = done.cause === "portal" || done.cause === "proxyAuth";
    if (sniIs("sni") && !signIn) out.push(ui("ruleSni"));
    if (sniIs("ip") && !signIn) out.push(ui("ruleIp"));
    if (done.intercepted) out.push(ui("ruleInspection"));
    if (evidence.some((e) => e.kind === "dns") || rows.some((r) => r.status === "dns"))
      out.push(ui("ruleDns"));
    const ws = rows.find((r) => r.id === "websocket");
    if (ws && ws.status !== "ok" && !notRun(ws, done)) out.push(ui("ruleWebsocket"));
    return out;
  }

  // The service's host names that the pass checked, in row order, each once: the host a row
  // names, else its sub-label (the live socket's address gives its host).
  function hostNames(done) {
    const out = [];
    for (const r of done.results || []) {
      if (r.group !== "kelva") continue;
      let name = r.values && typeof r.values.host === "string" ? r.values.host : rowLabel(r.id)[1];
      if (!name) continue;
      name = String(name).replace(/^wss?:\/\//, "").replace(/[/:].*$/, "").toLowerCase();
      if (name && !out.includes(name)) out.push(name);
    }
    return out;
  }

  // The addresses that the pass saw blocked (IP filtering), each once; none behind a sign-in page,
  // where no address is to be allowed.
  function blockedAddresses(done) {
    const out = [];
    if (done.cause === "portal" || done.cause === "proxyAuth") return out;
    for (const r of done.results || []) {
      const v = r.values || {};
      if (v.sni === "ip" && typeof v.addr === "string" && v.addr && !out.includes(v.addr)) out.push(v.addr);
    }
    return out;
  }

  function showsFilter(done) {
    return !!(done.filter || done.intercepted || (done.evidence && done.evidence.length));
  }

  function advice(filter) {
    const a = (filter && filter.advice) || {};
    return a[lang] || "";
  }

  // ---- markup ------------------------------------------------------------------------------

  function chip(kind, text) {
    return '<span class="chip ' + kind + '">' + esc(text) + "</span>";
  }

  // The program's file as the user knows it on this system.
  function programName() {
    return /^windows/i.test(String(state.system || "")) ? "KelvaZozure.exe" : "kelva-zozure";
  }

  function header() {
    const running = !!state.running;
    let when = "";
    const d = state.done && passDate(state.done);
    if (d) when = ui("ranAt", { date: dateText(d), time: timeText(d) });
    return (
      '<header class="top">' +
      '<img class="logo" src="logo.svg" alt="" width="44" height="44">' +
      '<div class="head">' +
      "<h1>" + esc(ui("title")) + "</h1>" +
      '<div class="meta">' +
      chip("neutral", programName() + " · version " + (state.version || "")) +
      '<span class="muted when">' + esc(when) + "</span>" +
      "</div></div>" +
      '<button type="button" class="btn" data-action="rerun"' + (running ? " disabled" : "") + ">" +
      esc(ui("rerun")) + "</button>" +
      "</header>"
    );
  }

  function summary() {
    const done = state.done;
    if (!done) {
      const rows = Array.isArray(state.rows) ? state.rows.length : 0;
      const total = Number(state.total) > 0 ? Number(state.total) : 20;
      const pct = Math.min(95, Math.round((rows / total) * 100));
      return (
        '<section class="card summary">' +
        '<div class="running-head"><h2 id="summary-title">' + esc(ui("running")) + "</h2>" +
        '<span class="muted elapsed">' + esc(ui("elapsed", { seconds: elapsedSeconds() })) + "</span></div>" +
        '<p class="muted">' + esc(ui("runningSub")) + "</p>" +
        '<div class="bar" role="progressbar" aria-labelledby="summary-title" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' +
        pct + '"><div class="fill" style="width:' + pct + '%"></div></div>' +
        liveRows() +
        "</section>"
      );
    }
    const n = done.kinds && typeof done.kinds === "object" ? Object.keys(done.kinds).length : 0;
    let title;
    let sub;
    if (done.cause === "proxyAuth") {
      // Whatever the state: the proxy wants a sign-in, which is neither a block nor an outage.
      title = ui("summaryProxyAuth");
      sub = ui("summaryProxyAuthSub");
    } else if (done.state === "detected") {
      title = plural(T.ui.summaryDetected, n);
      sub = ui("fromHere");
    } else if (done.state === "offline" && done.cause === "portal") {
      title = ui("summaryPortal");
      sub = done.portal ? ui("summaryPortalSub", { host: done.portal }) : ui("summaryPortalSubNoHost");
    } else if (done.state === "offline" && done.cause === "dns") {
      title = ui("summaryNoDns");
      sub = ui("summaryNoDnsSub");
    } else if (done.state === "offline") {
      title = ui("summaryOffline");
      sub = ui("summaryOfflineSub");
    } else if (done.state === "unknown") {
      title = ui("summaryUnknown");
      sub = ui("fromHere");
    } else {
      title = ui("summaryNone");
      sub = ui("summaryNoneSub");
    }
    const counts = {};
    let skipped = 0;
    for (const r of done.results || []) {
      if (notRun(r, done)) skipped++;
      else counts[r.status] = (counts[r.status] || 0) + 1;
    }
    const order = [
      ["ok", "success", "chipOk"],
      ["blocked", "danger", "chipBlocked"],
      ["intercepted", "warning", "chipIntercepted"],
      ["timeout", "warning", "chipTimeout"],
      ["dns", "warning", "chipDns"],
    ];
    let chips = "";
    for (const [status, kind, key] of order) {
      if (counts[status]) chips += chip(kind, plural(T.ui[key], counts[status]));
    }
    if (skipped) chips += chip("neutral", plural(T.ui.chipNotRun, skipped));
    // The title counts services; the chips count checks, and say so.
    return (
      '<section class="card summary">' +
      "<h2>" + esc(title) + "</h2>" +
      '<p class="muted">' + esc(sub) + "</p>" +
      (chips ? '<div class="chips"><span class="muted chips-label">' + esc(ui("chipsLabel")) + "</span>" + chips + "</div>" : "") +
      "</section>"
    );
  }

  function elapsedSeconds() {
    return passStart == null ? 0 : Math.max(0, Math.floor((performance.now() - passStart) / 1000));
  }

  // The rows of the running pass as they arrive, in the order the program recorded them, each with
  // the time since the start at which the page first saw it. Chips stay neutral: the verdicts are
  // only final once the pass has ended.
  function liveRows() {
    const rows = Array.isArray(state.rows) ? state.rows : [];
    if (!rows.length) return "";
    let out = '<ol class="live-rows">';
    rows.forEach((r, i) => {
      const [label, sub] = rowLabel(r.id);
      const at = rowSeen[i] != null && passStart != null ? Math.max(0, (rowSeen[i] - passStart) / 1000) : 0;
      out +=
        '<li class="row live-row" data-id="' + esc(r.id) + '"><div class="row-label"><span>' + esc(label) + "</span>" +
        (sub ? '<small class="muted">' + esc(sub) + "</small>" : "") + "</div>" +
        '<div class="row-text">' + esc(rowSentence(r)) + "</div>" +
        '<div class="row-status"><span class="muted at">' +
        esc(ui("rowAt", { seconds: at.toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) })) +
        "</span>" + chip("neutral", statusName(r.status)) + "</div></li>";
    });
    return out + "</ol>";
  }

  function toastAfter(action) {
    return '<span class="toast" role="status">' + (toast.at === action ? esc(toast.text) : "") + "</span>";
  }

  function factList(list) {
    if (!list.length) return "";
    let out = '<dl class="facts">';
    for (const [label, value] of list) {
      out += "<div><dt>" + esc(label) + "</dt><dd>" + esc(value) + "</dd></div>";
    }
    return out + "</dl>";
  }

  function filterCard(done) {
    const evidence = done.evidence || [];
    let out = '<section class="card filter">';
    if (done.filter) {
      let tag;
      if (done.intercepted) tag = ui("filterInspection");
      else if (evidence.some((e) => e.kind === "dns")) tag = ui("filterDns");
      else tag = ui("filterWeb");
      out +=
        '<h2 class="eyebrow">' + esc(ui("filterFound")) + "</h2>" +
        '<div class="filter-name"><h3>' + esc(done.filter.name || "") + "</h3>" +
        chip("warning", tag) + "</div>";
    } else {
      out += "<h2>" + esc(ui("filterUnknown")) + "</h2>";
    }
    out += factList(facts(done));
    const chain = Array.isArray(done.chain) ? done.chain : [];
    if (chain.length > 1) out += '<p class="chain">' + esc(chain.join(" ← ")) + "</p>";
    out += '<hr class="sep">';
    out += '<h3 class="ask" style="font-size:15px">' + esc(ui("askIt")) + "</h3>";
    out += "<p>" + esc(done.filter ? advice(done.filter) : ui("unknownAdvice")) + "</p>";
    out += '<ol class="rules">';
    for (const r of rules(done)) out += "<li>" + esc(r) + "</li>";
    out += "</ol>";
    out += pasteLists(done);
    out +=
      '<div class="actions"><button type="button" class="btn" data-action="copy-request">' +
      esc(ui("copyRequest")) + "</button>" + toastAfter("copy-request") + "</div>";
    return out + "</section>";
  }

  // What the administrator pastes: the host names, the port and the blocked addresses, one per line.
  function pasteLists(done) {
    const hosts = hostNames(done);
    const addrs = blockedAddresses(done);
    let out = '<div class="paste">';
    if (hosts.length) {
      out +=
        '<div class="paste-group"><p class="paste-head">' + esc(ui("hostList")) + '</p><pre class="paste-list hosts">' +
        esc(hosts.join("\n")) + "</pre></div>";
    }
    out += '<div class="paste-group"><p class="paste-head port">' + esc(ui("portLine")) + "</p>";
    if (addrs.length) {
      out += '<p class="paste-head">' + esc(ui("addrList")) + '</p><pre class="paste-list addrs">' + esc(addrs.join("\n")) + "</pre>";
    }
    return out + "</div></div>";
  }

  function sentLine() {
    return (
      '<p class="sent" role="status">' +
      '<svg class="check" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">' +
      '<path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>' +
      "<span>" + esc(ui("sent", { ticket: send.ticket })) + "</span></p>"
    );
  }

  function utf8Length(text) {
    return new TextEncoder().encode(text).length;
  }

  // The message of a send: the trimmed note, the line that introduces the report, the report.
  function sendMessage() {
    return [send.note.trim(), ui("attachedIntro"), reportText()].filter((p) => p !== "").join("\n\n");
  }

  // How many bytes the note may hold so that the whole message stays within the program's limit.
  function noteMax() {
    const rest = utf8Length([ui("attachedIntro"), reportText()].join("\n\n")) + 2;
    return Math.max(0, messageMax - rest);
  }

  function noteCountText() {
    return ui("noteCount", { n: utf8Length(send.note.trim()), max: noteMax() });
  }

  function sendBlock() {
    if (send.phase === "idle") {
      // The ticket of the last send stays in view until the next send.
      return (
        '<div class="send">' + (send.ticket ? sentLine() : "") +
        '<button type="button" class="btn primary wide" data-action="open-send">' +
        esc(ui("sendToSupport")) + "</button></div>"
      );
    }
    if (send.phase === "sent") return '<div class="send">' + sentLine() + "</div>";
    const busy = send.phase === "sending";
    const dis = busy ? " disabled" : "";
    let out = '<form class="send" name="send" novalidate>';
    out +=
      '<div class="field"><label for="send-email">' + esc(ui("emailLabel")) + "</label>" +
      '<input id="send-email" name="email" type="text" inputmode="email" autocomplete="email" spellcheck="false" placeholder="' +
      esc(ui("emailPlaceholder")) + '" value="' + esc(send.email) + '"' +
      (send.emailError ? ' aria-invalid="true" aria-describedby="send-email-error"' : "") + dis + ">";
    if (send.emailError) {
      out += '<p class="error" id="send-email-error">' + esc(ui(send.emailError)) + "</p>";
    }
    out += "</div>";
    out +=
      '<div class="field"><label for="send-note">' + esc(ui("noteLabel")) + "</label>" +
      '<textarea id="send-note" name="note" rows="3" aria-describedby="send-note-count' +
      (send.noteError ? ' send-note-error" aria-invalid="true"' : '"') + dis + ">" + esc(send.note) + "</textarea>" +
      '<p class="muted count" id="send-note-count">' + esc(noteCountText()) + "</p>";
    if (send.noteError) {
      out += '<p class="error" id="send-note-error">' + esc(ui(send.noteError, { max: noteMax() })) + "</p>";
    }
    out += "</div>";
    if (send.phase === "failed") {
      out += '<p class="alert" role="alert">' + esc(ui("sendFailed")) + "</p>";
    }
    out +=
      '<button type="submit" class="btn primary wide"' + dis + ">" +
      esc(busy ? ui("sending") : ui("submit")) + "</button>";
    return out + "</form>";
  }

  function reportCard(done) {
    const up = done.cloudUp === true;
    const qr =
      '<div class="qr' + (up ? " small" : "") + '" role="img" aria-label="QR">' + (done.qrSvg || "") + "</div>";
    const side =
      '<div class="qr-side">' +
      "<p>" + esc(up ? ui("orScan") : ui("qrText")) + "</p>" +
      '<div class="actions">' +
      '<button type="button" class="btn" data-action="copy-report">' + esc(ui("copyReport")) + "</button>" +
      toastAfter("copy-report") +
      '<button type="button" class="btn" data-action="save-report">' + esc(ui("saveReport")) + "</button>" +
      toastAfter("save-report") +
      "</div></div>";
    let out = '<section class="card report' + (up ? " with-send" : "") + '">';
    // Without the cloud there is nothing to send from here: the heading and a line say what is left.
    out += '<div class="report-head"><h2>' + esc(ui(up ? "sendReport" : "reportForSupport")) + "</h2>";
    if (up) out += chip("success", ui("cloudUp"));
    out += "</div>";
    if (!up) out += '<p class="cloud-down">' + esc(ui("cloudDown")) + "</p>";
    if (up) out += sendBlock() + '<hr class="sep">';
    out += '<div class="qr-wrap">' + qr + side + "</div>";
    return out + "</section>";
  }

  function statusKind(s) {
    if (s === "ok") return "success";
    if (s === "unsupported") return "neutral";
    if (s === "blocked") return "danger";
    return "warning";
  }

  function detailsCard(done) {
    let out = '<section class="card details">';
    out +=
      '<button type="button" class="btn" data-action="details" aria-expanded="' + (detailsOpen ? "true" : "false") +
      '">' + esc(detailsOpen ? ui("hideDetails") : ui("details")) + "</button>";
    if (detailsOpen) {
      out += '<div class="rows">';
      let group = null;
      for (const r of done.results || []) {
        if (r.group !== group) {
          group = r.group;
          out += '<p class="group muted">' + esc(groupName(group)) + "</p>";
        }
        const [label, sub] = rowLabel(r.id);
        out +=
          '<div class="row"><div class="row-label"><span>' + esc(label) + "</span>" +
          (sub ? '<small class="muted">' + esc(sub) + "</small>" : "") + "</div>" +
          '<div class="row-text">' + esc(rowSentence(r, done)) + "</div>" +
          '<div class="row-status">' +
          (notRun(r, done) ? chip("neutral", ui("notRun")) : chip(statusKind(r.status), statusName(r.status))) +
          "</div></div>";
      }
      out += "</div>";
    }
    return out + "</section>";
  }

  function markup() {
    if (state.read) return readMarkup();
    let out = header() + summary();
    const done = state.done;
    if (done) {
      if (showsFilter(done)) out += filterCard(done);
      out += reportCard(done) + detailsCard(done);
      if (qrLarge && done.qrSvg) {
        out +=
          '<div class="qr-overlay" role="dialog" aria-modal="true" aria-label="QR">' +
          '<div class="qr qr-large" role="img" aria-label="QR">' + done.qrSvg + "</div>" +
          '<button type="button" class="btn" data-action="qr-close">' + esc(ui("qrClose")) + "</button></div>";
      }
    }
    return out;
  }

  // Writes the markup when it changed. The focused field and its caret (or the focused button)
  // are put back afterwards, so a poll that arrives while the user types does not throw the user
  // out of the field, and a keyboard user keeps their place after pressing a button. (The
  // e-mail field is a text field with an e-mail keyboard: an input of type email has no caret
  // position that a script can read or set.)
  function render() {
    if (!state) return;
    const html = markup();
    if (html === lastRender) return;
    const active = document.activeElement;
    let keep = null;
    if (active && active !== app && app.contains(active) && (active.id || active.dataset.action)) {
      keep = { id: active.id, action: active.dataset.action, start: null, end: null, dir: null };
      try {
        keep.start = active.selectionStart;
        keep.end = active.selectionEnd;
        keep.dir = active.selectionDirection;
      } catch (_) {
        keep.start = null;
      }
    }
    app.innerHTML = html;
    lastRender = html;
    sizeQR();
    if (keep) {
      const el = keep.id
        ? document.getElementById(keep.id)
        : app.querySelector('[data-action="' + keep.action + '"]');
      if (el && !el.disabled) {
        el.focus({ preventScroll: true });
        if (keep.start != null && typeof el.setSelectionRange === "function") {
          try {
            el.setSelectionRange(keep.start, keep.end, keep.dir || "none");
          } catch (_) {
            // Fields without a caret (none here today) keep only the focus.
          }
        }
      }
    }
  }

  // Draws each QR code with a whole number of device pixels per module, at least 4, so that a
  // camera (or a screenshot) sees even modules. The full-size code keeps about 288 CSS pixels when
  // that gives more. Where the card has no room for 4 pixels a module, the code is drawn at what
  // fits and becomes a button that shows it large over the page.
  function sizeQR() {
    const dpr = window.devicePixelRatio || 1;
    for (const box of app.querySelectorAll(".qr")) {
      const svg = box.querySelector("svg");
      const vb = svg && svg.viewBox && svg.viewBox.baseVal;
      const modules = vb && vb.width > 0 ? vb.width : 0;
      if (!modules) continue;
      const large = box.classList.contains("qr-large");
      let per = 4;
      if (!large && !box.classList.contains("small")) per = Math.max(4, Math.floor((288 * dpr) / modules));
      const room = large ? Infinity : box.parentElement.clientWidth;
      const zoomable = !large && (modules * per) / dpr > room;
      if (zoomable) per = Math.max(1, Math.floor((room * dpr) / modules));
      const size = (modules * per) / dpr + "px";
      box.style.width = size;
      box.style.height = size;
      box.classList.toggle("zoomable", zoomable);
      if (zoomable) {
        box.setAttribute("role", "button");
        box.setAttribute("tabindex", "0");
        box.setAttribute("aria-label", ui("qrEnlarge"));
        box.dataset.action = "qr-open";
      }
    }
  }

  // ---- report and request texts ------------------------------------------------------------

  function rowName(r) {
    const [label, sub] = rowLabel(r.id);
    return sub || label || String(r.id);
  }

  function requestText() {
    const done = state.done;
    const lines = [ui("requestIntro"), ""];
    if (done.filter) lines.push(ui("requestFilter", { name: done.filter.name || "" }));
    const blocked = (done.results || []).filter(
      (r) => r.status !== "ok" && r.status !== "unsupported" && r.group !== "device" && !notRun(r, done)
    );
    if (blocked.length) lines.push(ui("requestBlocked", { list: blocked.map(rowName).join(", ") }));
    for (const [label, value] of facts(done)) lines.push(label + colon + value);
    const chain = Array.isArray(done.chain) ? done.chain : [];
    if (chain.length) lines.push(chain.join(" <- "));
    lines.push("", ui("requestToDo"));
    if (done.filter) lines.push(advice(done.filter));
    rules(done).forEach((r, i) => lines.push(i + 1 + ". " + r));
    // The lists to paste into the filter, one name or address per line.
    const hosts = hostNames(done);
    if (hosts.length) lines.push("", ui("hostList"), ...hosts);
    lines.push("", ui("portLine"));
    const addrs = blockedAddresses(done);
    if (addrs.length) lines.push("", ui("addrList"), ...addrs);
    lines.push("", ui("requestReport", { url: done.reportUrl || "" }));
    return lines.join("\n");
  }

  function reportText() {
    const done = state.done;
    const lines = [ui("reportTitle", { version: "KelvaZozure " + (state.version || "") })];
    const d = passDate(done);
    lines.push((d ? d.toLocaleString(locale) : String(done.at || "")) + " · " + (state.system || ""));
    if (done.ip) lines.push("IP: " + done.ip);
    if (done.filter) lines.push(ui("requestFilter", { name: done.filter.name || "" }));
    for (const [label, value] of facts(done)) lines.push("  " + label + colon + value);
    lines.push("");
    let group = null;
    for (const r of done.results || []) {
      if (r.group !== group) {
        if (group !== null) lines.push("");
        group = r.group;
        lines.push("## " + groupName(group));
      }
      const [label, sub] = rowLabel(r.id);
      lines.push(
        "[" + (notRun(r, done) ? ui("notRun") : statusName(r.status)) + "] " + label + (sub ? " (" + sub + ")" : "") +
          colon + rowSentence(r, done)
      );
    }
    lines.push("", done.reportUrl || "");
    return lines.join("\n");
  }

  // ---- a report read from a link -------------------------------------------------------------
  // `kelva-zozure --read LINK` serves a finished view made from the report a support link holds,
  // with `state.read` = {at, version, platform, browser, trigger?, unknown}. The page shows it as a
  // finished pass, marked as read from a link: no rerun, no send form, and what this version does
  // not know listed as text. Every text in it comes from the link and is escaped like any other.

  const READ_TEXTS = {
    fr: {
      chip: "Lu depuis un lien",
      title: "Rapport lu depuis un lien",
      sub: "Rien n’a été relancé ni envoyé : voici le test fait le {date} à {time} par Kelva Zozure {version}.",
      subNoDate: "Rien n’a été relancé ni envoyé : voici le test du {at} fait par Kelva Zozure {version}.",
      system: "Système : {system}",
      unknown: "Inconnu de cette version (montré tel quel)",
      qr: "Ce code QR contient le même rapport.",
    },
    en: {
      chip: "Read from a link",
      title: "Report read from a link",
      sub: "Nothing was re-run or sent: this is the test made on {date} at {time} by Kelva Zozure {version}.",
      subNoDate: "Nothing was re-run or sent: this is the test of {at} made by Kelva Zozure {version}.",
      system: "System: {system}",
      unknown: "Not known to this version (shown as it stands)",
      qr: "This QR code holds the same report.",
    },
  };
  const RT = READ_TEXTS[lang];

  function readHeader() {
    return (
      '<header class="top">' +
      '<img class="logo" src="logo.svg" alt="" width="44" height="44">' +
      '<div class="head">' +
      "<h1>" + esc(ui("title")) + "</h1>" +
      '<div class="meta">' +
      chip("neutral", programName() + " · version " + (state.version || "")) +
      chip("warning", RT.chip) +
      "</div></div>" +
      "</header>"
    );
  }

  function readCard() {
    const read = state.read;
    const d = passDate(state.done);
    const version = String(read.version || "");
    const sub = d
      ? fill(RT.sub, { date: dateText(d), time: timeText(d), version: version })
      : fill(RT.subNoDate, { at: String(read.at || ""), version: version });
    let out = '<section class="card read">';
    out += "<h2>" + esc(RT.title) + "</h2>";
    out += '<p class="muted">' + esc(sub) + "</p>";
    out += "<p>" + esc(fill(RT.system, { system: state.system || "" })) + "</p>";
    const unknown = Array.isArray(read.unknown) ? read.unknown : [];
    if (unknown.length) {
      out += '<h3 class="ask" style="font-size:15px">' + esc(RT.unknown) + "</h3>";
      out += '<ul class="unknown">';
      for (const u of unknown) out += "<li>" + esc(u) + "</li>";
      out += "</ul>";
    }
    return out + "</section>";
  }

  function readReportCard(done) {
    const qr = done.qrSvg ? '<div class="qr" role="img" aria-label="QR">' + done.qrSvg + "</div>" : "";
    return (
      '<section class="card report">' +
      '<div class="report-head"><h2>' + esc(ui("reportForSupport")) + "</h2></div>" +
      '<div class="qr-wrap">' + qr +
      '<div class="qr-side">' +
      (qr ? "<p>" + esc(RT.qr) + "</p>" : "") +
      '<div class="actions">' +
      '<button type="button" class="btn" data-action="copy-report">' + esc(ui("copyReport")) + "</button>" +
      toastAfter("copy-report") +
      '<button type="button" class="btn" data-action="save-report">' + esc(ui("saveReport")) + "</button>" +
      toastAfter("save-report") +
      "</div></div></div></section>"
    );
  }

  function readMarkup() {
    let done = state.done;
    let out = readHeader() + readCard();
    if (!done) return out;
    // A filter this version's catalogue does not know keeps its name; its advice is the general one.
    if (done.filter && !advice(done.filter)) {
      done = Object.assign({}, done, {
        filter: Object.assign({}, done.filter, { advice: { [lang]: ui("unknownAdvice") } }),
      });
    }
    out += summary();
    if (showsFilter(done)) out += filterCard(done);
    return out + readReportCard(done) + detailsCard(done);
  }

  // ---- actions -----------------------------------------------------------------------------

  // Shows `text` beside the button of `action` for 2.5 seconds (longer for the saved file's place).
  function showToast(action, text, ms) {
    toast = { text: text, at: action };
    render();
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toast = { text: "", at: "" };
      render();
    }, ms || 2500);
  }

  function copyByCommand(text) {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.setAttribute("aria-hidden", "true");
    area.className = "offscreen";
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand("copy");
    } finally {
      area.remove();
    }
  }

  function copy(text, action) {
    const viaService =
      navigator.clipboard && navigator.clipboard.writeText
        ? navigator.clipboard.writeText(text)
        : Promise.reject(new Error("no clipboard"));
    viaService
      .catch(() => copyByCommand(text))
      .then(() => showToast(action, ui("copied")), () => {});
  }

  function save(text) {
    const blob = new Blob([text], { type: "text/plain;charset=utf-8" });
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = "kelva-network-test.txt";
    a.className = "offscreen";
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    // The browser and the program's window put downloads in the user's Downloads folder.
    showToast("save-report", ui("saved", { name: a.download }), 6000);
  }

  function rerun() {
    if (!state || state.running || state.read) return;
    fetch("api/run", { method: "POST", headers: { "X-Kelva-Zozure": "1" }, cache: "no-store" }).then(
      () => {
        state = Object.assign({}, state, { running: true, done: null, rows: [] });
        send = Object.assign(freshSend(), { ticket: send.ticket });
        qrLarge = false;
        startPass();
        render();
      },
      () => {}
    );
  }

  // The program's address rule: one bare address, a dot-atom local part, an "@", a dot-atom or
  // bracketed domain with a dot in it and no dot at the end; no white space inside and no broken
  // character. Letters beyond ASCII count as atom characters, as in the program.
  const atext = "[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~\\u{80}-\\u{10FFFF}]";
  const dotAtom = atext + "+(?:\\." + atext + "+)*";
  const domainLiteral = "\\[[\\x21-\\x5A\\x5E-\\x7E\\u{80}-\\u{10FFFF}]*\\]";
  const addrSpec = new RegExp("^" + dotAtom + "@(?:" + dotAtom + "|" + domainLiteral + ")$", "u");

  function validEmail(text) {
    const s = String(text).trim();
    if (!s || /[ \t\r\n]/.test(s)) return false;
    if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s)) return false;
    if (!addrSpec.test(s)) return false;
    const domain = s.slice(s.lastIndexOf("@") + 1);
    return domain.includes(".") && !s.endsWith(".");
  }

  function focusField(id) {
    const field = document.getElementById(id);
    if (field) field.focus();
  }

  function submitSend() {
    if (!state || !state.done || send.phase === "sending") return;
    const email = send.email.trim();
    send.emailError = validEmail(email) ? "" : "emailInvalid";
    send.noteError = utf8Length(send.note.trim()) > noteMax() ? "noteTooLong" : "";
    send.invalid = !!send.emailError;
    if (send.emailError || send.noteError) {
      render();
      focusField(send.emailError ? "send-email" : "send-note");
      return;
    }
    send.phase = "sending";
    send.ticket = "";
    render();
    fetch("api/send", {
      method: "POST",
      headers: { "X-Kelva-Zozure": "1", "Content-Type": "application/json" },
      body: JSON.stringify({ email: email, message: sendMessage(), locale: lang }),
      cache: "no-store",
    })
      .then((r) => {
        if (r.ok) return r.json().catch(() => ({}));
        // The program names the field it refuses; anything else is a failure to send from here.
        return r.text().then(
          (body) => {
            throw new Error(String(r.status) + " " + body.trim());
          },
          () => {
            throw new Error(String(r.status));
          }
        );
      })
      .then(
        (answer) => {
          send.ticket = answer && typeof answer.publicId === "string" ? answer.publicId : "";
          send.phase = "sent";
        },
        (e) => {
          const why = String(e && e.message);
          send.phase = "failed";
          if (why === "400 invalid email") {
            send.phase = "form";
            send.emailError = "emailInvalid";
            send.invalid = true;
          } else if (why === "400 bad message") {
            send.phase = "form";
            send.noteError = "noteTooLong";
          }
        }
      )
      .then(() => {
        render();
        if (send.emailError) focusField("send-email");
        else if (send.noteError) focusField("send-note");
      });
  }

  app.addEventListener("click", (ev) => {
    const button = ev.target.closest("[data-action]");
    if (!button || !app.contains(button) || button.disabled || !state) return;
    switch (button.getAttribute("data-action")) {
      case "rerun":
        rerun();
        break;
      case "open-send":
        send.phase = "form";
        render();
        {
          const field = document.getElementById("send-email");
          if (field) field.focus();
        }
        break;
      case "details":
        detailsOpen = !detailsOpen;
        render();
        break;
      case "copy-request":
        if (state.done) copy(requestText(), "copy-request");
        break;
      case "copy-report":
        if (state.done) copy(reportText(), "copy-report");
        break;
      case "qr-open":
        openQR();
        break;
      case "qr-close":
        closeQR();
        break;
      case "save-report":
        if (state.done) save(reportText());
        break;
    }
  });

  function openQR() {
    qrLarge = true;
    render();
    const close = app.querySelector("[data-action=qr-close]");
    if (close) close.focus();
  }

  function closeQR() {
    qrLarge = false;
    render();
    const small = app.querySelector(".qr.zoomable");
    if (small) small.focus();
  }

  // The small code is a button where it is too small to scan: Enter and Space open it, Escape
  // closes the large one.
  app.addEventListener("keydown", (ev) => {
    if (qrLarge && ev.key === "Escape") {
      ev.preventDefault();
      closeQR();
      return;
    }
    const t = ev.target;
    if ((ev.key === "Enter" || ev.key === " ") && t.classList && t.classList.contains("zoomable")) {
      ev.preventDefault();
      openQR();
    }
  });

  app.addEventListener("input", (ev) => {
    const t = ev.target;
    if (t.name === "email") send.email = t.value;
    else if (t.name === "note") {
      send.note = t.value;
      // The length against the limit follows the typing without a render, which would move the caret.
      const count = document.getElementById("send-note-count");
      if (count) count.textContent = noteCountText();
    }
  });

  // A zoom or a move to another screen changes the device pixels behind a CSS pixel.
  window.addEventListener("resize", sizeQR);

  app.addEventListener("submit", (ev) => {
    ev.preventDefault();
    if (ev.target.getAttribute("name") === "send") submitSend();
  });

  // ---- polling -----------------------------------------------------------------------------

  function startPass() {
    passStart = performance.now();
    rowSeen = [];
  }

  function poll() {
    fetch("api/state", { cache: "no-store" })
      .then((r) => r.json())
      .then((answer) => {
        if (!answer || typeof answer !== "object") return;
        if (answer.running && (!state || !state.running || passStart == null)) startPass();
        if (answer.running && Array.isArray(answer.rows)) {
          const now = performance.now();
          for (let i = rowSeen.length; i < answer.rows.length; i++) rowSeen.push(now);
        }
        state = answer;
        render();
      })
      .catch(() => {})
      .then(() => setTimeout(poll, state && state.running ? 300 : 1500));
  }

  poll();
})();
