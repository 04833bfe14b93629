// The page's words in one language: the tables of i18n.js with the placeholders filled, the
// names of groups, statuses and rows, a row's sentence and the local forms of dates and numbers.

import { BARE_TEXTS, I18N, READ_TEXTS, SINCE_TEXTS } from "./i18n.js";
import { notRun } from "./verdict.js";

// The language: the query parameter, else the browser's language, else English.
export function pageLanguage(query, browserLanguage) {
  const source = query || browserLanguage || "en";
  return String(source).toLowerCase().startsWith("fr") ? "fr" : "en";
}

function has(obj, key) {
  return obj != null && Object.prototype.hasOwnProperty.call(obj, key);
}

// The texts of `lang` ("fr" or "en"). With `view` "read" (a report read from a link) the texts that
// speak of "this computer" and "this network" speak of the computer that made the report.
export function texts(lang, view) {
  const T = I18N[lang];
  const bare = BARE_TEXTS[lang];
  const own = view === "read" ? READ_TEXTS[lang].ui : {};
  const locale = lang === "fr" ? "fr-FR" : "en-GB";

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

  // Whether a placeholder of `text` has no value (or an empty one) in `values`.
  function lacks(text, values) {
    return [...String(text).matchAll(/\{(\w+)\}/g)].some(
      ([, name]) => !has(values, name) || values[name] == null || values[name] === ""
    );
  }

  // A plural entry ({one, other}) for the count n, or a plain text, with {n} filled.
  function plural(entry, n) {
    const form = entry && typeof entry === "object" ? (n === 1 ? entry.one : entry.other) : entry;
    return fill(form, { n: n });
  }

  // The page's own entry of `key` (a text or a plural entry): the view's own where it has one, else
  // the page's, else a form without values of its own (BARE_TEXTS); an unknown key shows itself.
  function entry(key) {
    if (has(own, key)) return own[key];
    if (has(T.ui, key)) return T.ui[key];
    return has(bare.ui, key) ? bare.ui[key] : key;
  }

  // The page's own text of `key` with its placeholders filled.
  function ui(key, values) {
    return fill(entry(key), values || {});
  }

  function groupName(g) {
    return has(T.ui.groups, g) ? T.ui.groups[g] : String(g);
  }

  // The name of a status as a row's chip shows it (shownStatus in verdict.js may give "slow").
  function statusName(s) {
    if (s === "slow") return T.ui.statusSlow;
    if (s === "clockOff") return T.ui.statusClockOff;
    return has(T.ui.status, s) ? T.ui.status[s] : String(s);
  }

  // [label, sub-label or null] of a row id; an unknown id shows itself with no sub-label.
  function rowLabel(id) {
    if (has(T.rows, id)) return [T.rows[id][0], T.rows[id][1] || null];
    return [String(id), null];
  }

  // The sentence of a row: the most specific of its key with the SNI or DNS detail, with its
  // status, or alone, followed by the desktop whose settings it came from; the key itself when
  // the texts have none. A row that lacks a value its sentence shows (a cut link's) reads the
  // sentence's form without values. `done` is the finished view the
  // row belongs to, absent for a row of a running pass.
  function rowSentence(row, done) {
    // A live socket that could not be tried says so instead of its own failure.
    if (row.id === "websocket" && done && notRun(row, done)) return ui("socketNotRun");
    const values = row.values || {};
    const key = String(row.key || "");
    const tries = [];
    if (values.blockServer) tries.push(key + ".blockServer");
    if (values.proxyHost) tries.push(key + ".proxyHost");
    if (values.sni) tries.push(key + "." + values.sni);
    if (values.dns) tries.push(key + "." + values.dns);
    if (values.lookup) tries.push(key + "." + values.lookup);
    if (values.auth) tries.push(key + ".auth");
    // A socket closed without a code, a download cut before its first byte: said in words.
    if (values.code === 0) tries.push(key + ".noCode");
    if (values.got === 0) tries.push(key + ".nothing");
    tries.push(key + "." + row.status);
    tries.push(key);
    // A setting read from a Linux desktop says whose it is.
    const source = values.source && has(T.keys, "source." + values.source) ? " (" + T.keys["source." + values.source] + ")" : "";
    for (const k of tries) {
      if (!has(T.keys, k)) continue;
      const text = lacks(T.keys[k], values) && has(bare.keys, k) ? bare.keys[k] : T.keys[k];
      return fill(text, values) + source;
    }
    return key;
  }

  // The time of a finished pass, or null when the view's time does not read as a date.
  function passDate(done) {
    const d = new Date(done.at);
    return isNaN(d.getTime()) ? null : d;
  }

  // The reader's offset from UTC at `d`, as "UTC+1", "UTC+5:30", "UTC-3" or "UTC": a time read
  // from a link is written in the reader's zone, which says so.
  function zoneText(d) {
    const off = -d.getTimezoneOffset();
    if (off === 0) return "UTC";
    const a = Math.abs(off);
    const m = a % 60;
    return "UTC" + (off > 0 ? "+" : "-") + Math.floor(a / 60) + (m ? ":" + String(m).padStart(2, "0") : "");
  }

  const timeText = (d) => d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });

  return {
    lang,
    locale,
    T,
    // The forms of texts without their values (i18n.js, BARE_TEXTS).
    bare,
    view: view === "read" ? "read" : "live",
    entry,
    zoneText,
    // The time with the zone it is written in ("09:07 (UTC+1)").
    zonedTimeText: (d) => timeText(d) + " (" + zoneText(d) + ")",
    // The read view's own texts (a report read from a link).
    read: READ_TEXTS[lang],
    // The texts of the card of what changed since an earlier pass.
    since: SINCE_TEXTS[lang],
    colon: lang === "fr" ? " : " : ": ",
    fill,
    plural,
    ui,
    groupName,
    statusName,
    rowLabel,
    rowSentence,
    passDate,
    dateText: (d) => d.toLocaleDateString(locale),
    timeText,
    // The day and month alone ("21/12"), for a pass of another day named beside its time.
    dayText: (d) => d.toLocaleDateString(locale, { day: "2-digit", month: "2-digit" }),
  };
}
