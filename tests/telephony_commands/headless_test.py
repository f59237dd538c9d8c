#!/usr/bin/python3
"""The telephony reaction and exit step as `corvane --headless` runs them,
against the fake release server and tunnel program of tests/peers/tunnel:

- with "Take calls" on, the tunnel wanted and a manual address, start-up
  starts no tunnel; clearing the address with `public_url_set` makes the
  program's settings reaction start it (its address gets stored);
- a termination request ends the program through its exit steps: the tunnel
  program is killed and `twilio.tunnel_url` is deleted.

    headless_test.py <corvane> <corvane-cmd>
"""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
sys.path.insert(0, PEERS)
from ipc_client import Headless  # noqa: E402

CORVANE, CMD = sys.argv[1], sys.argv[2]
WAIT = 60  # seconds allowed for each step on a loaded machine
ADDRESS = "https://abc-def.trycloudflare.com"


def wait_until(fn, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if fn():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def main():
    root = tempfile.mkdtemp(prefix="corvane-telephony-headless-")
    release = program = None
    try:
        asset = os.path.join(root, "asset")
        subprocess.run(["/bin/sh", os.path.join(PEERS, "tunnel", "make_fake_cloudflared.sh"), asset, "ok"], check=True)
        release = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "tunnel", "release_server.py"), "--record",
                                    os.path.join(root, "release.log"), "--asset", asset], stdout=subprocess.PIPE,
                                   text=True)
        line = release.stdout.readline().strip()
        assert line.startswith("READY "), line
        data = os.path.join(root, "data")
        env = dict(os.environ, CORVANE_PROVIDER_BASES=json.dumps({"github": line[6:]}), HOME=root,
                   XDG_RUNTIME_DIR=root, CORVANE_SECRET_STORE="memory", CORVANE_DATA_DIR=data)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        subprocess.run([CMD, "--data-dir", data, "tunnel_status", "{}"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        db_path = os.path.join(data, "corvane.sqlite")

        def setting(key):
            with sqlite3.connect(db_path, timeout=WAIT) as db:
                row = db.execute("SELECT value FROM settings WHERE key = ?", (key,)).fetchone()
            return json.loads(row[0]) if row else None

        with sqlite3.connect(db_path) as db:
            for key, value in (("auto_answer", "true"), ("public_url", '"https://pub.example"'),
                               ("twilio.tunnel_enabled", "true")):
                db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)", (key, value))

        program = Headless([CORVANE, "--headless", "--ui-port", "0"], env, WAIT)
        assert program.call("tunnel_status", {})["result"]["state"] == "stopped"
        cleared = program.call("public_url_set", {"url": None})
        assert cleared.get("result") == {"url": None, "source": "none", "synced": []}, cleared
        wait_until(lambda: setting("twilio.tunnel_url") == ADDRESS, "the tunnel started by the settings reaction")
        print("ok - clearing the manual address starts the wanted tunnel", flush=True)

        pid_file = os.path.join(data, "bin", "fake-pid")
        wait_until(lambda: os.path.exists(pid_file), "the tunnel program's pid")
        with open(pid_file) as f:
            pid = int(f.read().strip())
        assert alive(pid)
        status = program.stop(signal.SIGTERM)
        assert status == 0, status
        assert setting("twilio.tunnel_url") is None, setting("twilio.tunnel_url")
        wait_until(lambda: not alive(pid), "the tunnel program to end")
        print("ok - the exit steps kill the tunnel program and delete its address", flush=True)
        return 0
    except AssertionError as e:
        print(f"not ok - {e}")
        if program:
            print("\n".join(program.seen[-30:]))
        return 1
    finally:
        if program:
            program.kill()
        if release:
            release.terminate()
            release.wait(timeout=WAIT)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
