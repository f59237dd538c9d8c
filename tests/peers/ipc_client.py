"""A client of the program's interface bridge (`corvane --headless`): reads
the address line the program prints and sends commands over /ipc, as the
interface does. Standard library only.

    from ipc_client import Headless
    h = Headless([corvane, "--headless", "--ui-port", "0"], env)
    h.call("settings_get", {})  -> {"id": 1, "result": ...} or {"id": 1, "error": ...}
    ws_call(port, token, "settings_get", {})  (the same without a Headless)
"""
import base64
import json
import os
import queue
import re
import socket
import subprocess
import threading
import time

ADDRESS = re.compile(r"^Corvane: http://127\.0\.0\.1:(\d+)/#t=([0-9a-f]{64})$")


def ws_call(port, token, cmd, args, ident=1, timeout=60):
    """One command over /ipc: a masked text frame out, its reply message in."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        key = base64.b64encode(os.urandom(16)).decode()
        req = [f"GET /ipc?t={token} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket",
               "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13",
               f"Origin: http://127.0.0.1:{port}", "", ""]
        s.sendall("\r\n".join(req).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(1)
        assert head.startswith(b"HTTP/1.1 101"), head
        payload = json.dumps({"id": ident, "cmd": cmd, "args": args}).encode()
        mask = os.urandom(4)
        n = len(payload)
        frame = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
        s.sendall(frame + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

        def read(k):
            out = b""
            while len(out) < k:
                chunk = s.recv(k - len(out))
                assert chunk, "connection closed"
                out += chunk
            return out

        while True:
            b0, b1 = read(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(read(2), "big")
            elif n == 127:
                n = int.from_bytes(read(8), "big")
            body = read(n)
            if b0 & 0x0F == 1:
                msg = json.loads(body)
                # A list is events sent close together; a reply is a frame of its own.
                if isinstance(msg, dict) and msg.get("id") == ident:
                    return msg
    finally:
        s.close()


class Headless:
    """A running program, its output read line by line (kept in `seen`)."""

    def __init__(self, argv, env, wait=60):
        self.wait = wait
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=lambda: [self.lines.put(l.rstrip("\n")) for l in self.proc.stdout],
                         daemon=True).start()
        m = self.wait_for(ADDRESS)
        self.port, self.token = int(m.group(1)), m.group(2)
        self.next_id = 1

    def wait_for(self, pattern):
        deadline = time.monotonic() + self.wait
        while True:
            for line in self.seen:
                m = re.search(pattern, line)
                if m:
                    return m
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line matching {pattern!r}; last lines {self.seen[-20:]}")
            try:
                self.seen.append(self.lines.get(timeout=min(left, 0.5)))
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    raise AssertionError(f"ended with {self.proc.returncode}; last lines {self.seen[-20:]}")

    def call(self, cmd, args):
        """One command; the reply message."""
        ident = self.next_id
        self.next_id += 1
        return ws_call(self.port, self.token, cmd, args, ident, self.wait)

    def stop(self, sig):
        """Sends the signal and waits for the end; the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=self.wait)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
