#!/usr/bin/python3
"""Connections that hold a place between requests, have sent nothing, or
send their bodies a byte at a time, cannot keep newcomers out of
`corvane --headless` as built.

    held_places_test.py holders <corvane> <corvane-dev>
    held_places_test.py slow-bodies <corvane> <corvane-dev>

holders: for 30 s, 512 keep-alive connections each ask the local server for /health
every 1.5 s and 64 ask the bridge for /__corvane/session (a challenge, no key) every
1.5 s, each opened again as soon as it is closed; beside them idle
connections that never send a byte are opened, 500 a second on the server
and 100 a second on the bridge, each kept until the listener ends it.
Throughout, a signed status webhook whose body comes in two pieces is
answered within 2 s, and so are the bridge's page and a new /ipc socket,
every time.

slow-bodies: 600 connections each send a voice webhook's head announcing
4,000 bytes and then one byte every 2 s, each opened again as soon as it is
closed; beside them 6 signed status webhooks whose two pieces come 2.5 s
apart are answered, 6 of 6.

Prints the figures: connections held and opened, probes answered, the
slowest answer.
"""
import asyncio
import os
import shutil
import sys
import tempfile
import threading
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from headless_test import check, results  # noqa: E402
from listener_probes import (exchange, ipc_upgrade, paced, program_with_agent, raise_open_files,  # noqa: E402
                             two_piece_webhook)

MODE, CORVANE, DEV = sys.argv[1], sys.argv[2], sys.argv[3]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
LASTS = 30            # seconds the floods go on
PERIOD = 1.5          # seconds between two requests of a keep-alive holder
HOLDERS = {"server": 512, "bridge": 64}
IDLE_RATE = {"server": 500, "bridge": 100}
LIMIT = 2.0           # seconds a probe may take
# More than the cap and its overflow together: newcomers need room made.
DRIPPERS, DRIP_EVERY, DRIP_BODY = 600, 2.0, 4000


class Floods:
    """The holders and the idle openers of both listeners, on an event loop
    of a thread of their own."""

    def __init__(self, ports, asks):
        self.ports, self.asks = ports, asks
        self.asked = {k: 0 for k in ports}     # answers the holders got
        self.renewed = {k: 0 for k in ports}   # holders opened again after the listener ended them
        self.holding = {k: 0 for k in ports}   # holders connected now
        self.idle_opened = {k: 0 for k in ports}
        self.idle_open = {k: 0 for k in ports}
        self.loop = asyncio.new_event_loop()
        self.stopping = None
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.loop.run_until_complete, args=(self._run(),), daemon=True)
        self.thread.start()

    async def _holder(self, which):
        port, ask = self.ports[which], self.asks[which]
        while not self.stopping.is_set():
            writer = None
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
                self.holding[which] += 1
                try:
                    while not self.stopping.is_set():
                        writer.write(ask)
                        head = await reader.readuntil(b"\r\n\r\n")
                        length = 0
                        for line in head.split(b"\r\n"):
                            if line.lower().startswith(b"content-length:"):
                                length = int(line.split(b":", 1)[1])
                        await reader.readexactly(length)
                        self.asked[which] += 1
                        try:  # the holder's own pace between requests: the scenario itself
                            await asyncio.wait_for(self.stopping.wait(), PERIOD)
                        except asyncio.TimeoutError:
                            pass
                finally:
                    self.holding[which] -= 1
            except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
                pass
            finally:
                if writer:
                    writer.close()
            if not self.stopping.is_set():
                self.renewed[which] += 1

    async def _idle(self, which):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", self.ports[which])
        except OSError:
            return
        self.idle_opened[which] += 1
        self.idle_open[which] += 1
        try:
            stop = asyncio.ensure_future(self.stopping.wait())
            ended = asyncio.ensure_future(reader.read())
            await asyncio.wait([stop, ended], return_when=asyncio.FIRST_COMPLETED)
            stop.cancel()
            ended.cancel()
        except OSError:
            pass
        finally:
            self.idle_open[which] -= 1
            writer.close()

    async def _opener(self, which):
        await paced(lambda n: self._idle(which), IDLE_RATE[which], lambda: not self.stopping.is_set())

    async def _run(self):
        self.stopping = asyncio.Event()
        holders = [asyncio.ensure_future(self._holder(k)) for k, n in HOLDERS.items() for _ in range(n)]
        deadline = time.monotonic() + 30
        while any(self.holding[k] < n for k, n in HOLDERS.items()) and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # the holders' connects, bounded by time
        self.ready.set()
        openers = [asyncio.ensure_future(self._opener(k)) for k in self.ports]
        await self.stopping.wait()
        await asyncio.gather(*holders, *openers, return_exceptions=True)

    def stop(self):
        self.loop.call_soon_threadsafe(self.stopping.set)
        self.thread.join(timeout=60)


