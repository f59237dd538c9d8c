#!/usr/bin/python3
"""Slow clients cannot fill the listeners of `corvane --headless` as built.

2,200 connections to the local server (more than it takes in over its cap)
and 40 to the interface's bridge each send a whole head announcing a body
of 60000 bytes and then nothing, each opened again as soon as it is closed; 20 more clients (10 on each listener)
ask for answers and never read them. Meanwhile, in rounds, /health, a
signed voice webhook, the bridge's page and a new /ipc socket each get
their answer; the full local server says so in its log once.

A slow genuine request is not the one closed: a signed status webhook whose
body comes in two pieces 1 s apart is answered while 2,048 connections are
held and 1,000 more open within its gap, and 12 of them in turn are answered
beside 1,000 slow bodies on the voice webhook, opened again as each is closed,
for 30 s.

Stalled answers do not keep the page out: 32 clients that ask the bridge
for the page's script (eight times in a row) and never read, each opened
again as it is closed,
leave the page's GET / and a new /ipc socket answered 25 times.

    slow_clients_test.py <corvane> <corvane-dev>

Prints the figures: connections held, probes answered, time to answer.
"""
import os
import re
import selectors
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from carrier_program import sign  # noqa: E402
from headless_test import WAIT, check, results  # noqa: E402
import listener_probes  # noqa: E402
from listener_probes import (OWN_OVER, OWN_PLACES, OWN_WAITING, exchange, ipc_upgrade,  # noqa: E402
                             program_with_agent, raise_open_files)

CORVANE, DEV = sys.argv[1], sys.argv[2]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
SLOW_SERVER, SLOW_BRIDGE, NEVER_READING = OWN_PLACES + OWN_OVER + 88, 40, 10
# Slow bodies held to the server's places, and more opened within a
# webhook's gap, as many as may wait their turn (then renewed beside
# webhooks).
HELD, MORE = OWN_PLACES, OWN_OVER + OWN_WAITING - 88
ROUNDS = 5


class Flood:
    """The slow clients, on a thread of their own: each slow connection sends
    its head and is opened again once the listener closes it; the
    never-reading ones are opened once and kept."""

    def __init__(self, server_port, bridge_port, server_head, bridge_head, server_asks, bridge_asks):
        self.targets = [(server_port, server_head)] * SLOW_SERVER + [(bridge_port, bridge_head)] * SLOW_BRIDGE
        self.sel = selectors.DefaultSelector()
        self.renewed = 0
        self.open_now = 0
        self.stopping = False
        self.never_reading = []
        for port, asks in [(server_port, server_asks)] * NEVER_READING + [(bridge_port, bridge_asks)] * NEVER_READING:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", port))
            s.setblocking(False)
            try:
                s.send(asks)  # as much as goes: the rest would wait for answers read
            except BlockingIOError:
                pass
            self.never_reading.append(s)
        for i in range(len(self.targets)):
            self._open(i)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self, i):
        port, head = self.targets[i]
        s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        s.sendall(head)
        s.setblocking(False)
        self.sel.register(s, selectors.EVENT_READ, i)
        self.open_now += 1

    def _run(self):
        while not self.stopping:
            for key, _ in self.sel.select(timeout=0.2):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except (ConnectionResetError, BlockingIOError):
                    data = b""
                if data:
                    continue  # an answer (413) before the close
                self.sel.unregister(s)
                s.close()
                self.open_now -= 1
                self.renewed += 1
                if not self.stopping:
                    self._open(key.data)

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=WAIT)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        for s in self.never_reading:
            s.close()


class Renewed:
    """Connections on a thread of their own, each sending `ask` and then
    neither sending nor reading more (a small receive buffer: an answer
    fills it at once), opened again once the listener has ended them."""

    def __init__(self, port, ask, count):
        self.port, self.ask = port, ask
        self.renewed = 0
        self.stopping = False
        self.open = [self._open() for _ in range(count)]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(WAIT)
        s.connect(("127.0.0.1", self.port))
        s.setblocking(False)
        try:
            s.send(self.ask)
        except BlockingIOError:
            pass
        return s

    @staticmethod
    def _ended(s):
        # Its TCP state: what comes unread stays unread, so neither a read
        # nor a wait for readability tells that the listener ended it.
        return s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != 1  # TCP_ESTABLISHED

    def _run(self):
        while not self.stopping:
            for i, s in enumerate(self.open):
                if self.stopping or not self._ended(s):
                    continue
                s.close()
                self.renewed += 1
                self.open[i] = self._open()
            time.sleep(0.01)  # the flood's pace of looking, not a wait for a state

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=WAIT)
        for s in self.open:
            s.close()


