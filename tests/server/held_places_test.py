#!/usr/bin/python3
"""Connections that hold a place between requests, have sent nothing, or
send their bodies a byte at a time, cannot keep newcomers out of
`corvane --headless` as built.

    held_places_test.py holders <corvane> <corvane-dev>
    held_places_test.py slow-bodies <corvane> <corvane-dev>

holders: for 30 s, 2,048 keep-alive connections each ask the local server for /health
every 1.5 s and 64 ask the bridge for /__corvane/session (a challenge, no key) every
1.5 s, each opened again as soon as it is closed; beside them idle
connections that never send a byte are opened, 500 a second on the server
and 100 a second on the bridge, each kept until the listener ends it.
Throughout, a signed status webhook whose body comes in two pieces is
answered within 2 s, and so are the bridge's page and a new /ipc socket,
every time.

slow-bodies: 2,200 connections each send a voice webhook's head announcing
4,000 bytes and then one byte every 2 s, each opened again as soon as it is
closed; beside them 6 signed status webhooks whose two pieces come 2.5 s
apart are answered, 6 of 6.

paced, nearly-done, pipelining (each `other` or `own`): a child process, as
another user (`other`, when the suite runs as root; else the test says it was
skipped) or as this one (`own`), holds places for 30 s, each connection opened
again as soon as it is closed:
- paced: 2,176 connections each send a 10-byte body a byte every 0.8 s to the
  server, the next request in the same write as the last byte of the one
  before (never seen waiting);
- nearly-done: 2,176 connections each send 99 of a 100-byte body at once and
  the last 9.5 s later, chained the same way;
- pipelining: 64 connections each ask the bridge for the page's script 10
  times in one write and read the answers slowly (about 2.6 MB/s together).
Throughout, a signed status webhook in two pieces and /health on the server,
the page and a new /ipc on the bridge are each answered within 2 s, every
time; a full listener says in its log which room was full, and it ended
some of the attacker's connections (the attacker tells by their state,
before it has read what was sent on them).

    held_places_test.py paced|nearly-done|pipelining other|own <corvane> <corvane-dev>

Prints the figures: connections held and opened, probes answered, the
slowest answer.
"""
import asyncio
import json
import os
import re
import socket
import sys
import tempfile
import threading
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from headless_test import check, results  # noqa: E402
from listener_probes import (OTHER_ACCOUNT, OWN_OVER, OWN_PLACES, Child, exchange, finish, ipc_upgrade,  # noqa: E402
                             paced, page_and_ipc, probe_rounds, program_with_agent, raise_open_files,
                             two_piece_webhook)

MODE = sys.argv[1]
ATTACKS = ("paced", "nearly-done", "pipelining")
if MODE in ATTACKS:
    ACCOUNT, CORVANE, DEV = sys.argv[2], sys.argv[3], sys.argv[4]
elif MODE not in ("attack", "floods"):
    CORVANE, DEV = sys.argv[2], sys.argv[3]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
LASTS = 30            # seconds the floods go on
PERIOD = 1.5          # seconds between two requests of a keep-alive holder
HOLDERS = {"server": OWN_PLACES, "bridge": 64}
IDLE_RATE = {"server": 500, "bridge": 100}
LIMIT = 2.0           # seconds a probe may take
# More than the cap and its overflow together: newcomers need room made.
DRIPPERS, DRIP_EVERY, DRIP_BODY = OWN_PLACES + OWN_OVER + 88, 2.0, 4000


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


PACED, PACED_BYTES, PACED_EVERY = OWN_PLACES + 2 * OWN_OVER, 10, 0.8
NEARLY, NEARLY_BYTES, NEARLY_LAST = OWN_PLACES + 2 * OWN_OVER, 100, 9.5
PIPELINERS, PIPELINED, PIPE_READ, PIPE_EVERY = 64, 10, 4096, 0.1  # 64 x 40 KB/s
TCP_ESTABLISHED = 1  # a connection's state, as the system's TCP_INFO gives it


