"""One simulated school network: three network namespaces and the daemons that run in them.

    school computer (C)  --lan--  router and filter (R)  --wan--  internet (I)
      10.10.0.2/24          10.10.0.1/24 | 198.19.0.1/30        198.19.0.2/30
                                                              service addresses 198.18.0.x/32 on lo

The router forwards between the two links, masquerades the school behind its public address
198.19.0.1, answers the school's DNS (dnsmasq) and runs the scenario's filter. The internet holds
the service's servers (nginx and the live WebSocket peer). No namespace has a link to the host, so
nothing can leave. Every daemon is started from files in the network's own folder and stopped by
the PID it wrote; `down` also ends whatever is still running inside the namespaces and removes
them, whatever happened before.
"""

import os
import shutil
import signal
import socket
import subprocess
import time

from patience import CORES, hang

LAN_ROUTER = "10.10.0.1"
LAN_CLIENT = "10.10.0.2"
WAN_ROUTER = "198.19.0.1"
WAN_INTERNET = "198.19.0.2"
SERVICE_NET = "198.18.0.0/16"

HERE = os.path.dirname(os.path.abspath(__file__))


# How long a daemon may take to start listening, or a command to end, before it is a hang (seconds
# on a large machine; `hang` scales them).
READY_S = 60
COMMAND_S = 60


class LabError(Exception):
    """A piece of the laboratory could not be brought up."""


def sh(argv, check=True, timeout=None, **kw):
    """Runs a command to its end (a limit only a hang reaches unless `timeout` is given)."""
    limit = timeout if timeout is not None else hang(COMMAND_S)
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           errors="replace", timeout=limit, **kw)
    except subprocess.TimeoutExpired:
        raise LabError("%s: still running after %.0f s (hung)" % (" ".join(argv), limit))
    if check and p.returncode != 0:
        raise LabError("%s: exit %d: %s" % (" ".join(argv), p.returncode, (p.stderr or p.stdout).strip()))
    return p


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def alive(pid):
    """Whether process `pid` runs (an ended child that its parent has not yet collected does not)."""
    if pid <= 0:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def tail(path, lines=6):
    """The last lines of a log file, for a failure message ("" when there is none)."""
    try:
        with open(path, errors="replace") as f:
            text = f.read().strip().splitlines()[-lines:]
    except OSError:
        return ""
    return ("; %s ends: " % os.path.basename(path) + " | ".join(text)) if text else ""


