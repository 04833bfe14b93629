"""The school networks of the laboratory, each with what the program's report must say about it.

Every scenario builds its filter on the router, looks at the network itself with curl, openssl and
a WebSocket client from the school computer ("network:" differences: the lab is wrong), then the
program's report is compared with what the network did (the program is wrong).
"""

import json
import os
import re
import shutil
import subprocess
import time
from datetime import datetime, timezone
from urllib.parse import urlsplit

from expect import Any, Between, Expect, Matches, OneOf
from net import LAN_ROUTER, READY_S, WAN_ROUTER, sh
from patience import hang
from pki import PROXY_NAME
from wine import IE_AUTO_CONFIG_URL, IE_DIRECT, IE_PROXY, proxy_record

HERE = os.path.dirname(os.path.abspath(__file__))
SCHOOL_ISSUER = "Lycée Jean Moulin & Campus Proxy filtrant"   # issuer label of the school's authority
SINKHOLE = "146.112.61.104"       # a Cisco Umbrella block address
PRIVATE = "10.20.0.5"             # an address of the school's own network
SLOW_RATE_MBIT = 4                # the slow link, under the catalogue's minimum of 8
CRAWL_RATE_KBIT = 700             # a link so slow that the catalogue's download outlasts its limit
PORTAL_HOST = "portal.lycee.lan"  # the captive portal's sign-in page
CACHED_AGE_S = 40                 # how old the caching proxy's copy of the app's answer is
BLOCK_SERVER = "198.18.7.1"       # a DNS filter's block server, outside the service's addresses
CURL_S = 20                       # a look's request that takes longer is hung (scaled with the machine)
PASS_LIMIT_S = 300 + hang(60)     # the program's own deadline for a pass, and a hang's margin


# ---- looking at the network from the school computer ----------------------------------------

def curl(net, url, *opts, proxy=None, cafile=None, timeout=None):
    """curl from the school computer: (exit code, status, headers text, body, stderr). `timeout`
    is for a request whose time-out is what the look expects; by default the limit is a hang's."""
    timeout = timeout if timeout is not None else round(hang(CURL_S))
    argv = ["env", "-i", "PATH=/usr/bin:/bin", "curl", "-sS", "-D", "-", "-o", "-", "--max-time",
            str(timeout)]
    argv += ["--proxy", proxy] if proxy else ["--noproxy", "*"]
    if cafile:
        argv += ["--cacert", cafile]
    argv += [*opts, url]
    p = net.ns_exec(net.client, argv, check=False, timeout=timeout + 10)
    out = p.stdout
    status, headers, body = 0, "", out
    # With a proxy, curl prints the CONNECT answer's head first, then the target's.
    while True:
        m = re.match(r"HTTP/\S+ (\d{3})[^\r\n]*\r?\n((?:[^\r\n]+\r?\n)*)\r?\n", out)
        if not m:
            break
        status, headers = int(m.group(1)), m.group(2)
        out = out[m.end():]
        body = out
        if not out.startswith("HTTP/"):
            break
    return p.returncode, status, headers, body, p.stderr


def issuer_seen(net, name, address, cafile=None):
    """The issuer of the certificate that the school computer is shown for `name` on `address`."""
    p = net.ns_exec(net.client, ["sh", "-c", "openssl s_client -connect %s:443 -servername %s "
                                 "</dev/null 2>/dev/null | openssl x509 -noout -issuer" % (address, name)],
                    check=False)
    return p.stdout.strip()


def ws(net, svc, insecure=False):
    argv = ["env", "-i", "PATH=/usr/bin:/bin", "/usr/bin/python3", os.path.join(HERE, "wsclient.py"),
            "wss://%s%s" % (svc.websocket.hostname, svc.websocket.path), svc.token]
    if insecure:
        argv.append("--insecure")
    return net.ns_exec(net.client, argv, check=False).stdout.strip()


def connect(net, addr, port=443):
    """How a TCP connection from the school computer ends: "ok", "timeout" or the errno name. A
    dropped address is told by its silence: waited for as long as a refusal could take to come on
    this machine."""
    timeout = hang(3)
    code = ("import socket,errno\ns=socket.socket()\ns.settimeout(%.1f)\n"
            "try:\n s.connect((%r,%d)); print('ok')\n"
            "except socket.timeout: print('timeout')\n"
            "except OSError as e: print(errno.errorcode.get(e.errno, e.errno))" % (timeout, addr, port))
    return net.ns_exec(net.client, ["/usr/bin/python3", "-c", code], check=False).stdout.strip()


def resolve(net, name):
    p = net.ns_exec(net.client, ["getent", "ahostsv4", name], check=False)
    return sorted(set(line.split()[0] for line in p.stdout.splitlines() if line.strip()))


class Look:
    """Collects what the lab saw of the network that it did not expect."""

    def __init__(self):
        self.problems = []

    def that(self, ok, what, seen):
        if not ok:
            self.problems.append("network: %s (saw %s)" % (what, seen))


def service_domain(svc):
    """The service's own domain: the app host's parent (kelva.example)."""
    return svc.app_host.split(".", 1)[1]


def app_url(svc, path):
    return svc.catalogue["app"]["origin"] + path


# ---- the report of an open network, which scenarios change ----------------------------------

def open_expect(ctx):
    svc = ctx.svc
    e = Expect(svc.row_order())
    app = svc.app_host
    e.row("app", "ok", "reached", {"host": app, "status": 200})
    for h in svc.hosts:
        e.row(h["id"], "ok", "reached", {"host": svc.host_name(h["id"]), "status": 200})
    e.row("websocket", "ok", "socketOk")
    e.row("range", "ok", "rangeOk")
    e.row("wasm", "ok", "wasmOk")
    e.row("download", "ok", "downloadSpeed",
          {"speed": Between(svc.download["minMbps"], 1e6), "seconds": Any(int, float)})
    e.row("webgl", "unsupported", "notOnExe")
    e.row("clock", "ok", "clockOk", {"seconds": Between(0, 1)})
    e.row("storageApi", "unsupported", "notOnExe")
    e.row("proxy", "ok", "proxyNone")
    e.state, e.control, e.kinds = "none", True, {}
    e.product, e.evidence = "", []
    e.ip = WAN_ROUTER     # the school's public address, as the app endpoint saw it
    return e


def service_rows(svc):
    """The rows of the filtering summary: the app, the service's hosts, the socket, the probes."""
    return (["app"] + [h["id"] for h in svc.hosts if h["group"] == "kelva"]
            + ["websocket", "range", "wasm", "download"])


def issuer_lines(svc, marker, count=4):
    """Evidence of `count` hosts' forged issuers, hosts in the order of their row ids."""
    names = sorted([("app", svc.app_host)] + [(h["id"], svc.host_name(h["id"])) for h in svc.hosts])
    return [Matches(r"^issuer: .*%s.* \(%s\)$" % (re.escape(marker), re.escape(n)))
            for _, n in names[:count]]


def squid_bump(ca_pem, via, websocket, explicit=False):
    """squid re-signing every site with `ca_pem`: as the school's explicit proxy on 3128, or
    intercepting ports 80 and 443 (3129, 3130) with a plain forward port beside them."""
    if explicit:
        ports = ("http_port %s:3128 ssl-bump tls-cert=%s generate-host-certificates=on "
                 "dynamic_cert_mem_cache_size=4MB\n" % (LAN_ROUTER, ca_pem))
    else:
        ports = ("http_port %s:3128\nhttp_port %s:3129 intercept\n"
                 "https_port %s:3130 intercept ssl-bump tls-cert=%s generate-host-certificates=on "
                 "dynamic_cert_mem_cache_size=4MB\n" % (LAN_ROUTER, LAN_ROUTER, LAN_ROUTER, ca_pem))
    return ports + """
acl step1 at_step SslBump1
ssl_bump peek step1
ssl_bump bump all
via %s
""" % ("on" if via else "off") + (
        "http_upgrade_request_protocols websocket allow all\n" if websocket else "")


SCHOOL_ONLY = """
acl school src 10.10.0.0/24
http_access allow school
http_access deny all
"""

# A school whose only way out is its proxy: the router refuses every direct connection.
PROXY_ONLY = '    iifname "lan" meta l4proto tcp reject with tcp reset\n'

INTERCEPT_WEB = ('    iifname "lan" tcp dport 443 redirect to :3130\n'
                 '    iifname "lan" tcp dport 80 redirect to :3129\n')


# ---- the scenarios --------------------------------------------------------------------------

class Scenario:
    name = ""
    title = ""
    xfail = None            # a known program fault: the scenario is run and reported, not counted
    proxy = None            # the school's explicit proxy, given to the program in its environment
    proxy_auth = ""         # the scheme with which the program signs in to that proxy, "" for none
    system_trust = ()       # authorities installed in the computer's system store (beside the public root)
    env_trust = None        # authorities given through SSL_CERT_FILE instead, or None
    dns = True              # the router answers DNS (True), refuses every query ("refused"), or not at all
    prerouting = forward = ""
    clock_skew = None       # seconds by which the service's clock is ahead of the computer's
    extra_servers = ""      # more nginx server blocks on the internet (a filter's own pages)
    input = ""              # the router's input rules (what reaches the router's own services)
    full_download = False   # serve the download at its real size (8 MiB) instead of 4 MB
    lengthy = False         # spends long waiting on its network (a slow link, time-outs, an aging copy)
    windows = False         # the Windows program under wine (build-windows/), with the user's proxy settings

    def proxy_record(self, ctx):
        """The user's WinHTTP proxy settings record of the Windows program (wine.proxy_record)."""
        return proxy_record(IE_DIRECT)

    def records(self, ctx):
        return ctx.svc.records()

    def servers(self, net, ctx):
        """More nginx server blocks on the internet, made before nginx starts."""
        return self.extra_servers

    def rules(self, ctx):
        """The router's nat prerouting and forward rules."""
        return self.prerouting, self.forward

    def nxdomain(self, ctx):
        return ()

    def setup(self, net, ctx):
        pass

    def look(self, net, ctx, look):
        pass

    def expect(self, ctx):
        return open_expect(ctx)

    def screen(self, binary, net, ctx, folder):
        """More checks through the program's screen after its headless pass; returns problems."""
        return []

    def expected(self, ctx):
        """What the report must say: `expect`, and the proxy row of a school whose proxy the
        program is given in its environment (the proxy the pass used, without credentials)."""
        e = self.expect(ctx)
        if self.proxy:
            u = urlsplit(self.proxy)
            values = {"server": "%s://%s:%d" % (u.scheme, u.hostname, u.port)}
            if self.proxy_auth:
                values["auth"] = self.proxy_auth
            e.row("proxy", "ok", "proxyManual", values)
        download = e.rows.get("download")
        if self.windows and download is not None and download.status == "ok" and download.key == "downloadSpeed":
            # Under wine the download's speed is the machine's, not the network's: a loaded machine
            # reaches the catalogue's limit before the bytes are all in. These scenarios are about
            # other rows; the download row must still measure, whichever way it ends.
            e.row("download", OneOf("ok", "timeout"), "downloadSpeed",
                  {"speed": Any(int, float), "seconds": Any(int, float)}, download.ms)
        return e

    def env(self, ctx):
        e = {}
        if self.proxy:
            for k in ("HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"):
                e[k] = self.proxy
        if self.env_trust is not None:
            e["SSL_CERT_FILE"] = ctx.bundle(*[getattr(ctx.pki, a) for a in self.env_trust])
        return e


