"""A captive portal's plain-HTTP answer, on the router (nft redirects port 80 of the school here).

Usage: portal.py ADDR PORT LOCATION PIDFILE

Every request gets 302 to LOCATION, the portal's sign-in page, as a network does before its users
have signed in; HTTPS is dropped by the router meanwhile.
"""

import http.server
import os
import sys


class Portal(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Connexion</title><a href=\"%s\">Se connecter</a>" % LOCATION.encode()
        self.send_response(302)
        self.send_header("Location", LOCATION)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    do_HEAD = do_POST = do_GET

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    addr, port, LOCATION, pidfile = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    server = http.server.ThreadingHTTPServer((addr, port), Portal)
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    server.serve_forever()
