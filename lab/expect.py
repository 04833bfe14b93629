"""Comparing the program's JSON report with what the network did.

A scenario states, for every row of the report, the status, key and values it must carry, and for
the filtering summary the state, the per-service kinds, the recognised filter and the evidence
lines. `Expect.check` returns the list of differences, each a short sentence; empty means passed.
"""

import json
import os
import re
import subprocess
import tempfile
from datetime import datetime, timezone

from patience import hang

HERE = os.path.dirname(os.path.abspath(__file__))


class Any:
    """Matches any value of the given types (default: any value at all)."""

    def __init__(self, *types, why=""):
        self.types = types
        self.why = why

    def __call__(self, v):
        return not self.types or isinstance(v, self.types)

    def __repr__(self):
        return "any " + "/".join(t.__name__ for t in self.types) if self.types else "anything"


class OneOf:
    """One of the given values."""

    def __init__(self, *values):
        self.values = values

    def __call__(self, v):
        return v in self.values

    def __repr__(self):
        return " or ".join(repr(v) for v in self.values)


class Between:
    """A number within [lo, hi]."""

    def __init__(self, lo, hi):
        self.lo, self.hi = lo, hi

    def __call__(self, v):
        return isinstance(v, (int, float)) and not isinstance(v, bool) and self.lo <= v <= self.hi

    def __repr__(self):
        return "a number in [%s, %s]" % (self.lo, self.hi)


class Matches:
    """A text matching a regular expression."""

    def __init__(self, pattern):
        self.rx = re.compile(pattern)

    def __call__(self, v):
        return isinstance(v, str) and self.rx.search(v) is not None

    def __repr__(self):
        return "text matching /%s/" % self.rx.pattern


def same(want, got):
    if callable(want) and not isinstance(want, type):
        return want(got)
    if isinstance(want, bool) or isinstance(got, bool):
        return want is got
    if isinstance(want, (int, float)) and isinstance(got, (int, float)):
        return want == got
    return type(want) == type(got) and want == got


class Row:
    """What one row must say: status, key, and its values (exactly these names; None: no values)."""

    def __init__(self, status, key, values=None, ms=None):
        self.status, self.key, self.values, self.ms = status, key, values, ms


