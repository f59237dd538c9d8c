#!/usr/bin/python3
"""The tunnel as the programs run it, against the fake release server and
the fake tunnel program of tests/peers/tunnel:

- `corvane-dev tunnel D`: the verified download, the run and its address
  (stored as `twilio.tunnel_url` while it runs), the program's command line,
  no second download, a new one after a changed byte, a refused checksum,
  and no program left behind by a SIGKILLed corvane-dev;
- `corvane --headless` launches the tunnel at start-up (tunnel enabled,
  "Take calls" on, no manual address) and its availability monitor pushes
  `availability:status` when "Take calls" is switched off.

    dev_tunnel_test.py <corvane-dev> <corvane>
"""
import base64
import json
import os
import queue
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import socket
import shutil

DEV, CORVANE = sys.argv[1], sys.argv[2]
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "tunnel")
WAIT = 60  # seconds allowed for each step on a loaded machine
CHECKSUM = "Fișierul cloudflared descărcat nu corespunde sumei SHA-256 publicate. Încearcă din nou."

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from headless_test import check, results  # noqa: E402


class ReleaseServer:
    def __init__(self, root, asset, *extra):
        self.log = os.path.join(root, f"release-{time.monotonic_ns()}.log")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "release_server.py"), "--record", self.log,
                                      "--asset", asset, *extra], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        assert line.startswith("READY "), line
        self.base = line[6:]

    def paths(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(l)["path"] for l in f if l.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)


def make_fake(out, mode):
    subprocess.run(["/bin/sh", os.path.join(PEERS, "make_fake_cloudflared.sh"), out, mode], check=True)


def env_with(base, root):
    env = dict(os.environ, CORVANE_PROVIDER_BASES=json.dumps({"github": base}), HOME=root,
               CORVANE_SECRET_STORE="memory")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Tool:
    """A running corvane-dev tunnel, its standard output read line by line."""

    def __init__(self, env, *args):
        self.proc = subprocess.Popen([DEV, "tunnel", *args], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=lambda: [self.lines.put(l.rstrip("\n")) for l in self.proc.stdout],
                                       daemon=True)
        self.reader.start()

    def wait_for(self, pattern):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    break
                continue
            self.seen.append(line)
            if re.search(pattern, line):
                return line
        raise AssertionError(f"no line matching {pattern!r}; seen {self.seen[-10:]}")

    def finish(self):
        code = self.proc.wait(timeout=WAIT)
        self.reader.join(timeout=WAIT)
        while not self.lines.empty():
            self.seen.append(self.lines.get())
        return code, self.proc.stderr.read()


def statuses(lines):
    return [json.loads(l[len("tunnel:status "):]) for l in lines if l.startswith("tunnel:status ")]


def tunnel_url(data):
    with sqlite3.connect(os.path.join(data, "corvane.sqlite")) as db:
        row = db.execute("SELECT value FROM settings WHERE key='twilio.tunnel_url'").fetchone()
    return json.loads(row[0]) if row else None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
    return True


