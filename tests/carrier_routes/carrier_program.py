"""What the carrier program tests share: `corvane --headless` in a private
session bus whose keyring holds the Twilio auth token, stored there first
by `corvane-dev vault --data-dir` as a person would; and Twilio's request
signature made with Python's own HMAC."""
import array
import asyncio
import base64
import hashlib
import hmac
import json
import os
import resource
import re
import sqlite3
import signal
import subprocess
import sys
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "startup"))
from headless_test import ADDRESS, WAIT  # noqa: E402



def rms(path):
    """The level of a saved WAV file and its length in samples."""
    with wave.open(path) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    return (sum(s * s for s in samples) / max(1, len(samples))) ** 0.5, len(samples)


def stored_call(data, before=None):
    """The newest call once it is stored (no longer live), other than the
    call keyed `before`: its row (key, id, status, end_reason) and the roles
    of its turns in order."""
    db = sqlite3.connect(f"file:{os.path.join(data, 'corvane.sqlite')}?mode=ro", uri=True)
    try:
        deadline = time.monotonic() + WAIT
        while True:
            row = db.execute("SELECT key, id, status, end_reason FROM calls ORDER BY started_at DESC LIMIT 1").fetchone()
            if row and row[0] != before and row[2] != "live":
                break
            assert time.monotonic() < deadline, row
            time.sleep(0.05)
        roles = [r[0] for r in db.execute("SELECT role FROM call_turns WHERE call_key = ? ORDER BY idx", (row[0],))]
    finally:
        db.close()
    return row, roles

def own_stream(body, public):
    """Whether a connect answer sends the call's stream to an address of its
    own: the public address's stream path and a key of 40 letters and digits."""
    return re.search(r'<Connect><Stream url="' + re.escape(public.replace("https://", "wss://", 1)) +
                     r'/twilio/stream/[0-9A-Za-z]{40}">', body) is not None


def sign(token, url, pairs):
    data = url + "".join(name + value for name, value in sorted(set(pairs)))
    return base64.b64encode(hmac.new(token.encode(), data.encode(), hashlib.sha1).digest()).decode()


def carrier_env(top, data, extra=None):
    home = os.path.join(top, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=home,
               CORVANE_DATA_DIR=data, **(extra or {}))
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "CORVANE_SECRET_STORE"):
        env.pop(var, None)
    return env


def dev_runner(dev, env):
    """corvane-dev with the test's environment: its standard output."""
    def run(*args, stdin=None):
        return subprocess.run([dev, *args], env=env, input=stdin, capture_output=True, text=True, check=True,
                              timeout=WAIT).stdout
    return run


def agent_on_number(dev, data, agent, number, public, port):
    """The agent stored and put on an imported Twilio number; the public
    address and the server port set in the data folder's settings."""
    agent_id = json.loads(dev("agents", data, "put", stdin=json.dumps(agent)))["id"]
    record = json.loads(dev("numbers", data, "import-twilio", "PN" + "1" * 32, number))
    dev("numbers", data, "update", record["id"], stdin=json.dumps({"agent_id": agent_id}))
    with sqlite3.connect(os.path.join(data, "corvane.sqlite")) as db:
        db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('public_url', ?)", (json.dumps(public),))
        db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('server_port', ?)", (str(port),))


def voice_world(top, dev, scenario, agent, number, public, fakes):
    """The fake providers of a call scenario (tests/e2e/calls) started into
    `fakes`, and a data folder whose agent (`agent` with the scenario's
    settings) answers `number`: (provider bases, data folder, environment,
    server port)."""
    import voice_test_e2e as voice  # tests/server, on the path of every carrier program test
    bases = voice.start_fakes(top, scenario, fakes)
    data = os.path.join(top, "data")
    env = carrier_env(top, data, {"CORVANE_PROVIDER_BASES": json.dumps(bases)})
    port = voice.reserved_port()
    agent_on_number(dev_runner(dev, env), data, dict(agent, **scenario["agent"]), number, public, port)
    return bases, data, env, port


def provider_keys(program, bases):
    """A key for each remote provider of the scenario, saved through /ipc."""
    import voice_test_e2e as voice

    async def keys():
        async with voice.Ipc(program) as ipc:
            for provider in bases:
                if not provider.startswith("local_"):
                    saved = await ipc.call("provider_set_key", {"id": provider, "key": "key-" + provider})
                    assert "result" in saved, (provider, saved)
    asyncio.run(keys())


class Program:
    def __init__(self, corvane, dev, env, data, token, files=None):
        """`files`: the soft and hard limit of open files it starts with
        (none: this process's)."""
        shell = ('printf corvane | gnome-keyring-daemon --unlock --components=secrets >/dev/null && '
                 '"$1" vault --data-dir "$2" --store keyring set provider:twilio_auth_token "$3" >/dev/null && '
                 'exec "$0" --headless --ui-port 0')
        self.proc = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", shell, corvane, dev, data, token],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True,
                                     preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files)))
                                     if files else None)
        self.seen = []
        deadline = time.monotonic() + WAIT
        for line in self.proc.stdout:
            self.seen.append(line.rstrip("\n"))
            m = ADDRESS.match(self.seen[-1])
            if m:
                self.port, self.token = int(m.group(1)), m.group(2)
                break
            assert time.monotonic() < deadline, self.seen[-10:]
        else:
            raise AssertionError(f"corvane ended: {self.seen[-10:]}")
        threading.Thread(target=lambda: [self.seen.append(l.rstrip("\n")) for l in self.proc.stdout],
                         daemon=True).start()

    def wait_line(self, text):
        deadline = time.monotonic() + WAIT
        while not any(text in l for l in self.seen):
            assert time.monotonic() < deadline, self.seen[-10:]
            time.sleep(0.05)

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=WAIT)
