#!/usr/bin/python3
"""Resident memory of `corvane --headless` over rounds of the owner's
account's attacks on its server, each round the same mix one after another:
3,300 keep-alive connections replaying a captured signed status callback,
70 holding respellings of a captured voice webhook beside 2,500 held
connections, and 1,000 newcomers a second. After each round, once its
connections are gone and the program has had a few seconds to itself, its
resident memory (VmRSS) is read.

    bench_attack_rounds [rounds] [seconds of each attack]

Prints a line per round: the resident memory, and how far it moved from the
round before and from the first round. Target: after the first round it
stays within a few MB.
"""
import os
import sys
import tempfile
import time

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
sys.path.insert(0, os.path.join(TESTS, "server"))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from headless_test import WAIT  # noqa: E402
from listener_probes import Child, exchange, program_with_agent, raise_open_files  # noqa: E402

ATTACKS = os.path.join(TESTS, "server", "owner_room_test.py")
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"


def program_pid(leader):
    """The corvane process in the session that `leader` leads."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.getpgid(int(pid)) != leader:
                continue
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "corvane":
                return int(pid)
        except OSError:
            continue
    raise AssertionError("no corvane process")


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settled(pid, files_before):
    """The resident memory once the round's connections are gone and it has
    stopped moving (bounded by time)."""
    deadline = time.monotonic() + WAIT
    while open_files(pid) > files_before + 8 and time.monotonic() < deadline:
        time.sleep(0.2)  # the server closing what the round left, bounded by time
    last = resident_mb(pid)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        time.sleep(1.0)  # the program's own quiet time: what the bench measures
        now = resident_mb(pid)
        if abs(now - last) < 0.5:
            break
        last = now
    return resident_mb(pid), open_files(pid)


def one_round(port, lasts):
    for attack in (["replay-status", "3300"], ["respell-voice", "70", "population", "2500"], ["rate", "1000"]):
        children = []
        try:
            for kind, n in zip(attack[::2], attack[1::2]):
                children.append(Child(ATTACKS, ["child", str(port), kind, n]))
            time.sleep(lasts)  # the attack's length: the scenario itself
        finally:
            for c in children:
                c.stop()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    lasts = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
    corvane, dev = os.environ["CORVANE_BIN"], os.environ["CORVANE_DEV_BIN"]
    raise_open_files(65536)
    top = tempfile.mkdtemp(prefix="corvane-attack-rounds-")
    program, port = program_with_agent(corvane, dev, top, PUBLIC, TOKEN, NUMBER)
    try:
        pid = program_pid(program.proc.pid)
        files = open_files(pid)
        start = resident_mb(pid)
        print(f"attack_rounds: started: {start:.1f} MB resident, {files} files open", flush=True)
        first = before = None
        for r in range(1, rounds + 1):
            began = time.monotonic()
            one_round(port, lasts)
            mb, now_files = settled(pid, files)
            first = first if first is not None else mb
            step = "" if before is None else f", {mb - before:+.1f} MB on the round before"
            print(f"attack_rounds: round {r} ({time.monotonic() - began:.0f} s): {mb:.1f} MB resident{step}, "
                  f"{mb - first:+.1f} MB on the first round, {now_files} files open", flush=True)
            before = mb
        ok = exchange(port, f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        assert ok.startswith(b"HTTP/1.1 200"), ok[:100]
    finally:
        program.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
