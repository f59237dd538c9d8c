#!/usr/bin/python3
"""What `corvane --headless` as built buffers of a request, and how it
answers one whose framing it cannot take, on both of its listeners.

Framing faults: a Content-Length that is no number (-1, +10, 0x10, 2^64+1),
two that differ, one beside chunked, no Host or two are answered 400; an
over-long head (a 100 KB field, 10,000 fields, a 100 KB target) 431; so is
a transfer coding whose last is not chunked (alone or beside a
Content-Length; a request hidden in what would be its body is not answered
too), one from an HTTP/1.0 client, chunked twice (400) or one we do not
implement before chunked (501), and a chunk line ended by a bare LF or with
an unterminated quoted extension (400 on the server; the bridge takes no
such body, 413). Each is answered at once with one answer, then closed, and
the listener answers the next request.

Memory: a chunk extension of 1 MB and of 200 MB and a trailer of 1 MB, on
the voice webhook and on an upload, are refused and closed long before the
client has sent them; the program's resident memory (from its
/proc/PID/status, sampled while they come) stays within a few MB.

    request_bounds_test.py <corvane> <corvane-dev>

Prints the figures: memory before, peak and after per case, what was sent
before the close.
"""
import hashlib
import hmac
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from headless_test import WAIT, check, results  # noqa: E402
from listener_probes import exchange, program_with_agent  # noqa: E402

CORVANE, DEV = sys.argv[1], sys.argv[2]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
MB = 1024 * 1024
# Resident memory may move this much for reasons of its own (a log line, a
# timer's allocation): the 1 MB cases would show through it.
SLACK_KB = 4 * 1024
# What the system's socket buffers on loopback take before a sender blocks:
# a listener that stopped reading lets no more than this through.
SENT_BOUND = 32 * MB


def program_pid(proc):
    """The pid of the program itself among the descendants of `proc` (it runs
    under dbus-run-session and a shell that execs it)."""
    want = os.path.realpath(CORVANE)
    deadline = time.monotonic() + WAIT
    while True:
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                except OSError:
                    continue
        for pid, parent in parents.items():
            up = parent
            while up > 1 and up != proc.pid:
                up = parents.get(up, 0)
            try:
                if up == proc.pid and os.path.realpath(f"/proc/{pid}/exe") == want:
                    return pid
            except OSError:
                continue
        assert time.monotonic() < deadline, "the program's process is not found"
        time.sleep(0.1)


def memory_kb(pid):
    """(VmRSS, VmHWM) of the process, in KiB."""
    got = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                got[name] = int(value.split()[0])
    return got["VmRSS"], got["VmHWM"]


class Sampler:
    """The highest VmRSS of `pid` while it runs, read every few milliseconds."""

    def __init__(self, pid):
        self.pid, self.peak, self.going = pid, 0, True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.going:
            self.peak = max(self.peak, memory_kb(self.pid)[0])
            time.sleep(0.005)  # the sampling pace, not a wait for a state

    def stop(self):
        self.going = False
        self.thread.join(timeout=WAIT)
        return max(self.peak, memory_kb(self.pid)[0])


