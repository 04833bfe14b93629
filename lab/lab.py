"""The school-network laboratory: the built program, unchanged, behind real filters.

Usage: lab/run PATH_TO_kelva-zozure [--only NAME,NAME] [--keep]
       lab/run --clean        remove what an interrupted run left behind, and exit

For every scenario (scenarios.py) it builds a simulated school network in three network namespaces
of its own, starts the service's servers and the scenario's filter, looks at the network from the
school computer, runs `kelva-zozure --json` there with a scrubbed environment, and compares the
report with what the network did. Scenarios run in parallel, as many at once as the cores this
process may use can hold (patience.SLOTS), those that spend longest waiting on their network
first; whatever happens, every namespace, /etc/netns entry and process of the run is removed at the
end. One line per scenario gives its verdict, the time of its pass and the slowest check of that
pass; the last line counts them.
"""

import base64
import json
import os
import queue
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from urllib.parse import unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from expect import slowest                     # noqa: E402
from links import link_problems                 # noqa: E402
from net import LabError, Network, alive, delete_namespace, sh   # noqa: E402
from patience import CORES, SLOTS, hang         # noqa: E402
from pki import LabPKI                          # noqa: E402
from scenarios import ALL, BLOCK_HOST, Look     # noqa: E402
from service import WS_PORT, Service            # noqa: E402
from wine import Wine                           # noqa: E402
from wine import environment as wine_environment   # noqa: E402

# The program ends its pass by its own deadline (300 s; a pass here takes at most about 2 min): the
# lab waits that long and then as long as only a hang would take.
PROGRAM_DEADLINE_S = 300
PROGRAM_LIMIT_S = PROGRAM_DEADLINE_S + hang(60)
# A scenario that has not ended this long after it started is hung (its network, its checks, its
# passes each end on their own well before).
SCENARIO_LIMIT_S = PROGRAM_LIMIT_S + hang(600)
# A run's names: "kzl", the pid of the run's lab process, the scenario's name (letters), the role.
NAME_RX = re.compile(r"^kzl(\d+)[a-z]")

# Known faults of the program, found by the lab. Each is (what is wrong, a function that changes a
# scenario's expectation into what the faulty program says). A scenario whose report differs from
# the true expectation but matches the changed one is printed as XFAIL and not counted; any other
# difference still fails it; a report that meets the true expectation again is printed as XPASS
# (the fault is fixed: remove its mark). scenario name -> list of faults.
EXPECTED_FAILURES = {}


# Known faults of the pages drawn from a pass's cut support link, found by the lab: (what is wrong,
# a test of one link difference). A scenario whose only problems are such differences is printed as
# XFAIL and not counted; a fault that shows in no scenario of a whole run is named at the end (it
# is fixed: remove its mark).
LINK_FAULTS = []


class Context:
    """What every scenario shares: the service, the authorities, the run's folder."""

    def __init__(self, folder, svc, pki, wine=None):
        self.folder, self.svc, self.pki, self.wine = folder, svc, pki, wine
        self._bundles = {}
        self._lock = threading.Lock()

    def bundle(self, *authorities):
        """A trust bundle holding the public root and `authorities` (made once per set)."""
        key = tuple(a.cert for a in authorities)
        with self._lock:
            if key not in self._bundles:
                path = os.path.join(self.folder, "trust-%d.pem" % len(self._bundles))
                self._bundles[key] = self.pki.bundle(path, *authorities)
            return self._bundles[key]


class Outcome:
    def __init__(self, scenario):
        self.scenario = scenario
        self.problems = []
        self.pass_s = None
        self.slowest = None
        self.total_s = 0.0
        self.done = False
        self.known = []      # known faults that explain every difference
        self.link_faults = []    # known faults of the link's pages that show in it
        self.fixed = []      # known faults that no longer show
        self.started = None  # when it began (monotonic), None while it waits for a slot
        self.stage = "waiting for a slot"    # what it is doing, for a scenario that hangs