class Attack:
    """The attacker's connections, run by the child (`attack` mode) until its
    standard input ends; each is opened again once the listener closes it."""

    def __init__(self, kind, port, target):
        self.kind, self.port, self.target = kind, port, target
        self.opened = self.holding = self.most = self.requests = self.answers = self.ended = 0
        self.stopping = asyncio.Event()

    def _form(self, length):
        return (f"POST /twilio/status HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {length}\r\n\r\n").encode()

    async def _drain(self, reader, slowly):
        """Reads the answers (slowly: PIPE_READ every PIPE_EVERY) until the
        listener ends the connection."""
        while True:
            try:
                got = await reader.read(PIPE_READ if slowly else 65536)
            except ConnectionError:
                return  # the listener reset it: how it ends a holder it closes
            if not got:
                return
            self.answers += got.count(b"HTTP/1.1 ")
            if slowly:
                await asyncio.sleep(PIPE_EVERY)  # the slow reader's own pace: the scenario itself

    @staticmethod
    async def _gone(writer):
        """Returns once the listener has ended the connection, as the system
        tells it (its state), whatever of the answers is still unread: a slow
        reader would see the end only once it has read them all."""
        sock = writer.get_extra_info("socket")
        while True:
            await asyncio.sleep(1.0)  # the attacker's own pace of looking: the scenario itself
            try:
                if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != TCP_ESTABLISHED:
                    return
            except OSError:
                return

    async def _ended(self, reader, writer, slowly):
        """Until the listener ends the connection: read to its end, or seen
        ended; counted unless the attack is stopping."""
        parts = [asyncio.ensure_future(self._drain(reader, slowly)), asyncio.ensure_future(self._gone(writer))]
        await asyncio.wait(parts, return_when=asyncio.FIRST_COMPLETED)
        for p in parts:
            p.cancel()
        if not self.stopping.is_set():
            self.ended += 1

    async def _send(self, writer, ended):
        """Writes the kind's requests at its pace until `ended` or the stop."""
        async def pause(seconds):  # the attacker's own pace: the scenario itself
            done, _ = await asyncio.wait([ended, asyncio.ensure_future(self.stopping.wait())], timeout=seconds,
                                         return_when=asyncio.FIRST_COMPLETED)
            return not done
        if self.kind == "pipelining":
            writer.write(f"GET {self.target} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode() * PIPELINED)
            self.requests += PIPELINED
            await pause(None)
            return
        if self.kind == "paced":
            head, body = self._form(PACED_BYTES), b"CallSid=CA"
            pieces, every = [body[i:i + 1] for i in range(1, len(body))], PACED_EVERY
        else:
            head, body = self._form(NEARLY_BYTES), b"CallSid=CA" + b"0" * (NEARLY_BYTES - 10)
            pieces, every = [body[-1:]], NEARLY_LAST
        first = body[:len(body) - sum(len(p) for p in pieces)]
        writer.write(head + first)
        while True:
            self.requests += 1
            for n, piece in enumerate(pieces):
                if not await pause(every):
                    return
                # The last byte and the next request go out together.
                writer.write(piece + (head + first if n == len(pieces) - 1 else b""))

    async def _one(self):
        while not self.stopping.is_set():
            writer = None
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
                self.opened += 1
                self.holding += 1
                self.most = max(self.most, self.holding)
                try:
                    ended = asyncio.ensure_future(self._ended(reader, writer, self.kind == "pipelining"))
                    await self._send(writer, ended)
                    ended.cancel()
                finally:
                    self.holding -= 1
            except OSError:
                await asyncio.sleep(0.01)  # the listen queue is full: the attacker's own retry pace
            finally:
                if writer:
                    writer.close()

    async def run(self, count):
        loop = asyncio.get_running_loop()
        held = []

        def stop():
            held.append(self.holding)
            self.stopping.set()
        threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop)), daemon=True).start()
        tasks = [asyncio.ensure_future(self._one()) for _ in range(count)]
        deadline = time.monotonic() + 30
        while self.opened < count and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # the connects, bounded by time
        print("ready", flush=True)
        await self.stopping.wait()
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        print(json.dumps({"opened": self.opened, "held": held[0], "most": self.most, "requests": self.requests,
                          "answers": self.answers, "ended": self.ended}), flush=True)


def attack_main():
    """held_places_test.py attack <kind> <port> <target>: the child's side."""
    kind, port, target = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    count = {"paced": PACED, "nearly-done": NEARLY, "pipelining": PIPELINERS}[kind]
    asyncio.run(Attack(kind, port, target).run(count))
    return 0


def floods_main():
    """held_places_test.py floods <server port> <bridge port>: the holders'
    child. Its own process, so that the probes' timings are the program's and
    not the wait for Python's lock held by a thousand connections."""
    port, ui = int(sys.argv[2]), int(sys.argv[3])
    floods = Floods({"server": port, "bridge": ui}, {
        "server": f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode(),
        "bridge": f"GET /__corvane/session?c={'a' * 64} HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\n\r\n".encode()})
    if not floods.ready.wait(60):
        return 1
    print("ready", flush=True)
    sys.stdin.read()
    held = {k: floods.holding[k] + floods.idle_open[k] for k in HOLDERS}
    floods.stop()
    print(json.dumps({"asked": floods.asked, "renewed": floods.renewed, "idle_opened": floods.idle_opened,
                      "held": held}), flush=True)
    return 0


