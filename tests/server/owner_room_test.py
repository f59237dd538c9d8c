#!/usr/bin/python3
"""Floods of `corvane --headless` from its own account, as internet clients
reach it through the tunnel, which runs under the owner's account.

    owner_room_test.py flood <rate> [files|lowered-N] <corvane> <corvane-dev>
    owner_room_test.py tunnel <corvane> <corvane-dev>

flood: a child process opens `rate` connections a second for 15 s, each a
form POST head announcing a body of 400 bytes and sending 399 of them, kept
until the server closes it (a connection is never opened again: each one of
the rate is a newcomer). Throughout, a signed status webhook whose body comes
in two pieces 0.5 s apart and /health, each on a new connection, are answered
within 1 s, every time; once the flood has ended, the log says at the next
request how many of the flood's connections the server closed. With
`files`, the program starts with that limit of open files (soft and hard):
its room fits what is left, and nothing runs out of descriptors ("Too many
open files" is never logged); with `lowered-N`, the program starts with the
test's limit, which is then lowered to N on the running program: its room
follows it.

tunnel: a child process holds 2,500 such connections, each opened again as soon
as the server closes it, while two keep-alive connections carry signed
webhooks the way the tunnel does: one every 2 s, and on the other, once it
was placed 7 s before, every second webhook in two pieces 1 s apart. Every
webhook is answered, within 1 s past its own pause, on its one connection.

replay <status|voice>: a child process holds 3,300 keep-alive connections
(more than the room's places), each sending one captured signed request byte
for byte every 6 s (a status callback, answered 204; or a voice webhook, its
CallSid answered 200 again), each opened again as soon as the server closes
it. Throughout, a signed two-piece webhook and /health are answered within
1 s, every time, and every replay the server reads gets its answer.

respell <status|voice>: the carrier's own request is answered once; then a
child process opens 70 keep-alive connections (more than the connections
vouched for at once), each sending a respelling of it (a field repeated,
characters moved from a value to the end of its name while the order holds:
the same signature covers each) and holding its connection between
requests, beside 2,500 held connections opened again when closed. Every
respelling gets its route's answer, and none keeps its place: each is closed
like any connection between requests. A keep-alive connection of the
carrier's own, opened beside them, carries fresh signed webhooks every 2 s
from before the held ones come until RESPELL_LASTS after: each is answered
within 1 s on its one connection.

flood-start <rate|burst>: from 0.2 s after a flood of 1,000 newcomers a
second begins (or 8,000 connections opened at once), a /health probe every
0.1 s and a two-piece webhook every 0.2 s until 1.4 s, each answered within
1 s of its own pause.

bridge-queue: a child opens BRIDGE_RATE connections a second to the
interface's listener for BRIDGE_LASTS s, each sending nothing and kept until
the listener closes it, more than its places turn over by themselves; the
page and a new /ipc socket, each on a new connection, are answered within
1 s, every time: its full queue turns a place over rather than close them.

burst-probes: in each of BURST_PROBE_ROUNDS rounds, each with the program
started anew (its log's counts are its own), a child opens BURST_HELD
connections one right after another, more than the room and its queue, each
holding a place with a body it never ends; every BURST_PROBE_EVERY s from the
burst's start for BURST_PROBE_LASTS s, a two-piece signed webhook (0.5 s
apart), one whose body follows its head 1 to 20 ms later and /health start,
each on a new connection. Each is answered within 1 s past its own pause,
and the log's count of newcomers closed unanswered is 0.

whole-beside: for FLOOD_LASTS s, WHOLE_RATE newcomers a second (from
WHOLE_CHILDREN children) each send one whole request (an unsigned webhook,
answered 403, or /health) and keep their connection alive, beside a flood
of 1,000 newcomers a second each holding a place with a body it never ends;
a two-piece signed webhook and /health, each on a new connection, are
answered within 1 s past their own pause every time.

burst-webhooks: in each of BURST_ROUNDS rounds, a kept connection (the
tunnel's, a webhook answered on it before) and BURST_NEW new connections each
send a signed status webhook in two pieces 0.5 s apart; 0.05 s after the
first pieces a child opens BURST_HELD connections at once, each holding a
place with a body it never ends. Every webhook is answered 204, none reset.

Prints the figures: connections opened and closed, the admission rate the
room reached, probes answered, within 1 s, the slowest, lost.
"""
import asyncio
import errno
import json
import os
import random
import re
import resource
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from headless_test import WAIT, check, results  # noqa: E402
from carrier_program import sign  # noqa: E402
from listener_probes import (OWN_OVER, OWN_PLACES, Child, exchange, finish, page_and_ipc, probe_rounds,  # noqa: E402
                             program_with_agent, raise_open_files, signed_status, two_piece_webhook)

