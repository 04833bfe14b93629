// The texts the page gives away: the request to the network's administrator (copied), the
// report for support (copied, saved, sent) and the message of a send. Pure functions of the
// program's state answer and the language's texts `t` (texts.js).

import { advice, allowNames, blockedAddresses, facts, nameForms, notRun, rules, shownStatus } from "./verdict.js";
import { MESSAGE_MAX } from "./limits.js";

// The name a row goes by in a sentence: its sub-label (the host), else its label.
function rowName(r, t) {
  const [label, sub] = t.rowLabel(r.id);
  return sub || label || String(r.id);
}

// The lists the administrator pastes, by name: the names to allow as they are (`hosts`), as
// wildcards (`wildcard`) and in squid's dstdomain form (`squid`), and the blocked addresses
// (`addrs`). A list with nothing in it is empty.
export function pasteLists(done, t) {
  return Object.assign(nameForms(allowNames(done, t)), { addrs: blockedAddresses(done) });
}

// The headings of the lists, in the order the page and the request show them.
export const listHeads = [
  ["hosts", "hostList"],
  ["wildcard", "wildcardList"],
  ["squid", "squidList"],
  ["addrs", "addrList"],
];

// The file name a saved text goes under: its kind, then the pass's local date and time to the
// second, so that the files of two passes do not replace one another.
export function saveName(kind, done) {
  const d = new Date(done && done.at);
  if (isNaN(d.getTime())) return kind + ".txt";
  const two = (n) => String(n).padStart(2, "0");
  const day = d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
  return kind + "-" + day + "-" + two(d.getHours()) + two(d.getMinutes()) + two(d.getSeconds()) + ".txt";
}

// The pass's date and time in the reader's zone, which it names ("05/03/2026 at 09:07 (UTC+1)").
function when(done, t) {
  const d = t.passDate(done);
  return d ? { date: t.dateText(d), time: t.zonedTimeText(d) } : { date: String(done.at || ""), time: "" };
}

// What the administrator is asked to do, with the lists to paste into the filter.
export function requestText(state, t) {
  const done = state.done;
  const lines = [t.ui("requestIntro"), ""];
  lines.push(t.ui("requestWhen", Object.assign(when(done, t), { system: state.system || "" })));
  if (done.ip) lines.push(t.ui("requestIP", { ip: done.ip }));
  if (done.computer) lines.push(t.ui("requestComputer", { name: done.computer }));
  lines.push("");
  if (done.filter) lines.push(t.ui("requestFilter", { name: done.filter.name || "" }));
  const failing = (done.results || []).filter(
    (r) => r.status !== "ok" && r.status !== "unsupported" && r.group !== "device" && !notRun(r, done)
  );
  // The file transfers are no services: they are named on a line of their own.
  const blocked = failing.filter((r) => r.group !== "transfer");
  const transfers = failing.filter((r) => r.group === "transfer");
  if (blocked.length) lines.push(t.ui("requestBlocked", { list: blocked.map((r) => rowName(r, t)).join(", ") }));
  if (transfers.length) lines.push(t.ui("failingTransfers", { list: transfers.map((r) => rowName(r, t)).join(", ") }));
  for (const [label, value] of facts(done, t)) lines.push(label + t.colon + value);
  const chain = Array.isArray(done.chain) ? done.chain : [];
  if (chain.length) lines.push(chain.join(" <- "));
  lines.push("", t.ui("requestToDo"));
  if (done.filter) lines.push(advice(done.filter, t.lang));
  rules(done, t).forEach((r, i) => lines.push(i + 1 + ". " + r));
  // The lists to paste into the filter, one name or address per line.
  const lists = pasteLists(done, t);
  for (const [id, head] of listHeads) {
    if (id === "addrs") lines.push("", t.ui("portLine"));
    if (lists[id].length) lines.push("", t.ui(head), ...lists[id]);
  }
  lines.push("", t.ui("requestReport", { url: done.reportUrl || "" }));
  return lines.join("\n");
}

// The whole pass as text: the program, the time and system, the filter, then every row by group.
export function reportText(state, t) {
  const done = state.done;
  const lines = [t.ui("reportTitle", { version: "KelvaZozure " + (state.version || "") })];
  const d = t.passDate(done);
  lines.push((d ? d.toLocaleString(t.locale) + " (" + t.zoneText(d) + ")" : String(done.at || "")) + " · " + (state.system || ""));
  if (done.ip) lines.push("IP: " + done.ip);
  if (done.filter) lines.push(t.ui("requestFilter", { name: done.filter.name || "" }));
  for (const [label, value] of facts(done, t)) lines.push("  " + label + t.colon + value);
  lines.push("");
  let group = null;
  for (const r of done.results || []) {
    if (r.group !== group) {
      if (group !== null) lines.push("");
      group = r.group;
      lines.push("## " + t.groupName(group));
    }
    const [label, sub] = t.rowLabel(r.id);
    lines.push(
      "[" + (notRun(r, done) ? t.ui("notRun") : t.statusName(shownStatus(r))) + "] " + label + (sub ? " (" + sub + ")" : "") +
        t.colon + t.rowSentence(r, done)
    );
  }
  lines.push("", done.reportUrl || "");
  return lines.join("\n");
}

export function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

// The message of a send: the trimmed note, the line that introduces the report, the report.
export function sendMessage(note, state, t) {
  return [note.trim(), t.ui("attachedIntro"), reportText(state, t)].filter((p) => p !== "").join("\n\n");
}

// How many bytes the note may hold so that the whole message stays within the program's limit
// (bytes of the trimmed message in UTF-8).
export function noteMax(state, t, limit = MESSAGE_MAX) {
  const rest = utf8Length([t.ui("attachedIntro"), reportText(state, t)].join("\n\n")) + 2;
  return Math.max(0, limit - rest);
}
