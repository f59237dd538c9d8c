#!/usr/bin/python3
"""The local server in the programs as built: `corvane --headless` starts it
on the `server_port` setting, restarts it on a port change and reports it
over /ipc; `corvane-cmd` never starts it (it only saves the port).

    program_test.py <corvane> <corvane-cmd>
"""
import asyncio
import http.client
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import websockets

CORVANE, CORVANE_CMD = sys.argv[1], sys.argv[2]
# The program's runner of the start-up checks: its tally, its environment
# (no display) and its `corvane --headless --ui-port 0` instance.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "startup"))
from headless_test import ADDRESS, WAIT, check, env_for, reserved_port, results  # noqa: E402
from headless_test import Instance as Program  # noqa: E402


def cmd(data_dir, *args):
    """corvane-cmd on a data folder: (exit status, output lines)."""
    env = dict(env_for(data_dir), CORVANE_SECRET_STORE="memory")
    p = subprocess.run([CORVANE_CMD, "--data-dir", data_dir, *args], env=env, capture_output=True, text=True,
                       timeout=WAIT * 2)
    return p.returncode, p.stdout.splitlines()


def health(port):
    """(status, body) of GET /health, or None when nothing listens."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=WAIT) as r:
            return r.status, r.read().decode()
    except (ConnectionError, urllib.error.URLError):
        return None


def upgrade_status(port, target, origin=None):
    """The status of a websocket upgrade request (its body unread)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        lines = [f"GET {target} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: Upgrade", "Upgrade: websocket",
                 "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="]
        if origin:
            lines.append(f"Origin: {origin}")
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return int(s.recv(4096).split()[1])


class Limited(Program):
    """corvane --headless started with a soft and a hard limit of open files."""

    def __init__(self, data_dir, soft, hard):
        self.limits = (soft, hard)
        super().__init__(data_dir)

    def popen(self, args, **kw):
        return subprocess.Popen(args, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, self.limits),
                                **kw)


def open_files_limits(pid):
    for line in open(f"/proc/{pid}/limits"):
        if line.startswith("Max open files"):
            soft, hard = line.split()[3:5]
            return int(soft), int(hard)
    raise AssertionError("no open-files line")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The line the program writes once its start-up tasks have all returned,
# and the server's line when it runs out of descriptors.
STARTUP_DONE = "pornire: sarcinile de pornire s-au încheiat"
EXHAUSTED = "server: conexiunile noi nu pot fi acceptate: Too many open files"


def settings_port(data_dir):
    """The server port the data folder's settings hold."""
    rc, out = cmd(data_dir, "server_status")
    return json.loads(out[0])["port"]


def until(fn, what):
    deadline = time.monotonic() + WAIT
    while not fn():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.02)


class Ipc:
    """One /ipc connection: commands answered in turn, events kept in order."""

    def __init__(self, program):
        self.p = program
        self.events = []
        self.next_id = 0

    async def __aenter__(self):
        url = f"ws://127.0.0.1:{self.p.port}/ipc?t={self.p.token}"
        self.ws = await websockets.connect(url, origin=f"http://127.0.0.1:{self.p.port}", max_size=None)
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def messages(self):
        """The messages of the next frame: events sent close together share one, as an array."""
        got = json.loads(await asyncio.wait_for(self.ws.recv(), WAIT))
        return got if isinstance(got, list) else [got]

    async def call(self, name, args=None):
        self.next_id += 1
        await self.ws.send(json.dumps({"id": self.next_id, "cmd": name, "args": args or {}}))
        while True:
            for msg in await self.messages():
                if "event" in msg:
                    self.events.append((msg["event"], msg["payload"]))
                elif msg.get("id") == self.next_id:
                    return msg

    async def event(self, name):
        """The next event of this name not yet taken."""
        while True:
            for i, (n, payload) in enumerate(self.events):
                if n == name:
                    del self.events[i]
                    return payload
            for msg in await self.messages():
                if "event" in msg:
                    self.events.append((msg["event"], msg["payload"]))


