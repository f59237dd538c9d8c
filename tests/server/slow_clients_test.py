#!/usr/bin/python3
"""Slow clients cannot fill the listeners of `corvane --headless` as built.

520 connections to the local server and 40 to the interface's bridge each
send a whole head announcing a body of 60000 bytes and then nothing, each
opened again as soon as it is closed; 20 more clients (10 on each listener)
ask for answers and never read them. Meanwhile, in rounds, /health, a
signed voice webhook, the bridge's page and a new /ipc socket each get
their answer; the full local server says so in its log once.

    slow_clients_test.py <corvane> <corvane-dev>

Prints the figures: connections held, probes answered, time to answer.
"""
import base64
import json
import os
import re
import resource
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
from carrier_program import Program, agent_on_number, carrier_env, dev_runner, sign  # noqa: E402
from headless_test import WAIT, check, reserved_port, results  # noqa: E402

CORVANE, DEV = sys.argv[1], sys.argv[2]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
SLOW_SERVER, SLOW_BRIDGE, NEVER_READING = 520, 40, 10
ROUNDS = 5


def exchange(port, data):
    """One request on a new connection; the answer up to the connection's end."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(data)
        got = b""
        while chunk := s.recv(65536):
            got += chunk
    return got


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


def ipc_upgrade(port, token):
    key = base64.b64encode(os.urandom(16)).decode()
    head = (f"GET /ipc?t={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n"
            f"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            f"Sec-WebSocket-Key: {key}\r\n\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(head.encode())
        got = b""
        while b"\r\n\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    return got


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    top = tempfile.mkdtemp(prefix="corvane-slow-clients-")
    program = None
    try:
        data = os.path.join(top, "data")
        env = carrier_env(top, data)
        port = reserved_port()
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii.", "first_message": "Bună ziua, sunt Ana."}
        agent.update(json.load(open(os.path.join(TESTS, "e2e", "calls", "voice_basic.json")))["agent"])
        agent_on_number(dev_runner(DEV, env), data, agent, NUMBER, PUBLIC, port)
        program = Program(CORVANE, DEV, env, data, TOKEN)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")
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
    finally:
        if program:
            program.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
