// Markup from tagged templates that escape every value by default. html`<p>${text}</p>` writes
// `text` as text, whatever it holds: the page shows texts from the program and, in the read view,
// from an outside link. What is already markup passes as it stands: the result of another html``
// and what raw() marks (only the program's own QR drawing). Arrays are written item after item;
// null, undefined and false write nothing, so that `${cond && html`...`}` reads as it means.
// A template may be spread over lines: in its own text, a line break and the white space around
// it are dropped next to a tag's < or > and next to a value, so that no white space comes between
// elements (it would show between inline ones), and are one space elsewhere (between a tag's
// attributes).

const entities = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function esc(v) {
  return String(v).replace(/[&<>"']/g, (c) => entities[c]);
}

// Markup that is written without escaping.
class Markup {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

// Marks `text` as markup to be written as it stands; for the program's own drawings only.
export function raw(text) {
  return new Markup(String(text));
}

function part(v) {
  if (v == null || v === false) return "";
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(part).join("");
  return esc(v);
}

function literal(s) {
  return s.replace(/\s*\n\s*/g, (space, at) => {
    const before = s[at - 1];
    const after = s[at + space.length];
    return before === undefined || after === undefined || before === ">" || after === "<" ? "" : " ";
  });
}

export function html(strings, ...values) {
  let out = literal(strings[0]);
  for (let i = 0; i < values.length; i++) out += part(values[i]) + literal(strings[i + 1]);
  return new Markup(out);
}