class Open(Scenario):
    name = "open"
    title = "open network: every row ok, no filter"

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, app_url(svc, svc.catalogue["app"]["path"]))
        look.that(st == 200 and svc.canary["value"] in body, "the app endpoint answers its JSON", (rc, st, err))
        rc, st, *_ = curl(net, svc.catalogue["control"]["url"])
        look.that(st == 204, "the control URL answers 204", (rc, st))
        look.that(ws(net, svc) == "closed %d" % svc.close_to, "the live socket closes with the service's code",
                  ws(net, svc))


class BumpUntrusted(Scenario):
    name = "bump"
    title = "intercepting proxy re-signing with a FortiGate-like authority the computer does not trust"
    prerouting = INTERCEPT_WEB

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.fortinet, os.path.join(net.folder, "fortinet.pem"))
        net.squid(squid_bump(pem, via=False, websocket=True) + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"))
        look.that(rc == 60, "the forged certificate is refused by curl", rc)
        issuer = issuer_seen(net, svc.host_name("cloud"), svc.address(svc.host_name("cloud")))
        look.that("Fortinet_CA_SSL" in issuer, "the FortiGate-like authority signs the sites", issuer)
        w = ws(net, svc, insecure=True)
        look.that(w == "closed %d" % svc.close_to, "the socket passes the proxy", w)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        issuer = "Fortinet Fortinet_CA_SSL"
        # The chain that squid sends ends in its own self-signed authority.
        reason = "self-signed certificate in certificate chain"
        e.row("app", "intercepted", "certInvalid", {"host": svc.app_host, "issuer": issuer, "reason": reason})
        for h in svc.hosts:
            e.row(h["id"], "intercepted", "certInvalid",
                  {"host": svc.host_name(h["id"]), "issuer": issuer, "reason": reason})
        for probe in ("range", "wasm", "download"):
            e.row(probe, "intercepted", "certInvalid", {"host": svc.app_host, "issuer": issuer, "reason": reason})
        e.state = "detected"
        e.kinds = {r: "replaced" for r in service_rows(svc) if r != "websocket"}
        e.product, e.name = "fortinet", svc.filters["fortinet"]["name"]
        e.evidence = issuer_lines(svc, "Fortinet")
        e.inspection = issuer
        return e


class BumpTrusted(BumpUntrusted):
    name = "bumptrust"
    title = "the same proxy with its authority installed on the computer (SSL_CERT_FILE)"
    env_trust = ("fortinet",)

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"),
                          cafile=ctx.bundle(ctx.pki.fortinet))
        look.that(st == 200, "the proxy's certificate verifies with its authority installed", (rc, st))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        issuer = "Fortinet Fortinet_CA_SSL"
        for h in svc.hosts:
            e.row(h["id"], "ok", "reachedInspected",
                  {"host": svc.host_name(h["id"]), "status": 200, "issuer": issuer})
        # Everything works: nothing is filtered, but the inspecting appliance is named.
        e.product, e.name = "fortinet", svc.filters["fortinet"]["name"]
        e.evidence = issuer_lines(svc, "Fortinet")
        return e


