"""A school's proxy script (PAC) server, on the router, as a broken one behaves.

Usage: brokenpac.py MODE ADDR PORT PIDFILE

MODE: "silent" accepts every connection and never answers (a decommissioned WPAD server);
"loop" serves a script whose FindProxyForURL never returns; "syntax" a script that does not
parse; "missing" answers 404.
"""

import http.server
import os
import socket
import sys

SCRIPTS = {
    "loop": b"function FindProxyForURL(url, host) { while (true) {} return \"DIRECT\"; }\n",
    "syntax": b"function FindProxyForURL(url, host) { return \"DIRECT\"; \n",
}


class Script(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = SCRIPTS.get(MODE)
        if body is None:
            body = b"<!doctype html><title>404 Not Found</title>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
        else:
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def hold(addr, port, ready):
    """Accepts and keeps every connection, reading and answering nothing."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.listen(64)
    ready()
    held = []
    while True:
        c, _ = s.accept()
        held.append(c)


def write_pid(path):
    with open(path, "w") as f:
        f.write(str(os.getpid()))


if __name__ == "__main__":
    MODE, addr, port, pidfile = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    if MODE == "silent":
        hold(addr, port, lambda: write_pid(pidfile))
    else:
        server = http.server.ThreadingHTTPServer((addr, port), Script)
        write_pid(pidfile)
        server.serve_forever()
