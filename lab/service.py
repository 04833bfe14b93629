"""The Kelva service as the laboratory plays it: every name of the built-in catalogue, what each
serves, its address on the simulated internet, and nginx's configuration for all of them.

Everything is read from the catalogue that the program embeds (src/zozure/catalogue/network-checks.json) and
from the build's deployment values (cmake/deployment.cmake), so the lab serves what the program
asks for.
"""

import json
import os
import re
from urllib.parse import urlsplit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The service's own pages: plain, with none of the filters' block-page markers.
PAGE = ("<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Kelva</title></head>"
        "<body><h1>Kelva</h1><p>Apprendre ensemble.</p></body></html>")
WASM = bytes([0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00])   # the smallest valid module
RANGE_FILE_BYTES = 1 << 20
DOWNLOAD_BYTES = 4_000_000
CATALOGUE_DOWNLOAD_BYTES = 8 << 20   # the size of the service's real download file (8 MiB)
WS_PORT = 8765


class Name:
    """One server name: its address and its locations (path -> what nginx answers)."""

    def __init__(self, name, address):
        self.name = name
        self.address = address
        self.locations = {}


def _token():
    try:
        with open(os.path.join(ROOT, "cmake", "deployment.cmake")) as f:
            m = re.search(r'set\(ZOZURE_SOCKET_TOKEN\s+"([^"]*)"\)', f.read())
        if m:
            return m.group(1)
    except OSError:
        pass
    return "kz-netcheck-1"