class SquidDenial(Scenario):
    name = "squidacl"
    title = "explicit squid proxy (trusted school authority) denying one host with its error page"
    system_trust = ("school",)
    proxy = "http://%s:3128" % LAN_ROUTER
    forward = PROXY_ONLY
    denied = "assets"

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.school, os.path.join(net.folder, "school.pem"))
        deny = """
acl CONNECT method CONNECT
acl denied dstdomain %s
http_access deny denied !CONNECT
""" % ctx.svc.host_name(self.denied)
        net.squid(squid_bump(pem, via=True, websocket=True, explicit=True) + deny + SCHOOL_ONLY,
                  net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        direct = connect(net, svc.address(svc.app_host))
        look.that(direct == "ECONNREFUSED", "direct connections are refused", direct)
        rc, st, h, body, err = curl(net, "https://%s/health" % svc.host_name(self.denied), proxy=self.proxy)
        look.that(st == 403 and "X-Squid-Error: ERR_ACCESS_DENIED" in h and "ERR_ACCESS_DENIED" in body,
                  "squid denies the host with its error page and headers", (rc, st, h[:300], err))
        rc, st, h, body, err = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(st == 200 and "squid/" in h, "other hosts pass with squid's Via header", (rc, st, h[:300]))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        via = Matches(r"^via: 1\.1 \S+ \(squid/[\d.]+\)$")

        def through(rid, host):
            e.row(rid, "intercepted", "intercepted", {"host": host, "status": 200, "header": via})
        through("app", svc.app_host)
        for h in svc.hosts:
            through(h["id"], svc.host_name(h["id"]))
        # The denied host: squid's error page on a 403 (the block page rule, before the headers).
        e.row(self.denied, "intercepted", "intercepted", {"host": svc.host_name(self.denied), "status": 403})
        for probe, status in (("range", 206), ("wasm", 200), ("download", 200)):
            e.row(probe, "intercepted", "intercepted", {"host": svc.app_host, "status": status, "header": via})
        e.state = "detected"
        e.kinds = {r: "replaced" for r in service_rows(svc) if r != "websocket"}
        e.product, e.name = "squid", svc.filters["squid"]["name"]
        # In the order of the observations (app, assets, ...), at most four lines: the app's forged
        # issuer and Via header, then the denied host's issuer and its error page's first marker.
        app, denied = svc.app_host, svc.host_name(self.denied)
        e.evidence = ["issuer: %s (%s)" % (SCHOOL_ISSUER, app),
                      Matches(r"^header: via: 1\.1 \S+ \(squid/[\d.]+\) \(%s\)$" % re.escape(app)),
                      "issuer: %s (%s)" % (SCHOOL_ISSUER, denied),
                      "blockPage: Access Denied (%s)" % denied]
        return e


class SquidTunnelDenied(Scenario):
    name = "squiddeny"
    title = "explicit squid proxy without bumping, refusing one host's tunnel with 403"
    proxy = "http://%s:3128" % LAN_ROUTER
    forward = PROXY_ONLY
    denied = "board"

    def setup(self, net, ctx):
        conf = """
http_port %s:3128
acl denied dstdomain %s
http_access deny denied
""" % (LAN_ROUTER, ctx.svc.host_name(self.denied))
        net.squid(conf + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "https://%s/" % svc.host_name(self.denied), proxy=self.proxy)
        look.that(rc != 0 and st == 403, "squid refuses the denied host's tunnel with 403", (rc, st, err.strip()))
        rc, st, h, body, err = curl(net, "http://%s/" % svc.host_name(self.denied), proxy=self.proxy)
        look.that(st == 403 and "ERR_ACCESS_DENIED" in body, "and its plain HTTP with the error page", (rc, st))
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(st == 200, "other hosts pass through the tunnel", (rc, st))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        n = svc.host_name(self.denied)
        e.row(self.denied, "blocked", "proxyRefused", {"host": n})
        e.state = "detected"
        e.kinds = {self.denied: "refused"}
        # Recognised from the denied host's plain-HTTP answer: squid's page and headers. The other
        # hosts' plain answers also carry squid's Via header, but they redirect to HTTPS on the same
        # host and are not searched.
        e.product, e.name = "squid", svc.filters["squid"]["name"]
        # One header evidence per filter: squid's error header, listed before its Via header.
        e.evidence = ["blockPage: Access Denied (%s)" % n, "blockPage: ERR_ACCESS_DENIED (%s)" % n,
                      "header: x-squid-error: ERR_ACCESS_DENIED 0 (%s)" % n]
        return e


class SquidRuleLifted(SquidTunnelDenied):
    """The same proxy, then the program's screen: a first pass, the denial taken out of squid's
    configuration and squid reloaded, the test run again. The rerun's view says what changed since
    the first pass: the host that now works. The two passes' support links read back with
    `--read NEW --compare OLD --json` give the same comparison."""
    name = "squidfix"
    title = "squid refusing one host, its rule lifted and squid reloaded between two passes of the screen"

    def setup(self, net, ctx):
        self.conf_deny = """
http_port %s:3128
acl denied dstdomain %s
http_access deny denied
""" % (LAN_ROUTER, ctx.svc.host_name(self.denied))
        net.squid(self.conf_deny + SCHOOL_ONLY, net.router, (3128,))

    def screen(self, binary, net, ctx, folder):
        svc = ctx.svc
        problems = []
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(folder, "screen-home"),
               "LOCALAPPDATA": os.path.join(folder, "appdata")}
        env.update(self.env(ctx))
        os.makedirs(env["HOME"], exist_ok=True)
        argv = ["ip", "netns", "exec", net.client, "env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())]
        p = subprocess.Popen(argv + [binary, "--serve"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        net.procs.append(p)
        try:
            url = p.stdout.readline().strip()
            if not re.match(r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/$", url):
                return ["program: --serve printed %r, not the page's address" % url]

            def call(path, *opts):
                r = net.ns_exec(net.client, ["curl", "-s", "--noproxy", "*", "--max-time", str(round(hang(CURL_S))),
                                             *opts, url + path], check=False)
                return r.stdout

            def next_done(previous_at):
                """The state of the pass after `previous_at`, once it has ended (None: it did not
                end by the program's own deadline and a hang's margin)."""
                until = time.monotonic() + PASS_LIMIT_S
                while time.monotonic() < until:
                    try:
                        st = json.loads(call("api/state") or "null")
                    except ValueError:
                        st = None
                    if st and not st["running"] and st["done"] and st["done"]["at"] != previous_at:
                        return st["done"]
                    time.sleep(0.5)
                return None

            first = next_done(None)
            if first is None:
                return ["program: the screen's first pass did not end within %.0f s" % PASS_LIMIT_S]
            board = [r for r in first["results"] if r["id"] == self.denied]
            if not board or board[0]["key"] != "proxyRefused":
                problems.append("program: the first pass's %s row is %r, not proxyRefused" % (self.denied, board))
            if "since" in first:
                problems.append("program: the first pass without history compares with %r" % first["since"])
            # The administrator lifts the rule; squid reads its configuration again.
            conf = os.path.join(net.folder, "squid", "squid.conf")
            with open(conf) as f:
                text = f.read()
            with open(conf, "w") as f:
                f.write(text.replace(self.conf_deny, "\nhttp_port %s:3128\n" % LAN_ROUTER))
            net.ns_exec(net.router, ["squid", "-n", net.squid_name, "-f", conf, "-k", "reconfigure"])
            # squid answers with its old rules until it has read the new ones.
            limit = hang(READY_S)
            until = time.monotonic() + limit
            while True:
                rc, st, *_ = curl(net, "https://%s/" % svc.host_name(self.denied), proxy=self.proxy)
                if st == 200 or time.monotonic() > until:
                    break
                time.sleep(0.5)
            if st != 200:
                return problems + ["network: squid still refuses %s %.0f s after its reload (%s)"
                                   % (self.denied, limit, (rc, st))]
            # The rerun's time differs from the first pass's, to the second.
            first_s = datetime.strptime(first["at"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc).timestamp()
            while time.time() < first_s + 1:
                time.sleep(0.05)
            call("api/run", "-X", "POST", "-H", "X-Kelva-Zozure: 1")
            second = next_done(first["at"])
            if second is None:
                return problems + ["program: the rerun did not end within %.0f s" % PASS_LIMIT_S]
            since = second.get("since")
            if not since:
                return problems + ["program: the rerun's view has no comparison"]
            fixed = [i for i, r in since["rows"].items() if r["change"] == "fixed"]
            others = [i for i, r in since["rows"].items() if r["change"] in ("stillFailing", "newlyFailing")]
            if since["from"] != "window" or since["before"]["at"] != first["at"] or not since["changed"]:
                problems.append("program: the comparison is not with the window's first pass: %r" % since)
            if fixed != [self.denied] or others:
                problems.append("program: now working %r (want [%r]), still or newly failing %r" %
                                (fixed, self.denied, others))
            want = {"before": {"status": "blocked", "key": "proxyRefused"}, "after": {"status": "ok", "key": "reached"}}
            got = {k: since["rows"].get(self.denied, {}).get(k) for k in ("before", "after")}
            if got != want:
                problems.append("program: the %s row compares %r, not %r" % (self.denied, got, want))
            kept = json.load(open(os.path.join(env["LOCALAPPDATA"], "Kelva", "Zozure", "network-test-history.json")))
            if [x["report"]["at"] for x in kept["passes"]] != [first["at"], second["at"]]:
                problems.append("program: the history file keeps %r" % [x["report"]["at"] for x in kept["passes"]])
            # The same comparison from the two passes' support links.
            r = sh([binary, "--read", second["reportUrl"], "--compare", first["reportUrl"], "--json"], check=False)
            try:
                linked = json.loads(r.stdout)
            except ValueError:
                return problems + ["program: --read --compare --json printed %r (%s)" % (r.stdout[:200], r.stderr)]
            # A link does not say which catalogue made it; everything else is the screen's.
            window = {k: v for k, v in since.items() if k != "from"}
            for side in ("before", "after"):
                window[side] = {k: v for k, v in window[side].items() if k != "catalogue"}
            if linked != window:
                problems.append("program: the links' comparison %r differs from the screen's %r" % (linked, window))
        finally:
            p.terminate()
            try:
                p.wait(timeout=hang(10))
            except subprocess.TimeoutExpired:
                p.kill()
        return problems


class HTTPSProxy(Scenario):
    name = "httpsproxy"
    title = "the school's proxy reached over TLS, its own certificate not trusted by the computer"
    proxy = "https://%s:3129" % PROXY_NAME
    forward = PROXY_ONLY

    def records(self, ctx):
        r = ctx.svc.records()
        r[PROXY_NAME] = LAN_ROUTER
        return r

    def setup(self, net, ctx):
        pki = ctx.pki
        conf = """
http_port %s:3128
https_port %s:3129 tls-cert=%s tls-key=%s
""" % (LAN_ROUTER, LAN_ROUTER, pki.proxy_server.cert, pki.proxy_server.key)
        net.squid(conf + "via off\n" + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "https://%s/_health" % svc.host_name("cloud"), "--proxy-insecure",
                                    proxy=self.proxy)
        look.that(st == 200, "the tunnel through the TLS proxy works", (rc, st, err.strip()))
        rc, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(rc == 60, "the proxy's own certificate is not trusted", rc)

    # Only the target's handshake judges the target: every row as on an open network.


PAC_HOST = "wpad.lycee.lan"  # the school's PAC server, on the router


class DesktopPAC(Scenario):
    name = "desktoppac"
    title = "the school's proxy, its only way out, named by a PAC script in the KDE desktop's settings"
    forward = PROXY_ONLY
    pac_host, pac_port = PAC_HOST, 8082
    pac_url = "http://%s:8082/proxy.pac" % PAC_HOST
    kioslaverc = "[Proxy Settings]\nProxyType=2\nProxy Config Script=%s\n" % pac_url

    def records(self, ctx):
        r = ctx.svc.records()
        r[self.pac_host] = LAN_ROUTER
        return r

    def setup(self, net, ctx):
        net.squid("http_port %s:3128\nvia off\n" % LAN_ROUTER + SCHOOL_ONLY, net.router, (3128,))
        net.helper(net.router, "pacserver.py", [LAN_ROUTER, self.pac_port, "%s:3128" % LAN_ROUTER], self.pac_port,
                   "pac")

    def env(self, ctx):
        # The user's kioslaverc in a configuration folder of the scenario's own; no proxy variable.
        config = os.path.join(ctx.folder, self.name + "-config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kioslaverc"), "w") as f:
            f.write(self.kioslaverc)
        e = Scenario.env(self, ctx)
        e["XDG_CURRENT_DESKTOP"] = "KDE"
        e["XDG_CONFIG_HOME"] = config
        e["XDG_CONFIG_DIRS"] = os.path.join(config, "none")
        return e

    def look(self, net, ctx, look):
        svc = ctx.svc
        direct = connect(net, svc.address(svc.app_host))
        look.that(direct == "ECONNREFUSED", "direct connections are refused", direct)
        url = "http://%s:%d/wpad.dat" % (self.pac_host, self.pac_port)
        rc, st, h, body, err = curl(net, url)
        look.that(st == 200 and "PROXY %s:3128" % LAN_ROUTER in body, "the PAC server gives the script", (rc, st, err))
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy="http://%s:3128" % LAN_ROUTER)
        look.that(st == 200, "the proxy lets the school through", (rc, st))

    def expect(self, ctx):
        e = open_expect(ctx)
        # The row shows the script's server, never a path (or what a URL might hold besides).
        e.row("proxy", "ok", "proxyPac", {"server": "http://%s:%d" % (self.pac_host, self.pac_port), "source": "kde"})
        return e


class DesktopWPAD(DesktopPAC):
    name = "desktopwpad"
    title = "the same proxy found by automatic discovery (KDE's setting): the script at http://wpad/wpad.dat"
    pac_host, pac_port = "wpad", 80
    kioslaverc = "[Proxy Settings]\nProxyType=3\n"

    def expect(self, ctx):
        e = open_expect(ctx)
        e.row("proxy", "ok", "proxyAuto", {"source": "kde"})
        return e


class NoProxy(Scenario):
    name = "noproxy"
    title = "proxy for the outside world only: the service's domain in NO_PROXY goes direct"
    proxy = "http://%s:3128" % LAN_ROUTER

    def env(self, ctx):
        e = Scenario.env(self, ctx)
        e["NO_PROXY"] = e["no_proxy"] = service_domain(ctx.svc)
        return e

    def rules(self, ctx):
        # The outside world (the payment host, the control URL) only through the proxy.
        svc = ctx.svc
        domain = service_domain(svc)
        outside = sorted(set(svc.address(n) for n in svc.records() if not n.endswith(domain)))
        return "", "    iifname \"lan\" ip daddr { %s } reject with tcp reset\n" % ", ".join(outside)

    def setup(self, net, ctx):
        # ... and the proxy refuses the service's own domain, which the school reaches directly.
        conf = """
http_port %s:3128
acl service dstdomain .%s
http_access deny service
""" % (LAN_ROUTER, service_domain(ctx.svc))
        net.squid(conf + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(st == 403, "the proxy refuses the service's domain", (rc, st))
        rc, st, *_ = curl(net, svc.catalogue["control"]["url"], proxy=self.proxy)
        look.that(st == 204, "the control URL passes through the proxy", (rc, st))
        got = connect(net, svc.address(svc.control.hostname))
        look.that(got == "ECONNREFUSED", "the control URL is refused directly", got)

    def expect(self, ctx):
        return open_expect(ctx)


class ProxyAuth(Scenario):
    name = "proxyauth"
    title = "explicit squid proxy asking for credentials (407) that the program does not have"
    proxy = "http://%s:3128" % LAN_ROUTER
    forward = PROXY_ONLY

    def setup(self, net, ctx):
        passwd = os.path.join(net.folder, "squid-passwd")
        p = net.ns_exec(net.router, ["openssl", "passwd", "-apr1", "lycee"])
        with open(passwd, "w") as f:
            f.write("eleve:%s\n" % p.stdout.strip())
        os.chmod(passwd, 0o644)
        signin_squid(net, """auth_param basic program /usr/lib/squid/basic_ncsa_auth %s
auth_param basic children 2 startup=1 idle=1
auth_param basic realm Lycee
""" % passwd, via=True)

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(rc != 0 and st == 407, "the tunnel is refused with 407", (rc, st, err.strip()))
        rc, st, h, body, err = curl(net, "http://%s/" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(st == 407 and "X-Squid-Error: ERR_CACHE_ACCESS_DENIED" in h, "plain HTTP gets squid's 407 page",
                  (rc, st))
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), "--proxy-user", "eleve:lycee",
                          proxy=self.proxy)
        look.that(st == 200, "with credentials the proxy lets the school through", (rc, st))

    def expect(self, ctx):
        return sign_in_refused(ctx, "Basic", "Lycee")


def sign_in_refused(ctx, schemes, realm):
    """Every request through a proxy that asks for a sign-in the program cannot give: the rows
    say so ("proxyAuth", with what the proxy offered), the summary's cause too, and the proxy's
    sign-in pages name no filter."""
    svc = ctx.svc
    e = open_expect(ctx)

    def asked(host):
        v = {"host": host, "schemes": schemes}
        if realm:
            v["realm"] = realm
        return v

    e.row("app", "blocked", "proxyAuth", asked(svc.app_host))
    for h in svc.hosts:
        e.row(h["id"], "blocked", "proxyAuth", asked(svc.host_name(h["id"])))
    e.row("websocket", "blocked", "proxyAuth", asked(svc.websocket.hostname))
    for probe in ("range", "wasm", "download"):
        e.row(probe, "blocked", "proxyAuth", asked(svc.app_host))
    e.row("clock", "ok", "clockUnknown")
    e.ip = ""
    # The control URL's tunnel is refused too: nothing answers, so the state stays "offline",
    # which peers read; the cause tells why.
    e.state, e.control, e.kinds = "offline", False, {}
    e.cause = "proxyAuth"
    e.product, e.evidence = "", []
    return e


class E2Guardian(Scenario):
    name = "e2g"
    title = "e2guardian as the school's proxy, banning one host: block page over plain HTTP"
    proxy = "http://%s:8080" % LAN_ROUTER
    forward = PROXY_ONLY
    banned = "board"

    def setup(self, net, ctx):
        net.e2guardian([ctx.svc.host_name(self.banned)])

    def look(self, net, ctx, look):
        svc = ctx.svc
        direct = connect(net, svc.address(svc.app_host), 80)
        look.that(direct == "ECONNREFUSED", "direct connections are refused", direct)
        rc, st, h, body, err = curl(net, "http://%s/" % svc.host_name(self.banned), proxy=self.proxy)
        look.that(st == 200 and "E2Guardian - Access Denied" in body,
                  "e2guardian answers the banned host's plain HTTP with its block page, status 200",
                  (rc, st, body[:200], err))
        rc, st, h, body, err = curl(net, "https://%s/" % svc.host_name(self.banned), proxy=self.proxy)
        look.that(rc != 0 and st == 302, "e2guardian refuses the banned host's tunnel with a redirect",
                  (rc, st, err.strip()))
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(st == 200, "other hosts pass", (rc, st))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        # e2guardian refuses the tunnel with a redirect, not with 403 or 407: the fetch fails
        # quickly without a proxy refusal, and the row reads "blocked" (no name probe through a proxy).
        e.row(self.banned, "blocked", "blocked", {"host": svc.host_name(self.banned)})
        e.state = "detected"
        e.kinds = {self.banned: "refused"}
        e.product, e.name = "amon", svc.filters["amon"]["name"]
        e.evidence = ["blockPage: e2guardian (%s)" % svc.host_name(self.banned)]
        return e


class E2GuardianTransparent(Scenario):
    name = "e2gplain"
    title = "e2guardian intercepting plain HTTP only (port 80), banning one host; HTTPS goes direct"
    banned = "board"
    prerouting = '    iifname "lan" tcp dport 80 redirect to :8080\n'

    def setup(self, net, ctx):
        net.e2guardian([ctx.svc.host_name(self.banned)])

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "http://%s/" % svc.host_name(self.banned))
        look.that(st == 200 and "E2Guardian - Access Denied" in body,
                  "the banned host's plain HTTP gets the block page", (rc, st, body[:200]))
        rc, st, *_ = curl(net, "https://%s/" % svc.host_name(self.banned))
        look.that(st == 200, "its HTTPS is not filtered", (rc, st))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        # Every row is judged on HTTPS and reads ok: nothing is filtered for the service, but the
        # filter is named from the plain-HTTP block page.
        e.product, e.name = "amon", svc.filters["amon"]["name"]
        e.evidence = ["blockPage: e2guardian (%s)" % svc.host_name(self.banned)]
        return e


class DNSFilter(Scenario):
    name = "dns"
    title = "DNS answering a sinkhole address for one host and a private address for another"
    sinkholed, private = "board", "support"

    def records(self, ctx):
        r = ctx.svc.records()
        r[ctx.svc.host_name(self.sinkholed)] = SINKHOLE
        r[ctx.svc.host_name(self.private)] = PRIVATE
        return r

    def look(self, net, ctx, look):
        svc = ctx.svc
        for rid, addr in ((self.sinkholed, SINKHOLE), (self.private, PRIVATE)):
            got = resolve(net, svc.host_name(rid))
            look.that(got == [addr], "%s resolves to %s" % (svc.host_name(rid), addr), got)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        b, p = svc.host_name(self.sinkholed), svc.host_name(self.private)
        e.row(self.sinkholed, "dns", "dnsSinkhole", {"host": b, "ip": SINKHOLE})
        e.row(self.private, "dns", "dnsPrivate", {"host": p, "ip": PRIVATE})
        e.state = "detected"
        e.kinds = {self.sinkholed: "refused", self.private: "refused"}
        e.product, e.name = "umbrella", svc.filters["umbrella"]["name"]
        e.evidence = ["dns: %s (%s)" % (SINKHOLE, b)]
        return e


class SNIBlock(Scenario):
    name = "sni"
    title = "squid peeking at the server name and cutting one host's handshake on a shared address"
    blocked = "board"
    prerouting = '    iifname "lan" tcp dport 443 redirect to :3130\n'

    def records(self, ctx):
        # Every name sits on one front address, the blocked one is told apart by its name only.
        # (squid also refuses a peeked name whose DNS answer is not the dialled address, so the
        # name probe's reference name must live there too.)
        shared = ctx.svc.address(ctx.svc.app_host)
        return {n: shared for n in ctx.svc.records()}

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.fortinet, os.path.join(net.folder, "ca.pem"))
        conf = """
http_port %s:3128
https_port %s:3130 intercept ssl-bump tls-cert=%s generate-host-certificates=on dynamic_cert_mem_cache_size=4MB
acl step1 at_step SslBump1
acl blocked ssl::server_name %s
ssl_bump peek step1
ssl_bump terminate blocked
ssl_bump splice all
""" % (LAN_ROUTER, LAN_ROUTER, pem, ctx.svc.host_name(self.blocked))
        net.squid(conf + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, *_ = curl(net, "https://%s/" % svc.host_name(self.blocked))
        look.that(rc != 0 and st == 0, "the blocked name's handshake is cut", rc)
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"))
        look.that(st == 200, "other names on the same address pass untouched", (rc, st))
        issuer = issuer_seen(net, svc.control.hostname, svc.address(svc.app_host))
        look.that("R11" in issuer, "the shared address answers another name", issuer)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        e.row(self.blocked, "blocked", "blocked",
              {"host": svc.host_name(self.blocked), "sni": "sni", "addr": svc.address(svc.app_host)})
        e.state = "detected"
        e.kinds = {self.blocked: "refused"}
        return e


class IPBlock(Scenario):
    name = "ipblock"
    title = "router blocking three hosts' addresses: drop, TCP reset, ICMP admin-prohibited"
    lengthy = True
    dropped, reset, unreachable = "support", "site", "auth"

    def rules(self, ctx):
        svc = ctx.svc
        a = lambda rid: svc.address(svc.host_name(rid))
        return "", ('    ip daddr %s drop\n'
                    '    ip daddr %s meta l4proto tcp reject with tcp reset\n'
                    '    ip daddr %s reject with icmp type admin-prohibited\n'
                    % (a(self.dropped), a(self.reset), a(self.unreachable)))

    def look(self, net, ctx, look):
        svc = ctx.svc
        a = lambda rid: svc.address(svc.host_name(rid))
        for rid, want in ((self.dropped, "timeout"), (self.reset, "ECONNREFUSED"),
                          (self.unreachable, "EHOSTUNREACH")):
            got = connect(net, a(rid))
            look.that(got == want, "a connection to %s ends in %s" % (svc.host_name(rid), want), got)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        limit = svc.timeouts["host"]
        for rid, status in ((self.dropped, "timeout"), (self.reset, "blocked"), (self.unreachable, "blocked")):
            n = svc.host_name(rid)
            e.row(rid, status, "blocked", {"host": n, "sni": "ip", "addr": svc.address(n)})
        # The drop costs the fetch's limit and then one more for the name probe, whose two
        # handshakes run side by side: two limits in all. Handshakes one after the other would
        # take three, the bound; below it, a loaded machine's lateness is allowed for.
        e.rows[self.dropped].ms = Between(2 * limit - 1000, 3 * limit - 1000)
        e.state = "detected"
        e.kinds = {self.dropped: "dropped", self.reset: "refused", self.unreachable: "refused"}
        return e


DENY_HOST = "deny.lycee.lan"
DENY_PAGE = ("<!doctype html><html><head><title>Site bloqu\u00e9</title></head><body><h1>Site bloqu\u00e9</h1>"
             "<form method=\"post\" action=\"/webadmin/deny\"><input type=\"hidden\" name=\"dpid\" value=\"4\">"
             "<button>Demander un d\u00e9blocage</button></form></body></html>")


class DenyRedirect(Scenario):
    name = "redirect"
    title = "bumping proxy (trusted) redirecting one host to a Netsweeper-like deny page elsewhere"
    system_trust = ("school",)
    prerouting = INTERCEPT_WEB
    denied = "board"
    extra_servers = ("  server { listen 80; server_name %s;"
                     " location = /webadmin/deny { default_type \"text/html; charset=utf-8\"; return 200 '%s'; }"
                     " location / { return 404; } }" % (DENY_HOST, DENY_PAGE))

    def records(self, ctx):
        r = ctx.svc.records()
        r[DENY_HOST] = ctx.svc.address(ctx.svc.app_host)
        return r

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.school, os.path.join(net.folder, "school.pem"))
        deny = """
acl denied dstdomain %s
deny_info 302:http://%s/webadmin/deny?dpid=4&url=%%u denied
http_access deny denied
""" % (ctx.svc.host_name(self.denied), DENY_HOST)
        net.squid(squid_bump(pem, via=False, websocket=True) + deny + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "http://%s/" % svc.host_name(self.denied))
        look.that(st == 302 and "Location: http://%s/webadmin/deny" % DENY_HOST in h,
                  "plain HTTP is redirected to the deny page", (rc, st, h[:200]))
        rc, st, h, body, err = curl(net, "https://%s/" % svc.host_name(self.denied), "-L",
                                    cafile=ctx.bundle(ctx.pki.school))
        look.that(st == 200 and "/webadmin/deny" in body, "HTTPS ends on the deny page", (rc, st, body[:100]))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        for h in svc.hosts:
            e.row(h["id"], "ok", "reachedInspected",
                  {"host": svc.host_name(h["id"]), "status": 200, "issuer": SCHOOL_ISSUER})
        # Redirects are followed: the small HTML page that ends the chain carries the marker.
        e.row(self.denied, "intercepted", "intercepted", {"host": svc.host_name(self.denied), "status": 200})
        e.state = "detected"
        e.kinds = {self.denied: "replaced"}
        # Named from the deny page's address and form (3 each); the school's own authority scores
        # nothing. The four evidence lines are the first four hosts' issuers.
        e.product, e.name = "netsweeper", svc.filters["netsweeper"]["name"]
        e.evidence = issuer_lines(svc, SCHOOL_ISSUER)
        return e


class WebSocketStripped(Scenario):
    name = "wsstrip"
    title = "bumping proxy (trusted) that strips WebSocket upgrades: the origin answers 426"
    system_trust = ("school",)
    prerouting = INTERCEPT_WEB

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.school, os.path.join(net.folder, "school.pem"))
        net.squid(squid_bump(pem, via=False, websocket=False) + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        w = ws(net, ctx.svc)
        look.that(w == "refused 426", "the upgrade reaches the origin stripped and is refused", w)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        issuer = SCHOOL_ISSUER
        for h in svc.hosts:
            e.row(h["id"], "ok", "reachedInspected",
                  {"host": svc.host_name(h["id"]), "status": 200, "issuer": issuer})
        e.row("websocket", "intercepted", "socketRefused", {"status": 426})
        e.state = "detected"
        e.kinds = {"websocket": "websocket"}
        # An authority that no catalogue filter claims: interception is noted, no filter is named.
        e.product = ""
        e.evidence = issuer_lines(svc, issuer)
        return e


class ContentRewrite(Scenario):
    name = "rewrite"
    title = "bumping proxy (trusted) that drops Range headers and retypes every answer"
    system_trust = ("school",)
    prerouting = INTERCEPT_WEB

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.school, os.path.join(net.folder, "school.pem"))
        rewrite = """
request_header_access Range deny all
reply_header_access Content-Type deny all
reply_header_replace Content-Type application/octet-stream
"""
        net.squid(squid_bump(pem, via=False, websocket=True) + rewrite + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, app_url(svc, svc.range["path"]), "-r", "0-1023")
        look.that(st == 200 and len(body.encode("utf-8", "surrogateescape")) > 1024,
                  "the range request gets the whole file", (rc, st))
        rc, st, h, body, err = curl(net, app_url(svc, svc.wasm["path"]))
        look.that(st == 200 and "Content-Type: application/octet-stream" in h, "the wasm file is retyped",
                  (rc, st, h))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        for h in svc.hosts:
            e.row(h["id"], "ok", "reachedInspected",
                  {"host": svc.host_name(h["id"]), "status": 200, "issuer": SCHOOL_ISSUER})
        e.row("range", "intercepted", "rangeIgnored")
        e.row("wasm", "intercepted", "wasmType", {"type": "application/octet-stream"})
        e.state = "detected"
        e.kinds = {"range": "stripped", "wasm": "modified"}
        e.product = ""
        e.evidence = issuer_lines(svc, SCHOOL_ISSUER)
        return e


