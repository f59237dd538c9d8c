#!/usr/bin/python3
"""The program as built gives memory back after a round of load: started
with a preloaded library that notes its calls to the allocator, `corvane
--headless` has large blocks mapped on their own from its start, asks
nothing back while fewer connections than a round's load come and go, and
asks once, after they have gone, when a round of them has.

    memory_round_test.py <corvane> <corvane-dev> <allocator_calls.so>
"""
import os
import socket
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "carrier_routes"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
from listener_probes import finish, program_with_agent  # noqa: E402
from headless_test import WAIT, check, results  # noqa: E402

CORVANE, DEV, PRELOAD = sys.argv[1], sys.argv[2], sys.argv[3]
M_MMAP_THRESHOLD = -3  # glibc's <malloc.h>
OWN_MAPPING = 1 << 20  # bytes from which a block is mapped on its own
ROUND_LOAD = 256       # connections open at once that make a round worth giving back


def calls(path, name):
    """The program's own calls of `name` noted so far (not its helpers'):
    (monotonic time, arguments)."""
    try:
        with open(path) as f:
            lines = [l.split() for l in f]
    except FileNotFoundError:
        return []
    return [(float(l[1]), l[3:]) for l in lines if l[0] == "corvane" and l[2] == name]


def connections_come_and_go(port, n):
    """`n` keep-alive connections, each answered on /health, all open at
    once; then closed by the client: the time they began to close."""
    socks = []
    try:
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            socks.append(s)
        for s in socks:
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(4096)
                assert chunk, "closed before its answer"
                got += chunk
            assert got.startswith(b"HTTP/1.1 200"), got[:80]
    finally:
        closing = time.monotonic()
        for s in socks:
            s.close()
    return closing


def main():
    top = tempfile.mkdtemp(prefix="corvane-memory-round-")
    noted = os.path.join(top, "allocator_calls")
    # Whatever the test starts from here on has the library preloaded.
    os.environ.update(LD_PRELOAD=PRELOAD, ALLOCATOR_CALLS_FILE=noted)
    program, port = program_with_agent(CORVANE, DEV, top, "https://pub.example", "0123456789abcdef0123456789abcdef",
                                       "+40311111111")

    def mapped_on_their_own():
        assert [a for _, a in calls(noted, "mallopt")] == [[str(M_MMAP_THRESHOLD), str(OWN_MAPPING)]], \
            calls(noted, "mallopt")

    def given_back_once_after_a_round():
        connections_come_and_go(port, ROUND_LOAD - 56)
        closing = connections_come_and_go(port, ROUND_LOAD + 44)
        deadline = time.monotonic() + WAIT
        while not calls(noted, "malloc_trim"):
            assert time.monotonic() < deadline, "never asked back"
            time.sleep(0.05)
        # Once more, fewer than a round: still the one give-back.
        connections_come_and_go(port, ROUND_LOAD - 56)
        connections_come_and_go(port, 1)
        trims = calls(noted, "malloc_trim")
        assert [a for _, a in trims] == [["0"]], trims
        assert trims[0][0] >= closing, f"asked back {closing - trims[0][0]:.3f} s before the round's connections went"

    check("large blocks are mapped on their own from the program's start", mapped_on_their_own)
    check(f"{ROUND_LOAD - 56} connections come and go and nothing is asked back; {ROUND_LOAD + 44} do and memory "
          "is asked back once, after they went", given_back_once_after_a_round)
    sys.exit(finish(program, top, results))


if __name__ == "__main__":
    main()