class Drippers:
    """Slow bodies on an event loop of a thread of their own: each sends its
    head, then a byte every DRIP_EVERY, and is opened again once the server
    ends it."""

    def __init__(self, port):
        self.port = port
        self.head = (f"POST /twilio/voice HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\n"
                     f"Content-Length: {DRIP_BODY}\r\n\r\n").encode()
        self.renewed = 0
        self.dripping = 0
        self.loop = asyncio.new_event_loop()
        self.stopping = None
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.loop.run_until_complete, args=(self._run(),), daemon=True)
        self.thread.start()

    async def _one(self):
        while not self.stopping.is_set():
            writer = None
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
                writer.write(self.head)
                self.dripping += 1
                try:
                    ended = asyncio.ensure_future(reader.read())
                    while not self.stopping.is_set():
                        # The slow client's own pace: a byte every DRIP_EVERY.
                        done, _ = await asyncio.wait([ended], timeout=DRIP_EVERY)
                        if done:
                            break
                        writer.write(b"a")
                    ended.cancel()
                finally:
                    self.dripping -= 1
            except OSError:
                pass
            finally:
                if writer:
                    writer.close()
            if not self.stopping.is_set():
                self.renewed += 1

    async def _run(self):
        self.stopping = asyncio.Event()
        tasks = [asyncio.ensure_future(self._one()) for _ in range(DRIPPERS)]
        deadline = time.monotonic() + 30
        while self.dripping < DRIPPERS and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # the connects, bounded by time
        self.ready.set()
        await self.stopping.wait()
        await asyncio.gather(*tasks, return_exceptions=True)

    def stop(self):
        self.loop.call_soon_threadsafe(self.stopping.set)
        self.thread.join(timeout=60)


def probe_rounds(lasts, probe):
    """`probe` again and again for `lasts` seconds: its (ok, seconds) each time."""
    got = []
    end = time.monotonic() + lasts
    while time.monotonic() < end:
        got.append(probe())
        time.sleep(0.2)  # the probes' pace, not a wait for a state
    return got


def main():
    raise_open_files()
    top = tempfile.mkdtemp(prefix="corvane-held-places-")
    program = None
    try:
        program, port = program_with_agent(CORVANE, DEV, top, PUBLIC, TOKEN, NUMBER)
        ui = program.port

        def newcomers_get_places():
            floods = Floods({"server": port, "bridge": ui}, {
                "server": f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode(),
                "bridge": f"GET /__corvane/session?c={'a' * 64} HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\n\r\n".encode()})
            webhooks, pages = [], []
            try:
                assert floods.ready.wait(60), "the holders connected"
                began = time.monotonic()
                counter = iter(range(10**6))

                def webhook():
                    status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter), gap=0.5)
                    return status == b"HTTP/1.1 204 No Content", took

                def page():
                    t = time.monotonic()
                    try:
                        got = exchange(ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n"
                                       .encode())
                        ok = got.startswith(b"HTTP/1.1 200") and b"<html" in got.lower()
                        ok = ok and ipc_upgrade(ui, program.token).startswith(b"HTTP/1.1 101")
                    except OSError:
                        ok = False
                    return ok, time.monotonic() - t

                pager = threading.Thread(target=lambda: pages.extend(probe_rounds(LASTS, page)))
                pager.start()
                webhooks.extend(probe_rounds(LASTS, webhook))
                pager.join(timeout=60)
                lasted = time.monotonic() - began
                held = {k: floods.holding[k] + floods.idle_open[k] for k in HOLDERS}
            finally:
                floods.stop()
            for k in HOLDERS:
                print(f"figures: {k}: {HOLDERS[k]} keep-alive holders every {PERIOD} s ({floods.asked[k]} answers, "
                      f"{floods.renewed[k]} opened again), {floods.idle_opened[k]} idle connections opened in "
                      f"{lasted:.0f} s, {held[k]} connections held at the end", flush=True)
            for name, got in (("two-piece signed webhook", webhooks), ("page and a new /ipc", pages)):
                answered = sum(1 for ok, took in got if ok and took < LIMIT)
                print(f"figures: {name}: {answered} of {len(got)} answered within {LIMIT} s, slowest "
                      f"{max(t for _, t in got):.3f} s", flush=True)
            assert webhooks and all(ok and took < LIMIT for ok, took in webhooks), webhooks
            assert pages and all(ok and took < LIMIT for ok, took in pages), pages
            assert min(floods.idle_opened.values()) > 0 and min(floods.asked.values()) > 0
        def half_done_requests_outrank_slow_bodies():
            drippers = Drippers(port)
            got = []
            try:
                assert drippers.ready.wait(60), "the slow bodies connected"
                for n in range(6):
                    got.append(two_piece_webhook(port, TOKEN, PUBLIC, 7000 + n, gap=2.5))
                renewed, dripping = drippers.renewed, drippers.dripping
            finally:
                drippers.stop()
            answered = sum(1 for status, _ in got if status == b"HTTP/1.1 204 No Content")
            print(f"figures: {DRIPPERS} slow bodies of a byte every {DRIP_EVERY} s ({renewed} closed and opened "
                  f"again, {dripping} open at the end): {answered} of 6 webhooks in two pieces 2.5 s apart answered, "
                  f"slowest {max(t for _, t in got):.2f} s", flush=True)
            assert answered == 6, got

        if MODE == "holders":
            check("keep-alive holders and idle connections on both listeners: a two-piece webhook, the page and a "
                  "new /ipc are answered within 2 s every time", newcomers_get_places)
        else:
            check("webhooks whose two pieces come 2.5 s apart are answered beside 600 renewed slow bodies",
                  half_done_requests_outrank_slow_bodies)
    finally:
        if program:
            if results["failed"]:
                print("\n".join(program.seen[-30:]), flush=True)
            program.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