def main():
    top = tempfile.mkdtemp(prefix="corvane-server-")
    program = None
    try:
        def cmd_never_starts():
            data = os.path.join(top, "cmd-new")
            rc, out = cmd(data, "server_status")
            assert rc == 0 and out == ['{"running":false,"port":8787,"local_url":"http://127.0.0.1:8787",'
                                       '"error":"Serverul local încă pornește."}'], (rc, out)
            rc, out = cmd(data, "test_voice_start", '{"request":{"agent_id":"x"}}')
            assert rc == 1 and json.loads(out[-1]) == {"code": "internal",
                                                       "message": "Serverul local încă pornește."}, (rc, out)
            port = reserved_port()
            rc, out = cmd(data, "--events", "settings_update", json.dumps({"patch": {"server_port": port}}))
            assert rc == 0, (rc, out)
            assert not any(l.startswith("event server:status") for l in out), out
            assert health(port) is None, "corvane-cmd started nothing"
            rc, out = cmd(data, "server_status")
            assert json.loads(out[0])["port"] == port and json.loads(out[0])["running"] is False, out
        check("corvane-cmd shows the still-starting status, refuses the voice test and only saves the port",
              cmd_never_starts)

        data = os.path.join(top, "program")
        p1, p2 = reserved_port(), reserved_port()
        rc, out = cmd(data, "settings_update", json.dumps({"patch": {"server_port": p1}}))
        assert rc == 0, (rc, out)
        program = Program(data)
        version = subprocess.run([CORVANE, "--version"], capture_output=True, text=True).stdout.split()[-1]

        def starts_on_the_setting():
            program.wait_for(re.escape(f"server: ascult pe http://127.0.0.1:{p1}") + "$")
            until(lambda: health(p1) is not None, f"/health on {p1}")
            assert health(p1) == (200, json.dumps({"app": "Corvane", "ok": True, "version": version},
                                                  separators=(",", ":"))), health(p1)
        check("corvane starts the server on server_port, logs it and answers /health", starts_on_the_setting)

        def sockets_check_the_origin():
            for origin, want in ((None, 401), (f"http://127.0.0.1:{program.port}", 401),
                                 ("http://evil.example", 403), ("corvane://app", 403)):
                status = upgrade_status(p1, "/local/voice?token=nu-exista", origin)
                assert status == want, (origin, status)
                assert upgrade_status(p1, "/local/monitor?token=nu-exista", origin) == want, origin
        check("the interface sockets take the page's own origin or none, refuse another with 403",
              sockets_check_the_origin)

        def follows_the_port():
            async def run():
                async with Ipc(program) as ipc:
                    status = await ipc.call("server_status")
                    assert status["result"] == {"running": True, "port": p1,
                                                "local_url": f"http://127.0.0.1:{p1}", "error": None}, status
                    saved = await ipc.call("settings_update", {"patch": {"server_port": p2}})
                    assert "result" in saved, saved
                    moved = await ipc.event("server:status")
                    assert moved == {"running": True, "port": p2, "local_url": f"http://127.0.0.1:{p2}",
                                     "error": None}, moved
                    assert health(p2) is not None and health(p2)[0] == 200
                    until(lambda: health(p1) is None, f"{p1} still answers")

                    # Another program listens on p3 (beside its reservation,
                    # which the later starts on this setting still need).
                    p3 = reserved_port()
                    with socket.socket() as held:
                        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                        held.bind(("127.0.0.1", p3))
                        held.listen()
                        saved = await ipc.call("settings_update", {"patch": {"server_port": p3}})
                        assert "result" in saved, saved
                        failed = await ipc.event("server:status")
                        assert failed == {"running": False, "port": p3, "local_url": f"http://127.0.0.1:{p3}",
                                          "error": f"Portul {p3} este ocupat de altă aplicație. Alege alt port "
                                                   "în Setări → Webhooks și API.",
                                          "error_phrase": {"code": "server.port_in_use", "args": [str(p3)]}}, failed
                        status = await ipc.call("server_status")
                        assert status["result"] == failed, status
                    assert not [e for e in ipc.events if e[0] == "server:status"], "one event per change"
            asyncio.run(run())
        check("a port change restarts it once on the new port; a held port shows the port-in-use text",
              follows_the_port)
        # What the program holds open when idle: the limit of the test below
        # leaves it a few more (64, the usual tight limit, on a small machine;
        # its runtime keeps descriptors per loop, and loops per core).
        idle_files = len(os.listdir(f"/proc/{program.proc.pid}/fd"))
        program.stop()
        program = None

        def raises_the_soft_limit():
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            limited = Limited(data, 64, hard)
            try:
                limited.wait_for(re.escape(f"server: ascult pe http://127.0.0.1:{settings_port(data)}"))
                assert open_files_limits(limited.proc.pid) == (hard, hard), open_files_limits(limited.proc.pid)
                assert limited.count(f"limita de descriptori deschiși ridicată de la 64 la {hard}") == 1
            finally:
                limited.stop()
        check("corvane raises its soft limit of open files to the hard one at start", raises_the_soft_limit)

        def survives_descriptor_exhaustion():
            tight = max(64, idle_files + 12)
            limited = Limited(data, tight, tight)
            try:
                port = settings_port(data)
                limited.wait_for(re.escape(f"server: ascult pe http://127.0.0.1:{port}"))
                # The start-up's own work opens and closes descriptors: done
                # before the server is left without any, else a descriptor it
                # frees lets one connection in and the exhaustion starts twice.
                limited.wait_for(STARTUP_DONE)
                # The probe's connection stays open with the held ones: the
                # server lets go of one the client closed only a moment after
                # the answer, on a busy machine once the held ones have taken
                # the last descriptor, and the one it frees starts the
                # exhaustion twice too.
                probe = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
                probe.request("GET", "/health")
                answer = probe.getresponse()
                assert answer.status == 200 and answer.getheader("Connection") != "close", answer.getheaders()
                answer.read()
                lines_before = limited.count(".")
                held = [socket.create_connection(("127.0.0.1", port), timeout=WAIT) for _ in range(100)]
                # Its room fits the few descriptors left: the held ones take
                # it and turn over in it (or, were the descriptors to run
                # out all the same, the accepts fail 250 ms apart).
                until(lambda: limited.count("server: plin") > 0 or limited.count(EXHAUSTED) > 0,
                      "the full room, or the exhaustion line")
                # The span the CPU is measured over.
                cpu_before = cpu_seconds(limited.proc.pid)
                time.sleep(5)
                used = cpu_seconds(limited.proc.pid) - cpu_before
                gained = limited.count(".") - lines_before
                # Counted while the connections are held: once they are let
                # go, the server takes the rest of its queue in a burst, which
                # may run it out of descriptors again for a moment.
                exhausted = limited.count(EXHAUSTED)
                seen = limited.seen[-10:]
                for h in held:
                    h.close()
                probe.close()
                assert used < 0.5, f"{used:.2f} s of CPU while 100 connections were held"
                assert 1 <= gained <= 6, seen
                assert exhausted <= 1, seen
                until(lambda: health(port) is not None and health(port)[0] == 200, "/health after")
                if exhausted:
                    limited.wait_for("server: conexiunile se acceptă din nou, după [0-9]+ încercări eșuate")
            finally:
                limited.stop()
        check("with its descriptors nearly all taken, 100 held connections cost little CPU and few log lines, "
              "the room fitting what is left; /health answers after",
              survives_descriptor_exhaustion)

        def too_few_descriptors_are_worded():
            # Every limit from one that leaves start-up no chance to one it
            # starts with: a start either gets going, or ends with its words,
            # why, and the fatal status (never an abort).
            outcomes = {}
            for limit in range(16, idle_files + 16):
                proc = subprocess.Popen([CORVANE, "--headless", "--ui-port", "0"], env=env_for(data),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=lambda l=limit: resource.setrlimit(resource.RLIMIT_NOFILE, (l, l)))
                lines = []
                for line in proc.stdout:
                    lines.append(line.rstrip("\n"))
                    if ADDRESS.match(lines[-1]):
                        proc.terminate()
                        break
                rest, _ = proc.communicate(timeout=WAIT)
                lines += rest.splitlines()
                started = any(ADDRESS.match(l) for l in lines)
                outcomes[limit] = "started" if started else proc.returncode
                worded = f"corvane: limita de descriptori deschiși ({limit}) e prea mică pentru pornire"
                assert not any("terminate called" in l for l in lines), (limit, lines[-5:])
                assert started or (proc.returncode == 101 and any(l.startswith(worded) for l in lines)), \
                    (limit, proc.returncode, lines[-5:])
            print(f"figures: start-up by descriptor limit: {outcomes}", flush=True)
            assert outcomes[16] == 101 and "started" in outcomes.values(), outcomes
        check("a start with too few descriptors ends with its words, the reason and the fatal status, at every "
              "limit", too_few_descriptors_are_worded)
    finally:
        if program:
            program.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
