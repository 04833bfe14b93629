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
  let toast = "";
  let toastTimer = 0;
  let lastRender = "";
  let send = freshSend();

  document.documentElement.lang = lang;
  document.title = "Kelva Zozure";

  function freshSend() {
    return { phase: "idle", email: "", note: "", invalid: false, ticket: "" };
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

  function rowSentence(row) {
    const values = row.values || {};
    const key = String(row.key || "");
    const tries = [];
    if (values.sni) tries.push(key + "." + values.sni);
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

  function rules(done) {
    const rows = done.results || [];
    const evidence = done.evidence || [];
    const sniIs = (v) => rows.some((r) => r.values && r.values.sni === v);
    const out = [ui("rule443")];
    if (sniIs("sni")) out.push(ui("ruleSni"));
    if (sniIs("ip")) out.push(ui("ruleIp"));
    if (done.intercepted) out.push(ui("ruleInspection"));
    if (evidence.some((e) => e.kind === "dns") || rows.some((r) => r.status === "dns"))
      out.push(ui("ruleDns"));
    const ws = rows.find((r) => r.id === "websocket");
    if (ws && ws.status !== "ok") out.push(ui("ruleWebsocket"));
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
      chip("neutral", "KelvaZozure.exe · version " + (state.version || "")) +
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
        '<h2 id="summary-title">' + esc(ui("running")) + "</h2>" +
        '<p class="muted">' + esc(ui("runningSub")) + "</p>" +
        '<div class="bar" role="progressbar" aria-labelledby="summary-title" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' +
        pct + '"><div class="fill" style="width:' + pct + '%"></div></div>' +
        "</section>"
      );
    }
    const n = done.kinds && typeof done.kinds === "object" ? Object.keys(done.kinds).length : 0;
    let title;
    let sub;
    if (done.state === "detected") {
      title = plural(T.ui.summaryDetected, n);
      sub = ui("fromHere");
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
    for (const r of done.results || []) counts[r.status] = (counts[r.status] || 0) + 1;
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
    return (
      '<section class="card summary">' +
      "<h2>" + esc(title) + "</h2>" +
      '<p class="muted">' + esc(sub) + "</p>" +
      (chips ? '<div class="chips">' + chips + "</div>" : "") +
      "</section>"
    );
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
    out +=
      '<div class="actions"><button type="button" class="btn" data-action="copy-request">' +
      esc(ui("copyRequest")) + "</button></div>";
    return out + "</section>";
  }

  function sendBlock() {
    if (send.phase === "idle") {
      return (
        '<div class="send"><button type="button" class="btn primary wide" data-action="open-send">' +
        esc(ui("sendToSupport")) + "</button></div>"
      );
    }
    if (send.phase === "sent") {
      return (
        '<div class="send"><p class="sent" role="status">' +
        '<svg class="check" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">' +
        '<path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>' +
        "<span>" + esc(ui("sent", { ticket: send.ticket })) + "</span></p></div>"
      );
    }
    const busy = send.phase === "sending";
    const dis = busy ? " disabled" : "";
    let out = '<form class="send" name="send" novalidate>';
    out +=
      '<div class="field"><label for="send-email">' + esc(ui("emailLabel")) + "</label>" +
      '<input id="send-email" name="email" type="text" inputmode="email" autocomplete="email" spellcheck="false" placeholder="' +
      esc(ui("emailPlaceholder")) + '" value="' + esc(send.email) + '"' +
      (send.invalid ? ' aria-invalid="true" aria-describedby="send-email-error"' : "") + dis + ">";
    if (send.invalid) {
      out += '<p class="error" id="send-email-error">' + esc(ui("emailInvalid")) + "</p>";
    }
    out += "</div>";
    out +=
      '<div class="field"><label for="send-note">' + esc(ui("noteLabel")) + "</label>" +
      '<textarea id="send-note" name="note" rows="3"' + dis + ">" + esc(send.note) + "</textarea></div>";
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
      '<button type="button" class="btn" data-action="save-report">' + esc(ui("saveReport")) + "</button>" +
      '<span class="toast" role="status">' + esc(toast) + "</span>" +
      "</div></div>";
    let out = '<section class="card report' + (up ? " with-send" : "") + '">';
    out += '<div class="report-head"><h2>' + esc(ui("sendReport")) + "</h2>";
    if (up) out += chip("success", ui("cloudUp"));
    out += "</div>";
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
          '<div class="row-text">' + esc(rowSentence(r)) + "</div>" +
          '<div class="row-status">' + chip(statusKind(r.status), statusName(r.status)) + "</div></div>";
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
      (r) => r.status !== "ok" && r.status !== "unsupported" && r.group !== "device"
    );
    if (blocked.length) lines.push(ui("requestBlocked", { list: blocked.map(rowName).join(", ") }));
    for (const [label, value] of facts(done)) lines.push(label + " : " + value);
    const chain = Array.isArray(done.chain) ? done.chain : [];
    if (chain.length) lines.push(chain.join(" <- "));
    lines.push("", ui("requestToDo"));
    if (done.filter) lines.push(advice(done.filter));
    rules(done).forEach((r, i) => lines.push(i + 1 + ". " + r));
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
    for (const [label, value] of facts(done)) lines.push("  " + label + " : " + value);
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
        "[" + statusName(r.status) + "] " + label + (sub ? " (" + sub + ")" : "") + " : " + rowSentence(r)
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
      chip("neutral", "KelvaZozure.exe · version " + (state.version || "")) +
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
      '<div class="report-head"><h2>' + esc(ui("sendReport")) + "</h2></div>" +
      '<div class="qr-wrap">' + qr +
      '<div class="qr-side">' +
      (qr ? "<p>" + esc(RT.qr) + "</p>" : "") +
      '<div class="actions">' +
      '<button type="button" class="btn" data-action="copy-report">' + esc(ui("copyReport")) + "</button>" +
      '<button type="button" class="btn" data-action="save-report">' + esc(ui("saveReport")) + "</button>" +
      '<span class="toast" role="status">' + esc(toast) + "</span>" +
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

  function showToast() {
    toast = ui("copied");
    render();
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toast = "";
      render();
    }, 2500);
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

  function copy(text) {
    const viaService =
      navigator.clipboard && navigator.clipboard.writeText
        ? navigator.clipboard.writeText(text)
        : Promise.reject(new Error("no clipboard"));
    viaService
      .catch(() => copyByCommand(text))
      .then(showToast, () => {});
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
  }

  function rerun() {
    if (!state || state.running || state.read) return;
    fetch("api/run", { method: "POST", headers: { "X-Kelva-Zozure": "1" }, cache: "no-store" }).then(
      () => {
        state = Object.assign({}, state, { running: true, done: null, rows: [] });
        send = freshSend();
        render();
      },
      () => {}
    );
  }

  const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

  function submitSend() {
    if (!state || !state.done || send.phase === "sending") return;
    const email = send.email.trim();
    if (!emailPattern.test(email)) {
      send.invalid = true;
      render();
      const field = document.getElementById("send-email");
      if (field) field.focus();
      return;
    }
    send.invalid = false;
    send.phase = "sending";
    render();
    const message = [send.note.trim(), ui("attachedIntro"), reportText()].filter((p) => p !== "").join("\n\n");
    fetch("api/send", {
      method: "POST",
      headers: { "X-Kelva-Zozure": "1", "Content-Type": "application/json" },
      body: JSON.stringify({ email: email, message: message, locale: lang }),
      cache: "no-store",
    })
      .then((r) => {
        if (!r.ok) throw new Error("send refused: " + r.status);
        return r.json().catch(() => ({}));
      })
      .then(
        (answer) => {
          send.ticket = answer && typeof answer.publicId === "string" ? answer.publicId : "";
          send.phase = "sent";
        },
        () => {
          send.phase = "failed";
        }
      )
      .then(render);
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
        if (state.done) copy(requestText());
        break;
      case "copy-report":
        if (state.done) copy(reportText());
        break;
      case "save-report":
        if (state.done) save(reportText());
        break;
    }
  });

  app.addEventListener("input", (ev) => {
    const t = ev.target;
    if (t.name === "email") send.email = t.value;
    else if (t.name === "note") send.note = t.value;
  });

  app.addEventListener("submit", (ev) => {
    ev.preventDefault();
    if (ev.target.getAttribute("name") === "send") submitSend();
  });

  // ---- polling -----------------------------------------------------------------------------

  function poll() {
    fetch("api/state", { cache: "no-store" })
      .then((r) => r.json())
      .then((answer) => {
        if (!answer || typeof answer !== "object") return;
        state = answer;
        render();
      })
      .catch(() => {})
      .then(() => setTimeout(poll, state && state.running ? 300 : 1500));
  }

  poll();
})();