def main():
    raise_open_files()
    top = tempfile.mkdtemp(prefix="corvane-held-places-")
    program = None
    try:
        program, port = program_with_agent(CORVANE, DEV, top, PUBLIC, TOKEN, NUMBER)
        ui = program.port

        def newcomers_get_places():
            floods = Child(__file__, ["floods", str(port), str(ui)])
            webhooks, pages = [], []
            try:
                began = time.monotonic()
                counter = iter(range(10**6))

                def webhook():
                    status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter), gap=0.5)
                    return status == b"HTTP/1.1 204 No Content", took

                def page():
                    return page_and_ipc(ui, program.token)

                pager = threading.Thread(target=lambda: pages.extend(probe_rounds(LASTS, page)))
                pager.start()
                webhooks.extend(probe_rounds(LASTS, webhook))
                pager.join(timeout=60)
                lasted = time.monotonic() - began
            finally:
                flooded = floods.stop()
            for k in HOLDERS:
                print(f"figures: {k}: {HOLDERS[k]} keep-alive holders every {PERIOD} s ({flooded['asked'][k]} answers, "
                      f"{flooded['renewed'][k]} opened again), {flooded['idle_opened'][k]} idle connections opened in "
                      f"{lasted:.0f} s, {flooded['held'][k]} connections held at the end", flush=True)
            for name, got in (("two-piece signed webhook", webhooks), ("page and a new /ipc", pages)):
                answered = sum(1 for ok, took in got if ok and took < LIMIT)
                print(f"figures: {name}: {answered} of {len(got)} answered within {LIMIT} s, slowest "
                      f"{max(t for _, t in got):.3f} s", flush=True)
            assert webhooks and all(ok and took < LIMIT for ok, took in webhooks), [w for w in webhooks if not w[0] or w[1] >= LIMIT]
            assert pages and all(ok and took < LIMIT for ok, took in pages), [p for p in pages if not p[0] or p[1] >= LIMIT]
            assert min(flooded["idle_opened"].values()) > 0 and min(flooded["asked"].values()) > 0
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

        def probes_answered_beside(kind):
            page = exchange(ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n".encode())
            script = re.search(rb'src="(/assets/[^"]+\.js)"', page)
            assert script, page[:300]
            attacker = Child(__file__, ["attack", kind, str(ui if kind == "pipelining" else port), script.group(1).decode()],
                             ACCOUNT)
            got = {"webhook": [], "health": [], "page and /ipc": []}
            counter = iter(range(10**6))

            def timed(fn):
                def probe():
                    t = time.monotonic()
                    try:
                        ok = fn()
                    except OSError:
                        ok = False
                    return ok, time.monotonic() - t
                return probe

            def webhook():
                status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter))
                return status == b"HTTP/1.1 204 No Content", took

            probes = {
                "webhook": webhook,
                "health": timed(lambda: exchange(port, f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                                 "Connection: close\r\n\r\n".encode()).startswith(b"HTTP/1.1 200")),
                "page and /ipc": timed(lambda: b"<html" in exchange(
                    ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n".encode()).lower()
                    and ipc_upgrade(ui, program.token).startswith(b"HTTP/1.1 101")),
            }
            began = time.monotonic()
            try:
                threads = [threading.Thread(target=lambda k=k: got[k].extend(probe_rounds(LASTS, probes[k])))
                           for k in probes]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(timeout=LASTS + 60)
            finally:
                figures = attacker.stop()
            lasted = time.monotonic() - began
            who = f"as user {OTHER_ACCOUNT}" if ACCOUNT == "other" else "as this user"
            print(f"figures: {kind} {who}: {figures['opened']} connections opened in {lasted:.0f} s, "
                  f"{figures['ended']} ended by the listener, {figures['held']} held at the end (at most "
                  f"{figures['most']}), {figures['requests']} requests sent, {figures['answers']} answers", flush=True)
            for name, rounds in got.items():
                answered = sum(1 for ok, took in rounds if ok and took < LIMIT)
                print(f"figures: {name}: {answered} of {len(rounds)} answered within {LIMIT} s, slowest "
                      f"{max((t for _, t in rounds), default=LASTS):.3f} s", flush=True)
            for name, rounds in got.items():
                assert rounds and all(ok and took < LIMIT for ok, took in rounds), (name, rounds)
            listener = "interfața" if kind == "pipelining" else "server"
            room = f"{listener} (alte conturi): plin" if ACCOUNT == "other" else f"{listener}: plin"
            assert any(room in line for line in program.seen), f"no line {room!r}"
            if ACCOUNT == "other":
                assert not any(f"{listener}: plin" in line for line in program.seen), "the owner's room was full"
            # The listener made room: it ended some of the attacker's
            # connections (seen by their state, however slowly the attacker
            # reads what was sent before, so on a busy machine too).
            assert figures["ended"] > 0, figures

        if MODE in ATTACKS:
            check(f"{MODE} connections {'of another account' if ACCOUNT == 'other' else 'of this account'}: the "
                  "webhook, /health, the page and a new /ipc are answered within 2 s every time",
                  lambda: probes_answered_beside(MODE))
        elif MODE == "holders":
            check("keep-alive holders and idle connections on both listeners: a two-piece webhook, the page and a "
                  "new /ipc are answered within 2 s every time", newcomers_get_places)
        else:
            check("webhooks whose two pieces come 2.5 s apart are answered beside "
                  f"{DRIPPERS} renewed slow bodies",
                  half_done_requests_outrank_slow_bodies)
    except BaseException:
        finish(program, top, results)
        raise
    return finish(program, top, results)


if __name__ == "__main__":
    if MODE == "attack":
        sys.exit(attack_main())
    if MODE == "floods":
        sys.exit(floods_main())
    if MODE in ATTACKS and ACCOUNT == "other" and os.geteuid() != 0:
        print(f"skipped: a child as another user needs root ({MODE} other)", flush=True)
        sys.exit(77)
    sys.exit(main())
