// The texts the page gives away: the request to the network's administrator (copied), the
// report for support (copied, saved, sent) and the message of a send. Pure functions of the
// program's state answer and the language's texts `t` (texts.js).

import { advice, blockedAddresses, facts, hostNames, notRun, rules } from "./verdict.js";
import { MESSAGE_MAX } from "./limits.js";

// The name a row goes by in a sentence: its sub-label (the host), else its label.
function rowName(r, t) {
  const [label, sub] = t.rowLabel(r.id);
  return sub || label || String(r.id);
}

// What the administrator is asked to do, with the lists to paste into the filter.
export function requestText(state, t) {
  const done = state.done;
  const lines = [t.ui("requestIntro"), ""];
  if (done.filter) lines.push(t.ui("requestFilter", { name: done.filter.name || "" }));
  const blocked = (done.results || []).filter(
    (r) => r.status !== "ok" && r.status !== "unsupported" && r.group !== "device" && !notRun(r, done)
  );
  if (blocked.length) lines.push(t.ui("requestBlocked", { list: blocked.map((r) => rowName(r, t)).join(", ") }));
  for (const [label, value] of facts(done, t)) lines.push(label + t.colon + value);
  const chain = Array.isArray(done.chain) ? done.chain : [];
  if (chain.length) lines.push(chain.join(" <- "));
  lines.push("", t.ui("requestToDo"));
  if (done.filter) lines.push(advice(done.filter, t.lang));
  rules(done, t).forEach((r, i) => lines.push(i + 1 + ". " + r));
  // The lists to paste into the filter, one name or address per line.
  const hosts = hostNames(done, t);
  if (hosts.length) lines.push("", t.ui("hostList"), ...hosts);
  lines.push("", t.ui("portLine"));
  const addrs = blockedAddresses(done);
  if (addrs.length) lines.push("", t.ui("addrList"), ...addrs);
  lines.push("", t.ui("requestReport", { url: done.reportUrl || "" }));
  return lines.join("\n");
}

// The whole pass as text: the program, the time and system, the filter, then every row by group.
export function reportText(state, t) {
  const done = state.done;
  const lines = [t.ui("reportTitle", { version: "KelvaZozure " + (state.version || "") })];
  const d = t.passDate(done);
  lines.push((d ? d.toLocaleString(t.locale) : String(done.at || "")) + " · " + (state.system || ""));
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
      "[" + (notRun(r, done) ? t.ui("notRun") : t.statusName(r.status)) + "] " + label + (sub ? " (" + sub + ")" : "") +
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
