// The screen page: polls the program's state, draws it into the main element, and sends the
// program's commands (run, send). This module owns the page's state and its listeners; the markup
// comes from cards.js, the words from texts.js. Clicks, keys, typing and the send form's submission
// are caught by listeners on the main element, because the server's content security policy allows
// no inline script and no event attributes.

import { markup } from "./cards.js";
import { sizeQR } from "./qr.js";
import { pasteLists, reportText, requestText, saveName } from "./report.js";
import { freshSend, noteCountText, submitSend } from "./send.js";
import { pageLanguage, texts } from "./texts.js";

const app = document.getElementById("app");
const params = new URLSearchParams(location.search);

// After this many polls in a row that got no answer, the program is taken as ended: an answer of
// the loopback server takes milliseconds, so three misses (4.5 s apart at the least) are no
// passing delay.
const endedAfter = 3;

// What the page draws from, changed only here. The markup reads it; nothing else writes it.
const page = {
  // The program's last state answer, null until the first one.
  state: null,
  detailsOpen: params.get("details") === "1",
  // The confirmation line and the button it answers ("copy-request", "copy-report", "save-report").
  toast: { text: "", at: "" },
  send: freshSend(),
  // The code shown large over the page, for windows where the code in the card is too small to scan.
  qrLarge: false,
  // When the page saw the running pass start, and when it first saw each of its live rows (by
  // index: rows are only ever appended), in milliseconds of performance.now().
  passStart: null,
  rowSeen: [],
  // The page's language, chosen at load and switched by its button for as long as the page lives.
  lang: pageLanguage(params.get("lang"), navigator.language),
  // Polls in a row that got no answer, and whether the program is taken as ended.
  missed: 0,
  ended: false,
  // Set by "Run the test again": the focus goes back to the button once the pass has ended.
  focusRerun: false,
};
const wordsOf = {};

// The texts of the page's language, spoken from the reader's computer or, for a report read from
// a link, of the computer that made it.
function words() {
  const view = page.state && page.state.read ? "read" : "live";
  const key = page.lang + ":" + view;
  if (!wordsOf[key]) wordsOf[key] = texts(page.lang, view);
  return wordsOf[key];
}
let toastTimer = 0;
let lastRender = "";

document.documentElement.lang = page.lang;
document.title = "Kelva Zozure";