def send_until_closed(port, head, body_start, filler, total, tail=b""):
    """`head`, `body_start`, then `filler` repeated to `total` bytes, then
    `tail`, on a new connection, until the listener closes it; then the
    answer it sent. (status of its first answer, bytes sent, seconds taken,
    whether it closed before all was sent, how many answers came)."""
    began = time.monotonic()
    sent = 0
    closed_early = False
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        try:
            s.sendall(head + body_start)
            sent = len(head) + len(body_start)
            piece = filler * (64 * 1024 // len(filler))
            left = total
            while left > 0:
                n = s.send(piece[:left])
                sent += n
                left -= n
            s.sendall(tail)
            sent += len(tail)
        except (BrokenPipeError, ConnectionResetError):
            closed_early = True
        got = b""
        try:
            while chunk := s.recv(65536):
                got += chunk
        except ConnectionResetError:
            pass
    status = int(got.split(b" ", 2)[1]) if got.startswith(b"HTTP/1.") else None
    return status, sent, time.monotonic() - began, closed_early, len(re.findall(rb"HTTP/1\.[01] [0-9]{3} ", got))


# Long before a body's deadline (10 s): a fault found at once.
AT_ONCE = 5.0


def coding_cases(port, bridge):
    """Transfer codings RFC 9112 refuses: (name, request, expected status).
    What would be their body is a request of its own, which a listener that
    took the body as none would answer too: the server's /health, the
    bridge's session proof."""
    host = f"Host: 127.0.0.1:{port}\r\n"
    hidden = (f"GET /__corvane/session?c={'a' * 64} HTTP/1.1\r\n{host}\r\n" if bridge
              else f"GET /health HTTP/1.1\r\n{host}\r\n")
    start = f"GET / HTTP/1.1\r\n{host}" if bridge else (
        f"POST /twilio/voice HTTP/1.1\r\n{host}Content-Type: application/x-www-form-urlencoded\r\n")
    cases = []
    for coding in ("identity", "gzip", "xchunked", "chunked, identity", "chunked, gzip", "chunked, chunked"):
        cases.append((f"Transfer-Encoding: {coding}", f"{start}Transfer-Encoding: {coding}\r\n\r\n{hidden}", 400))
        if coding != "chunked, chunked":
            cases.append((f"Transfer-Encoding: {coding} and Content-Length",
                          f"{start}Transfer-Encoding: {coding}\r\nContent-Length: {len(hidden)}\r\n\r\n{hidden}",
                          400))
    cases.append(("Transfer-Encoding: gzip, chunked",
                  f"{start}Transfer-Encoding: gzip, chunked\r\n\r\n{len(hidden):x}\r\n{hidden}\r\n0\r\n\r\n", 501))
    cases.append(("HTTP/1.0 with Transfer-Encoding: chunked",
                  start.replace("HTTP/1.1", "HTTP/1.0") + "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                  f"{len(hidden):x}\r\n{hidden}\r\n0\r\n\r\n{hidden}", 400))
    # The bridge takes a body on no such request: refused before its framing.
    chunk_fault = 413 if bridge else 400
    chunked = f"{start}Transfer-Encoding: chunked\r\n\r\n"
    cases += [
        ("a chunk line ended by a bare LF", f"{chunked}1\na\n0\n\n", chunk_fault),
        ("an unterminated quoted chunk extension", f'{chunked}1;e="abc\r\na\r\n0\r\n\r\n', chunk_fault),
        ("a trailer line ended by a bare LF", f"{chunked}1\r\na\r\n0\r\nX-T: v\n\r\n", chunk_fault),
    ]
    return cases


def framing_cases(port):
    """(name, request, expected status) against a listener on `port`."""
    host = f"Host: 127.0.0.1:{port}\r\n"
    get = "GET / HTTP/1.1\r\n"
    return [
        ("Content-Length -1", f"{get}{host}Content-Length: -1\r\n\r\n", 400),
        ("Content-Length +10", f"{get}{host}Content-Length: +10\r\n\r\n", 400),
        ("Content-Length 0x10", f"{get}{host}Content-Length: 0x10\r\n\r\n", 400),
        ("Content-Length 2^64+1", f"{get}{host}Content-Length: 18446744073709551617\r\n\r\n", 400),
        ("two Content-Length", f"{get}{host}Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", 400),
        ("Content-Length and chunked", f"{get}{host}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400),
        ("chunked and Content-Length", f"{get}{host}Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400),
        ("no Host", f"{get}\r\n", 400),
        ("two Host", f"{get}{host}{host}\r\n", 400),
        ("a 100 KB field", f"{get}{host}X-Big: {'b' * 100 * 1024}\r\n\r\n", 431),
        ("10,000 fields", get + host + "".join(f"X-F{i}: v\r\n" for i in range(10000)) + "\r\n", 431),
        ("a 100 KB target", f"GET /{'t' * 100 * 1024} HTTP/1.1\r\n{host}\r\n", 431),
    ]


def framing_faults_are_answered(port, ui):
    listeners = {"server": (port, "/health", False), "bridge": (ui, "/", True)}
    wrong = []
    for name, (at, probe, bridge) in listeners.items():
        for case, request, expected in framing_cases(at) + coding_cases(at, bridge):
            status, _, took, _, answers = send_until_closed(at, request.encode(), b"", b"x", 0)
            after = exchange(at, f"GET {probe} HTTP/1.1\r\nHost: 127.0.0.1:{at}\r\nConnection: close\r\n\r\n".encode())
            if status != expected or answers != 1 or took >= AT_ONCE or not after.startswith(b"HTTP/1.1 200"):
                wrong.append((name, case, status, expected, answers, round(took, 2), after[:40]))
            print(f"figures: {name}: {case}: {status} (expected {expected}), {answers} answer(s) in {took:.2f} s; "
                  f"then {probe}: {after.split(b' ', 2)[1].decode() if after else 'nothing'}", flush=True)
    assert not wrong, wrong


def memory_stays_bounded(pid, port, ui, key):
    voice = (f"POST /twilio/voice HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
    cap = hmac.new(key.encode(), b"upload:big.bin", hashlib.sha256).hexdigest()
    upload = (f"POST /uploads?name=big.bin&cap={cap} HTTP/1.1\r\nHost: 127.0.0.1:{ui}\r\n"
              f"Origin: http://127.0.0.1:{ui}\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
    # (what, head, start of the body, filler, its length, end of the body)
    cases = []
    for name, at, head in (("/twilio/voice", port, voice), ("an upload", ui, upload)):
        cases += [
            (f"{name}: a 1 MB chunk extension", at, head, b"1;e=", b"x", MB, b"\r\na\r\n0\r\n\r\n"),
            (f"{name}: a 200 MB chunk extension", at, head, b"1;e=", b"x", 200 * MB, b"\r\na\r\n0\r\n\r\n"),
            (f"{name}: a 1 MB trailer", at, head, b"1\r\na\r\n0\r\nX-Trailer: ", b"t", MB, b"\r\n\r\n"),
        ]
    wrong = []
    for what, at, head, start, filler, size, tail in cases:
        before, hwm_before = memory_kb(pid)
        sampler = Sampler(pid)
        status, sent, took, early, _ = send_until_closed(at, head, start, filler, size, tail)
        peak = sampler.stop()
        after, hwm_after = memory_kb(pid)
        print(f"figures: {what}: answered {status} after {sent / MB:.2f} MB sent in {took:.2f} s "
              f"(closed before the end: {early}); VmRSS before {before / 1024:.1f} MB, peak {peak / 1024:.1f} MB, "
              f"after {after / 1024:.1f} MB; VmHWM {hwm_before / 1024:.1f} -> {hwm_after / 1024:.1f} MB", flush=True)
        refused = status is not None and 400 <= status < 500
        # A listener that left the rest unread closed before a large body was
        # in, however fast the sender.
        unread = size < SENT_BOUND or (early and sent < SENT_BOUND)
        if not refused or not unread or peak - before > SLACK_KB or hwm_after - max(hwm_before, before) > SLACK_KB:
            wrong.append((what, status, sent, before, peak, after, hwm_before, hwm_after))
    assert not wrong, wrong


def main():
    top = tempfile.mkdtemp(prefix="corvane-request-bounds-")
    program = None
    try:
        program, port = program_with_agent(CORVANE, DEV, top, PUBLIC, TOKEN, NUMBER)
        ui = program.port
        pid = program_pid(program.proc)
        check("framing faults are answered 400 or 431 and closed on both listeners, which answer afterwards",
              lambda: framing_faults_are_answered(port, ui))
        check("chunk extensions and trailers of 1 MB and 200 MB leave the program's memory where it was",
              lambda: memory_stays_bounded(pid, port, ui, program.token))
    finally:
        if program:
            program.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
