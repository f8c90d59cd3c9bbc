"""A relay on loopback that holds every chunk back and counts round trips.

Imported by bench/turns.sh and bench/batch.sh (PYTHONPATH=bench). It sits
between a sender and a server and delays each chunk `delay` seconds in each
direction, keeping their order. A round trip is a flight of server chunks
the client answers (with more commands, or by closing): what a client waits
for.
"""

import asyncio
import time


class Session:
    """What the client side of one connection saw, in the order it saw it."""

    def __init__(self):
        self.events = []  # "s" a server chunk delivered, "c" a client chunk, "eof" the client closed

    def turns(self):
        # A flight of server chunks the client answers is a round trip it waited for.
        count, in_flight = 0, False
        for event in self.events:
            if event == "s":
                in_flight = True
            elif in_flight:
                count, in_flight = count + 1, False
        return count


async def pump(reader, writer, session, mark, delay):
    # Each chunk is held back by the delay; order is kept.
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            await asyncio.sleep(max(0, due - time.monotonic()))
            if data is None:
                writer.close()
                return
            if mark == "s":
                session.events.append("s")
            writer.write(data)
            await writer.drain()

    task = asyncio.create_task(deliver())
    while True:
        data = await reader.read(65536)
        if mark == "c":
            session.events.append("c" if data else "eof")
        queue.put_nowait((time.monotonic() + delay, data or None))
        if not data:
            break
    await task


class Relay:
    """The relay in front of 127.0.0.1:server_port; every connection is a Session."""

    def __init__(self, server_port, delay):
        self.server_port, self.delay = server_port, delay
        self.sessions = []
        self.port = None
        self._server = None

    async def start(self):
        async def accept(client_reader, client_writer):
            session = Session()
            self.sessions.append(session)
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.server_port)
            await asyncio.gather(
                pump(client_reader, server_writer, session, "c", self.delay),
                pump(server_reader, client_writer, session, "s", self.delay),
                return_exceptions=True,
            )

        self._server = await asyncio.start_server(accept, "127.0.0.1", 0)
        self.port = self._server.sockets[0].getsockname()[1]

    def close(self):
        self._server.close()

    async def run(self, name, command, *args):
        """Runs bash -c command with $1 = the relay's port and the args after it.

        Returns the wall time in seconds and the round trips of each session
        the command opened. Exits when the command fails.
        """
        before = len(self.sessions)
        start = time.monotonic()
        process = await asyncio.create_subprocess_exec("bash", "-c", command, "_", str(self.port), *args)
        if await process.wait() != 0:
            raise SystemExit(f"{name} failed: {command}")
        wall = time.monotonic() - start
        await asyncio.sleep(3 * self.delay)  # the last chunks reach the counts
        return wall, [s.turns() for s in self.sessions[before:]]
