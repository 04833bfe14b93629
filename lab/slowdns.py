"""A DNS server that answers late: every query (UDP or TCP) is passed to the school's dnsmasq and
its answer held back until DELAY_MS after the query came, as an overloaded or far-away resolver.

Usage: slowdns.py ADDR PORT UPSTREAM_ADDR UPSTREAM_PORT DELAY_MS PIDFILE

The answers themselves are dnsmasq's, unchanged; queries are handled side by side, so a client
that asks for A and AAAA at once waits one delay, not two.
"""

import asyncio
import os
import struct
import sys

from patience import hang


async def ask_udp(query, upstream):
    loop = asyncio.get_running_loop()
    answer = loop.create_future()

    class Client(asyncio.DatagramProtocol):
        def datagram_received(self, data, addr):
            if not answer.done():
                answer.set_result(data)

    transport, _ = await loop.create_datagram_endpoint(Client, remote_addr=upstream)
    try:
        transport.sendto(query)
        return await asyncio.wait_for(answer, hang(5))
    finally:
        transport.close()


class Server(asyncio.DatagramProtocol):
    def __init__(self, upstream, delay):
        self.upstream, self.delay = upstream, delay

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        asyncio.ensure_future(self.answer(data, addr))

    async def answer(self, query, addr):
        loop = asyncio.get_running_loop()
        due = loop.time() + self.delay
        try:
            reply = await ask_udp(query, self.upstream)
        except (OSError, asyncio.TimeoutError):
            return
        await asyncio.sleep(max(0.0, due - loop.time()))
        self.transport.sendto(reply, addr)


async def tcp_client(reader, writer, upstream, delay):
    loop = asyncio.get_running_loop()
    try:
        while True:
            head = await reader.readexactly(2)
            query = await reader.readexactly(struct.unpack("!H", head)[0])
            due = loop.time() + delay
            up_reader, up_writer = await asyncio.open_connection(*upstream)
            up_writer.write(head + query)
            await up_writer.drain()
            size = await up_reader.readexactly(2)
            reply = await up_reader.readexactly(struct.unpack("!H", size)[0])
            up_writer.close()
            await asyncio.sleep(max(0.0, due - loop.time()))
            writer.write(size + reply)
            await writer.drain()
    except (asyncio.IncompleteReadError, OSError):
        pass
    finally:
        writer.close()


async def main(addr, port, upstream, delay, pidfile):
    loop = asyncio.get_running_loop()
    await loop.create_datagram_endpoint(lambda: Server(upstream, delay), local_addr=(addr, port))
    server = await asyncio.start_server(lambda r, w: tcp_client(r, w, upstream, delay), addr, port)
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    addr, port, up_addr, up_port, delay_ms, pidfile = sys.argv[1:7]
    asyncio.run(main(addr, int(port), (up_addr, int(up_port)), int(delay_ms) / 1000, pidfile))
