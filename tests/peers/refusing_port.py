#!/usr/bin/python3
"""Holds a loopback TCP port that refuses every connection.

usage: refusing_port.py PARENT_PID

Binds 127.0.0.1 on a port the system chooses, never listens, prints
"READY <port>" and stays until PARENT_PID ends (the kernel ends it with its
parent). Bound, the port is given to no other program meanwhile, so a
connection there is refused for as long as the parent needs it to be; a port
bound once and let go may become another test's server at any moment.
"""
import ctypes
import os
import signal
import socket
import sys

PR_SET_PDEATHSIG = 1


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        sys.exit(__doc__.split("\n\n")[1])
    parent = int(sys.argv[1])
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:  # the parent ended before the line above
        sys.exit(1)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    print("READY", s.getsockname()[1], flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