def two_piece_webhook(port, n, gap=1.0):
    return listener_probes.two_piece_webhook(port, TOKEN, PUBLIC, n, gap)


def slow_genuine_requests_are_kept(port):
    slow = (f"POST /twilio/voice HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n").encode()
    held = []
    try:
        for _ in range(HELD):
            held.append(socket.create_connection(("127.0.0.1", port), timeout=WAIT))
            held[-1].sendall(slow)
        answer = {}
        webhook = threading.Thread(target=lambda: answer.update(got=two_piece_webhook(port, 900)))
        webhook.start()
        # As many more within the webhook's gap, each with a head like the held ones'.
        newer = []
        began = time.monotonic()
        for _ in range(MORE):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            newer.append(s)
        # On a busy machine the server may have taken one and closed it, its
        # head not sent yet while newcomers wait, before the head goes.
        closed_first = 0
        for s in newer:
            s.setblocking(True)
            s.settimeout(WAIT)
            try:
                s.sendall(slow)
            except OSError:
                closed_first += 1
        opened_in = time.monotonic() - began
        webhook.join(timeout=3 * WAIT)
        held += newer
        status, took = answer["got"]
        print(f"figures: {HELD} held, {MORE} opened in {opened_in:.2f} s within the gap ({closed_first} closed before "
              f"their heads went): the two-piece webhook answered {status.decode()!r} in {took:.2f} s", flush=True)
        assert status == b"HTTP/1.1 204 No Content", status
    finally:
        for s in held:
            s.close()

    flood = Renewed(port, slow, MORE)
    times, statuses = [], []
    try:
        began = time.monotonic()
        for n in range(12):
            status, took = two_piece_webhook(port, 1000 + n)
            statuses.append(status)
            times.append(took)
        lasted = time.monotonic() - began
        # The flood goes on for 30 s in all, whatever the webhooks took.
        while time.monotonic() - began < 30:
            time.sleep(0.5)  # the flood's length, not a wait for a state
        renewed = flood.renewed
    finally:
        flood.stop()
    answered = sum(1 for st in statuses if st == b"HTTP/1.1 204 No Content")
    print(f"figures: {MORE} renewed slow bodies on /twilio/voice for 30 s ({renewed} closed and opened again): "
          f"{answered} of 12 two-piece webhooks answered in {lasted:.1f} s, slowest {max(times):.2f} s, "
          f"mean {sum(times) / len(times):.2f} s", flush=True)
    assert answered == 12, statuses


