// The card of what changed since an earlier pass: the program compares the two passes (the view's
// `since`, one entry per row id with its change and both statuses and keys) and this module only
// draws it. The rows that now work, still fail or newly fail are listed with their label and the
// sentence of their current outcome; when nothing changed, one line says so.

import { html } from "./html.js";

// The changes listed, in this order, with their heading's text and their chip's kind.
const listed = [
  ["fixed", "success"],
  ["newlyFailing", "danger"],
  ["stillFailing", "warning"],
];

// The ids of `since.rows` by change, in the order the program wrote them.
export function changesOf(since) {
  const out = { fixed: [], newlyFailing: [], stillFailing: [] };
  const rows = since && since.rows && typeof since.rows === "object" ? since.rows : {};
  for (const [id, r] of Object.entries(rows)) {
    if (r && Object.prototype.hasOwnProperty.call(out, r.change)) out[r.change].push(id);
  }
  return out;
}

// The card's heading: the earlier pass of this window by its time when it ran the same day as the
// later one, any other by its day and time.
export function sinceTitle(since, t) {
  const d = new Date(since.before && since.before.at);
  if (isNaN(d.getTime())) return t.fill(t.since.titleWindow, { time: String((since.before && since.before.at) || "") });
  const later = new Date(since.after && since.after.at);
  const sameDay = !isNaN(later.getTime()) && t.dayText(later) === t.dayText(d) && later - d < 86400000;
  if (since.from === "window" && sameDay) return t.fill(t.since.titleWindow, { time: t.timeText(d) });
  return t.fill(t.since.titleDate, { date: t.dayText(d), time: t.timeText(d) });
}

function rowItem(id, done, since, t) {
  const [label, sub] = t.rowLabel(id);
  // The sentence of the row as this pass has it; a row this view does not hold shows the key the
  // comparison gives.
  const row = (done.results || []).find((r) => r.id === id);
  const after = (since.rows[id] && since.rows[id].after) || {};
  const sentence = row ? t.rowSentence(row, done) : t.rowSentence({ id, status: after.status, key: after.key }, done);
  return html`
    <li class="since-row" data-id="${id}">
      <div class="row-label"><span>${label}</span>${sub && html`<small class="muted">${sub}</small>`}</div>
      <div class="row-text">${sentence}</div>
    </li>`;
}

// The warning of a comparison whose earlier pass is the newer one (two links given the other way
// round), or nothing.
function reversedNote(since, t) {
  const before = new Date(since.before && since.before.at);
  const after = new Date(since.after && since.after.at);
  if (isNaN(before.getTime()) || isNaN(after.getTime()) || before <= after) return "";
  return html`<p class="since-reversed">${t.fill(t.since.reversed, { date: t.dayText(before), time: t.timeText(before) })}</p>`;
}

// The card, or nothing when the view has no earlier pass to compare with.
export function sinceCard(done, t) {
  const since = done && done.since;
  if (!since || typeof since !== "object" || !since.rows || typeof since.rows !== "object") return "";
  const changes = changesOf(since);
  const groups = listed
    .filter(([change]) => changes[change].length > 0)
    .map(
      ([change, kind]) => html`
        <div class="since-group ${change}">
          <h3 id="since-${change}" class="since-head"><span class="chip ${kind}">${t.since[change]}</span></h3>
          <ul class="since-rows" aria-labelledby="since-${change}">
            ${changes[change].map((id) => rowItem(id, done, since, t))}
          </ul>
        </div>`
    );
  const changed = since.changed === true;
  return html`
    <section class="card since" role="region" aria-labelledby="since-title" tabindex="0">
      <h2 id="since-title">${sinceTitle(since, t)}</h2>
      ${reversedNote(since, t)}
      ${since.catalogueChanged === true && html`<p class="muted since-catalogue">${t.since.catalogue}</p>`}
      ${changed ? groups : html`<p class="since-nothing">${t.since.nothing}</p>`}
    </section>`;
}
