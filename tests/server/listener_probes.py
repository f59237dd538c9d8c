"""What the listener flood tests ask of `corvane --headless` while strangers
fill its two listeners: one request on a new connection, a signed status
webhook whose body comes in two pieces, and a new /ipc socket on the
bridge; and the child process a flood runs in."""
import asyncio
import base64
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

from carrier_program import Program, agent_on_number, carrier_env, dev_runner, sign
from headless_test import WAIT, reserved_port

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OTHER_ACCOUNT = 65534  # nobody
# The server's room for its own account, as it is built: its places, those
# it lets in over them while only the protected are left, and the newcomers
# that may wait their turn (more are closed at once).
OWN_PLACES, OWN_OVER, OWN_WAITING = 2048, 64, 1024


def raise_open_files(to=16384):
    """This process (and what it starts) may hold `to` files: floods hold many."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, to)), hard))


def program_with_agent(corvane, dev, top, public, token, number, files=None):
    """`corvane --headless` with the voice_basic scenario's agent on a Twilio
    number, the public address and the carrier's auth token set, its server
    listening, started with `files` open files at most when given:
    (program, server port)."""
    data = os.path.join(top, "data")
    env = carrier_env(top, data)
    port = reserved_port()
    agent = {"name": "Ana", "prompt": "Ești recepționera clinicii.", "first_message": "Bună ziua, sunt Ana."}
    agent.update(json.load(open(os.path.join(TESTS, "e2e", "calls", "voice_basic.json")))["agent"])
    agent_on_number(dev_runner(dev, env), data, agent, number, public, port)
    program = Program(corvane, dev, env, data, token, files)
    program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")
    return program, port


async def paced(start, rate, going):
    """`start(n)` (a coroutine) `rate` times a second while `going()`; then
    waits for those still running."""
    tasks = set()
    began = time.monotonic()
    n = 0
    while going():
        task = asyncio.ensure_future(start(n))
        tasks.add(task)
        task.add_done_callback(tasks.discard)
        n += 1
        # The flood's own pace: `rate` a second.
        await asyncio.sleep(max(0.0, began + n / rate - time.monotonic()))
    await asyncio.gather(*tasks, return_exceptions=True)


def exchange(port, data):
    """One request on a new connection; the answer up to the connection's end."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(data)
        got = b""
        while chunk := s.recv(65536):
            got += chunk
    return got


def signed_status(port, token, public, n, close=True):
    """The head and body of a status webhook of call `n` signed with `token`
    over `public` (answered 204), the connection closed after it or kept."""
    call = [("AccountSid", "AC" + "0" * 32), ("CallSid", f"CA{n:032d}"), ("CallStatus", "ringing")]
    body = urllib.parse.urlencode(call).encode()
    head = (f"POST /twilio/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"X-Twilio-Signature: {sign(token, public + '/twilio/status', call)}\r\n"
            f"Content-Length: {len(body)}\r\n{'Connection: close' + chr(13) + chr(10) if close else ''}\r\n").encode()
    return head, body


def two_piece_webhook(port, token, public, n, gap=1.0, head_alone=False):
    """A status webhook signed with `token` over `public` (answered 204)
    whose body comes in two pieces `gap` apart (with `head_alone`, its head
    and then its whole body), on a new connection: (status line, seconds
    from the connect to the answer)."""
    head, body = signed_status(port, token, public, n)
    cut = 0 if head_alone else len(body) // 2
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            s.sendall(head + body[:cut])
            time.sleep(gap)  # the carrier's own pause between the pieces: the scenario itself
            s.sendall(body[cut:])
            got = b""
            while chunk := s.recv(65536):
                got += chunk
    except (ConnectionResetError, BrokenPipeError):
        got = b""
    return got.split(b"\r\n", 1)[0], time.monotonic() - began


def ipc_upgrade(port, token):
    """The answer head of a new /ipc socket with the page's token."""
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


def page_and_ipc(ui, token):
    """The bridge's page and then a new /ipc socket with the page's token,
    each on a new connection: (both answered, seconds they took)."""
    t = time.monotonic()
    try:
        got = exchange(ui, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\nConnection: close\r\n\r\n".encode())
        ok = got.startswith(b"HTTP/1.1 200") and b"<html" in got.lower()
        ok = ok and ipc_upgrade(ui, token).startswith(b"HTTP/1.1 101")
    except OSError:
        ok = False
    return ok, time.monotonic() - t


class Child:
    """A child process of the test `script` (an attack, the holders), as
    another user (`other`) or this one, run until its standard input ends;
    ready once it says so, its figures the last line it prints."""

    def __init__(self, script, args, account="own"):
        other = {"user": OTHER_ACCOUNT, "group": OTHER_ACCOUNT, "extra_groups": []} if account == "other" else {}
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, **other)
        self.lines = []
        threading.Thread(target=lambda: [self.lines.append(l.strip()) for l in self.proc.stdout], daemon=True).start()
        deadline = time.monotonic() + 60
        while "ready" not in self.lines:
            assert self.proc.poll() is None and time.monotonic() < deadline, self.lines
            time.sleep(0.05)  # the child's connects, bounded by time

    def stop(self):
        """Ends the child: its figures."""
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        deadline = time.monotonic() + 10
        while not self.lines[-1].startswith("{") and time.monotonic() < deadline:
            time.sleep(0.05)  # the last line read, bounded by time
        return json.loads(self.lines[-1])


def probe_rounds(lasts, probe):
    """`probe` again and again for `lasts` seconds: its (ok, seconds) each time."""
    got = []
    end = time.monotonic() + lasts
    while time.monotonic() < end:
        got.append(probe())
        time.sleep(0.2)  # the probes' pace, not a wait for a state
    return got


def finish(program, top, results):
    """Stops the program (its last lines shown when a check failed), removes
    the test's folder and says how the checks went: the exit status."""
    if program:
        if results["failed"]:
            print("\n".join(program.seen[-30:]), flush=True)
        program.stop()
    shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0