class Expect:
    def __init__(self, row_order):
        self.row_order = row_order
        self.rows = {}
        self.state = None
        self.control = None
        self.kinds = None
        self.product = None          # filter id, or "" for none
        self.name = None
        self.evidence = None         # list of texts or matchers, or a callable on the whole list
        self.ip = None               # text, or "" for JSON null
        self.cause = ""              # why an offline pass got nothing ("portal", "dns"); "" for none
        self.portal = ""             # the sign-in page's host; "" for none
        self.inspection = None       # the inspection's issuer (text or matcher), "" for none; None: not checked
        self.extra = []              # functions report -> list of differences
        self.lookup = None           # {name: value or matcher} the look-up times must hold; None: not checked
        # What the page says of the report, per language ("en", "fr"): "headline", "sub", "note"
        # (texts or matchers), "rows" {id: text or matcher}, "rules" (texts that must be among the
        # rules), "no_rules" (matchers that no rule may meet); None: not checked.
        self.words = None

    def row(self, rid, status, key, values=None, ms=None):
        self.rows[rid] = Row(status, key, values, ms)

    def check(self, report, started, ended):
        d = []
        if not isinstance(report, dict):
            return ["the output is not a JSON object"]
        keys = list(report)
        want_keys = ["v", "at", "platform", "version", "ip", "browser", "results", "filtering"]
        # The look-up times follow the filtering when a look-up was answered.
        if "lookup" in report:
            want_keys = want_keys + ["lookup"]
        if [k for k in keys if k != "trigger"] != want_keys:
            d.append("report keys %s, expected %s in this order" % (keys, want_keys))
        if "trigger" in report:
            d.append("report carries a trigger %r; a headless report has none" % report["trigger"])
        if report.get("v") != 1:
            d.append("v is %r, expected 1" % report.get("v"))
        if report.get("platform") != "windows-exe":
            d.append("platform is %r, expected \"windows-exe\"" % report.get("platform"))
        if not re.match(r"^1\.0\.0\+\S+$", str(report.get("version"))):
            d.append("version %r is not 1.0.0+revision" % report.get("version"))
        if not str(report.get("browser", "")).startswith("KelvaZozure, "):
            d.append("browser %r does not start with \"KelvaZozure, \"" % report.get("browser"))
        at = report.get("at")
        try:
            if not re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", at):
                raise ValueError(at)
            t = datetime.strptime(at, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc).timestamp()
            if not (started - 2 <= t <= ended + 1):
                d.append("at %s is not the time of the pass" % at)
        except (TypeError, ValueError):
            d.append("at %r is not RFC 3339 UTC to the second" % at)
        if self.ip is not None:
            want = None if self.ip == "" else self.ip
            if report.get("ip") != want:
                d.append("ip is %r, expected %r" % (report.get("ip"), want))

        results = report.get("results") or []
        ids = [r.get("id") for r in results if isinstance(r, dict)]
        if ids != self.row_order:
            d.append("row ids %s, expected %s" % (ids, self.row_order))
        by_id = {r.get("id"): r for r in results if isinstance(r, dict)}
        for rid, want in self.rows.items():
            got = by_id.get(rid)
            if got is None:
                continue
            where = "row %s" % rid
            extra_keys = set(got) - {"id", "status", "key", "values", "ms"}
            if extra_keys:
                d.append("%s has unexpected keys %s" % (where, sorted(extra_keys)))
            if not same(want.status, got.get("status")) or got.get("key") != want.key:
                d.append("%s is %s/%s, expected %s/%s (values %s)" % (
                    where, got.get("status"), got.get("key"), want.status, want.key, got.get("values")))
                continue
            gv = got.get("values")
            if "values" in got and not gv:
                d.append("%s writes empty values; they are left out when empty" % where)
            gv = gv or {}
            wv = want.values or {}
            if set(gv) != set(wv):
                d.append("%s values %s, expected the names %s" % (where, gv, sorted(wv)))
            for k, w in wv.items():
                if k in gv and not same(w, gv[k]):
                    d.append("%s value %s is %r, expected %r" % (where, k, gv[k], w))
            if want.ms is not None and not same(want.ms, got.get("ms", 0)):
                d.append("%s took %r ms, expected %r" % (where, got.get("ms", 0), want.ms))
            if got.get("ms", 1) == 0:
                d.append("%s writes ms 0; it is left out when 0" % where)

        f = report.get("filtering")
        if not isinstance(f, dict):
            d.append("filtering is %r" % f)
            return d
        fkeys = [k for k in f]
        allowed = ["state", "control", "kinds", "product", "name", "evidence", "cause", "portal", "inspection"]
        if [k for k in allowed if k in f] != fkeys:
            d.append("filtering keys %s are not in the order %s" % (fkeys, allowed))
        if self.state is not None and f.get("state") != self.state:
            d.append("filtering state is %r, expected %r" % (f.get("state"), self.state))
        if self.control is not None and f.get("control") is not self.control:
            d.append("filtering control is %r, expected %r" % (f.get("control"), self.control))
        if self.kinds is not None and f.get("kinds") != self.kinds:
            d.append("filtering kinds are %s, expected %s" % (f.get("kinds"), self.kinds))
        if self.product is not None:
            if (f.get("product") or "") != self.product:
                d.append("recognised filter is %r, expected %r" % (f.get("product"), self.product or None))
            if self.name is not None and (f.get("name") or "") != self.name:
                d.append("filter name is %r, expected %r" % (f.get("name"), self.name))
            if not self.product and "name" in f:
                d.append("filter name %r without a recognised filter" % f.get("name"))
        for key in ("cause", "portal"):
            want = getattr(self, key)
            if want is not None and f.get(key, "") != want:
                d.append("filtering %s is %r, expected %r" % (key, f.get(key), want or None))
            if key in f and not f[key]:
                d.append("filtering writes an empty %s; it is left out when empty" % key)
        if self.inspection is not None:
            if self.inspection == "":
                if "inspection" in f:
                    d.append("filtering holds an inspection %r, expected none" % f["inspection"])
            elif not same(self.inspection, f.get("inspection")):
                d.append("filtering inspection is %r, expected %r" % (f.get("inspection"), self.inspection))
        if self.evidence is not None:
            ev = f.get("evidence")
            if "evidence" in f and not ev:
                d.append("filtering writes empty evidence; it is left out when empty")
            ev = ev or []
            if callable(self.evidence):
                problem = self.evidence(ev)
                if problem:
                    d.append("evidence %s: %s" % (ev, problem))
            elif len(ev) != len(self.evidence) or not all(same(w, g) for w, g in zip(self.evidence, ev)):
                d.append("evidence %s, expected %s" % (ev, self.evidence))
        lookup = report.get("lookup")
        if "lookup" in report:
            if not isinstance(lookup, dict) or list(lookup) != ["count", "medianMs", "maxMs", "slow"]:
                d.append("lookup %r is not {count, medianMs, maxMs, slow}" % (lookup,))
            elif not (all(type(lookup[k]) is int for k in ("count", "medianMs", "maxMs"))
                      and type(lookup["slow"]) is bool and lookup["count"] > 0
                      and lookup["medianMs"] <= lookup["maxMs"]):
                d.append("lookup %r does not hold a count, a median no greater than the slowest, and a flag" % lookup)
        if self.lookup is not None:
            for k, w in self.lookup.items():
                got = (lookup or {}).get(k)
                if not same(w, got):
                    d.append("lookup %s is %r, expected %r" % (k, got, w))
        if self.words is not None:
            d += self.check_words(report)
        for fn in self.extra:
            d += fn(report)
        return d

    def check_words(self, report):
        d = []
        try:
            said = page_words(report)
        except (OSError, ValueError, subprocess.SubprocessError) as e:
            return ["the page's words could not be made: %s" % e]
        for lang, want in self.words.items():
            got = said.get(lang, {})
            for part in ("headline", "sub", "note"):
                if part in want and not same(want[part], got.get(part)):
                    d.append("%s %s reads %r, expected %r" % (lang, part, got.get(part), want[part]))
            for rid, w in want.get("rows", {}).items():
                text = got.get("rows", {}).get(rid)
                if not same(w, text):
                    d.append("%s row %s reads %r, expected %r" % (lang, rid, text, w))
            rules = got.get("rules", [])
            for w in want.get("rules", []):
                if not any(same(w, r) for r in rules):
                    d.append("%s rules %s lack %r" % (lang, rules, w))
            for w in want.get("no_rules", []):
                for r in rules:
                    if same(w, r):
                        d.append("%s rules hold %r, which they must not (%r)" % (lang, r, w))
        return d


def page_words(report):
    """What the page says of a report in English and French (lab/words.mjs, with the page's own
    modules): {lang: {headline, sub, note, rows: {id: text}, rules: [text]}}."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(report, f)
        path = f.name
    try:
        p = subprocess.run(["node", os.path.join(HERE, "words.mjs"), path], capture_output=True, text=True,
                           timeout=hang(60))
    finally:
        os.unlink(path)
    if p.returncode != 0:
        raise ValueError(p.stderr.strip()[-300:])
    return json.loads(p.stdout)


def slowest(report):
    """The slowest row of a report: (id, ms)."""
    rows = [r for r in (report.get("results") or []) if isinstance(r, dict)]
    if not rows:
        return ("none", 0)
    r = max(rows, key=lambda r: r.get("ms", 0))
    return (r.get("id"), r.get("ms", 0))