class Service:
    def __init__(self, catalogue_path=None):
        path = catalogue_path or os.path.join(ROOT, "src", "zozure", "catalogue", "network-checks.json")
        with open(path) as f:
            self.catalogue = c = json.load(f)
        self.token = _token()
        app = c["app"]
        self.app_host = urlsplit(app["origin"]).hostname
        self.canary = app["expect"]["canary"]
        self.hosts = c["hosts"]                                   # catalogue order
        self.control = urlsplit(c["control"]["url"])
        p = c["probes"]
        self.range, self.wasm, self.download = p["range"], p["wasm"], p["download"]
        self.websocket = urlsplit(p["websocket"]["url"])
        self.close_from = p["websocket"]["closeCodeFrom"]
        self.close_to = p["websocket"]["closeCodeTo"]
        self.timeouts = p["timeoutsMs"]
        self.filters = {f["id"]: f for f in c["filters"]}

        self.names = {}
        order = [self.app_host] + [urlsplit(h["url"]).hostname for h in self.hosts]
        order += [self.websocket.hostname, self.control.hostname]
        for n in order:
            if n not in self.names:
                self.names[n] = Name(n, "198.18.0.%d" % (10 + len(self.names)))

        appn = self.names[self.app_host]
        appn.locations[app["path"]] = ("app", None)
        for probe in (self.range, self.wasm, self.download):
            appn.locations[probe["path"]] = ("file", None)
        for h in self.hosts:
            u = urlsplit(h["url"])
            keys = h.get("expect", {}).get("jsonKeys") or []
            if keys:
                body = json.dumps({k: ([] if k != "v" else 1) for k in keys}, separators=(",", ":"))
                what = ("text", ("application/json", body))
            elif u.path.endswith("/"):
                what = ("text", ("text/html; charset=utf-8", PAGE))
            else:
                what = ("text", ("application/json", '{"status":"ok"}'))
            self.names[u.hostname].locations[u.path] = what
        self.names[self.websocket.hostname].locations[self.websocket.path] = ("ws", None)
        self.names[self.control.hostname].locations[self.control.path] = ("204", None)

    # ---- helpers for scenarios --------------------------------------------------------------

    def host_name(self, host_id):
        for h in self.hosts:
            if h["id"] == host_id:
                return urlsplit(h["url"]).hostname
        raise KeyError(host_id)

    def address(self, name):
        return self.names[name].address

    def records(self):
        """The DNS records of an unfiltered school: every name to its address."""
        return {n.name: n.address for n in self.names.values()}

    def server_names(self):
        return list(self.names)

    # The rows of the service's file transfers: the page counts them apart from its services.
    TRANSFERS = ("range", "wasm", "download")

    def row_order(self):
        ids = ["app"] + [h["id"] for h in self.hosts if h["group"] == "kelva"]
        ids += ["websocket", "range", "wasm", "download", "webgl", "clock", "storageApi", "proxy"]
        ids += [h["id"] for h in self.hosts if h["group"] == "optional"]
        return ids

    # ---- files and nginx --------------------------------------------------------------------

    def make_www(self, folder):
        """The static files of the app origin: the range file, the wasm file, the download."""
        self.www = folder
        for probe, data in ((self.range, os.urandom(RANGE_FILE_BYTES)), (self.wasm, WASM),
                            (self.download, os.urandom(DOWNLOAD_BYTES))):
            path = os.path.join(folder, probe["path"].lstrip("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        # The download at its real size, for the scenario of a slow link that it must outlast.
        self.www_full = folder + "-full"
        path = os.path.join(self.www_full, self.download["path"].lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(CATALOGUE_DOWNLOAD_BYTES))
        for dirpath, dirs, files in list(os.walk(folder)) + list(os.walk(self.www_full)):
            os.chmod(dirpath, 0o755)
            for x in files:
                os.chmod(os.path.join(dirpath, x), 0o644)

    def nginx_conf(self, prefix, pidfile, pki, app_from_peer=False, extra_servers="", full_download=False):
        tmp = os.path.join(prefix, "tmp")
        os.makedirs(tmp, exist_ok=True)
        out = ["user nobody nogroup;", "worker_processes 2;", "daemon on;", "pid %s;" % pidfile,
               "error_log %s/error.log warn;" % prefix, "events { worker_connections 1024; }", "http {",
               "  include /etc/nginx/mime.types;", "  default_type application/octet-stream;",
               "  access_log %s/access.log;" % prefix, "  server_tokens off;", "  gzip off;",
               "  keepalive_timeout 5;"]
        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            out.append("  %s_temp_path %s/%s;" % (t, tmp, t))
        out += [
            # The service's time in whole milliseconds, from nginx's seconds-with-milliseconds.
            '  map $msec $now_ms { "~^(?<sec>\\d+)\\.(?<milli>\\d+)$" "$sec$milli"; }',
            '  map $http_upgrade $connection_upgrade { default upgrade; "" close; }',
            "  ssl_certificate %s;" % pki.server_chain,
            "  ssl_certificate_key %s;" % pki.server.key,
            "  ssl_protocols TLSv1.2 TLSv1.3;",
            # Plain HTTP: every name sends the visitor to its HTTPS address, as the service does.
            "  server { listen 80 default_server; server_name _;"
            " return 301 https://$host$request_uri; }",
            "  server { listen 443 ssl default_server; server_name _; return 404; }",
        ]
        for n in self.names.values():
            out.append("  server {")
            out.append("    listen 443 ssl; server_name %s;" % n.name)
            for path, (kind, arg) in n.locations.items():
                if kind == "app" and app_from_peer:
                    out.append("    location = %s { proxy_pass http://127.0.0.1:%d;"
                               " proxy_http_version 1.1; proxy_set_header X-Real-IP $remote_addr;"
                               " proxy_set_header Host $host; }"
                               % (path, WS_PORT))
                elif kind == "app":
                    body = ('{"now":$now_ms,"ip":"$remote_addr","country":"FR","%s":"%s"}'
                            % (self.canary["key"], self.canary["value"]))
                    out.append("    location = %s { default_type application/json;"
                               " add_header Cache-Control no-store; return 200 '%s'; }" % (path, body))
                elif kind == "file":
                    root = self.www_full if full_download and path == self.download["path"] else self.www
                    out.append("    location = %s { root %s; }" % (path, root))
                elif kind == "text":
                    ctype, body = arg
                    out.append("    location = %s { default_type \"%s\"; return 200 '%s'; }"
                               % (path, ctype, body))
                elif kind == "204":
                    out.append("    location = %s { return 204; }" % path)
                elif kind == "ws":
                    out.append("    location = %s { proxy_pass http://127.0.0.1:%d;"
                               " proxy_http_version 1.1; proxy_set_header Upgrade $http_upgrade;"
                               " proxy_set_header Connection $connection_upgrade;"
                               " proxy_set_header Host $host; proxy_read_timeout 30s; }"
                               % (path, WS_PORT))
            out.append("    location / { return 404; }")
            out.append("  }")
        out.append(extra_servers)
        out.append("}")
        return "\n".join(out) + "\n"