MODE = sys.argv[1]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
ANNOUNCED = 400        # bytes each flood connection announces; it sends one fewer
FLOOD_LASTS = 15       # seconds the rate flood goes on
PLACES = OWN_PLACES + OWN_OVER  # the owner's room: its places and those over them
POPULATION = 2500      # connections the tunnel's flood keeps, more than the room's places
TUNNEL_LASTS = 30      # seconds the tunnel's webhooks go on
LIMIT = 1.0            # seconds a probe may take past its own pause
REPLAYERS = 3300       # keep-alive connections replaying one signed request
REPLAY_EVERY = 6.0     # seconds between two replays on one connection
REPLAY_LASTS = 30      # seconds the replays go on
RESPELLERS = 70        # keep-alive connections each sending a respelling of one signed request
RESPELL_LASTS = 20     # seconds the carrier's own webhooks go on beside them
BURST = 8000           # connections a burst opens at once
START_PROBES = 1.4     # seconds from a flood's start the early probes go on
BRIDGE_RATE = 1000     # silent newcomers a second on the interface's listener
BRIDGE_LASTS = 10      # seconds they go on
BURST_HELD = 3300      # connections a cued burst opens at once, more than the room and its queue
BURST_ROUNDS = 4       # bursts beside two-piece webhooks
BURST_NEW = 9          # webhooks on new connections started just before each burst
BURST_AFTER = 0.05     # seconds from the webhooks' first pieces to the burst
BURST_GAP = 0.5        # seconds between a webhook's two pieces
BURST_PROBE_ROUNDS = 3  # bursts with probes started inside them, each with the program started anew
BURST_PROBE_EVERY = 0.05  # seconds between the probes' starts inside a burst
BURST_PROBE_LASTS = 1.5   # seconds from a burst's start the probes start
EASED = "server: din nou loc pentru conexiunile noi"  # the log's line once a newcomer finds a free place
SEGMENT_GAP = (0.001, 0.02)  # seconds a segmented webhook's body follows its head
WHOLE_RATE = 4000      # newcomers a second each sending one whole request, kept alive
WHOLE_CHILDREN = 4     # children sharing them


class Flood:
    """The flood's connections, run by the child until its standard input
    ends: `rate` newcomers a second, or a population kept whole by opening
    again each one the server closes. Each sends a form head and all but the
    last byte of its body, and reads nothing."""

    def __init__(self, port, rate=None, population=None, silent=False, whole=False):
        self.port, self.rate, self.population = port, rate, population
        head = (f"POST /twilio/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {ANNOUNCED}\r\n\r\n").encode()
        body = (b"CallSid=CA" + b"0" * ANNOUNCED)[:ANNOUNCED]
        # Each connection's request: with `whole`, one whole and kept alive,
        # an unsigned webhook (answered 403) and /health in turn.
        self.requests = [b"" if silent else head + body[:-1]]
        if whole:
            self.requests = [head + body, f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()]
        self.request = self.requests[0]
        self.answered = 0  # answers read, of whole requests
        # Connects begun; of those, the ones the child saw connected and the
        # ones whose connect failed. On a busy machine the server may take a
        # connection (and close it) before the child's loop has seen its
        # connect end: every one begun is counted once it has ended.
        self.started = self.opened = self.closed = self.failed = 0
        self.failed_why = {}  # the errors the failed connects got, and how often
        self.transports = set()
        self.stopping = False

    def _protocol(self):
        flood = self

        class One(asyncio.Protocol):
            def connection_made(self, transport):
                self.transport = transport
                flood.transports.add(transport)
                flood.opened += 1
                transport.write(flood.requests[flood.opened % len(flood.requests)])

            def data_received(self, data):
                flood.answered += data.count(b"HTTP/1.1 ")

            def connection_lost(self, exc):
                flood.transports.discard(self.transport)
                if flood.stopping:
                    return
                flood.closed += 1  # the server ended it
                if flood.population:
                    asyncio.ensure_future(flood._open())
        return One()

    async def _open(self):
        self.started += 1
        try:
            await asyncio.get_running_loop().create_connection(self._protocol, "127.0.0.1", self.port)
        except OSError as e:
            self.failed += 1
            why = errno.errorcode.get(e.errno, type(e).__name__)
            self.failed_why[why] = self.failed_why.get(why, 0) + 1
            if self.population and not self.stopping:
                await asyncio.sleep(0.01)  # the flood's own retry pace: the scenario itself
                asyncio.ensure_future(self._open())

    async def run(self):
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
        began = time.monotonic()
        if self.population:
            for _ in range(self.population):
                asyncio.ensure_future(self._open())
            deadline = time.monotonic() + 30
            while self.opened < self.population and time.monotonic() < deadline:
                await asyncio.sleep(0.05)  # the connects, bounded by time
            print("ready", flush=True)
            await stop.wait()
        else:
            print("ready", flush=True)
            n = 0
            while not stop.is_set():
                asyncio.ensure_future(self._open())
                n += 1
                # The flood's own pace: `rate` newcomers a second.
                delay = began + n / self.rate - time.monotonic()
                if delay > 0:
                    try:
                        await asyncio.wait_for(stop.wait(), delay)
                    except asyncio.TimeoutError:
                        pass
        lasted = time.monotonic() - began
        self.stopping = True
        await self.settled()
        held = len(self.transports)
        for t in list(self.transports):
            t.abort()
        print(json.dumps({"started": self.started, "opened": self.opened, "closed": self.closed,
                          "failed": self.failed, "failed_why": self.failed_why, "held": held,
                          "answered": self.answered, "lasted": lasted}), flush=True)

    async def settled(self):
        """Until every connect begun has ended, connected or failed (bounded
        by time)."""
        deadline = time.monotonic() + 20
        while self.opened + self.failed < self.started and time.monotonic() < deadline:
            await asyncio.sleep(0.05)  # the connects still under way, bounded by time


def captured_call(kind):
    call = [("AccountSid", "AC" + "0" * 32), ("CallSid", "CA" + "7" * 32), ("CallStatus", "ringing")]
    if kind == "voice":
        call += [("From", "+40722000111"), ("To", NUMBER), ("Direction", "inbound")]
    return call


