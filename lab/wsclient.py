"""A WebSocket client for the lab's own look at the network (not the program under test).

Usage: wsclient.py URL TOKEN [--insecure]
Prints "closed CODE" when the peer closed after the authentication message, "refused STATUS" when
the upgrade was answered with an HTTP status, or "error TEXT".
"""

import asyncio
import json
import ssl
import sys

import websockets

from patience import hang


async def main(url, token, insecure):
    ctx = ssl.create_default_context()
    if insecure:
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    try:
        # Limits that only a hang reaches: the peer closes, or refuses, soon after it is reached.
        async with websockets.connect(url, ssl=ctx, open_timeout=hang(20)) as ws:
            await ws.send(json.dumps({"type": "auth", "token": token}, separators=(",", ":")))
            try:
                await asyncio.wait_for(ws.recv(), timeout=hang(20))
                print("message")
            except websockets.ConnectionClosed as e:
                print("closed", e.code)
    except websockets.InvalidStatusCode as e:
        print("refused", e.status_code)
    except Exception as e:   # the lab reports whatever happened
        print("error", type(e).__name__, e)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], "--insecure" in sys.argv[3:]))