def body_mbit(net, url, *opts):
    """The speed of a download's body from the school computer, in Mbit/s (0 when it failed):
    from its first byte to its last, so that a loaded machine's slow connection set-up is left out.
    A look holds it to the shaped rate from above only: a loaded machine may send slower than the
    link allows, never faster."""
    p = net.ns_exec(net.client, ["env", "-i", "PATH=/usr/bin:/bin", "curl", "-sS", "--noproxy", "*",
                                 "--max-time", str(round(hang(60))), "-o", "/dev/null", "-w",
                                 "%{size_download} %{time_starttransfer} %{time_total}", *opts, url], check=False,
                    timeout=hang(60) + 10)
    try:
        size, first, total = (float(x) for x in p.stdout.split()[-3:])
        return size * 8 / (total - first) / 1e6
    except (ValueError, ZeroDivisionError):
        return 0


class SlowLink(Scenario):
    name = "slow"
    title = "a link shaped to %d Mbit/s, under the catalogue's minimum speed" % SLOW_RATE_MBIT
    lengthy = True

    def setup(self, net, ctx):
        net.shape("%dmbit" % SLOW_RATE_MBIT)

    def look(self, net, ctx, look):
        mbit = body_mbit(net, app_url(ctx.svc, ctx.svc.range["path"]))
        look.that(0 < mbit <= 1.05 * SLOW_RATE_MBIT, "the link is shaped: no faster than its rate", mbit)

    def expect(self, ctx):
        e = open_expect(ctx)
        e.row("download", "timeout", "downloadSpeed",
              {"speed": Between(0.9 * SLOW_RATE_MBIT, 1.1 * SLOW_RATE_MBIT), "seconds": Any(int, float)})
        return e


