"""The live server's WebSocket peer (behind nginx in the internet namespace).

Usage: wspeer.py ADDR PORT TOKEN CLOSE_CODE PIDFILE [APP_PATH CANARY_KEY CANARY SKEW_SECONDS]

Like the service's live server, it waits for the network check's authentication message
{"type":"auth","token":TOKEN} and then closes the socket with CLOSE_CODE, a code of the catalogue's
range. Any other first message, or none within five seconds (more on a small machine, where the
lab's many networks slow every client), closes with 1008 (policy violation).

With APP_PATH it also answers plain GETs of that path as the app endpoint does, from a clock that
is SKEW_SECONDS ahead of this machine's (nginx sends the school's address in X-Real-IP).
"""

import asyncio
import http
import json
import os
import signal
import sys
import time

import websockets

from patience import hang


async def main(addr, port, token, code, pidfile, app=None):
    expected = json.dumps({"type": "auth", "token": token}, separators=(",", ":"))

    async def answer_app(path, headers):
        if app is None or path.split("?")[0] != app[0]:
            return None     # a WebSocket upgrade: go on with the handshake
        body = json.dumps({"now": int((time.time() + app[3]) * 1000), "ip": headers.get("X-Real-IP", ""),
                           "country": "FR", app[1]: app[2]}, separators=(",", ":")).encode()
        return http.HTTPStatus.OK, [("Content-Type", "application/json"), ("Cache-Control", "no-store")], body

    async def session(ws, path=None):
        try:
            message = await asyncio.wait_for(ws.recv(), timeout=hang(5))
        except (asyncio.TimeoutError, websockets.ConnectionClosed):
            await ws.close(code=1008, reason="no authentication")
            return
        if message == expected:
            await ws.close(code=code, reason="network check")
        else:
            await ws.close(code=1008, reason="bad authentication")

    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set_result, None)
    async with websockets.serve(session, addr, port, process_request=answer_app):
        with open(pidfile, "w") as f:
            f.write("%d\n" % os.getpid())
        await stop


if __name__ == "__main__":
    a = sys.argv[1:]
    app = (a[5], a[6], a[7], float(a[8])) if len(a) > 5 else None
    asyncio.run(main(a[0], int(a[1]), a[2], int(a[3]), a[4], app))
