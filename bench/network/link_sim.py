#!/usr/bin/env python3
"""A simulated network link on loopback: a TCP proxy that delays and rate-limits what
passes through it, in front of a local server (nginx, plain or TLS alike: it never looks
inside the bytes).

Each direction is a link of its own with a one-way delay and a rate. A chunk that arrives
waits until the link is free, takes len/rate to go out, and is delivered a delay later,
so a transfer sees both the round trip and the bandwidth. A new connection's first bytes
are held for one round trip: the proxy's own handshake with the client is instant on
loopback, and a real one costs that much before the client may send.

The other mode is a silent host: a port that takes no connection and answers nothing, as
a server that is down behind a firewall does. Its accept queue is filled by the proxy's
own connections, after which the kernel drops further connection requests: a client waits
for its connect time-out. (A refused connection needs no proxy: a port nobody listens on.)

    link_sim.py --listen 18900 --to 18901 --delay-ms 20 --rate-mbit 100
    link_sim.py --listen 18902 --silent

From Python: `with Link(18900, 18901, delay_ms=20, rate_mbit=100): ...` and
`with Silent_Host(18902): ...` run it as a child process for the block.
"""
import argparse
import asyncio
import collections
import os
import signal
import socket
import subprocess
import sys
import time

READ_BYTES = 16 * 1024


class Direction:
    """One way of one connection: reads from `reader`, delivers to `writer` after the
    link's delay, no faster than its rate."""

    def __init__(self, reader, writer, delay, bytes_per_second, free_at):
        self.reader = reader
        self.writer = writer
        self.delay = delay
        self.bytes_per_second = bytes_per_second
        self.free_at = free_at  # when the link has sent what it was given so far
        self.queue = collections.deque()  # (deliver at, bytes); None ends it
        self.queued_bytes = 0
        self.changed = asyncio.Event()
        # Bytes held before reading pauses: what is in flight on the link, plus room, so
        # the sender's own flow control sees the link's pace rather than the proxy's buffer.
        self.high_water = max(256 * 1024, int(2 * bytes_per_second * delay)) if bytes_per_second else 1 << 22

    async def receive(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                while self.queued_bytes > self.high_water:
                    self.changed.clear()
                    await self.changed.wait()
                data = await self.reader.read(READ_BYTES)
                if not data:
                    break
                now = loop.time()
                start = max(now, self.free_at)
                self.free_at = start + (len(data) / self.bytes_per_second if self.bytes_per_second else 0)
                self.queue.append((self.free_at + self.delay, data))
                self.queued_bytes += len(data)
                self.changed.set()
        except (ConnectionError, OSError):
            pass
        self.queue.append((max(loop.time(), self.free_at) + self.delay, None))
        self.changed.set()

    async def deliver(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                while not self.queue:
                    self.changed.clear()
                    await self.changed.wait()
                at, data = self.queue.popleft()
                wait = at - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    break
                self.queued_bytes -= len(data)
                self.changed.set()
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            pass


async def serve_link(listen_port, target_port, delay, bytes_per_second):
    async def connection(client_reader, client_writer):
        loop = asyncio.get_running_loop()
        accepted = loop.time()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        for writer in (client_writer, server_writer):
            writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        up = Direction(client_reader, server_writer, delay, bytes_per_second, accepted + 2 * delay)
        down = Direction(server_reader, client_writer, delay, bytes_per_second, accepted)
        await asyncio.gather(up.receive(), up.deliver(), down.receive(), down.deliver())
        for writer in (client_writer, server_writer):
            try:
                writer.close()
            except OSError:
                pass

    server = await asyncio.start_server(connection, "127.0.0.1", listen_port, reuse_address=True)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


def serve_silent(listen_port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(0)
    # The queue of a listener that never accepts takes backlog + 1 connections; later
    # connection requests are dropped without an answer.
    fillers = []
    for _ in range(4):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", listen_port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    time.sleep(0.2)
    print("ready", flush=True)
    while True:
        time.sleep(3600)


class _Child:
    def __init__(self, arguments):
        self.arguments = arguments
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), *self.arguments],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if line.strip() != "ready":
            self.process.kill()
            raise RuntimeError(f"link_sim {' '.join(self.arguments)} did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Link(_Child):
    """The link in front of the server on target_port, listening on listen_port."""

    def __init__(self, listen_port, target_port, delay_ms, rate_mbit):
        super().__init__(["--listen", str(listen_port), "--to", str(target_port), "--delay-ms", str(delay_ms),
                          "--rate-mbit", str(rate_mbit)])


class Silent_Host(_Child):
    def __init__(self, listen_port):
        super().__init__(["--listen", str(listen_port), "--silent"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=int, required=True, help="loopback port to listen on")
    parser.add_argument("--to", type=int, help="loopback port of the server behind the link")
    parser.add_argument("--delay-ms", type=float, default=0.0, help="one-way delay, each direction")
    parser.add_argument("--rate-mbit", type=float, default=0.0, help="rate of each direction (0: no limit)")
    parser.add_argument("--silent", action="store_true", help="a host that answers nothing")
    options = parser.parse_args()
    if options.silent:
        serve_silent(options.listen)
        return
    if options.to is None:
        parser.error("--to is needed unless --silent")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        asyncio.run(serve_link(options.listen, options.to, options.delay_ms / 1000.0,
                               options.rate_mbit * 1e6 / 8))
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