class ClockOff(Scenario):
    name = "clock"
    title = "the computer's clock two minutes behind the service's"
    clock_skew = 120.4

    def look(self, net, ctx, look):
        svc = ctx.svc
        # The service's time, less its lead, falls while the request was out, however long it took.
        sent = time.time()
        rc, st, h, body, err = curl(net, app_url(svc, svc.catalogue["app"]["path"]))
        answered = time.time()
        try:
            now = json.loads(body)["now"] / 1000 - self.clock_skew
        except (ValueError, KeyError, TypeError):
            now = None
        look.that(now is not None and sent - 0.01 <= now <= answered + 0.01,
                  "the service's clock is %.1f s ahead" % self.clock_skew, (rc, st, body[:200], sent, answered))

    def expect(self, ctx):
        e = open_expect(ctx)
        # The offset is the computer's time minus the service's, cut to whole seconds: -120.
        e.row("clock", "timeout", "clockOff", {"seconds": 120})
        return e


class Offline(Scenario):
    name = "offline"
    title = "uplink down: the router's DNS has no upstream (REFUSED) and nothing is forwarded"
    dns = "refused"
    forward = "    reject with icmp type host-unreachable\n"

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, *_ = curl(net, svc.catalogue["control"]["url"])
        look.that(rc == 6, "the control URL does not resolve", rc)
        rc, *_ = curl(net, "https://%s/" % svc.address(svc.control.hostname), "-k")
        look.that(rc == 7, "nothing is forwarded", rc)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        e.row("app", "dns", "dnsFailed", {"host": svc.app_host})
        # A DNS that refuses every name gives no answer for any of them (the resolver reports a
        # refusal as it reports a time-out), so the summary names the DNS as the cause.
        for h in svc.hosts:
            e.row(h["id"], "dns", "dnsNotFound", {"host": svc.host_name(h["id"]), "dns": "noAnswer"})
        e.row("websocket", "blocked", "socketRefused")
        for probe in ("range", "wasm", "download"):
            e.row(probe, "dns", "dnsFailed", {"host": svc.app_host})
        e.row("clock", "ok", "clockUnknown")
        e.state, e.control, e.kinds = "offline", False, {}
        e.cause = "dns"
        e.ip = ""
        return e


# ---- the scenarios of real-network truth ------------------------------------------------------

class CrawlingLink(Scenario):
    name = "crawl"
    title = "a link shaped to %d kbit/s: the catalogue's download outlasts its limit, bytes still arriving" % (
        CRAWL_RATE_KBIT)
    full_download = True
    lengthy = True

    def setup(self, net, ctx):
        net.shape("%dkbit" % CRAWL_RATE_KBIT)

    def look(self, net, ctx, look):
        svc = ctx.svc
        kbit = body_mbit(net, app_url(svc, svc.download["path"]), "-r", "0-262143") * 1000
        look.that(0 < kbit <= 1.1 * CRAWL_RATE_KBIT, "the link is shaped: no faster than its rate", kbit)

    def expect(self, ctx):
        e = open_expect(ctx)
        limit_s = ctx.svc.timeouts["download"] / 1000
        # Too slow, not cut: the speed of the bytes that came until the limit ended the transfer,
        # after the limit at the soonest. (A machine loaded well beyond its cores sees the limit
        # late, the bytes read more slowly: the bounds allow for that, the verdict is the same.)
        e.row("download", "timeout", "downloadSpeed",
              {"speed": Between(0.3, 0.8), "seconds": Between(limit_s - 0.2, PASS_LIMIT_S)})
        return e


class CachingProxy(Scenario):
    name = "cache"
    title = "a caching proxy (bumping, trusted) holding a copy of the app's answer made %d s earlier" % CACHED_AGE_S
    system_trust = ("school",)
    prerouting = INTERCEPT_WEB
    lengthy = True

    def setup(self, net, ctx):
        svc = ctx.svc
        pem = ctx.pki.squid_pem(ctx.pki.school, os.path.join(net.folder, "school.pem"))
        keep = "refresh_pattern -i %s 10 100%% 10 override-expire ignore-private ignore-no-store\n" % (
            re.escape(svc.catalogue["app"]["path"]))
        net.squid(squid_bump(pem, via=False, websocket=True) + keep + SCHOOL_ONLY, net.router, (3128,), cache=True)
        # The copy: the app's answer fetched once, then left to age in the cache.
        curl(net, app_url(svc, svc.catalogue["app"]["path"]))
        self.stored = time.time()
        # The copy's age is what the scenario is about: it is let grow that old.
        time.sleep(max(0.0, self.stored + CACHED_AGE_S - time.time()))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, app_url(svc, svc.catalogue["app"]["path"]))
        age = re.search(r"(?im)^Age: (\d+)", h)
        try:
            behind = time.time() - json.loads(body)["now"] / 1000
        except (ValueError, KeyError, TypeError):
            behind = None
        look.that(st == 200 and age and int(age.group(1)) >= CACHED_AGE_S - 1 and behind is not None
                  and behind >= CACHED_AGE_S - 1, "squid answers from its %d s old copy" % CACHED_AGE_S,
                  (rc, st, h[:300], behind))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        for h in svc.hosts:
            e.row(h["id"], "ok", "reachedInspected",
                  {"host": svc.host_name(h["id"]), "status": 200, "issuer": SCHOOL_ISSUER})
        # The clock is judged from an answer made for this request, not from the stored copy.
        e.row("clock", "ok", "clockOk", {"seconds": Between(0, 1)})
        e.product = ""
        e.evidence = issuer_lines(svc, SCHOOL_ISSUER)
        return e


class CaptivePortal(Scenario):
    name = "portal"
    title = "a captive portal: plain HTTP redirected to its sign-in page, HTTPS dropped"
    prerouting = '    iifname "lan" tcp dport 80 redirect to :8081\n'
    forward = '    iifname "lan" tcp dport 443 drop\n'
    lengthy = True

    def records(self, ctx):
        r = ctx.svc.records()
        r[PORTAL_HOST] = LAN_ROUTER
        return r

    def setup(self, net, ctx):
        net.helper(net.router, "portal.py", [LAN_ROUTER, 8081, "http://%s/login" % PORTAL_HOST], 8081, "portal")

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, *_ = curl(net, "http://%s%s" % (svc.control.hostname, svc.control.path))
        look.that(st == 302 and "Location: http://%s/login" % PORTAL_HOST in h,
                  "plain HTTP is sent to the sign-in page", (rc, st, h[:200]))
        # A dropped connection: the time-out is the answer looked for.
        rc, *_ = curl(net, svc.catalogue["control"]["url"], timeout=2)
        look.that(rc == 28, "HTTPS gets nothing", rc)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        e.row("app", "timeout", "blocked", {"host": svc.app_host})
        for h in svc.hosts:
            n = svc.host_name(h["id"])
            e.row(h["id"], "timeout", "blocked", {"host": n, "sni": "ip", "addr": svc.address(n)})
        e.row("websocket", "timeout", "socketTimeout")
        for probe in ("range", "wasm", "download"):
            e.row(probe, "timeout", "blocked", {"host": svc.app_host})
        e.row("clock", "ok", "clockUnknown")
        e.ip = ""
        e.state, e.control, e.kinds = "offline", False, {}
        e.cause, e.portal = "portal", PORTAL_HOST
        return e


class DeadDNS(Scenario):
    name = "deaddns"
    title = "the school's DNS server does not answer (queries dropped), everything else open"
    dns = False
    input = '    iifname "lan" meta l4proto { tcp, udp } th dport 53 drop\n'
    lengthy = True

    def look(self, net, ctx, look):
        got = resolve(net, ctx.svc.app_host)
        look.that(got == [], "no name resolves", got)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        e.row("app", "dns", "dnsFailed", {"host": svc.app_host})
        for h in svc.hosts:
            e.row(h["id"], "dns", "dnsNotFound", {"host": svc.host_name(h["id"]), "dns": "noAnswer"})
        e.row("websocket", "blocked", "socketRefused")
        for probe in ("range", "wasm", "download"):
            e.row(probe, "dns", "dnsFailed", {"host": svc.app_host})
        e.row("clock", "ok", "clockUnknown")
        e.state, e.control, e.kinds = "offline", False, {}
        e.cause = "dns"
        e.ip = ""
        return e


class EnvironmentProxy(Scenario):
    name = "envproxy"
    title = "the school's proxy (asking for credentials) given in the environment, credentials included"
    proxy = "http://eleve:lycee@%s:3128" % LAN_ROUTER
    proxy_auth = "Basic"
    forward = PROXY_ONLY

    def setup(self, net, ctx):
        passwd = os.path.join(net.folder, "squid-passwd")
        p = net.ns_exec(net.router, ["openssl", "passwd", "-apr1", "lycee"])
        with open(passwd, "w") as f:
            f.write("eleve:%s\n" % p.stdout.strip())
        os.chmod(passwd, 0o644)
        signin_squid(net, """auth_param basic program /usr/lib/squid/basic_ncsa_auth %s
auth_param basic children 2 startup=1 idle=1
auth_param basic realm Lycee
""" % passwd)

    def look(self, net, ctx, look):
        svc = ctx.svc
        direct = connect(net, svc.address(svc.app_host))
        look.that(direct == "ECONNREFUSED", "direct connections are refused", direct)
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"), proxy=self.proxy)
        look.that(st == 200, "with its credentials the proxy lets the school through", (rc, st))

    # Every row as on an open network; the proxy row names the proxy without its credentials.