def respelled(call, n):
    """The `n`th respelling of `call` that its signature still covers: one
    field with the first characters of its value moved to the end of its
    name (To+=40311111111 for To=+40311111111; the names' order holds; not
    the call's id, which the voice webhook answers by), and one field
    repeated up to five times."""
    names = sorted(call)
    movable = [i for i, (name, _) in enumerate(names) if name != "CallSid"]
    moved_at = movable[n % len(movable)]
    name, value = names[moved_at]
    cut = 1 + (n // len(movable)) % (len(value) - 1)
    out = [(name + value[:cut], value[cut:]) if i == moved_at else p for i, p in enumerate(names)]
    repeated = out[(n // 7) % len(out)]
    out += [repeated] * (1 + n % 5)
    assert [a + b for a, b in sorted(set(out))] == [a + b for a, b in names], (out, names)
    return out


def captured(port, kind, n=None):
    """One signed request as a proxy's log or a carrier's request inspector
    keeps it: a status callback, or a voice webhook for the agent's number;
    with `n`, its `n`th respelling under the same signature."""
    call = captured_call(kind)
    path = "/twilio/" + kind
    body = urllib.parse.urlencode(call if n is None else respelled(call, n)).encode()
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"X-Twilio-Signature: {sign(TOKEN, PUBLIC + path, call)}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


class Replays:
    """Keep-alive connections, each sending `request` every REPLAY_EVERY
    seconds and reading its answer, opened again once the server closes it;
    run by the child until its standard input ends."""

    def __init__(self, port, request, population):
        self.port, self.request, self.population = port, request, population
        self.opened = self.closed = self.failed = self.sent = 0
        self.answers = {}  # status line: how many
        self.stopping = False

    async def one(self, first_after):
        await asyncio.sleep(first_after)  # spread over one round: the scenario's own pace
        while not self.stopping:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
            except OSError:
                self.failed += 1
                await asyncio.sleep(0.01)  # the attacker's own retry pace: the scenario itself
                continue
            self.opened += 1
            try:
                while not self.stopping:
                    writer.write(self.request)
                    self.sent += 1
                    head = await reader.readuntil(b"\r\n\r\n")
                    status = head.split(b"\r\n", 1)[0].decode()
                    self.answers[status] = self.answers.get(status, 0) + 1
                    length = re.search(rb"(?i)content-length: *(\d+)", head)
                    if length:
                        await reader.readexactly(int(length.group(1)))
                    await asyncio.sleep(REPLAY_EVERY)  # the replay's own pace: the scenario itself
            except (OSError, asyncio.IncompleteReadError):
                if not self.stopping:
                    self.closed += 1  # the server ended it
            finally:
                writer.close()

    async def run(self):
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
        began = time.monotonic()
        tasks = [asyncio.ensure_future(self.one(REPLAY_EVERY * i / self.population)) for i in range(self.population)]
        print("ready", flush=True)
        await stop.wait()
        self.stopping = True
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        print(json.dumps({"opened": self.opened, "closed": self.closed, "failed": self.failed, "sent": self.sent,
                          "answers": self.answers, "lasted": time.monotonic() - began}), flush=True)


async def respellings_held(port, kind, n):
    """`n` keep-alive connections, each sending its own respelling of the
    captured request and then holding its connection between requests (never
    opened again), until the child's standard input ends."""
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
    answers, figures = {}, {"closed": 0, "failed": 0}
    answered = asyncio.Event()

    async def one(i):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            figures["failed"] += 1
            return
        try:
            writer.write(captured(port, kind, i))
            head = await reader.readuntil(b"\r\n\r\n")
            status = head.split(b"\r\n", 1)[0].decode()
            answers[status] = answers.get(status, 0) + 1
            length = re.search(rb"(?i)content-length: *(\d+)", head)
            if length:
                await reader.readexactly(int(length.group(1)))
            if sum(answers.values()) == n:
                answered.set()
            await reader.read(1)  # b"" once the server closes it
            figures["closed"] += 1
        except (OSError, asyncio.IncompleteReadError):
            figures["closed"] += 1
        finally:
            writer.close()
    tasks = [asyncio.ensure_future(one(i)) for i in range(n)]
    await asyncio.wait_for(answered.wait(), WAIT)
    print("ready", flush=True)
    await stop.wait()
    still_open = sum(1 for t in tasks if not t.done())
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    print(json.dumps({"answers": answers, "still_open": still_open, **figures}), flush=True)


async def burst(port, n):
    """`n` connections opened at once, each sending the flood's request and
    reading nothing, held until the child's standard input ends."""
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
    flood = Flood(port)
    print("ready", flush=True)
    began = time.monotonic()
    await asyncio.gather(*(flood._open() for _ in range(n)), return_exceptions=True)
    await stop.wait()
    flood.stopping = True
    await flood.settled()
    held = len(flood.transports)
    for t in list(flood.transports):
        t.abort()
    print(json.dumps({"started": flood.started, "opened": flood.opened, "closed": flood.closed, "failed": flood.failed,
                      "failed_why": flood.failed_why, "held": held, "lasted": time.monotonic() - began}), flush=True)


def burst_at_once(port, n):
    """Once a line comes on the child's standard input, `n` connections
    opened one right after another, each sending the flood's request as it
    connects and reading nothing, held until the input ends."""
    request = Flood(port).request
    sys.stdin.readline()
    began = time.monotonic()
    socks, failed_why = [], {}
    for _ in range(n):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            s.sendall(request)
            socks.append(s)
        except OSError as e:
            why = errno.errorcode.get(e.errno, type(e).__name__)
            failed_why[why] = failed_why.get(why, 0) + 1
    opened_in = time.monotonic() - began
    sys.stdin.read()
    closed = 0
    for s in socks:
        try:
            s.setblocking(False)
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    print(json.dumps({"opened": len(socks), "closed": closed, "held": len(socks) - closed,
                      "failed": sum(failed_why.values()), "failed_why": failed_why, "opened_in": opened_in,
                      "lasted": time.monotonic() - began}), flush=True)


def flood_main():
    """owner_room_test.py child <port> rate|silent-rate|whole-rate|population|burst|burst-cued|replay-status|
    replay-voice|respell-status|respell-voice <n>: the child's side."""
    port, kind, n = int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    raise_open_files(65536)
    if kind == "burst":
        asyncio.run(burst(port, n))
    elif kind == "burst-cued":
        print("ready", flush=True)
        burst_at_once(port, n)
    elif kind.startswith("replay-"):
        asyncio.run(Replays(port, captured(port, kind.removeprefix("replay-")), n).run())
    elif kind.startswith("respell-"):
        asyncio.run(respellings_held(port, kind.removeprefix("respell-"), n))
    else:
        flood = Flood(port, rate=n if kind in ("rate", "silent-rate", "whole-rate") else None,
                      population=n if kind == "population" else None, silent=kind == "silent-rate",
                      whole=kind == "whole-rate")
        asyncio.run(flood.run())
    return 0


def program_pid(program, corvane):
    """The pid of `corvane` itself among the processes the program's session
    started (its process group)."""
    exe = os.path.realpath(corvane)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == exe and os.getpgid(int(entry)) == program.proc.pid:
                return int(entry)
        except OSError:
            continue
    raise AssertionError("the program's process not found")


def closed_in_log(lines):
    """How many connections the server's lines say it closed of its own
    room: (closed for room, newcomers closed unanswered)."""
    room = refused = 0
    for line in lines:
        m = re.search(r"\] server: (plin \(\d+ conexiuni\), (.*?)|din nou loc pentru conexiunile noi)(;|$)", line)
        if not m:
            continue
        step = m.group(2) or ""
        if step.startswith("am închis conexiunea nouă"):
            refused += 1  # the line's own step
        elif step.startswith("am închis"):
            room += 1
        counts = re.search(r"\((\d+) conexiuni închise pentru a face loc, din care \d+ cu o cerere în curs, "
                           r"(\d+) conexiuni noi închise fără răspuns\)", line)
        if counts:
            room += int(counts.group(1))
            refused += int(counts.group(2))
    return room, refused


def closed_once_eased(program, port):
    """Once a newcomer finds a free place again, what the server's lines
    say it closed of its own room meanwhile: (closed for room, newcomers
    closed unanswered)."""
    deadline = time.monotonic() + WAIT
    while not any(EASED in line for line in program.seen) and time.monotonic() < deadline:
        health(port)
        time.sleep(0.2)  # the probes' pace, bounded by time
    return closed_in_log(program.seen)


def health(port):
    t = time.monotonic()
    try:
        ok = exchange(port, f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"
                      .encode()).startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return ok, time.monotonic() - t


def report(name, rounds, pause=0.0):
    """Prints a probe's figures: answered, within the limit past its own
    pause, the slowest, lost."""
    answered = sum(1 for ok, _ in rounds if ok)
    within = sum(1 for ok, took in rounds if ok and took < pause + LIMIT)
    print(f"figures: {name}: {answered} of {len(rounds)} answered, {within} within {LIMIT} s past its own pause, "
          f"slowest {max((t for _, t in rounds), default=0):.3f} s, {len(rounds) - answered} lost", flush=True)
    return within == len(rounds) and rounds


def all_at_once(runs, lasts):
    """Each of `runs` on a thread of its own, all at once, until they end
    (bounded by `lasts` seconds each)."""
    threads = [threading.Thread(target=run) for run in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=lasts)


class KeepAlive:
    """One keep-alive connection carrying signed status webhooks, as the
    tunnel sends them on a connection it used before."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.placed = time.monotonic()
        self.lost = None  # what ended it, once it ended

    def webhook(self, n, gap=None):
        """A webhook, its body in two pieces `gap` apart when given: (answered,
        seconds from its first byte to its answer)."""
        head, body = signed_status(self.port, TOKEN, PUBLIC, n, close=False)
        began = time.monotonic()
        if self.lost:
            return False, 0.0
        try:
            if gap:
                self.sock.sendall(head + body[:len(body) // 2])
                time.sleep(gap)  # the carrier's own pause between the pieces: the scenario itself
                self.sock.sendall(body[len(body) // 2:])
            else:
                self.sock.sendall(head + body)
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise ConnectionResetError("closed by the server")
                got += chunk
        except OSError as e:
            self.lost = repr(e)
            return False, time.monotonic() - began
        return got.startswith(b"HTTP/1.1 204"), time.monotonic() - began


def main():
    raise_open_files()
    top = tempfile.mkdtemp(prefix="corvane-owner-room-")
    program = None
    try:
        limit = sys.argv[3] if MODE == "flood" and len(sys.argv) > 5 else None
        lowered = int(limit.removeprefix("lowered-")) if limit and limit.startswith("lowered-") else None
        files = int(limit) if limit and not lowered else None
        program, port = program_with_agent(sys.argv[-2], sys.argv[-1], top, PUBLIC, TOKEN, NUMBER, files)
        if lowered:
            # The soft limit lowered on the running program, as `prlimit
            # --pid P --nofile=1024:` does.
            pid = program_pid(program, sys.argv[-2])
            soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            assert soft > 4 * lowered, (soft, hard)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowered, hard))

        def newcomers_turn_places_over(rate):
            flood = Child(__file__, ["child", str(port), "rate", str(rate)])
            got = {"webhook": [], "health": []}
            counter = iter(range(10**6))

            def webhook():
                status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter), gap=0.5)
                return status == b"HTTP/1.1 204 No Content", took
            probes = {"webhook": webhook, "health": lambda: health(port)}
            try:
                all_at_once([lambda k=k: got[k].extend(probe_rounds(FLOOD_LASTS, probes[k])) for k in probes],
                            FLOOD_LASTS + 60)
            finally:
                figures = flood.stop()
            # Once the flood has ended, a newcomer finds a free place, and the
            # log says what the server did meanwhile.
            eased = EASED
            for_room, refused = closed_once_eased(program, port)
            logged = for_room + refused
            # Given a place: those closed for room, and those in their places
            # at the end.
            admitted = for_room + min(figures["held"], PLACES)
            print(f"figures: {rate} newcomers a second for {figures['lasted']:.1f} s: {figures['started']} connects "
                  f"begun, {figures['opened']} opened "
                  f"({figures['opened'] / figures['lasted']:.0f} a second), {figures['closed']} closed by the server "
                  f"({figures['closed'] / figures['lasted']:.0f} a second), {figures['held']} still open at the end, "
                  f"{figures['failed']} not connected {figures['failed_why']}; the log names {for_room} closed for room and {refused} "
                  f"unanswered: about {admitted / figures['lasted']:.0f} newcomers given a place a second", flush=True)
            print("\n".join(f"figures: log: {l}" for l in program.seen if "server: plin" in l or eased in l), flush=True)
            ok = report("two-piece signed webhook (0.5 s apart)", got["webhook"], 0.5)
            ok = report("/health", got["health"]) and ok
            assert ok, got
            assert any(eased in line for line in program.seen), "no line once a newcomer finds a free place"
            exhausted = [line for line in program.seen if "Too many open files" in line]
            assert not exhausted, exhausted
            if lowered:
                sized = [l for l in program.seen if f"cât lasă limita de {lowered} descriptori deschiși" in l]
                print("\n".join(f"figures: log: {l}" for l in sized), flush=True)
                assert sized, "the room sized again from the lowered limit"
            # It closed them for room, no more than came: every connect the
            # flood began, each ended (connected, or failed) before it counted.
            assert figures["opened"] + figures["failed"] == figures["started"], figures
            assert 0 < logged <= figures["started"], (figures, logged)

        def the_tunnels_connections_keep_their_places():
            # The tunnel's connections are there before the flood, each with a
            # webhook answered.
            # They carry their webhooks every 2 s from before the flood begins
            # until it has gone on for TUNNEL_LASTS, however long its
            # connects take on a busy machine.
            counter = iter(range(10**6))
            every, reused = KeepAlive(port), KeepAlive(port)
            for conn in (every, reused):
                assert conn.webhook(next(counter))[0], "answered before the flood"
            got = {"every 2 s": [], "reused": [], "reused, two pieces": []}
            done = threading.Event()

            def carry(conn, name, two_piece_from=None):
                began = time.monotonic()
                n = 1
                while not done.is_set() and not conn.lost:
                    # The tunnel's own pace: a webhook every 2 s.
                    if done.wait(max(0.0, began + 2 * n - time.monotonic())):
                        break
                    two = two_piece_from is not None and time.monotonic() - conn.placed >= two_piece_from and n % 2
                    ok, took = conn.webhook(next(counter), 1.0 if two else None)
                    got[f"{name}, two pieces" if two else name].append((ok, took - (1.0 if two else 0.0)))
                    n += 1
            carriers = [threading.Thread(target=carry, args=(every, "every 2 s")),
                        threading.Thread(target=carry, args=(reused, "reused", 7.0))]
            for t in carriers:
                t.start()
            flood = None
            try:
                flood = Child(__file__, ["child", str(port), "population", str(POPULATION)])
                done.wait(TUNNEL_LASTS)  # the flood's length: the scenario itself
            finally:
                done.set()
                for t in carriers:
                    t.join(timeout=60)
                figures = flood.stop() if flood else {"lasted": 1.0, "opened": 0, "closed": 0}
            print(f"figures: a flood of {POPULATION} connections for {figures['lasted']:.1f} s: {figures['opened']} "
                  f"opened, {figures['closed']} closed by the server ({figures['closed'] / figures['lasted']:.0f} "
                  f"a second)", flush=True)
            ok = True
            for name, rounds in got.items():
                ok = report(f"keep-alive webhooks, {name}", rounds) and ok
            for conn, name in ((every, "every 2 s"), (reused, "reused")):
                print(f"figures: the connection carrying webhooks {name}: "
                      f"{'ended: ' + conn.lost if conn.lost else 'still open, the only one it used'}", flush=True)
            assert ok and not every.lost and not reused.lost, (got, every.lost, reused.lost)
            assert figures["closed"] > 0, "the flood held more than the room"

        def webhook_and_health():
            """The two probes, each on a new connection: a two-piece signed
            webhook (0.5 s apart; its time past its pause) and /health."""
            counter = iter(range(10**6))

            def webhook():
                status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter), gap=0.5)
                return status == b"HTTP/1.1 204 No Content", took - 0.5
            return {"webhook": webhook, "health": lambda: health(port)}

        def probes_beside(child_args, lasts, first_after=0.0, every=0.2):
            """The two-piece webhook and /health, each on a thread of its own
            and each again every `every` s from `first_after` s after the
            child is ready until `lasts`: (their rounds, the child's figures)."""
            got = {"webhook": [], "health": []}
            probes = webhook_and_health()
            child = Child(__file__, child_args)
            began = time.monotonic()

            def rounds(kind, pace):
                # Each probe on a thread of its own at its pace: one that waits
                # holds up none after it.
                threads = []
                n = 0
                while began + first_after + n * pace < began + lasts:
                    time.sleep(max(0.0, began + first_after + n * pace - time.monotonic()))  # the probes' pace
                    t = threading.Thread(target=lambda: got[kind].append(probes[kind]()))
                    t.start()
                    threads.append(t)
                    n += 1
                for t in threads:
                    t.join(timeout=WAIT + 10)
            try:
                all_at_once([lambda: rounds("webhook", every), lambda: rounds("health", every / 2)], lasts + WAIT + 20)
            finally:
                figures = child.stop()
            return got, figures

        def replays_hold_no_place(kind):
            got, figures = probes_beside(["child", str(port), "replay-" + kind, str(REPLAYERS)], REPLAY_LASTS,
                                         first_after=2 * REPLAY_EVERY, every=1.0)
            print(f"figures: {REPLAYERS} connections replaying one signed {kind} request every {REPLAY_EVERY:.0f} s for "
                  f"{figures['lasted']:.1f} s: {figures['sent']} sent, answers {figures['answers']}, "
                  f"{figures['opened']} opened, {figures['closed']} closed by the server, "
                  f"{figures['failed']} not connected", flush=True)
            # Once the replays are gone a newcomer finds room, and the log
            # says how many were closed meanwhile, and how many unanswered.
            eased = time.monotonic() + WAIT
            while not any("server: din nou loc" in l for l in program.seen) and time.monotonic() < eased:
                health(port)
                time.sleep(0.1)
            print("\n".join(f"figures: log: {l}" for l in program.seen if "server: " in l and
                             ("plin" in l or "din nou loc" in l)), flush=True)
            ok = report("two-piece signed webhook (0.5 s apart)", got["webhook"])
            ok = report("/health", got["health"]) and ok
            assert ok, got
            # A replay still gets its answer: the route's own.
            want = "HTTP/1.1 204 No Content" if kind == "status" else "HTTP/1.1 200 OK"
            assert figures["answers"].get(want, 0) > 0 and set(figures["answers"]) == {want}, figures["answers"]

        def respellings_hold_no_place(kind):
            # The carrier's own request, answered once: what an attacker
            # captures.
            want = "HTTP/1.1 204 No Content" if kind == "status" else "HTTP/1.1 200 OK"
            first = exchange(port, captured(port, kind).replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n", 1))
            assert first.startswith(want.encode()), first[:200]
            respellers = flood = carrier = None
            counter = iter(range(10**6))
            rounds = []
            done = threading.Event()

            def carry():
                # From before the flood begins until it has gone on for
                # RESPELL_LASTS, however long its connects take on a busy
                # machine: the carrier's own pace, every 2 s.
                began = time.monotonic()
                n = 1
                while not carrier.lost and not done.wait(max(0.0, began + 2 * n - time.monotonic())):
                    rounds.append(carrier.webhook(next(counter)))
                    n += 1
            carrying = threading.Thread(target=carry)
            try:
                # Every respelling answered before the flood and the carrier's
                # own connection begin: what would vouch for them has.
                respellers = Child(__file__, ["child", str(port), "respell-" + kind, str(RESPELLERS)])
                carrier = KeepAlive(port)
                rounds.append(carrier.webhook(next(counter)))
                carrying.start()
                flood = Child(__file__, ["child", str(port), "population", str(POPULATION)])
                done.wait(RESPELL_LASTS)  # the flood's length: the scenario itself
            finally:
                done.set()
                if carrying.ident:
                    carrying.join(timeout=60)
                spelled = respellers.stop() if respellers else {"answers": {}, "still_open": -1, "closed": 0}
                held = flood.stop() if flood else {"opened": 0, "closed": 0}
            print(f"figures: {RESPELLERS} connections each holding a respelling of one signed {kind} request beside "
                  f"{POPULATION} held: answers {spelled['answers']}, {spelled['closed']} closed by the server, "
                  f"{spelled['still_open']} still open after {RESPELL_LASTS} s; the held ones {held['opened']} "
                  f"opened, {held['closed']} closed", flush=True)
            lost = carrier.lost if carrier else "never opened"
            print(f"figures: the carrier's own keep-alive connection: "
                  f"{'ended: ' + lost if lost else 'still open, the only one it used'}", flush=True)
            ok = report("the carrier's fresh webhooks every 2 s on one keep-alive connection", rounds)
            assert ok and not lost, (rounds, lost)
            assert spelled["answers"] == {want: RESPELLERS}, spelled["answers"]
            assert spelled["still_open"] == 0, spelled

        def the_first_newcomers_are_served(kind):
            args = ["child", str(port), "rate", "1000"] if kind == "rate" else ["child", str(port), "burst", str(BURST)]
            got, figures = probes_beside(args, START_PROBES, first_after=0.2, every=0.2)
            print(f"figures: {'1,000 newcomers a second' if kind == 'rate' else f'{BURST} connections at once'}: "
                  f"{figures['opened']} opened, {figures['closed']} closed by the server, {figures['held']} still open, "
                  f"{figures['failed']} not connected {figures['failed_why']}", flush=True)
            ok = report("two-piece signed webhook (0.5 s apart), from 0.2 s", got["webhook"])
            ok = report("/health, from 0.2 s", got["health"]) and ok
            assert ok, got

        def webhooks_in_flight_keep_their_places():
            counter = iter(range(10**6))
            kept = None
            outcomes = {"kept connection": [], "new connections": []}
            figures = []
            for _ in range(BURST_ROUNDS):
                # The tunnel's connection, a webhook answered on it before
                # (again, should the last burst have closed it).
                if not kept or outcomes["kept connection"][-1:] != ["HTTP/1.1 204 No Content"]:
                    if kept:
                        kept.sock.close()
                    kept = KeepAlive(port)
                    assert kept.webhook(next(counter))[0], "answered before the burst"
                child = Child(__file__, ["child", str(port), "burst-cued", str(BURST_HELD)])
                try:
                    pieces = []  # (name, socket, rest of its body, when its first piece went)
                    for _ in range(BURST_NEW):
                        head, body = signed_status(port, TOKEN, PUBLIC, next(counter))
                        s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                        s.sendall(head + body[:len(body) // 2])
                        pieces.append(("new connections", s, body[len(body) // 2:], time.monotonic()))
                    head, body = signed_status(port, TOKEN, PUBLIC, next(counter), close=False)
                    kept.sock.sendall(head + body[:len(body) // 2])
                    pieces.append(("kept connection", kept.sock, body[len(body) // 2:], time.monotonic()))
                    time.sleep(BURST_AFTER)  # the burst comes while the webhooks are between their pieces
                    child.proc.stdin.write("go\n")
                    child.proc.stdin.flush()
                    for name, s, rest, first in pieces:
                        time.sleep(max(0.0, first + BURST_GAP - time.monotonic()))  # the carrier's own pause
                        try:
                            s.sendall(rest)
                            got = b""
                            while b"\r\n\r\n" not in got:
                                chunk = s.recv(4096)
                                if not chunk:
                                    raise ConnectionResetError("closed by the server")
                                got += chunk
                            outcomes[name].append(got.split(b"\r\n", 1)[0].decode())
                        except OSError as e:
                            outcomes[name].append(repr(e))
                        if s is not kept.sock:
                            s.close()
                finally:
                    figures.append(child.stop())
            ok = True
            for name, got in outcomes.items():
                answered = sum(1 for g in got if g == "HTTP/1.1 204 No Content")
                print(f"figures: two-piece signed webhooks on {name}, {BURST_HELD} connections at once "
                      f"{BURST_AFTER} s after their first pieces: {answered} of {len(got)} answered, "
                      f"{len(got) - answered} lost {[g for g in got if g != 'HTTP/1.1 204 No Content']}", flush=True)
                ok = ok and answered == len(got)
            for f in figures:
                print(f"figures: burst: {f['opened']} opened in {f['opened_in']:.2f} s, {f['closed']} closed by the "
                      f"server, {f['held']} still open, {f['failed']} not connected {f['failed_why']}", flush=True)
            assert ok, outcomes

        def probes_inside_a_burst():
            """A burst of BURST_HELD held connections with the probes started
            inside it: (each kind's rounds, the burst's figures)."""
            counter = iter(range(10**6))

            def two_piece():
                status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter), gap=BURST_GAP)
                return status == b"HTTP/1.1 204 No Content", took - BURST_GAP

            def segmented():
                gap = random.uniform(*SEGMENT_GAP)
                status, took = two_piece_webhook(port, TOKEN, PUBLIC, next(counter), gap=gap, head_alone=True)
                return status == b"HTTP/1.1 204 No Content", took - gap
            probes = {"two-piece signed webhook (0.5 s apart)": two_piece,
                      "signed webhook, its body 1-20 ms after its head": segmented, "/health": lambda: health(port)}
            got = {name: [] for name in probes}
            child = Child(__file__, ["child", str(port), "burst-cued", str(BURST_HELD)])
            threads = []
            try:
                child.proc.stdin.write("go\n")
                child.proc.stdin.flush()
                began = time.monotonic()
                for n in range(round(BURST_PROBE_LASTS / BURST_PROBE_EVERY)):
                    time.sleep(max(0.0, began + n * BURST_PROBE_EVERY - time.monotonic()))  # the probes' pace
                    for name, probe in probes.items():
                        t = threading.Thread(target=lambda name=name, probe=probe: got[name].append(probe()))
                        t.start()
                        threads.append(t)
                for t in threads:
                    t.join(timeout=WAIT + 10)
            finally:
                figures = child.stop()
            return got, figures

        def probes_inside_bursts_are_answered():
            nonlocal program, port
            ok = True
            for n in range(BURST_PROBE_ROUNDS):
                if n:
                    # The program started anew: its log's counts are this
                    # burst's alone.
                    program.stop()
                    program = None
                    again = os.path.join(top, f"round-{n}")
                    os.makedirs(again)
                    program, port = program_with_agent(sys.argv[-2], sys.argv[-1], again, PUBLIC, TOKEN, NUMBER)
                got, figures = probes_inside_a_burst()
                for_room, refused = closed_once_eased(program, port)
                print(f"figures: burst {n + 1}: {figures['opened']} opened in {figures['opened_in']:.2f} s, "
                      f"{figures['closed']} closed by the server, {figures['held']} still open, {figures['failed']} "
                      f"not connected {figures['failed_why']}; the log names {for_room} closed for room and "
                      f"{refused} newcomers closed unanswered", flush=True)
                print("\n".join(f"figures: log: {l}" for l in program.seen if "server: plin" in l or EASED in l),
                      flush=True)
                for name, rounds in got.items():
                    ok = report(f"burst {n + 1}: {name}", rounds) and ok
                ok = ok and refused == 0 and any(EASED in l for l in program.seen)
            assert ok, "a probe late or lost, or a newcomer closed unanswered"

        def whole_requests_beside_held_bodies():
            held = Child(__file__, ["child", str(port), "rate", "1000"])
            wholes = []
            got = {"webhook": [], "health": []}
            probes = webhook_and_health()
            try:
                wholes = [Child(__file__, ["child", str(port), "whole-rate", str(WHOLE_RATE // WHOLE_CHILDREN)])
                          for _ in range(WHOLE_CHILDREN)]
                all_at_once([lambda k=k: got[k].extend(probe_rounds(FLOOD_LASTS, probes[k])) for k in probes],
                            FLOOD_LASTS + 60)
            finally:
                whole = [c.stop() for c in wholes]
                figures = held.stop()
            lasted = max([f["lasted"] for f in whole] + [figures["lasted"]])
            opened, answered = sum(f["opened"] for f in whole), sum(f["answered"] for f in whole)
            print(f"figures: whole keep-alive requests for {lasted:.1f} s: {sum(f['started'] for f in whole)} begun, "
                  f"{opened} opened ({opened / lasted:.0f} a second), {answered} answered, "
                  f"{sum(f['closed'] for f in whole)} closed by the server, {sum(f['held'] for f in whole)} still open "
                  f"at the end, {sum(f['failed'] for f in whole)} not connected; beside them held bodies: "
                  f"{figures['opened']} opened, {figures['closed']} closed by the server, {figures['held']} still "
                  f"open", flush=True)
            ok = report("two-piece signed webhook (0.5 s apart)", got["webhook"])
            ok = report("/health", got["health"]) and ok
            assert ok, got

        def the_interfaces_full_queue_turns_over():
            ui = program.port
            flood = Child(__file__, ["child", str(ui), "silent-rate", str(BRIDGE_RATE)])
            rounds = []
            try:
                rounds = probe_rounds(BRIDGE_LASTS, lambda: page_and_ipc(ui, program.token))
            finally:
                figures = flood.stop()
            print(f"figures: {BRIDGE_RATE} silent newcomers a second on the interface's listener for "
                  f"{figures['lasted']:.1f} s: {figures['started']} begun, {figures['opened']} opened, "
                  f"{figures['closed']} closed by it, {figures['failed']} not connected {figures['failed_why']}",
                  flush=True)
            print("\n".join(f"figures: log: {l}" for l in program.seen if "interfața: plin" in l), flush=True)
            assert report("the page and a new /ipc", rounds), rounds
            assert any("interfața: plin" in l for l in program.seen), "the interface's room was full"

        if MODE == "burst-probes":
            check(f"two-piece and segmented signed webhooks and /health started inside bursts of {BURST_HELD} held "
                  "connections, more than the room and its queue: each answered within 1 s, and no newcomer closed "
                  "unanswered", probes_inside_bursts_are_answered)
        elif MODE == "whole-beside":
            check(f"{WHOLE_RATE} whole keep-alive requests a second beside 1,000 held bodies a second: a two-piece "
                  "signed webhook and /health are answered within 1 s every time", whole_requests_beside_held_bodies)
        elif MODE == "bridge-queue":
            check(f"{BRIDGE_RATE} silent newcomers a second on the interface's listener from the owner's account: the "
                  "page and a new /ipc are answered within 1 s every time", the_interfaces_full_queue_turns_over)
        elif MODE == "burst-webhooks":
            check(f"{BURST_HELD} of the owner's connections at once while signed webhooks are between their two "
                  "pieces, on the tunnel's kept connection and on new ones: every webhook is answered, none reset",
                  webhooks_in_flight_keep_their_places)
        elif MODE == "replay":
            kind = sys.argv[2]
            check(f"{REPLAYERS} keep-alive connections replaying a signed {kind} request: a two-piece signed webhook "
                  "and /health are answered within 1 s every time, and every replay gets its answer",
                  lambda: replays_hold_no_place(kind))
        elif MODE == "respell":
            kind = sys.argv[2]
            check(f"{RESPELLERS} keep-alive connections respelling a signed {kind} request beside {POPULATION} held "
                  "ones: the carrier's own keep-alive connection keeps its place, every webhook on it answered "
                  "within 1 s, and every respelling gets its answer", lambda: respellings_hold_no_place(kind))
        elif MODE == "flood-start":
            kind = sys.argv[2]
            check(f"from 0.2 s after the start of {'1,000 newcomers a second' if kind == 'rate' else 'a burst'}: "
                  "a two-piece signed webhook and /health are answered within 1 s every time",
                  lambda: the_first_newcomers_are_served(kind))
        elif MODE == "flood":
            rate = int(sys.argv[2])
            under = f" under a limit of {files} open files" if files else ""
            under = f" with the limit of open files lowered to {lowered} on the running program" if lowered else under
            check(f"{rate} newcomers a second from the owner's account{under}: "
                  "a two-piece signed webhook and /health are answered within 1 s every time; the log names how "
                  "many were closed and no descriptor ran out",
                  lambda: newcomers_turn_places_over(rate))
        else:
            check(f"the tunnel's keep-alive connections beside {POPULATION} of the owner's held ones: every webhook "
                  "answered on its one connection", the_tunnels_connections_keep_their_places)
    except BaseException:
        finish(program, top, results)
        raise
    return finish(program, top, results)


if __name__ == "__main__":
    if MODE == "child":
        sys.exit(flood_main())
    sys.exit(main())
