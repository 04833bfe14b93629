"""The live server's WebSocket peer (behind nginx in the internet namespace).

Usage: wspeer.py ADDR PORT TOKEN CLOSE_CODE PIDFILE

Like the service's live server, it waits for the network check's authentication message
{"type":"auth","token":TOKEN} and then closes the socket with CLOSE_CODE, a code of the catalogue's
range. Any other first message, or none within five seconds, closes with 1008 (policy violation).
"""

import asyncio
import json
import os
import signal
import sys

import websockets


async def main(addr, port, token, code, pidfile):
    expected = json.dumps({"type": "auth", "token": token}, separators=(",", ":"))

    async def session(ws, path=None):
        try:
            message = await asyncio.wait_for(ws.recv(), timeout=5)
        except (asyncio.TimeoutError, websockets.ConnectionClosed):
            await ws.close(code=1008, reason="no authentication")
            return
        if message == expected:
            await ws.close(code=code, reason="network check")
        else:
            await ws.close(code=1008, reason="bad authentication")

    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set_result, None)
    async with websockets.serve(session, addr, port):
        with open(pidfile, "w") as f:
            f.write("%d\n" % os.getpid())
        await stop


if __name__ == "__main__":
    a = sys.argv[1:]
    asyncio.run(main(a[0], int(a[1]), a[2], int(a[3]), a[4]))