BLOCK_HOST = "block.lycee.lan"
BLOCK_PAGE_BYTES = 40 * 1024



def signin_squid(net, auth, via=False, environ=None):
    """Starts squid on the router's LAN address, port 3128, asking the school's clients to sign in
    with the auth_param lines `auth` (without the via header unless `via`)."""
    conf = "http_port %s:3128\n" % LAN_ROUTER + auth + """acl school src 10.10.0.0/24
acl staff proxy_auth REQUIRED
http_access deny !school
http_access allow staff
http_access deny all
""" + ("" if via else "via off\n")
    net.squid(conf, net.router, (3128,), environ=environ)

def fortiguard_page():
    """An appliance's block page of 40 KB: its styles and images inlined, the marker in its title."""
    head = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>FortiGuard Web Filtering</title>"
            "<style>body{font-family:sans-serif}")
    tail = ("</style></head><body><h1>FortiGuard Web Filtering</h1><p>Web Page Blocked!</p>"
            "<p>The page you have requested has been blocked.</p></body></html>")
    pad = "".join(".i%d{background:url(data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                  "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==)}" % i for i in range(400))
    page = head + pad + tail
    return page[:len(head)] + pad[:BLOCK_PAGE_BYTES - len(head) - len(tail)] + tail


class LargeBlockPage(Scenario):
    name = "bigblock"
    title = "a trusted inspecting proxy answering one host with its 40 KB block page at status 200"
    env_trust = ("fortinet",)
    # The school's explicit proxy: an intercepted request could only go to the address it was
    # dialled to, never to the appliance's page.
    proxy = "http://%s:3128" % LAN_ROUTER
    forward = PROXY_ONLY
    banned = "board"

    def records(self, ctx):
        r = ctx.svc.records()
        r[BLOCK_HOST] = ctx.svc.address(ctx.svc.app_host)
        return r

    def servers(self, net, ctx):
        # The appliance's page, on a host of its own that the proxy fetches in place of the banned one.
        www = os.path.join(net.folder, "blockpage")
        os.makedirs(www, exist_ok=True)
        os.chmod(www, 0o755)
        page = os.path.join(www, "blocked.html")
        with open(page, "w") as f:
            f.write(fortiguard_page())
        os.chmod(page, 0o644)
        return ("  server { listen 443 ssl; server_name %s; root %s;"
                " location = /blocked.html { } location / { return 404; } }" % (BLOCK_HOST, www))

    @staticmethod
    def rewriter(net):
        """The rewriter, copied into the network's folder: squid runs its helpers as the proxy
        user, who may not be able to reach the checkout (a clone in a private folder); the helper
        would then end at once, and squid give up."""
        path = os.path.join(net.folder, "rewriter.py")
        shutil.copy(os.path.join(HERE, "rewriter.py"), path)
        os.chmod(path, 0o644)
        return path

    def setup(self, net, ctx):
        pem = ctx.pki.squid_pem(ctx.pki.fortinet, os.path.join(net.folder, "fortinet.pem"))
        # Bumped from the client's side (no peek): no server connection is pinned, so the rewritten
        # request can go to the appliance's page.
        conf = """
http_port %s:3128 ssl-bump tls-cert=%s generate-host-certificates=on dynamic_cert_mem_cache_size=4MB
ssl_bump bump all
via off
http_upgrade_request_protocols websocket allow all
url_rewrite_program /usr/bin/python3 %s %s https://%s/blocked.html
url_rewrite_children 2 startup=1 idle=1
""" % (LAN_ROUTER, pem, self.rewriter(net), ctx.svc.host_name(self.banned), BLOCK_HOST)
        net.squid(conf + SCHOOL_ONLY, net.router, (3128,))

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "https://%s/" % svc.host_name(self.banned),
                                    cafile=ctx.bundle(ctx.pki.fortinet), proxy=self.proxy)
        look.that(st == 200 and "FortiGuard Web Filtering" in body and len(body) >= BLOCK_PAGE_BYTES - 100,
                  "the banned host gets the 40 KB block page at 200", (rc, st, len(body), err))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        issuer = "Fortinet Fortinet_CA_SSL"
        for h in svc.hosts:
            e.row(h["id"], "ok", "reachedInspected",
                  {"host": svc.host_name(h["id"]), "status": 200, "issuer": issuer})
        e.row(self.banned, "intercepted", "intercepted", {"host": svc.host_name(self.banned), "status": 200})
        e.state = "detected"
        e.kinds = {self.banned: "replaced"}
        e.product, e.name = "fortinet", svc.filters["fortinet"]["name"]
        e.evidence = issuer_lines(svc, "Fortinet")
        return e


class SNIAlert(Scenario):
    name = "snialert"
    title = "an SNI filter answering one name's ClientHello with a fatal alert, passing other names"
    blocked = "board"
    prerouting = '    iifname "lan" tcp dport 443 redirect to :3131\n'

    def setup(self, net, ctx):
        net.helper(net.router, "snirelay.py", [LAN_ROUTER, 3131, ctx.svc.host_name(self.blocked)], 3131, "snirelay")

    def look(self, net, ctx, look):
        svc = ctx.svc
        rc, st, h, body, err = curl(net, "https://%s/" % svc.host_name(self.blocked))
        look.that(rc == 35 and "alert" in err, "the blocked name's hello gets an alert", (rc, err.strip()))
        rc, st, *_ = curl(net, "https://%s/_health" % svc.host_name("cloud"))
        look.that(st == 200, "other names pass", (rc, st))
        n = svc.host_name(self.blocked)
        issuer = issuer_seen(net, svc.control.hostname, svc.address(n))
        look.that("R11" in issuer, "the blocked name's address answers another name", issuer)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        n = svc.host_name(self.blocked)
        e.row(self.blocked, "blocked", "blocked", {"host": n, "sni": "sni", "addr": svc.address(n)})
        e.state = "detected"
        e.kinds = {self.blocked: "refused"}
        return e


class NTLMProxy(Scenario):
    """squid asking for an NTLM sign-in (its helper takes any user, as a domain's would take the
    school's accounts), the name and password given in the proxy URL."""
    name = "ntlmproxy"
    title = "squid asking for an NTLM sign-in, credentials in the proxy URL"
    proxy = "http://eleve:lycee@%s:3128" % LAN_ROUTER
    proxy_auth = "NTLM"
    forward = PROXY_ONLY

    def setup(self, net, ctx):
        signin_squid(net, """auth_param ntlm program /usr/lib/squid/ntlm_fake_auth
auth_param ntlm children 2 startup=1 idle=1
auth_param ntlm keep_alive on
""")

    def look(self, net, ctx, look):
        # The proxy offers the scheme of the scenario, and curl signs in with it (--proxy-ntlm,
        # --proxy-digest).
        svc = ctx.svc
        scheme = self.proxy_auth
        url = "https://%s/_health" % svc.host_name("cloud")
        rc, st, h, *_ = curl(net, url, proxy="http://%s:3128" % LAN_ROUTER)
        look.that(st == 407 and scheme in h, "without a sign-in the proxy offers " + scheme, (rc, st))
        rc, st, *_ = curl(net, url, "--proxy-" + scheme.lower(), proxy=self.proxy)
        look.that(st == 200, "curl signs in with " + scheme, (rc, st))


class DigestProxy(NTLMProxy):
    """squid asking for a Digest sign-in, the name and password given in the proxy URL."""
    name = "digestproxy"
    title = "squid asking for a Digest sign-in, credentials in the proxy URL"
    proxy_auth = "Digest"

    def setup(self, net, ctx):
        users = os.path.join(net.folder, "squid-digest")
        with open(users, "w") as f:
            f.write("eleve:lycee\n")
        os.chmod(users, 0o644)
        signin_squid(net, """auth_param digest program /usr/lib/squid/digest_file_auth %s
auth_param digest children 2 startup=1 idle=1
auth_param digest realm Lycee
""" % users)


KRB_REALM = "LYCEE.LAN"
KRB_PROXY = "proxy.lycee.lan"
KRB_USER = "eleve@" + KRB_REALM
KRB_PASSWORD = "lycee-kerberos"


class KerberosProxy(Scenario):
    """squid asking for a Negotiate sign-in against a Kerberos realm of the lab's own (MIT KDC in
    the router namespace); the school computer's user has a ticket (kinit), as on a domain."""
    name = "kerberos"
    title = "squid asking for a Negotiate (Kerberos) sign-in; the user has a ticket"
    proxy = "http://%s:3128" % KRB_PROXY
    proxy_auth = "Negotiate"
    forward = PROXY_ONLY
    ticket = True
    more_auth = ""          # further schemes the proxy offers after Negotiate

    def records(self, ctx):
        r = dict(ctx.svc.records())
        r[KRB_PROXY] = LAN_ROUTER
        return r

    def setup(self, net, ctx):
        service = "HTTP/%s@%s" % (KRB_PROXY, KRB_REALM)
        self.krb, keytabs = net.kerberos(KRB_REALM, {KRB_USER: KRB_PASSWORD}, [service])
        signin_squid(net, """auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -s %s
auth_param negotiate children 2 startup=1 idle=1
auth_param negotiate keep_alive on
""" % service + self.more_auth, environ={
            "KRB5_CONFIG": os.path.join(self.krb, "krb5.conf"), "KRB5_KTNAME": keytabs[service],
            "KRB5RCACHETYPE": "none"})
        self.ccache = os.path.join(self.krb, "ccache-eleve")
        if self.ticket:
            p = net.ns_exec(net.client, ["env", "-i", "PATH=/usr/bin:/bin", "KRB5_CONFIG=" + self.krb5_conf(),
                                         "KRB5CCNAME=FILE:" + self.ccache, "kinit", KRB_USER],
                            input=KRB_PASSWORD + "\n")
            del p

    def krb5_conf(self):
        return os.path.join(self.krb, "krb5.conf")

    def env(self, ctx):
        e = super().env(ctx)
        e["KRB5_CONFIG"] = self.krb5_conf()
        e["KRB5CCNAME"] = "FILE:" + self.ccache
        return e

    def look(self, net, ctx, look):
        svc = ctx.svc
        url = "https://%s/_health" % svc.host_name("cloud")
        rc, st, *_ = curl(net, url, proxy=self.proxy)
        look.that(st == 407, "without a sign-in the proxy answers 407", (rc, st))
        p = net.ns_exec(net.client, ["env", "-i", "PATH=/usr/bin:/bin", "KRB5_CONFIG=" + self.krb5_conf(),
                                     "KRB5CCNAME=FILE:" + self.ccache, "curl", "-s", "-o", "/dev/null",
                                     "-w", "%{http_code}", "--proxy-negotiate", "-U", ":", "-x", self.proxy,
                                     url], check=False)
        signed = p.stdout.strip() == "200"
        look.that(signed == self.ticket, "curl %s through Negotiate" % ("signs in" if self.ticket else "cannot sign in"),
                  (p.returncode, p.stdout, p.stderr[-300:]))


