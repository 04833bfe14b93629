// The html tagged template: every value is written as text unless it is markup made by html`` or
// raw(), and templates spread over lines put no white space between elements.
import { test } from "node:test";
import assert from "node:assert/strict";
import { esc, html, raw } from "../../web/html.js";

test("values are escaped by default, in text and in attributes", () => {
  const cases = [
    ["<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"],
    [`" onload="alert(1)`, "&quot; onload=&quot;alert(1)"],
    ["it's & co", "it&#39;s &amp; co"],
    ["&amp;", "&amp;amp;"],
    [42, "42"],
    [0, "0"],
    [true, "true"],
    ["", ""],
    [null, ""],
    [undefined, ""],
    [false, ""],
    // A link's JSON can hold an object shaped like markup: it is still only text.
    [{ text: "<i>" }, "[object Object]"],
    [["<a>", html`<b>`, null, ["&"]], "&lt;a&gt;<b>&amp;"],
  ];
  for (const [value, want] of cases) {
    assert.equal(String(html`<p title="${value}">${value}</p>`), `<p title="${want}">${want}</p>`, JSON.stringify(value));
  }
  assert.equal(esc(`<&>"'`), "&lt;&amp;&gt;&quot;&#39;");
});

test("markup passes as it stands only when html`` or raw() made it", () => {
  const inner = html`<span class="chip ${"a<b"}">${"x>y"}</span>`;
  assert.equal(String(html`<div>${inner}</div>`), '<div><span class="chip a&lt;b">x&gt;y</span></div>');
  const svg = '<svg viewBox="0 0 29 29"><path d="M4 4h7"/></svg>';
  assert.equal(String(html`<div class="qr">${raw(svg)}</div>`), '<div class="qr">' + svg + "</div>");
  assert.equal(String(html`${raw("<b>")}${"<b>"}`), "<b>&lt;b&gt;");
});

test("the template's line breaks: none between elements or beside a value, one space inside a tag", () => {
  const got = html`
    <section class="card"
      id="${"s"}">
      <h2>${"a\n  b"}</h2>
      ${false}
      ${"x"}
      ${"y"}
      <p>${"c"} d</p>
    </section>`;
  assert.equal(String(got), '<section class="card" id="s"><h2>a\n  b</h2>xy<p>c d</p></section>');
});
