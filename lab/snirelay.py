"""An SNI filter on the router: reads the server name of each TLS ClientHello that nft redirects
here, answers a banned name with a fatal alert (access_denied), and splices every other connection
to the address the client dialled.

Usage: snirelay.py ADDR PORT BANNED_NAME PIDFILE
"""

import os
import socket
import struct
import sys
import threading

from patience import hang

SO_ORIGINAL_DST = 80
ALERT_ACCESS_DENIED = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x31])


def read_hello(conn):
    """The first TLS record (a ClientHello), whole."""
    head = b""
    while len(head) < 5:
        piece = conn.recv(5 - len(head))
        if not piece:
            return head
        head += piece
    need = struct.unpack("!H", head[3:5])[0]
    body = b""
    while len(body) < need:
        piece = conn.recv(need - len(body))
        if not piece:
            break
        body += piece
    return head + body


def server_name(record):
    """The host name of a ClientHello's server_name extension, or "" when there is none."""
    try:
        p = 5 + 4 + 2 + 32                      # record header, handshake header, version, random
        p += 1 + record[p]                      # session id
        p += 2 + struct.unpack("!H", record[p:p + 2])[0]   # cipher suites
        p += 1 + record[p]                      # compression methods
        end = p + 2 + struct.unpack("!H", record[p:p + 2])[0]
        p += 2
        while p + 4 <= end:
            kind, size = struct.unpack("!HH", record[p:p + 4])
            p += 4
            if kind == 0:                       # server_name: list length, type, name length, name
                n = struct.unpack("!H", record[p + 3:p + 5])[0]
                return record[p + 5:p + 5 + n].decode("ascii", "replace")
            p += size
    except (IndexError, struct.error):
        pass
    return ""


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def handle(conn, banned):
    try:
        dst = conn.getsockopt(socket.SOL_IP, SO_ORIGINAL_DST, 16)
        port, ip = struct.unpack("!2xH4s8x", dst)
        hello = read_hello(conn)
        if server_name(hello).lower() == banned:
            conn.sendall(ALERT_ACCESS_DENIED)
            conn.close()
            return
        up = socket.create_connection((socket.inet_ntoa(ip), port), timeout=hang(10))
        up.settimeout(None)
        up.sendall(hello)
        threading.Thread(target=pipe, args=(up, conn), daemon=True).start()
        pipe(conn, up)
    except OSError:
        conn.close()


if __name__ == "__main__":
    addr, port, banned, pidfile = sys.argv[1], int(sys.argv[2]), sys.argv[3].lower(), sys.argv[4]
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((addr, port))
    ls.listen(64)
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    while True:
        c, _ = ls.accept()
        threading.Thread(target=handle, args=(c, banned), daemon=True).start()