def the_page_loads_beside_stalled_answers(ui, script, token):
    # Eight in a row: more than the system's buffers take, so the bridge's
    # write stalls (one answer alone would fit in them and be done).
    ask = f"GET {script} HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\n\r\n".encode() * 8
    flood = Renewed(ui, ask, 32)
    page_times, ipc_times, page_ok, ipc_ok = [], [], 0, 0
    try:
        for _ in range(25):
            t = time.monotonic()
            try:
                got = exchange(ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n".encode())
            except OSError:
                got = b""
            page_times.append(time.monotonic() - t)
            page_ok += got.startswith(b"HTTP/1.1 200") and b"<html" in got.lower()
            t = time.monotonic()
            try:
                got = ipc_upgrade(ui, token)
            except OSError:
                got = b""
            ipc_times.append(time.monotonic() - t)
            ipc_ok += got.startswith(b"HTTP/1.1 101")
            # The probes' pace (past the stalled answers' grace in all), not a wait for a state.
            time.sleep(0.2)
        renewed = flood.renewed
    finally:
        flood.stop()
    print(f"figures: 32 clients that never read the script, {renewed} closed and opened again: GET / answered "
          f"{page_ok} of 25 (slowest {max(page_times):.3f} s), a new /ipc {ipc_ok} of 25 (slowest "
          f"{max(ipc_times):.3f} s)", flush=True)
    assert page_ok >= 24 and ipc_ok >= 24, (page_ok, ipc_ok)


def main():
    raise_open_files()
    top = tempfile.mkdtemp(prefix="corvane-slow-clients-")
    program = None
    try:
        program, port = program_with_agent(CORVANE, DEV, top, PUBLIC, TOKEN, NUMBER)
        ui = program.port

        pairs = [("AccountSid", "AC" + "0" * 32), ("CallSid", ""), ("CallStatus", "ringing"),
                 ("From", "+40722000111"), ("To", NUMBER), ("Direction", "inbound")]

        def webhook(n):
            call = [(k, "CA" + f"{n:032d}" if k == "CallSid" else v) for k, v in pairs]
            body = urllib.parse.urlencode(call).encode()
            head = (f"POST /twilio/voice HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    f"X-Twilio-Signature: {sign(TOKEN, PUBLIC + '/twilio/voice', call)}\r\n"
                    f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
            return exchange(port, head.encode() + body)

        page = exchange(ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n".encode())
        script = re.search(rb'src="(/assets/[^"]+\.js)"', page)
        assert page.startswith(b"HTTP/1.1 200") and script, page[:300]

        def slow_clients_leave_room():
            server_head = (f"POST /twilio/voice HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n").encode()
            bridge_head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nContent-Length: 60000\r\n\r\n".encode()
            server_asks = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode() * 40000
            bridge_asks = f"GET {script.group(1).decode()} HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\n\r\n".encode() * 8
            flood = Flood(port, ui, server_head, bridge_head, server_asks, bridge_asks)
            times = {"/health": [], "webhook": [], "bridge /": [], "new /ipc": []}
            try:
                for n in range(ROUNDS):
                    t = time.monotonic()
                    got = exchange(port, f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                         "Connection: close\r\n\r\n".encode())
                    times["/health"].append(time.monotonic() - t)
                    assert got.startswith(b"HTTP/1.1 200") and b'"ok":true' in got, got[:300]
                    t = time.monotonic()
                    got = webhook(n)
                    times["webhook"].append(time.monotonic() - t)
                    assert got.startswith(b"HTTP/1.1 200") and b"<Response>" in got, got[:300]
                    t = time.monotonic()
                    got = exchange(ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n".encode())
                    times["bridge /"].append(time.monotonic() - t)
                    assert got.startswith(b"HTTP/1.1 200") and b"<html" in got.lower(), got[:300]
                    t = time.monotonic()
                    got = ipc_upgrade(ui, program.token)
                    times["new /ipc"].append(time.monotonic() - t)
                    assert got.startswith(b"HTTP/1.1 101"), got[:300]
                held = flood.open_now + len(flood.never_reading)
                renewed = flood.renewed
            finally:
                flood.stop()
            answered = sum(len(v) for v in times.values())
            print(f"figures: {held} connections held ({SLOW_SERVER} slow bodies on the server, {SLOW_BRIDGE} on "
                  f"the bridge, {2 * NEVER_READING} never reading), {renewed} slow connections closed and "
                  f"opened again; {answered} of {answered} probes answered", flush=True)
            for name, ts in times.items():
                print(f"figures: {name}: slowest {max(ts):.3f} s, mean {sum(ts) / len(ts):.3f} s", flush=True)
            # Once a minute at most, however many were closed.
            full = [l for l in program.seen if "server: plin (" in l]
            assert 1 <= len(full) <= 3, full
        check("slow bodies and clients that never read leave room for /health, a signed webhook, the page and /ipc",
              slow_clients_leave_room)
        check("a signed webhook whose body comes in two pieces is answered beside held and renewed slow bodies",
              lambda: slow_genuine_requests_are_kept(port))
        check("the page and a new /ipc are answered beside clients that never read the page's script",
              lambda: the_page_loads_beside_stalled_answers(ui, script.group(1).decode(), program.token))
    finally:
        if program:
            program.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