// Writes the markup when it changed. The focused field and its caret (or the focused button)
// are put back afterwards, so a poll that arrives while the user types does not throw the user
// out of the field, and a keyboard user keeps their place after pressing a button. (The
// e-mail field is a text field with an e-mail keyboard: an input of type email has no caret
// position that a script can read or set.)
function render() {
  if (!page.state) return;
  const t = words();
  const html = markup(page, t);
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
  sizeQR(app, t.ui("qrEnlarge"));
  const rerunButton = app.querySelector("[data-action=rerun]");
  if (page.focusRerun && rerunButton && !rerunButton.disabled && page.state.done) {
    page.focusRerun = false;
    rerunButton.focus({ preventScroll: true });
    keep = null;
  }
  if (keep) {
    const el = keep.id ? document.getElementById(keep.id) : app.querySelector('[data-action="' + keep.action + '"]');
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

// ---- actions -----------------------------------------------------------------------------------

// Shows `text` beside the button of `action` for 2.5 seconds (longer for the saved file's place).
function showToast(action, text, ms) {
  page.toast = { text: text, at: action };
  render();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    page.toast = { text: "", at: "" };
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
  viaService.catch(() => copyByCommand(text)).then(() => showToast(action, words().ui("copied")), () => {});
}

function save(text, name, action) {
  const blob = new Blob([text], { type: "text/plain;charset=utf-8" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.className = "offscreen";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  // The browser and the program's window put downloads in the user's Downloads folder.
  showToast(action, words().ui("saved", { name: a.download }), 6000);
}

// The files of one pass: each kind under its own name, with the pass's date and time.
const listFiles = { hosts: "kelva-names", wildcard: "kelva-names-wildcards", squid: "kelva-names-squid", addrs: "kelva-addresses" };

function rerun() {
  if (!page.state || page.state.running || page.state.read || page.ended) return;
  fetch("api/run", { method: "POST", headers: { "X-Kelva-Zozure": "1" }, cache: "no-store" }).then(
    () => {
      page.state = Object.assign({}, page.state, { running: true, done: null, rows: [] });
      page.send = Object.assign(freshSend(), { ticket: page.send.ticket });
      page.qrLarge = false;
      page.focusRerun = true;
      startPass();
      render();
    },
    () => {}
  );
}

function focusField(id) {
  const field = document.getElementById(id);
  if (field) field.focus();
}

function openQR() {
  page.qrLarge = true;
  render();
  const close = app.querySelector("[data-action=qr-close]");
  if (close) close.focus();
}

function closeQR() {
  page.qrLarge = false;
  render();
  const small = app.querySelector(".qr.zoomable");
  if (small) small.focus();
}

// ---- listeners ---------------------------------------------------------------------------------

app.addEventListener("click", (ev) => {
  const button = ev.target.closest("[data-action]");
  if (!button || !app.contains(button) || button.disabled || !page.state) return;
  const done = page.state.done;
  const t = words();
  const list = button.getAttribute("data-list");
  switch (button.getAttribute("data-action")) {
    case "lang":
      switchLanguage(button.getAttribute("data-lang"));
      break;
    case "copy-list":
      if (done && list) copy(pasteLists(done, t)[list].join("\n") + "\n", "copy-list:" + list);
      break;
    case "save-list":
      if (done && listFiles[list]) save(pasteLists(done, t)[list].join("\n") + "\n", saveName(listFiles[list], done), "save-list:" + list);
      break;
    case "rerun":
      rerun();
      break;
    case "open-send":
      if (page.ended) break;
      page.send.phase = "form";
      render();
      focusField("send-email");
      break;
    case "details":
      page.detailsOpen = !page.detailsOpen;
      render();
      break;
    case "copy-request":
      if (done) copy(requestText(page.state, t), "copy-request");
      break;
    case "copy-report":
      if (done) copy(reportText(page.state, t), "copy-report");
      break;
    case "qr-open":
      openQR();
      break;
    case "qr-close":
      closeQR();
      break;
    case "save-report":
      if (done) save(reportText(page.state, t), saveName("kelva-network-test", done), "save-report");
      break;
  }
});

// The small code is a button where it is too small to scan: Enter and Space open it, Escape
// closes the large one.
app.addEventListener("keydown", (ev) => {
  if (page.qrLarge && ev.key === "Escape") {
    ev.preventDefault();
    closeQR();
    return;
  }
  const target = ev.target;
  if ((ev.key === "Enter" || ev.key === " ") && target.classList && target.classList.contains("zoomable")) {
    ev.preventDefault();
    openQR();
  }
});

app.addEventListener("input", (ev) => {
  const target = ev.target;
  if (target.name === "email") page.send.email = target.value;
  else if (target.name === "note") {
    page.send.note = target.value;
    // The length against the limit follows the typing without a render, which would move the caret.
    const count = document.getElementById("send-note-count");
    if (count) count.textContent = noteCountText(page, words());
  }
});

app.addEventListener("submit", (ev) => {
  ev.preventDefault();
  if (ev.target.getAttribute("name") === "send" && !page.ended) submitSend(page, words(), render, focusField);
});

// A zoom or a move to another screen changes the device pixels behind a CSS pixel.
window.addEventListener("resize", () => sizeQR(app, words().ui("qrEnlarge")));

// Shows the page in `lang` from now on; the address keeps it, so that a reload does too.
function switchLanguage(lang) {
  if (lang !== "fr" && lang !== "en") return;
  page.lang = lang;
  document.documentElement.lang = lang;
  const query = new URLSearchParams(location.search);
  query.set("lang", lang);
  history.replaceState(null, "", location.pathname + "?" + query.toString() + location.hash);
  render();
  const again = app.querySelector("[data-action=lang]");
  if (again) again.focus({ preventScroll: true });
}

// ---- polling -----------------------------------------------------------------------------------

function startPass() {
  page.passStart = performance.now();
  page.rowSeen = [];
}

function poll() {
  fetch("api/state", { cache: "no-store" })
    .then((r) => {
      if (!r.ok) throw new TypeError("status " + r.status);
      return r.json();
    })
    .then((answer) => {
      if (!answer || typeof answer !== "object") return;
      const state = page.state;
      if (answer.running && (!state || !state.running || page.passStart == null)) startPass();
      if (answer.running && Array.isArray(answer.rows)) {
        const now = performance.now();
        for (let i = page.rowSeen.length; i < answer.rows.length; i++) page.rowSeen.push(now);
      }
      page.state = answer;
      page.missed = 0;
      page.ended = false;
      render();
    })
    .catch((err) => {
      // No answer at all (the program is gone): after a few in a row the page says so. An answer
      // that does not parse is an answer.
      if (!(err instanceof TypeError)) return;
      page.missed++;
      if (page.missed >= endedAfter && !page.ended && page.state) {
        page.ended = true;
        render();
      }
    })
    .then(() => setTimeout(poll, page.state && page.state.running ? 300 : 1500));
}

poll();