class DomainProxy(KerberosProxy):
    """A Windows-domain-like proxy offering Negotiate and NTLM; the user has no ticket but the
    proxy URL carries a name and password: they sign in with NTLM, Negotiate (which through
    GSS-API would take only a ticket) being passed over."""
    name = "domainproxy"
    title = "squid offering Negotiate and NTLM, no ticket, credentials in the proxy URL"
    proxy = "http://eleve:Ntlm-s3cret@%s:3128" % KRB_PROXY
    proxy_auth = "NTLM"
    ticket = False
    more_auth = """auth_param ntlm program /usr/lib/squid/ntlm_fake_auth
auth_param ntlm children 2 startup=1 idle=1
auth_param ntlm keep_alive on
"""

    def look(self, net, ctx, look):
        svc = ctx.svc
        url = "https://%s/_health" % svc.host_name("cloud")
        rc, st, h, *_ = curl(net, url, proxy="http://%s:3128" % KRB_PROXY)
        look.that(st == 407 and "Negotiate" in h and "NTLM" in h, "the proxy offers Negotiate and NTLM", (rc, st, h))


class KerberosNoTicket(KerberosProxy):
    name = "kerberosnoticket"
    title = "squid asking for a Negotiate (Kerberos) sign-in; the user has no ticket"
    proxy_auth = ""
    ticket = False

    def expect(self, ctx):
        return sign_in_refused(ctx, "Negotiate", "")


class DNSBlockServer(Scenario):
    """A DNS filter that answers a blocked name with its own block server's address: the server
    shows the filter's block page over plain HTTP and resets HTTPS. Allowing that address in an IP
    filter would fix nothing; the name is to be allowed in the DNS filter."""
    name = "dnsblock"
    title = "DNS sending one host to the filter's block server (block page on 80, HTTPS reset)"
    redirected = "support"
    forward = '    ip daddr %s tcp dport 443 reject with tcp reset\n' % BLOCK_SERVER

    def records(self, ctx):
        r = ctx.svc.records()
        r[ctx.svc.host_name(self.redirected)] = BLOCK_SERVER
        return r

    def servers(self, net, ctx):
        net.ns_exec(net.internet, ["ip", "addr", "add", BLOCK_SERVER + "/32", "dev", "lo"])
        return ("  server { listen %s:80 default_server; server_name _;"
                " location / { default_type \"text/html; charset=utf-8\"; return 200 '%s'; } }"
                % (BLOCK_SERVER, DENY_PAGE))

    def look(self, net, ctx, look):
        svc = ctx.svc
        name = svc.host_name(self.redirected)
        got = resolve(net, name)
        look.that(got == [BLOCK_SERVER], "%s resolves to the block server" % name, got)
        rc, st, h, body, err = curl(net, "http://%s/" % name)
        look.that(st == 200 and "/webadmin/deny" in body, "the block server shows its page over plain HTTP",
                  (rc, st, body[:100]))
        got = connect(net, BLOCK_SERVER)
        look.that(got == "ECONNREFUSED", "the block server's HTTPS is reset", got)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        name = svc.host_name(self.redirected)
        # The row names the block server; the name probe, which would only have measured the
        # block server's address, is not made, so no address is offered to allow.
        e.row(self.redirected, "blocked", "blocked", {"host": name, "blockServer": BLOCK_SERVER})
        e.state = "detected"
        e.kinds = {self.redirected: "refused"}
        e.product, e.name = "netsweeper", svc.filters["netsweeper"]["name"]
        e.evidence = ["blockPage: /webadmin/deny (%s)" % name]
        e.inspection = ""
        e.words = {
            "en": {"headline": "1 Kelva service blocked on this network", "note": "",
                   "rows": {self.redirected: "The DNS filter sends %s to its block server (%s): the name is "
                                             "blocked by the DNS" % (name, BLOCK_SERVER),
                            "cloud": "Reachable"},
                   "rules": ["Allow kelva.example and *.kelva.example in the DNS filter's allow list: it sends "
                             "these names to its block server (%s), whose address is not one to allow" % BLOCK_SERVER],
                   "no_rules": [Matches("IP filtering")]},
            "fr": {"headline": "1 service Kelva bloqu\u00e9 sur ce r\u00e9seau", "note": "",
                   "rows": {self.redirected: "Le filtre DNS renvoie %s vers son serveur de blocage (%s) : le nom "
                                             "est bloqu\u00e9 par le DNS" % (name, BLOCK_SERVER),
                            "cloud": "Accessible"},
                   "rules": ["Autoriser kelva.example et *.kelva.example dans la liste d'autorisation du filtre DNS : "
                             "il renvoie ces noms vers son serveur de blocage (%s), dont l'adresse n'est pas "
                             "\u00e0 autoriser" % BLOCK_SERVER],
                   "no_rules": [Matches("filtrage IP")]},
        }
        return e


class DNSBlockEverything(DNSBlockServer):
    """The DNS filter sends every name of the service's domain, the app's included, to its block
    server: every row on those names says so, as the hosts' rows do."""
    name = "dnsblockall"
    title = "DNS sending every kelva.example name, the app's included, to the filter's block server"

    def records(self, ctx):
        r = ctx.svc.records()
        for name in r:
            if name == "kelva.example" or name.endswith(".kelva.example"):
                r[name] = BLOCK_SERVER
        return r

    def look(self, net, ctx, look):
        svc = ctx.svc
        for name in (svc.app_host, svc.host_name("cloud")):
            got = resolve(net, name)
            look.that(got == [BLOCK_SERVER], "%s resolves to the block server" % name, got)
        rc, st, h, body, err = curl(net, "http://%s/" % svc.app_host)
        look.that(st == 200 and "/webadmin/deny" in body, "the block server shows its page over plain HTTP",
                  (rc, st, body[:100]))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        blocked = {"blockServer": BLOCK_SERVER}
        e.row("app", "blocked", "blocked", dict(blocked, host=svc.app_host))
        for h in svc.hosts:
            if h["group"] == "kelva":
                e.row(h["id"], "blocked", "blocked", dict(blocked, host=svc.host_name(h["id"])))
        for probe in ("range", "wasm", "download"):
            e.row(probe, "blocked", "blocked", dict(blocked, host=svc.app_host))
        e.row("websocket", "blocked", "socketRefused", blocked)
        # The service's own answers (the clock's, the school's public address) are behind the block.
        e.row("clock", "ok", "clockUnknown")
        e.ip = ""
        e.state = "detected"
        e.kinds = {r: "refused" for r in service_rows(svc) if r != "websocket"}
        e.kinds["websocket"] = "websocket"
        e.product, e.name = "netsweeper", svc.filters["netsweeper"]["name"]
        names = {svc.app_host} | {svc.host_name(h["id"]) for h in svc.hosts if h["group"] == "kelva"}

        def block_pages(ev):
            hosts = [re.match(r"^blockPage: /webadmin/deny \((.*)\)$", x) for x in ev]
            if len(ev) != 4 or not all(hosts) or len({m.group(1) for m in hosts}) != 4 or not (
                    {m.group(1) for m in hosts} <= names):
                return "expected four block pages, each on another name of the service"
            return ""
        e.evidence = block_pages
        e.inspection = ""
        n = len([k for k in e.kinds if k not in svc.TRANSFERS])
        e.words = {
            "en": {"headline": "%d Kelva services blocked on this network" % n, "note": "",
                   "rows": {"app": "The DNS filter sends %s to its block server (%s): the name is blocked by "
                                   "the DNS" % (svc.app_host, BLOCK_SERVER),
                            "websocket": "WebSocket refused: the DNS filter sends its name to its block server "
                                         "(%s)" % BLOCK_SERVER},
                   "rules": ["Allow kelva.example and *.kelva.example in the DNS filter's allow list: it sends "
                             "these names to its block server (%s), whose address is not one to allow" % BLOCK_SERVER],
                   "no_rules": [Matches("IP filtering")]},
            "fr": {"headline": "%d services Kelva bloqu\u00e9s sur ce r\u00e9seau" % n,
                   "rows": {"app": "Le filtre DNS renvoie %s vers son serveur de blocage (%s) : le nom est "
                                   "bloqu\u00e9 par le DNS" % (svc.app_host, BLOCK_SERVER)},
                   "no_rules": [Matches("filtrage IP")]},
        }
        return e


class ProxyNameUnknown(Scenario):
    """The school's proxy is given by a name that its DNS does not know (a typo in the settings):
    nothing goes past it, and the rows name the proxy's host, not the service's."""
    name = "proxydns"
    title = "the school's proxy given by a name that the school's DNS does not know"
    proxy_host = "proxi.lycee.lan"
    proxy = "http://%s:3128" % proxy_host
    forward = PROXY_ONLY

    def look(self, net, ctx, look):
        got = resolve(net, self.proxy_host)
        look.that(got == [], "the proxy's name does not resolve", got)

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        unknown = {"proxyHost": self.proxy_host}
        e.row("app", "dns", "dnsFailed", dict(unknown, host=svc.app_host))
        for h in svc.hosts:
            e.row(h["id"], "dns", "dnsFailed", dict(unknown, host=svc.host_name(h["id"])))
        for probe in ("range", "wasm", "download"):
            e.row(probe, "dns", "dnsFailed", dict(unknown, host=svc.app_host))
        # The socket is not tried once its host could not be reached (the page says so).
        e.row("websocket", "blocked", "socketRefused")
        e.row("clock", "ok", "clockUnknown")
        e.ip = ""
        e.state, e.control, e.kinds, e.cause = "offline", False, {}, "proxyDns"
        e.product, e.evidence, e.inspection = "", [], ""
        e.words = {
            "en": {"headline": "The name of the school's proxy does not resolve",
                   "sub": Matches(r"name %s, which the network's DNS does not know" % re.escape(self.proxy_host)),
                   "rows": {"app": "The proxy's name %s does not resolve: %s could not be reached through the "
                                   "proxy" % (self.proxy_host, svc.app_host),
                            "websocket": Matches("^Not tried")},
                   "rules": ["Correct the proxy's name in this computer's proxy settings: %s does not resolve"
                             % self.proxy_host],
                   "no_rules": [Matches("DNS filter")]},
            "fr": {"headline": "Le nom du proxy de l'\u00e9tablissement ne se r\u00e9sout pas",
                   "rows": {"app": "Le nom du proxy %s ne se r\u00e9sout pas : %s n'a pas pu \u00eatre joint par le "
                                   "proxy" % (self.proxy_host, svc.app_host)}},
        }
        return e


