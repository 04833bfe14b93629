"""The Windows program under wine on the school computer.

The program's sockets are made by the wine server, so every scenario runs a wine server of its own
inside its school computer's namespace, on a prefix of its own: a copy of one prefix that the run
makes once (`wineboot`, in a namespace with only its loopback), its files linked rather than copied,
the registry files (which the wine server rewrites) copied. The user's proxy settings are the record
"DefaultConnectionSettings" that WinHTTP reads, written with `wine reg`. Trust comes from the
system's store, which wine fills from the school computer's trust bundle (/etc/ssl through
/etc/netns).
"""

import os
import shutil
import struct
import subprocess
import threading

from net import LabError
from patience import hang

CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"

# The record's flags, as the settings dialog writes them.
IE_DIRECT, IE_PROXY, IE_AUTO_CONFIG_URL, IE_AUTO_DETECT = 1, 2, 4, 8

# A prefix's first start (wineboot) that takes longer than this is hung.
WINEBOOT_S = 240
# A `wine reg` call, the same.
REG_S = 60


def environment(prefix):
    return {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def proxy_record(flags, proxy="", bypass="", pac=""):
    """The record the settings dialog writes (version 0x46): the flags, the manual list, the
    bypass list and the PAC URL, each as a little-endian length and its bytes, then zeros."""
    out = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, pac):
        b = text.encode()
        out += struct.pack("<I", len(b)) + b
    return out + b"\0" * 32


class Wine:
    """The run's wine: the Windows program, and the prefix that every scenario copies."""

    def __init__(self, exe, folder):
        self.exe = exe
        self.template = os.path.join(folder, "wine-prefix")
        self._lock = threading.Lock()
        self._made = False

    @staticmethod
    def find(binary):
        """The Windows program built beside the Linux one (build-windows/ next to build/), or None
        when it or wine is missing."""
        exe = os.path.join(os.path.dirname(os.path.dirname(binary)), "build-windows", "kelva-zozure.exe")
        if not os.path.isfile(exe) or shutil.which("wine") is None or shutil.which("wineserver") is None:
            return None
        return exe

    def _make_template(self):
        env = dict(os.environ, **environment(self.template))
        try:
            p = subprocess.run(["unshare", "--net", "--", "sh", "-c", "ip link set lo up; wineboot -i; wineserver -w"],
                               env=env, capture_output=True, text=True, timeout=hang(WINEBOOT_S))
        except subprocess.TimeoutExpired:
            raise LabError("wineboot did not make the prefix within %.0f s" % hang(WINEBOOT_S))
        if p.returncode != 0 or not os.path.isfile(os.path.join(self.template, "system.reg")):
            raise LabError("wineboot failed (%d): %s" % (p.returncode, p.stderr.strip()[-300:]))

    def prefix(self, folder):
        """A prefix of the scenario's own in `folder`, copied from the run's."""
        with self._lock:
            if not self._made:
                self._make_template()
                self._made = True
        prefix = os.path.join(folder, "wine")
        subprocess.run(["cp", "-al", self.template, prefix], check=True)
        for name in os.listdir(prefix):
            if name.endswith(".reg"):
                path = os.path.join(prefix, name)
                os.unlink(path)
                shutil.copy2(os.path.join(self.template, name), path)
        return prefix

    def set_proxy(self, net, prefix, home, record):
        """Writes the user's proxy settings record (this also starts the scenario's wine server,
        inside the school computer's namespace)."""
        argv = ["ip", "netns", "exec", net.client, "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home]
        argv += ["%s=%s" % kv for kv in sorted(environment(prefix).items())]
        argv += ["wine", "reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                 "/d", record.hex(), "/f"]
        try:
            p = subprocess.run(argv, capture_output=True, text=True, timeout=hang(REG_S))
        except subprocess.TimeoutExpired:
            raise LabError("wine reg did not end within %.0f s" % hang(REG_S))
        if p.returncode != 0:
            raise LabError("wine reg add failed (%d): %s" % (p.returncode, (p.stderr or p.stdout).strip()[-300:]))