def run_program(binary, net, scenario, ctx, folder):
    """Runs the program on the school computer; returns (report or None, problems, seconds)."""
    home = os.path.join(folder, "home")
    os.makedirs(home, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": home}
    env.update(scenario.env(ctx))
    program = [binary]
    if scenario.windows:
        # The Windows program, under a wine server of the school computer's own.
        prefix = ctx.wine.prefix(folder)
        env.update(wine_environment(prefix))
        ctx.wine.set_proxy(net, prefix, home, scenario.proxy_record(ctx))
        program = ["wine", ctx.wine.exe]
    argv = ["ip", "netns", "exec", net.client, "env", "-i"]
    argv += ["%s=%s" % kv for kv in sorted(env.items())]
    argv += program + ["--json"]
    # The screen's history of passes in the app-data folder ($HOME/.local/state here) is the screen's
    # alone: the headless run leaves it as it is, even when it does not read as a history.
    history = os.path.join(home, ".local", "state", "Kelva", "Zozure", "network-test-history.json")
    os.makedirs(os.path.dirname(history), exist_ok=True)
    with open(history, "w") as f:
        f.write("not a history")
    started = time.time()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    net.procs.append(p)
    try:
        out, err = p.communicate(timeout=PROGRAM_LIMIT_S)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, ["program: no report within %d s (its own deadline is %d s)" % (PROGRAM_LIMIT_S, PROGRAM_DEADLINE_S)
                      ], started, time.time()
    ended = time.time()
    with open(os.path.join(folder, "report.json"), "wb") as f:
        f.write(out)
    with open(os.path.join(folder, "program.stderr"), "wb") as f:
        f.write(err)
    problems = []
    with open(history) as f:
        if f.read() != "not a history":
            problems.append("program: the headless run wrote the screen's history file")
    # Nothing secret leaves the computer: not the proxy's user name or password, nor the Basic
    # answer made of them, in the report or on standard error.
    u = urlsplit(scenario.proxy or "")
    if u.password:
        answer = base64.b64encode(("%s:%s" % (unquote(u.username), unquote(u.password))).encode())
        for secret in (u.username.encode(), u.password.encode(), answer):
            for what, text in (("the report", out), ("standard error", err)):
                if secret in text:
                    problems.append("program: %s holds the proxy's credentials (%r)" % (what, secret))
    if p.returncode != 0:
        problems.append("program: exit code %d (stderr: %s)" % (p.returncode, err.decode(errors="replace")[-300:]))
    if not out.endswith(b"}\n") or out.endswith(b"\n\n"):
        problems.append("program: the JSON does not end with exactly one line break")
    # JSON syntax has no use for these outside strings, and inside strings they are written as
    # escapes, so they never appear raw.
    for raw, escape in ((b"<", "\\u003c"), (b">", "\\u003e"), (b"&", "\\u0026"),
                        ("\u2028".encode(), "\\u2028"), ("\u2029".encode(), "\\u2029")):
        if raw in out:
            problems.append("program: the JSON holds a raw %r, to be written %s" % (raw.decode(), escape))
    try:
        report = json.loads(out)
    except ValueError as e:
        problems.append("program: output is not JSON (%s): %r" % (e, out[:200]))
        return None, problems, started, ended
    return report, problems, started, ended


def run_scenario(binary, scenario, ctx, prefix, networks, outcome):
    t0 = outcome.started = time.monotonic()
    folder = os.path.join(ctx.folder, scenario.name)
    net = Network(prefix + scenario.name, folder, ctx.svc, ctx.pki)
    networks.append(net)
    links = []
    try:
        outcome.stage = "bringing its network up"
        net.up(ctx.bundle(*[getattr(ctx.pki, a) for a in scenario.system_trust]))
        pre, fwd = scenario.rules(ctx)
        net.nft(pre, fwd, scenario.input)
        if scenario.dns == "refused":
            net.dnsmasq({}, others_nxdomain=False)
        elif scenario.dns:
            net.dnsmasq(scenario.records(ctx), scenario.nxdomain(ctx))
        net.ws_peer(WS_PORT, ctx.svc.token, ctx.svc.close_to, scenario.clock_skew)
        net.nginx(app_from_peer=scenario.clock_skew is not None, extra_servers=scenario.servers(net, ctx),
                  full_download=scenario.full_download)
        outcome.stage = "starting its filter"
        scenario.setup(net, ctx)
        outcome.stage = "looking at its network"
        look = Look()
        scenario.look(net, ctx, look)
        outcome.problems += look.problems
        outcome.stage = "running the program"
        report, problems, started, ended = run_program(binary, net, scenario, ctx, folder)
        outcome.problems += problems
        outcome.pass_s = ended - started
        if report is not None:
            outcome.slowest = slowest(report)
            differences = scenario.expected(ctx).check(report, started, ended)
            faults = EXPECTED_FAILURES.get(scenario.name, [])
            if differences and faults:
                e = scenario.expected(ctx)
                for _, change in faults:
                    change(e, ctx)
                if not e.check(report, started, ended) and not outcome.problems:
                    outcome.known = [what for what, _ in faults]
            elif faults:
                outcome.fixed = [what for what, _ in faults]
            outcome.problems += ["report: " + d for d in differences]
            outcome.stage = "reading the pass's support links"
            links = link_problems(binary, net, report, folder)
            outcome.stage = "checking the program's screen"
            outcome.problems += scenario.screen(binary, net, ctx, folder)
        outcome.problems += ["lab: " + g for g in net.gave_up()]
        # The link's differences last: known faults of its pages explain them only when nothing
        # else (or only known faults of the report) is wrong.
        explained = [what for what, test in LINK_FAULTS if any(test(p) for p in links)]
        if links and all(any(test(p) for _, test in LINK_FAULTS) for p in links) and (
                not outcome.problems or outcome.known):
            outcome.known += explained
        outcome.link_faults = explained
        outcome.problems += links
    except LabError as e:
        outcome.problems.append("lab: %s" % e)
    except Exception:   # a fault of the lab itself: reported as the scenario's failure
        outcome.problems.append("lab: " + traceback.format_exc().strip().replace("\n", "\n      "))
    finally:
        outcome.stage = "tearing its network down"
        try:
            net.down()
        except Exception as e:
            outcome.problems.append("lab: teardown: %s" % e)
        outcome.total_s = time.monotonic() - t0
        outcome.done = True


def lab_running(pid):
    """Whether `pid` is another lab run that is still going: its names are in use. This run's own
    pid names only what a run before it, gone, left under the same number."""
    if pid == os.getpid() or not alive(pid):
        return False
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(__file__).encode() in f.read()
    except OSError:
        return False


def clean_stale(everything=False):
    """Removes namespaces, /etc/netns entries and squid's shared memory of lab runs whose process
    is gone. Runs that are going keep theirs: every run's names hold its own pid, so two runs at
    once never share one."""
    names = set()
    p = sh(["ip", "netns", "list"], check=False)
    names.update(line.split()[0] for line in p.stdout.splitlines() if line.strip())
    if os.path.isdir("/etc/netns"):
        names.update(os.listdir("/etc/netns"))
    removed = 0
    for ns in sorted(names):
        m = NAME_RX.match(ns)
        if m and (everything or not lab_running(int(m.group(1)))):
            delete_namespace(ns)
            removed += 1
    for f in os.listdir("/dev/shm"):
        m = NAME_RX.match(f) or NAME_RX.match(f[len("squid-"):] if f.startswith("squid-") else "")
        if m and (everything or not lab_running(int(m.group(1)))):
            try:
                os.unlink(os.path.join("/dev/shm", f))
            except OSError:
                pass
    return removed


def closed_path(path):
    """The first folder on the way to `path` that other users cannot pass through, or None. The
    daemons read the run's files as their own users (nobody, proxy, e2guardian)."""
    parts = os.path.abspath(path).split(os.sep)
    for i in range(2, len(parts) + 1):
        d = os.sep.join(parts[:i])
        if not os.stat(d).st_mode & stat.S_IXOTH:
            return d
    return None


def leftovers(prefix):
    left = []
    p = sh(["ip", "netns", "list"], check=False)
    left += [l.split()[0] for l in p.stdout.splitlines() if l.startswith(prefix)]
    if os.path.isdir("/etc/netns"):
        left += ["/etc/netns/" + e for e in os.listdir("/etc/netns") if e.startswith(prefix)]
    return left


def verdict_line(o):
    s = o.scenario
    timing = ""
    if o.pass_s is not None:
        timing = "pass %.1f s" % o.pass_s
        if o.slowest:
            timing += ", slowest check %s %d ms" % o.slowest
        timing += "; "
    timing += "scenario %.1f s" % o.total_s
    if not o.problems:
        word = "XPASS" if o.fixed else "PASS"
    elif o.known:
        word = "XFAIL"
    else:
        word = "FAIL"
    return word, "%-5s %-10s %s (%s)" % (word, s.name, s.title, timing)


def main(argv):
    args = argv[1:]
    if "--clean" in args:
        if os.geteuid() == 0:
            print("lab: removed %d leftover namespaces" % clean_stale())
        return 0
    if os.geteuid() != 0:
        print("lab: skipped (network namespaces need root)")
        return 0
    keep = "--keep" in args
    only = None
    if "--only" in args:
        i = args.index("--only")
        only = set(args[i + 1].split(","))
        del args[i:i + 2]
    args = [a for a in args if a != "--keep"]
    if len(args) != 1:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    binary = os.path.abspath(args[0])
    if not os.access(binary, os.X_OK):
        print("lab: %s is not an executable program" % binary)
        print("0 passed, 1 failed")
        return 1
    for tool in ("ip", "nft", "tc", "dnsmasq", "nginx", "squid", "e2guardian", "openssl", "curl"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            print("lab: %s is missing (scripts/setup installs it)" % tool)
            print("0 passed, 1 failed")
            return 1

    clean_stale()
    scenarios = [s for s in ALL if only is None or s.name in only]
    # The scenarios of the Windows program need it built (build-windows/ beside the program's
    # folder) and wine; ZOZURE_LAB_WINDOWS=0 (scripts/test, when that build failed) skips them.
    windows_exe = Wine.find(binary) if os.environ.get("ZOZURE_LAB_WINDOWS") != "0" else None
    if windows_exe is None and any(s.windows for s in scenarios):
        skipped = [s.name for s in scenarios if s.windows]
        print("lab: skipped %s: no build-windows/kelva-zozure.exe beside %s, no wine, or its build failed"
              % (", ".join(skipped), os.path.dirname(binary)))
        scenarios = [s for s in scenarios if not s.windows]
    t0 = time.monotonic()
    prefix = "kzl%d" % os.getpid()
    folder = tempfile.mkdtemp(prefix="kz-lab-")
    os.chmod(folder, 0o755)
    closed = closed_path(folder)
    if closed:
        print("lab: %s is closed to other users, who run the daemons: give TMPDIR a folder they can reach" % closed)
        shutil.rmtree(folder, ignore_errors=True)
        print("0 passed, 1 failed")
        return 1
    networks = []
    outcomes = []
    failed = passed = xfail = 0

    def interrupted(signum, frame):
        raise KeyboardInterrupt()
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)

    try:
        svc = Service()
        # The server certificate also names the block-page host of an inspecting appliance.
        pki = LabPKI(os.path.join(folder, "pki"), svc.server_names() + [BLOCK_HOST])
        svc.make_www(os.path.join(folder, "www"))
        ctx = Context(folder, svc, pki, Wine(windows_exe, folder) if windows_exe else None)
        # The scenarios that wait longest on their network start first, the others fill the slots
        # around them.
        todo = queue.Queue()
        ended = queue.Queue()
        for s in sorted(scenarios, key=lambda s: not s.lengthy):
            o = Outcome(s)
            outcomes.append(o)
            todo.put(o)

        def worker():
            while True:
                try:
                    o = todo.get_nowait()
                except queue.Empty:
                    return
                run_scenario(binary, o.scenario, ctx, prefix, networks, o)
                ended.put(o)
        slots = min(SLOTS, len(outcomes))
        print("lab: %d scenarios, %d at once (%d cores)" % (len(outcomes), slots, CORES), flush=True)
        for _ in range(slots):
            threading.Thread(target=worker, daemon=True).start()
        printed = set()
        hung = []
        while len(printed) + len(hung) < len(outcomes):
            try:
                done = [ended.get(timeout=1)]
            except queue.Empty:
                done = []
            now = time.monotonic()
            for o in outcomes:
                if (not o.done and o.started is not None and now - o.started > SCENARIO_LIMIT_S
                        and o not in hung):
                    hung.append(o)
                    threading.Thread(target=worker, daemon=True).start()   # in place of its slot
                    print("FAIL  %-10s did not end within %.0f s of its start (the limit of a hang on %d cores),"
                          " still %s" % (o.scenario.name, SCENARIO_LIMIT_S, CORES, o.stage), flush=True)
                    failed += 1
            for o in done:
                if o.scenario.name not in printed and o not in hung:
                    printed.add(o.scenario.name)
                    word, line = verdict_line(o)
                    print(line, flush=True)
                    if o.problems and word != "PASS":
                        for p in o.problems:
                            print("      - " + p)
                    for what in o.known:
                        print("      (expected failure, a known program fault: %s)" % what)
                    for what in o.fixed:
                        print("      (the known program fault no longer shows, remove its mark: %s)" % what)
                    if word in ("PASS", "XPASS"):
                        passed += 1
                    elif word == "XFAIL":
                        xfail += 1
                    else:
                        failed += 1
    except KeyboardInterrupt:
        print("lab: interrupted")
        failed += 1
    except Exception:
        traceback.print_exc()
        failed += 1
    finally:
        for net in list(networks):
            try:
                net.down()
            except Exception as e:
                print("lab: teardown of %s: %s" % (net.prefix, e))
        left = leftovers(prefix)
        if left:
            print("lab: teardown left %s" % left)
            failed += 1
        if failed or keep:
            print("lab: files of this run kept in %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    if only is None and not failed:
        seen = {w for o in outcomes for w in o.link_faults}
        for what, _ in LINK_FAULTS:
            if what not in seen:
                print("lab: the known fault of the link's pages no longer shows, remove its mark: %s" % what)
    print("lab: %d scenarios in %.1f s%s" % (len(scenarios), time.monotonic() - t0,
                                             ", %d expected failures not counted" % xfail if xfail else ""))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
