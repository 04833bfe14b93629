// The program's address rule, so that the send form refuses at its field what the program would
// refuse: one bare address, a dot-atom local part, an "@", a dot-atom or bracketed domain with a
// dot in it and no dot at the end; no white space inside and no broken character. Letters beyond
// ASCII count as atom characters, as in the program.

const atext = "[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~\\u{80}-\\u{10FFFF}]";
const dotAtom = atext + "+(?:\\." + atext + "+)*";
const domainLiteral = "\\[[\\x21-\\x5A\\x5E-\\x7E\\u{80}-\\u{10FFFF}]*\\]";
const addrSpec = new RegExp("^" + dotAtom + "@(?:" + dotAtom + "|" + domainLiteral + ")$", "u");

export function validEmail(text) {
  const s = String(text).trim();
  if (!s || /[ \t\r\n]/.test(s)) return false;
  // A lone half of a surrogate pair is a broken character.
  if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s)) return false;
  if (!addrSpec.test(s)) return false;
  const domain = s.slice(s.lastIndexOf("@") + 1);
  return domain.includes(".") && !s.endsWith(".");
}