def kill_and_wait(pids, grace=6.0):
    """TERM every pid and waits until they are gone; what is left after `grace` seconds (scaled
    with the machine) is KILLed, and waited for too."""
    pids = [p for p in pids if p > 0]
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.monotonic() + hang(grace)
    while time.monotonic() < end and any(alive(p) for p in pids):
        time.sleep(0.1)
    for p in pids:
        if alive(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
    end = time.monotonic() + hang(grace)
    while time.monotonic() < end and any(alive(p) for p in pids):
        time.sleep(0.1)


def netns_pids(ns):
    p = sh(["ip", "netns", "pids", ns], check=False)
    return [int(x) for x in p.stdout.split() if x.isdigit()]


def delete_namespace(ns):
    """Ends every process inside `ns`, deletes it and its /etc/netns entry."""
    if os.path.exists("/run/netns/" + ns):
        # Until nothing runs inside: a process may have started another one while it was ended.
        end = time.monotonic() + hang(READY_S)
        while time.monotonic() < end:
            pids = netns_pids(ns)
            if not pids:
                break
            kill_and_wait(pids, grace=3.0)
        sh(["ip", "netns", "delete", ns], check=False)
    entry = "/etc/netns/" + ns
    if os.path.islink(entry) or os.path.isfile(entry):
        os.unlink(entry)
    elif os.path.isdir(entry):
        shutil.rmtree(entry, ignore_errors=True)


class Network:
    """The three namespaces of one scenario, named from `prefix` (letters and digits only)."""

    def __init__(self, prefix, folder, service, pki):
        self.prefix = prefix
        self.client = prefix + "c"
        self.router = prefix + "r"
        self.internet = prefix + "i"
        self.folder = folder
        self.service = service      # the catalogue's names and what they serve
        self.pki = pki
        self.pidfiles = []          # every daemon's pid file, for `down`
        self.watched = []           # (daemon, its `failed`) for the daemons that log their giving up
        self.procs = []             # daemons that we keep as child processes
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)

    # ---- namespaces -------------------------------------------------------------------------

    def ns_exec(self, ns, argv, **kw):
        return sh(["ip", "netns", "exec", ns, *argv], **kw)

    def _etc(self, ns, resolv, trust_bundle=None):
        """The namespace's /etc/netns folder: resolv.conf, hosts and, for the school computer, a
        whole ssl/ folder that becomes its system trust store."""
        etc = os.path.join(self.folder, "etc-" + ns)
        os.makedirs(etc, exist_ok=True)
        os.chmod(etc, 0o755)
        write(os.path.join(etc, "resolv.conf"), resolv)
        write(os.path.join(etc, "hosts"), "127.0.0.1 localhost\n::1 localhost ip6-localhost\n")
        if trust_bundle:
            ssl = os.path.join(etc, "ssl")
            certs = os.path.join(ssl, "certs")
            os.makedirs(certs, exist_ok=True)
            os.makedirs(os.path.join(ssl, "private"), exist_ok=True)
            shutil.copy(trust_bundle, os.path.join(certs, "ca-certificates.crt"))
            # The bundle's certificates one per file, hashed, for lookups by directory.
            with open(trust_bundle) as f:
                blocks = f.read().split("-----END CERTIFICATE-----")
            for i, b in enumerate(x for x in blocks if "BEGIN CERTIFICATE" in x):
                write(os.path.join(certs, "lab-%d.pem" % i), b.strip() + "\n-----END CERTIFICATE-----\n")
            sh(["openssl", "rehash", certs], check=False)
            if os.path.exists("/etc/ssl/openssl.cnf"):
                shutil.copy("/etc/ssl/openssl.cnf", os.path.join(ssl, "openssl.cnf"))
        os.makedirs("/etc/netns", exist_ok=True)
        link = "/etc/netns/" + ns
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(etc, link)

    def up(self, client_trust):
        for ns in (self.client, self.router, self.internet):
            sh(["ip", "netns", "add", ns])
            sh(["ip", "-n", ns, "link", "set", "lo", "up"])
        self._etc(self.client, "nameserver %s\noptions timeout:3 attempts:2\n" % LAN_ROUTER, client_trust)
        self._etc(self.router, "nameserver %s\noptions timeout:3 attempts:2\n" % LAN_ROUTER)
        # The links, made inside the namespaces: no interface ever exists in the host's namespace.
        sh(["ip", "-n", self.router, "link", "add", "lan", "type", "veth", "peer", "name", "eth0",
            "netns", self.client])
        sh(["ip", "-n", self.router, "link", "add", "wan", "type", "veth", "peer", "name", "eth0",
            "netns", self.internet])
        r, c, i = self.router, self.client, self.internet
        for ns, dev, addr in ((r, "lan", LAN_ROUTER + "/24"), (c, "eth0", LAN_CLIENT + "/24"),
                              (r, "wan", WAN_ROUTER + "/30"), (i, "eth0", WAN_INTERNET + "/30")):
            sh(["ip", "-n", ns, "addr", "add", addr, "dev", dev])
            sh(["ip", "-n", ns, "link", "set", dev, "up"])
        for addr in sorted(set(self.service.records().values())):
            sh(["ip", "-n", i, "addr", "add", addr + "/32", "dev", "lo"])
        sh(["ip", "-n", c, "route", "add", "default", "via", LAN_ROUTER])
        sh(["ip", "-n", i, "route", "add", "default", "via", WAN_ROUTER])
        sh(["ip", "-n", r, "route", "add", SERVICE_NET, "via", WAN_INTERNET])
        self.ns_exec(r, ["sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"])
        for ns in (c, r, i):
            self.ns_exec(ns, ["sh", "-c", "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6"], check=False)

    def nft(self, prerouting="", forward="", input_rules=""):
        """The router's rules: the scenario's redirects and blocks, and the school's masquerade."""
        rules = """
table ip lab {
  chain pre {
    type nat hook prerouting priority dstnat; policy accept;
%s
  }
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade
  }
  chain forwarding {
    type filter hook forward priority filter; policy accept;
%s
  }
  chain incoming {
    type filter hook input priority filter; policy accept;
%s
  }
}
""" % (prerouting, forward, input_rules)
        path = os.path.join(self.folder, "router.nft")
        write(path, rules)
        self.ns_exec(self.router, ["nft", "-f", path])

    def shape(self, rate, burst="32kbit"):
        """Slows the download direction (router to school) with a token bucket."""
        sh(["ip", "netns", "exec", self.router, "tc", "qdisc", "add", "dev", "lan", "root", "tbf",
            "rate", rate, "burst", burst, "latency", "400ms"])

    # ---- waiting ----------------------------------------------------------------------------

    # One process in the namespace tries to connect until it can: a start costs one interpreter,
    # however long the daemon takes.
    PROBE = """
import socket, sys, time
addr, port = sys.argv[1], int(sys.argv[2])
while True:
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect((addr, port))
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
    finally:
        s.close()
"""

    def wait_tcp(self, ns, addr, port, what, failed=None):
        """Waits until `what` accepts connections on addr:port inside `ns`. `failed` tells, while
        it is awaited, why it never will (its process ended, its log says it gave up), or None; the
        limit kept is one only a hang reaches."""
        limit = hang(READY_S)
        end = time.monotonic() + limit
        probe = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", self.PROBE, addr, str(port)],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, errors="replace")
        try:
            while True:
                try:
                    if probe.wait(timeout=0.2) == 0:
                        return
                    raise LabError("the probe of %s on %s:%d in %s failed: %s"
                                   % (what, addr, port, ns, probe.stderr.read().strip()[-300:]))
                except subprocess.TimeoutExpired:
                    pass
                why = failed() if failed else None
                if why:
                    raise LabError("%s ended before it listened on %s:%d in %s: %s" % (what, addr, port, ns, why))
                if time.monotonic() > end:
                    raise LabError("%s did not listen on %s:%d in %s within %.0f s (the limit of a hang on %d cores)"
                                   % (what, addr, port, ns, limit, CORES))
        finally:
            if probe.poll() is None:
                probe.kill()
                probe.wait()

    def wait_pidfile(self, path, what, failed=None):
        """Waits until `what` has written the pid of a live process to `path` (the same `failed`
        and limit as `wait_tcp`)."""
        limit = hang(READY_S)
        end = time.monotonic() + limit
        while True:
            pid = read_pid(path)
            if alive(pid):
                return pid
            why = failed() if failed else None
            if why:
                raise LabError("%s ended before it wrote its pid to %s: %s" % (what, path, why))
            if time.monotonic() > end:
                raise LabError("%s wrote no live pid to %s within %.0f s (the limit of a hang on %d cores)"
                               % (what, path, limit, CORES))
            time.sleep(0.1)

    @staticmethod
    def exited(p, log):
        """For `failed`: why the child process `p` is gone (its exit code and the end of `log`)."""
        def why():
            if p.poll() is None:
                return None
            return "exit code %d%s" % (p.returncode, tail(log))
        return why

    @staticmethod
    def log_says(log, marker):
        """For `failed`: the end of `log` once it holds `marker` (a daemon that gave up)."""
        def why():
            try:
                with open(log, errors="replace") as f:
                    if marker not in f.read():
                        return None
            except OSError:
                return None
            return tail(log, lines=10).lstrip("; ")
        return why

    # ---- daemons ----------------------------------------------------------------------------

    def dnsmasq(self, records, nxdomain=(), others_nxdomain=True, listen=LAN_ROUTER, port=53):
        """The school's DNS on the router: `records` maps a name to its address; `nxdomain` names
        answer NXDOMAIN; every other name answers NXDOMAIN too, or, without `others_nxdomain`,
        REFUSED (a forwarder with no upstream server). It listens on LAN_ROUTER:53, or on
        `listen`:`port` behind a stand-in that the school asks instead."""
        pid = os.path.join(self.folder, "dnsmasq.pid")
        lines = ["no-resolv", "no-hosts", "bind-interfaces", "listen-address=" + listen, "port=%d" % port,
                 "pid-file=" + pid, "log-facility=" + os.path.join(self.folder, "dnsmasq.log"),
                 "user=root", "group=root"]
        lines += ["host-record=%s,%s" % (n, a) for n, a in sorted(records.items())]
        lines += ["address=/%s/" % n for n in nxdomain]
        if others_nxdomain:
            lines.append("address=/#/")
        conf = os.path.join(self.folder, "dnsmasq.conf")
        write(conf, "\n".join(lines) + "\n")
        self.pidfiles.append(pid)
        self.ns_exec(self.router, ["dnsmasq", "--conf-file=" + conf])
        self.wait_pidfile(pid, "dnsmasq", failed=self.log_says(os.path.join(self.folder, "dnsmasq.log"), "FAILED"))

    def nginx(self, app_from_peer=False, extra_servers="", full_download=False):
        """The service's servers in the internet namespace (the app endpoint from the WebSocket
        peer's clock with `app_from_peer`)."""
        prefix = os.path.join(self.folder, "nginx")
        os.makedirs(prefix, exist_ok=True)
        os.chmod(prefix, 0o755)
        pid = os.path.join(prefix, "nginx.pid")
        conf = os.path.join(prefix, "nginx.conf")
        write(conf, self.service.nginx_conf(prefix, pid, self.pki, app_from_peer, extra_servers, full_download))
        self.pidfiles.append(pid)
        log = os.path.join(prefix, "error.log")
        self.ns_exec(self.internet, ["nginx", "-p", prefix, "-c", conf, "-e", log])
        self.wait_pidfile(pid, "nginx", failed=self.log_says(log, "[emerg]"))
        self.wait_tcp(self.internet, "127.0.0.1", 443, "nginx", failed=self.log_says(log, "[emerg]"))

    def kerberos(self, realm, users, services):
        """A Kerberos realm of the lab's own, its KDC (MIT krb5kdc) in the router namespace on
        LAN_ROUTER:88: `users` maps principals to passwords, each of `services` gets a random key
        and a keytab. Returns the folder, whose krb5.conf the KDC, the proxy and the school
        computer all use (the machine's own files are never read), and {service: keytab}."""
        d = os.path.join(self.folder, "krb5")
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)
        write(os.path.join(d, "krb5.conf"), """[libdefaults]
  default_realm = %(realm)s
  rdns = false
  dns_canonicalize_hostname = false
  dns_lookup_kdc = false
  dns_lookup_realm = false
  udp_preference_limit = 1
[realms]
  %(realm)s = {
    kdc = %(kdc)s:88
    admin_server = %(kdc)s
  }
[domain_realm]
  .lycee.lan = %(realm)s
  lycee.lan = %(realm)s
""" % {"realm": realm, "kdc": LAN_ROUTER})
        write(os.path.join(d, "kdc.conf"), """[kdcdefaults]
  kdc_ports = 88
  kdc_tcp_ports = 88
[realms]
  %(realm)s = {
    database_name = %(d)s/principal
    key_stash_file = %(d)s/stash
    acl_file = %(d)s/kadm5.acl
    max_life = 10h
  }
[logging]
  kdc = FILE:%(d)s/kdc.log
""" % {"realm": realm, "d": d})
        write(os.path.join(d, "kadm5.acl"), "")
        env = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "KRB5_CONFIG=" + os.path.join(d, "krb5.conf"),
               "KRB5_KDC_PROFILE=" + os.path.join(d, "kdc.conf")]
        self.ns_exec(self.router, env + ["kdb5_util", "create", "-s", "-r", realm, "-P", "lab-master-" + realm])
        for principal, password in users.items():
            self.ns_exec(self.router, env + ["kadmin.local", "-r", realm, "-q",
                                             "addprinc -pw %s %s" % (password, principal)])
        keytabs = {}
        for service in services:
            keytab = os.path.join(d, service.replace("/", "_").replace("@", "_") + ".keytab")
            self.ns_exec(self.router, env + ["kadmin.local", "-r", realm, "-q", "addprinc -randkey " + service])
            self.ns_exec(self.router, env + ["kadmin.local", "-r", realm, "-q", "ktadd -k %s %s" % (keytab, service)])
            sh(["chown", "proxy:proxy", keytab])
            keytabs[service] = keytab
        pid = os.path.join(d, "krb5kdc.pid")
        self.pidfiles.append(pid)
        self.ns_exec(self.router, env + ["krb5kdc", "-r", realm, "-P", pid])
        self.wait_pidfile(pid, "krb5kdc")
        self.wait_tcp(self.router, LAN_ROUTER, 88, "Kerberos KDC")
        return d, keytabs

    def ws_peer(self, port, token, code_ok, clock_skew=None):
        """The live server's WebSocket peer, behind nginx; with `clock_skew` (seconds) it also
        answers the app endpoint, from a clock that far ahead."""
        pid = os.path.join(self.folder, "wspeer.pid")
        log = open(os.path.join(self.folder, "wspeer.log"), "w")
        app = []
        if clock_skew is not None:
            svc = self.service
            app = [svc.catalogue["app"]["path"], svc.canary["key"], svc.canary["value"], str(clock_skew)]
        p = subprocess.Popen(["ip", "netns", "exec", self.internet, "/usr/bin/python3",
                              os.path.join(HERE, "wspeer.py"), "127.0.0.1", str(port), token,
                              str(code_ok), pid, *app],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        log.close()
        self.procs.append(p)
        self.pidfiles.append(pid)
        self.wait_tcp(self.internet, "127.0.0.1", port, "WebSocket peer",
                      failed=self.exited(p, os.path.join(self.folder, "wspeer.log")))

    def helper(self, ns, script, args, port, what, udp=False):
        """One of the lab's small python servers (portal.py, snirelay.py, slowdns.py) in `ns`,
        listening on LAN_ROUTER:port (TCP; with `udp`, UDP too, ready once its pid file is
        written after both are bound); its pid file is its last argument."""
        pid = os.path.join(self.folder, what + ".pid")
        logname = os.path.join(self.folder, what + ".log")
        log = open(logname, "w")
        p = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", os.path.join(HERE, script),
                              *[str(a) for a in args], pid],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        log.close()
        self.procs.append(p)
        self.pidfiles.append(pid)
        if udp:
            self.wait_pidfile(pid, what, failed=self.exited(p, logname))
        self.wait_tcp(ns, LAN_ROUTER, port, what, failed=self.exited(p, logname))

    def squid(self, conf_text, name, ports, cache=False, environ=None):
        """A squid instance in the router namespace, from the scenario's configuration text
        (storing nothing, unless `cache`); `environ` is added to its environment (and its
        helpers')."""
        d = os.path.join(self.folder, "squid")
        for sub in ("", "logs", "spool"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        sh(["chown", "-R", "proxy:proxy", d])
        certdb = os.path.join(d, "ssl_db")
        if os.path.exists(certdb):
            shutil.rmtree(certdb)
        sh(["/usr/lib/squid/security_file_certgen", "-c", "-s", certdb, "-M", "4MB"])
        sh(["chown", "-R", "proxy:proxy", certdb])
        pid = os.path.join(d, "squid.pid")
        common = """
pid_filename %(pid)s
cache_log %(d)s/logs/cache.log
access_log stdio:%(d)s/logs/access.log
cache_store_log none
coredump_dir %(d)s/spool
cache deny all
cache_mem 8 MB
shutdown_lifetime 1 seconds
pinger_enable off
dns_nameservers %(dns)s
visible_hostname router.lycee.lan
cache_effective_user proxy
sslcrtd_program /usr/lib/squid/security_file_certgen -s %(certdb)s -M 4MB
sslcrtd_children 3 startup=1 idle=1
tls_outgoing_options cafile=%(root)s
netdb_filename none
""" % {"pid": pid, "d": d, "dns": LAN_ROUTER, "certdb": certdb, "root": self.pki.public_root.cert}
        if cache:
            common = common.replace("cache deny all\n", "")
        conf = os.path.join(d, "squid.conf")
        write(conf, common + conf_text)
        self.pidfiles.append(pid)
        prefix = ["env"] + ["%s=%s" % kv for kv in sorted((environ or {}).items())]
        p = self.ns_exec(self.router, prefix + ["squid", "-n", name, "-f", conf, "-k", "parse"], check=False)
        if p.returncode != 0:
            raise LabError("squid configuration refused: " + (p.stderr or p.stdout)[-2000:])
        self.ns_exec(self.router, prefix + ["squid", "-n", name, "-f", conf])
        # squid's worker writes FATAL to its log when it gives up (a helper that cannot start, a
        # port it cannot open); its master would start it again, to fail the same way.
        failed = self.log_says(os.path.join(d, "logs", "cache.log"), "FATAL:")
        self.wait_pidfile(pid, "squid", failed=failed)
        # A port that intercepts cannot be probed directly (no original destination): only the
        # forward port is waited for, and every instance has one.
        self.wait_tcp(self.router, LAN_ROUTER, ports[0], "squid", failed=failed)
        self.watched.append(("squid", failed))
        self.squid_name = name

    def e2guardian(self, banned_sites, port=8080):
        """e2guardian on the router, going to the sites directly, banning `banned_sites`."""
        d = os.path.join(self.folder, "e2guardian")
        if os.path.exists(d):
            shutil.rmtree(d)
        shutil.copytree("/etc/e2guardian", d, symlinks=True)
        # Every file names its lists and stories by absolute path: point them at the copy.
        for dirpath, dirs, files in os.walk(d):
            for x in files:
                path = os.path.join(dirpath, x)
                try:
                    with open(path) as f:
                        text = f.read()
                except (UnicodeDecodeError, OSError):
                    continue
                if "/etc/e2guardian" in text:
                    write(path, text.replace("/etc/e2guardian", d))
        for sub in ("log", "cache"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        pid = os.path.join(d, "e2guardian.pid")
        main = os.path.join(d, "e2guardian.conf")
        with open(main) as f:
            text = f.read()
        out = []
        for line in text.replace("/etc/e2guardian", d).splitlines():
            key = line.split("=", 1)[0].strip().lstrip("#").strip()
            if key in ("filterip", "filterports", "proxyip", "proxyport", "pidfilename",
                       "loglocation", "filecachedir", "httpworkers", "transparenthttpsport",
                       "checkip", "nodaemon"):
                continue
            out.append(line)
        out += ["filterip = %s" % LAN_ROUTER, "filterports = %d" % port,
                "pidfilename = '%s'" % pid, "loglocation = '%s/log/access.log'" % d,
                "filecachedir = '%s/cache'" % d, "httpworkers = 20", "nodaemon = off"]
        write(main, "\n".join(out) + "\n")
        # The group file is read from the main file's name: e2guardian.conf -> e2guardianf1.conf.
        write(os.path.join(d, "lists", "bannedsitelist"), "\n".join(banned_sites) + "\n")
        sh(["chmod", "-R", "a+rX", d])
        sh(["chown", "-R", "e2guardian:e2guardian", os.path.join(d, "log"), os.path.join(d, "cache")],
           check=False)
        self.pidfiles.append(pid)
        self.ns_exec(self.router, ["e2guardian", "-c", main])
        self.wait_pidfile(pid, "e2guardian")
        self.wait_tcp(self.router, LAN_ROUTER, port, "e2guardian")

    def gave_up(self):
        """What the daemons that log their giving up have said since they were ready (squid
        listens, then its worker ends when its helpers cannot run)."""
        said = ((what, failed()) for what, failed in self.watched)
        return ["%s gave up: %s" % (what, why) for what, why in said if why]

    # ---- teardown ---------------------------------------------------------------------------

    def _inside(self, pid):
        """Whether `pid` runs in one of this network's namespaces (a pid file can outlive its
        daemon, and its number can be reused by a process that is not ours)."""
        try:
            ino = os.stat("/proc/%d/ns/net" % pid).st_ino
        except OSError:
            return False
        for ns in (self.client, self.router, self.internet):
            try:
                if os.stat("/run/netns/" + ns).st_ino == ino:
                    return True
            except OSError:
                pass
        return False

    def down(self):
        if getattr(self, "_is_down", False):
            return
        self._is_down = True
        pids = [pid for pid in (read_pid(p) for p in self.pidfiles) if self._inside(pid)]
        pids += [p.pid for p in self.procs if p.poll() is None]
        kill_and_wait(pids)
        for p in self.procs:
            try:
                p.wait(timeout=hang(6))
            except subprocess.TimeoutExpired:
                pass
        for ns in (self.client, self.router, self.internet):
            delete_namespace(ns)
        name = getattr(self, "squid_name", None)
        if name:
            for f in os.listdir("/dev/shm"):
                if f.startswith(name + "-") or f.startswith("squid-" + name):
                    try:
                        os.unlink(os.path.join("/dev/shm", f))
                    except OSError:
                        pass