def wait_until(fn, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if fn():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def main():
    root = tempfile.mkdtemp(prefix="corvane-tunnel-dev-")
    servers = []
    try:
        asset = os.path.join(root, "asset")
        make_fake(asset, "ok")
        server = ReleaseServer(root, asset)
        servers.append(server)
        env = env_with(server.base, root)
        data = os.path.join(root, "data")

        def first_run():
            tool = Tool(env, data, "--hold", "2")
            tool.wait_for(r'"state":"running"')
            # Stored while it runs.
            wait_until(lambda: tunnel_url(data) == "https://abc-def.trycloudflare.com", "twilio.tunnel_url")
            code, err = tool.finish()
            assert code == 0, (code, err)
            s = statuses(tool.seen)
            states = [x["state"] for x in s]
            assert states[0] == "starting" and states[-1] == "stopped", states
            downloads = [x["download_progress"] for x in s if x["state"] == "downloading"]
            assert downloads[0] == 0.0 and downloads[-1] == 1.0 and len(downloads) <= 102, downloads
            assert downloads == sorted(downloads), downloads
            i = states.index("running")
            assert states[i - 1] == "starting" and states[:i].count("downloading") == len(downloads), states
            assert s[i]["url"] == "https://abc-def.trycloudflare.com", s[i]
            assert tool.seen[-1] == "child gone", tool.seen[-3:]
            with open(os.path.join(data, "bin", "fake-argv.txt")) as f:
                argv = f.read().splitlines()
            want = ["tunnel", "--no-autoupdate", "--config", os.path.join(data, "bin", "cloudflared-quick.yml"),
                    "--url", "http://127.0.0.1:8787"]
            assert argv == want, argv
            assert not any(n.endswith(".part") for n in os.listdir(os.path.join(data, "bin")))
            assert oct(os.stat(os.path.join(data, "bin")).st_mode & 0o777) == "0o700"
            assert oct(os.stat(os.path.join(data, "bin", "cloudflared")).st_mode & 0o777) == "0o700"

        def second_run_downloads_nothing():
            before = len(server.paths())
            tool = Tool(env, data)
            code, err = tool.finish()
            assert code == 0, (code, err)
            assert "downloading" not in [x["state"] for x in statuses(tool.seen)]
            assert len(server.paths()) == before, server.paths()

        def changed_byte_downloads_again():
            program = os.path.join(data, "bin", "cloudflared")
            with open(program, "r+b") as f:
                f.seek(-5, os.SEEK_END)
                f.write(b"!")
            before = len(server.paths())
            tool = Tool(env, data)
            code, err = tool.finish()
            assert code == 0, (code, err)
            assert "downloading" in [x["state"] for x in statuses(tool.seen)]
            assert len(server.paths()) == before + 2, server.paths()

        def wrong_digest_refused():
            bad = ReleaseServer(root, asset, "--digest", "wrong")
            servers.append(bad)
            folder = os.path.join(root, "data-wrong")
            tool = Tool(env_with(bad.base, root), folder)
            code, _ = tool.finish()
            assert code == 1, code
            s = statuses(tool.seen)
            assert s[-1]["state"] == "error" and s[-1]["error"] == CHECKSUM, s[-1]
            assert os.listdir(os.path.join(folder, "bin")) == [], os.listdir(os.path.join(folder, "bin"))

        def killed_parent_leaves_no_program():
            tool = Tool(env, data, "--hold", "600")
            tool.wait_for(r'"state":"running"')
            with open(os.path.join(data, "bin", "fake-pid")) as f:
                pid = int(f.read())
            assert alive(pid)
            tool.proc.send_signal(signal.SIGKILL)
            tool.proc.wait(timeout=WAIT)
            wait_until(lambda: not alive(pid), f"the fake tunnel program {pid} to end")

        check("corvane-dev tunnel downloads, verifies, runs and stores the address", first_run)
        check("a second run downloads nothing", second_run_downloads_nothing)
        check("a changed byte downloads the program again", changed_byte_downloads_again)
        check("a wrong digest leaves no program and no partial file", wrong_digest_refused)
        check("a SIGKILLed corvane-dev leaves no tunnel program", killed_parent_leaves_no_program)
        check("corvane --headless launches the tunnel and runs the availability monitor",
              lambda: headless(root, server, asset))
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(root, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


def ws_open(port, token):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    key = base64.b64encode(os.urandom(16)).decode()
    req = [f"GET /ipc?t={token} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket", "Connection: Upgrade",
           f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13", f"Origin: http://127.0.0.1:{port}", "", ""]
    s.sendall("\r\n".join(req).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return s


def ws_send(s, msg):
    payload = json.dumps(msg).encode()
    mask = os.urandom(4)
    n = len(payload)
    frame = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
    s.sendall(frame + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def ws_messages(s):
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
            got = json.loads(body)
            # Events sent close together share one frame as an array.
            yield from got if isinstance(got, list) else [got]


def headless(root, server, asset):
    data = os.path.join(root, "data-headless")
    env = env_with(server.base, root)
    env["CORVANE_DATA_DIR"] = data
    env["XDG_RUNTIME_DIR"] = root
    subprocess.run([DEV, "numbers", data, "import-twilio", "PN22222222222222222222222222222222", "+40312222222"],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    with sqlite3.connect(os.path.join(data, "corvane.sqlite")) as db:
        db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('twilio.tunnel_enabled', 'true')")
    proc = subprocess.Popen([CORVANE, "--headless", "--ui-port", "0"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    try:
        address = re.compile(r"^Corvane: http://127\.0\.0\.1:(\d+)/#t=([0-9a-f]{64})$")
        port = token = None
        for line in proc.stdout:
            m = address.match(line.strip())
            if m:
                port, token = int(m.group(1)), m.group(2)
                break
        assert port, "no address line"
        threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
        wait_until(lambda: tunnel_url(data) == "https://abc-def.trycloudflare.com", "the tunnel started by corvane")
        s = ws_open(port, token)
        ws_send(s, {"id": 7, "cmd": "settings_update", "args": {"patch": {"auto_answer": False}}})
        for msg in ws_messages(s):
            if msg.get("event") == "availability:status" and msg["payload"]["takes_calls"] is False:
                break
        s.close()
    finally:
        proc.terminate()
        proc.wait(timeout=WAIT)


if __name__ == "__main__":
    sys.exit(main())
