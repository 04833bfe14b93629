"""The school's PAC script, on the router, as the desktop's proxy settings name it.

Usage: pacserver.py ADDR PORT PROXY PIDFILE

Every request gets a script that sends every host with a dot in its name through PROXY
("host:port") and the rest direct.
"""

import http.server
import os
import sys


class PAC(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("function FindProxyForURL(url, host) {\n"
                "  if (isPlainHostName(host)) return \"DIRECT\";\n"
                "  return \"PROXY %s; DIRECT\";\n"
                "}\n" % PROXY).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    addr, port, PROXY, pidfile = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    server = http.server.ThreadingHTTPServer((addr, port), PAC)
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    server.serve_forever()