class BrokenScript(Scenario):
    """The Windows program under wine, its user's settings naming a proxy script (PAC) that does
    not work; every host is reachable directly. A script that fails, or gives no answer, is a
    script that failed: the pass goes direct, and no request's duration, time limit or verdict
    holds the wait for it; the proxy row says how the script failed."""
    windows = True
    pac_port = 8082
    mode = ""                # brokenpac.py's mode
    lookup = ""              # the proxy row's "lookup"
    said = {}                # what the proxy row says of the script's failure, per language

    def pac_url(self):
        return "http://%s:%d/proxy.pac" % (LAN_ROUTER, self.pac_port)

    def proxy_record(self, ctx):
        return proxy_record(IE_AUTO_CONFIG_URL, pac=self.pac_url())

    def setup(self, net, ctx):
        net.helper(net.router, "brokenpac.py", [self.mode, LAN_ROUTER, self.pac_port], self.pac_port, "pac")

    def expect(self, ctx):
        e = open_expect(ctx)
        e.row("proxy", "ok", "proxyPac", {"server": "http://%s:%d" % (LAN_ROUTER, self.pac_port), "lookup": self.lookup})
        e.inspection = ""
        # The wait for the script (its 10-s limit) is not any request's time: a row that took
        # that long counted it.
        for rid in e.rows:
            if rid not in ("webgl", "clock", "storageApi", "proxy"):
                e.rows[rid].ms = Between(0, 9999)
        e.words = {"en": {"headline": "No blocking detected on this network",
                          "rows": {"proxy": "Proxy script: http://%s:%d \u2014 %s; the test went on without it"
                                            % (LAN_ROUTER, self.pac_port, self.said["en"])}},
                   "fr": {"headline": "Aucun blocage d\u00e9tect\u00e9 sur ce r\u00e9seau",
                          "rows": {"proxy": "Script de proxy : http://%s:%d \u2014 %s, le test a continu\u00e9 sans lui"
                                            % (LAN_ROUTER, self.pac_port, self.said["fr"])}}}
        return e


class ScriptSilent(BrokenScript):
    name = "pacsilent"
    title = "Windows program: the proxy script's server accepts and never answers"
    mode = "silent"
    lookup = "noAnswer"
    said = {"en": "the script did not answer in time",
            "fr": "le script n'a pas r\u00e9pondu \u00e0 temps"}
    lengthy = True


class ScriptLoops(BrokenScript):
    name = "pacloop"
    title = "Windows program: the proxy script's FindProxyForURL never returns"
    mode = "loop"
    lookup = "noAnswer"
    said = {"en": "the script did not answer in time",
            "fr": "le script n'a pas r\u00e9pondu \u00e0 temps"}
    lengthy = True


class ScriptMissing(BrokenScript):
    name = "pac404"
    title = "Windows program: the proxy script's URL answers 404"
    mode = "missing"
    lookup = "downloadFailed"
    said = {"en": "the script could not be downloaded (no answer, an error or too many redirects)",
            "fr": "le script n'a pas pu \u00eatre t\u00e9l\u00e9charg\u00e9 (pas de r\u00e9ponse, une erreur ou trop "
                  "de redirections)"}


class ScriptBroken(BrokenScript):
    name = "pacsyntax"
    title = "Windows program: the proxy script does not parse"
    mode = "syntax"
    lookup = "scriptFailed"
    said = {"en": "the script fails (a fault in the script, or FindProxyForURL gives no answer)",
            "fr": "le script est en erreur (une faute dans le script, ou FindProxyForURL ne donne pas de r\u00e9ponse)"}


class DNSBlockEverythingWindows(DNSBlockEverything):
    name = "dnsblockallwin"
    title = "Windows program: DNS sending every kelva.example name to the filter's block server"
    windows = True


class ProxyNameUnknownWindows(ProxyNameUnknown):
    """The same typo in the user's WinHTTP settings, read by the Windows program."""
    name = "proxydnswin"
    title = "Windows program: the user's proxy settings name a proxy that the school's DNS does not know"
    proxy = None             # given in the user's settings, not in the environment
    windows = True

    def proxy_record(self, ctx):
        return proxy_record(IE_PROXY, proxy="%s:3128" % self.proxy_host)

    def expect(self, ctx):
        e = super().expect(ctx)
        e.row("proxy", "ok", "proxyManual", {"server": "%s:3128" % self.proxy_host})
        return e


class BrokenScriptKDE:
    """The same broken script named by the KDE desktop's settings, read by the Linux program."""
    windows = False

    def env(self, ctx):
        config = os.path.join(ctx.folder, self.name + "-config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kioslaverc"), "w") as f:
            f.write("[Proxy Settings]\nProxyType=2\nProxy Config Script=%s\n" % self.pac_url())
        e = Scenario.env(self, ctx)
        e["XDG_CURRENT_DESKTOP"] = "KDE"
        e["XDG_CONFIG_HOME"] = config
        e["XDG_CONFIG_DIRS"] = os.path.join(config, "none")
        return e

    def expect(self, ctx):
        e = BrokenScript.expect(self, ctx)
        e.rows["proxy"].values["source"] = "kde"
        e.words = None
        return e


class ScriptSilentKDE(BrokenScriptKDE, ScriptSilent):
    name = "pacsilentkde"
    title = "the proxy script of the KDE desktop's settings on a server that accepts and never answers"


class ScriptLoopsKDE(BrokenScriptKDE, ScriptLoops):
    name = "pacloopkde"
    title = "the proxy script of the KDE desktop's settings never returning from FindProxyForURL"


class ScriptMissingKDE(BrokenScriptKDE, ScriptMissing):
    name = "pac404kde"
    title = "the proxy script of the KDE desktop's settings answering 404"


class ScriptBrokenKDE(BrokenScriptKDE, ScriptBroken):
    name = "pacsyntaxkde"
    title = "the proxy script of the KDE desktop's settings not parsing"


class SlowDNS(Scenario):
    """The school's resolver answers every name correctly, but late (slowdns.py in front of
    dnsmasq). The pass says so, and the download's speed is still the link's (shaped here, so that
    the look-up's time counted in would read far below it)."""
    name = "slowdns"
    title = "the school's DNS answering every query 1.5 s late, on a link shaped to 24 Mbit/s"
    dns = False             # dnsmasq sits behind the late answerer, started in setup
    delay_ms = 1500
    rate_mbit = 24
    lengthy = True

    def setup(self, net, ctx):
        net.dnsmasq(self.records(ctx), self.nxdomain(ctx), listen="127.0.0.1", port=5353)
        net.helper(net.router, "slowdns.py", [LAN_ROUTER, 53, "127.0.0.1", 5353, self.delay_ms], 53, "slowdns",
                   udp=True)
        if self.rate_mbit:
            net.shape("%dmbit" % self.rate_mbit, burst="256kbit")

    def look(self, net, ctx, look):
        svc = ctx.svc
        t0 = time.monotonic()
        got = resolve(net, svc.app_host)
        took = (time.monotonic() - t0) * 1000
        look.that(got == [svc.address(svc.app_host)] and took >= self.delay_ms - 50,
                  "the names resolve, %d ms late" % self.delay_ms, (got, round(took)))
        if self.rate_mbit:
            # The body's own speed: curl's total time holds the late look-up.
            mbit = body_mbit(net, app_url(svc, svc.download["path"]))
            look.that(0 < mbit <= 1.05 * self.rate_mbit, "the link is shaped: no faster than its rate", round(mbit, 1))

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        # The speed is the body's; the row's time is the whole request, its late look-up included.
        e.row("download", "ok", "downloadSpeed",
              {"speed": Between(0.85 * self.rate_mbit, 1.1 * self.rate_mbit), "seconds": Any(int, float)},
              ms=Between(self.delay_ms, 90000))
        e.lookup = {"count": len(svc.hosts), "medianMs": Between(self.delay_ms - 50, 2 * self.delay_ms + 500),
                    "maxMs": Between(self.delay_ms - 50, 10000), "slow": True}
        slow_en = Matches(r"^This network's DNS answers slowly: \d+ ms for a name, up to \d+ ms\. "
                          r"Every connection waits for it; ask IT to check the DNS server\.$")
        slow_fr = Matches(r"^Le DNS de ce r\u00e9seau r\u00e9pond lentement : \d+ ms pour un nom, jusqu'\u00e0 \d+ ms\. "
                          r"Chaque connexion attend sa r\u00e9ponse ; demander au service informatique de "
                          r"v\u00e9rifier le serveur DNS\.$")
        e.words = {
            "en": {"headline": "No blocking, but this network's DNS answers slowly", "sub": slow_en, "note": "",
                   "rows": {"cloud": "Reachable", "download": Matches(r"^\d+(\.\d)? Mbit/s$")},
                   "rules": [Matches(r"^Check the network's DNS server: it takes \d+ ms to answer for a name "
                                     r"\(up to \d+ ms\)$")]},
            "fr": {"headline": "Aucun blocage, mais le DNS de ce r\u00e9seau r\u00e9pond lentement", "sub": slow_fr,
                   "note": "", "rows": {"cloud": "Accessible", "download": Matches(r"^\d+(,\d)? Mbit/s$")},
                   "rules": [Matches(r"^V\u00e9rifier le serveur DNS du r\u00e9seau : il met \d+ ms \u00e0 r\u00e9pondre")]},
        }
        return e


class QuickDNS(SlowDNS):
    """The same late answerer at 300 ms: noticeable, not slow enough to hurt."""
    name = "dns300"
    title = "the school's DNS answering every query 300 ms late: not called slow"
    delay_ms = 300
    rate_mbit = 0
    lengthy = False

    def expect(self, ctx):
        svc = ctx.svc
        e = open_expect(ctx)
        e.lookup = {"count": len(svc.hosts), "medianMs": Between(self.delay_ms - 50, 1000), "slow": False}
        e.words = {
            "en": {"headline": "No blocking detected on this network", "sub": "Kelva services answer from this computer.",
                   "note": "", "rows": {"cloud": "Reachable"}, "no_rules": [Matches("DNS")]},
            "fr": {"headline": "Aucun blocage d\u00e9tect\u00e9 sur ce r\u00e9seau",
                   "sub": "Les services Kelva r\u00e9pondent depuis cet ordinateur.", "note": "",
                   "rows": {"cloud": "Accessible"}, "no_rules": [Matches("DNS")]},
        }
        return e


ALL = [Open(), BumpUntrusted(), BumpTrusted(), SquidDenial(), SquidTunnelDenied(), SquidRuleLifted(), HTTPSProxy(), DesktopPAC(), DesktopWPAD(), NoProxy(), ProxyAuth(),
       E2Guardian(), E2GuardianTransparent(), DNSFilter(), SNIBlock(), IPBlock(), DenyRedirect(),
       WebSocketStripped(), ContentRewrite(), SlowLink(), ClockOff(), Offline(),
       CrawlingLink(), CachingProxy(), CaptivePortal(), DeadDNS(), EnvironmentProxy(), LargeBlockPage(), SNIAlert(),
       KerberosProxy(), KerberosNoTicket(), NTLMProxy(), DigestProxy(), DomainProxy(),
       DNSBlockServer(), DNSBlockEverything(), ProxyNameUnknown(), SlowDNS(), QuickDNS(),
       ScriptSilent(), ScriptLoops(), ScriptMissing(), ScriptBroken(), DNSBlockEverythingWindows(),
       ProxyNameUnknownWindows(), ScriptSilentKDE(), ScriptLoopsKDE(), ScriptMissingKDE(), ScriptBrokenKDE()]
