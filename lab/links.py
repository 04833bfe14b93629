"""The page drawn from a pass's support links, compared with the live page of that pass.

A pass has two links: the whole report (the page's "copy the link") and the link cut to fit a QR
code (what `--json --url` prints: the failing rows without durations, then without the evidence,
then without the values that do not choose a row's sentence). The whole link is the report's
compact JSON, raw-deflated, in Base64 with the URL alphabet; the lab makes it from the `--json`
report. The cut is the program's own: the reader (`--read LINK --serve`) fits a link longer than a
QR code holds as the pass does, and gives the fitted link in its view ("qrUrl"); the whole link is
given to it with a field this version does not know, long enough that the reader fits it (the
fitted link keeps only the fields the program knows).

For each link, the program's reader draws the page's view (`--read LINK --serve`, its "done" in
`api/state`), and lab/words.mjs makes the page's words from it with the page's own modules; the live
page's words are made from the report. They must be the same: headline, the line under it, the
note, the filter card, the rules, the names and addresses to allow, every row's sentence. A cut
link may lose the filter card's facts (its evidence lines) and the ok rows, never gain a claim.
What the cut keeps first must not change at all: the cut link's page says what the whole link's
says in its headline, the line under it, the note, the filter card and the rules; only a link that
could not fit with every evidence line shows fewer facts, the whole link's first ones.
"""

import base64
import json
import os
import re
import secrets
import subprocess
import zlib

from expect import page_words
from patience import hang

# A start of the reader's screen that takes longer than this, or an answer of its state, is hung.
SERVE_S = 30


def whole_link(report, padding=0):
    """The support link's fragment of the whole report ("r=" and the encoded report); with
    `padding`, the report carries that many random characters under a key no version knows."""
    r = dict(report)
    if padding:
        r["labPadding"] = secrets.token_urlsafe(padding)[:padding]
    text = json.dumps(r, ensure_ascii=False, separators=(",", ":")).encode()
    z = zlib.compressobj(9, zlib.DEFLATED, -15, 8)
    packed = z.compress(text) + z.flush()
    return "r=" + base64.urlsafe_b64encode(packed).decode().rstrip("=")


def read_view(binary, net, link, folder):
    """The program's view of a finished pass drawn from `link` (`--read LINK --serve`), or raises
    ValueError with what went wrong."""
    home = os.path.join(folder, "read-home")
    os.makedirs(home, exist_ok=True)
    argv = ["ip", "netns", "exec", net.client, "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home,
            binary, "--read", link, "--serve"]
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    net.procs.append(p)
    try:
        url = p.stdout.readline().strip()
        if not re.match(r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/$", url):
            p.kill()
            _, err = p.communicate()
            raise ValueError("--read --serve printed %r, not the page's address (%s)" % (url, err.strip()[-300:]))
        r = net.ns_exec(net.client, ["curl", "-s", "--noproxy", "*", "--max-time", str(round(hang(SERVE_S))),
                                     url + "api/state"], check=False)
        try:
            state = json.loads(r.stdout or "null")
        except ValueError:
            state = None
        if not state or not state.get("done"):
            raise ValueError("the reader's state is %r" % (r.stdout[:200],))
        return state["done"]
    finally:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=hang(10))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def compare(live, linked, what):
    """The differences between the live page's words and a link's, per language."""
    d = []
    for lang in ("en", "fr"):
        a, b = live.get(lang, {}), linked.get(lang, {})

        def differs(part, x, y):
            d.append("%s: the %s page's %s reads %r, the live page's %r" % (lang, what, part, y, x))
        ca, cb = a.get("card"), b.get("card")
        # The names and addresses to allow are shown in the filter card.
        parts = ("headline", "sub", "note", "rules") + (("names", "addresses") if ca or cb else ())
        for part in parts:
            if a.get(part) != b.get(part):
                differs(part, a.get(part), b.get(part))
        if (ca is None) != (cb is None):
            differs("filter card", ca, cb)
        elif ca is not None:
            for part in ("filter", "tag", "advice"):
                if ca.get(part) != cb.get(part):
                    differs("filter card's " + part, ca.get(part), cb.get(part))
            # A cut link may lose evidence lines, never gain one: a fact of a kind (its label) the
            # live page does not show. Without its evidence lines, the page names the
            # inspection's issuer as the recognition gave it.
            kinds = {label for label, _ in ca.get("facts", [])}
            gained = [f for f in cb.get("facts", []) if f not in ca.get("facts", []) and f[0] not in kinds]
            if gained:
                differs("filter card's facts", ca.get("facts"), cb.get("facts"))
        # A cut link's row may read its sentence without the values the cut dropped.
        ra, rb, rc = a.get("rows", {}), b.get("rows", {}), a.get("cutRows", {}) if what == "cut link" else {}
        for rid, text in rb.items():
            if ra.get(rid) != text and rc.get(rid) != text:
                differs("row %s" % rid, ra.get(rid), text)
    return d


def shown_evidence(view):
    """The evidence lines of a view as the filter card shows them: an issuer once."""
    out, issuers = [], set()
    for e in view.get("evidence") or []:
        if e.get("kind") == "issuer":
            if e.get("detail") in issuers:
                continue
            issuers.add(e.get("detail"))
        out.append(e)
    return out


def same_diagnosis(whole, cut, whole_view, cut_view):
    """The differences between the cut link's page and the whole link's on what the cut keeps first,
    per language: the headline, the line under it, the note, the filter card (its heading, name,
    tag, facts and advice) and the rules. Only a cut that could not fit with every evidence line
    (the last step of the program's fitting) may show fewer facts: the whole's first ones."""
    d = []
    kept, all_lines = len(shown_evidence(cut_view)), len(shown_evidence(whole_view))
    for lang in ("en", "fr"):
        a, b = whole.get(lang, {}), cut.get(lang, {})
        for part in ("headline", "sub", "note", "card", "rules"):
            x, y = a.get(part), b.get(part)
            if part == "card" and kept < all_lines and x and y:
                # The cut kept the first lines only: its facts are the whole's first ones (with no
                # line left, the inspection's issuer alone).
                fx, fy = x.get("facts", []), y.get("facts", [])
                if fy == fx[:len(fy)] or kept == 0:
                    x = dict(x, facts=fy)
            if x != y:
                d.append("%s: the cut link page's %s reads %r, the whole link page's %r" % (lang, part, y, x))
    return d


def link_problems(binary, net, report, folder):
    """Problems of the pages drawn from the pass's whole and cut links, compared with its live page."""
    try:
        live = page_words(report)
        whole = read_view(binary, net, whole_link(report), folder)
        # The cut link: the reader fits a link longer than a QR code holds, as the pass does.
        fitted = read_view(binary, net, whole_link(report, padding=1200), folder)["qrUrl"]
        cut = read_view(binary, net, fitted, folder)
        pages = [("whole link", page_words(whole)), ("cut link", page_words(cut))]
        views = (whole, cut)
    except (OSError, ValueError, KeyError, subprocess.SubprocessError) as e:
        return ["link: the pages of the pass's links could not be drawn: %s" % e]
    problems = []
    for what, words in pages:
        problems += ["link: " + x for x in compare(live, words, what)]
    problems += ["link: " + x for x in same_diagnosis(pages[0][1], pages[1][1], *views)]
    return problems
