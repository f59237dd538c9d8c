#!/usr/bin/python3
"""A voice test end to end: `corvane --headless --ui-port 0` with the agent
and the fake providers of tests/e2e/calls/voice_basic.json, the test started
over /ipc, and a websocket "browser" (tests/peers/voice_browser.py) that
hears the greeting, speaks espeak-ng speech at 16 kHz, hears the reply and
stops the test. The stored call ends as stopped by the user.

    voice_test_e2e.py <corvane> <speech fixtures folder>

Provider keys go to a gnome-keyring on a private session bus (the program
keeps them in the system keyring); every provider is a fakeprov.py on
loopback, reached through CORVANE_PROVIDER_BASES.
"""
import asyncio
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_test import ADDRESS, WAIT, Ipc, reserved_port  # noqa: E402

CORVANE, FIXTURES = sys.argv[1], sys.argv[2]
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")


def start_fake(top, name, spec):
    """A fakeprov.py started as the provider tests start it; (process, base URL)."""
    folder = os.path.join(top, "fake-" + name)
    os.makedirs(folder)
    script = os.path.join(folder, "script.json")
    with open(script, "w") as f:
        json.dump({"routes": [], "settings": dict(spec.get("settings", {}), log_pieces=True)}, f)
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(TESTS, "peers", "fakeprov.py"), "--record",
                             os.path.join(folder, "record.log"), "--script", script, *spec.get("providers", [])],
                            stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "stderr.txt"), "w"), text=True)
    line = proc.stdout.readline().strip()
    assert line.startswith("READY "), (name, line)
    return proc, line[len("READY "):]


def start_fakes(top, scenario, procs):
    """Every fake of a call scenario started (each process appended to `procs`); the provider base map."""
    bases = {}
    for name, spec in scenario["fakes"].items():
        proc, base = start_fake(top, name, spec)
        procs.append(proc)
        for provider, suffix in spec.get("serves", {}).items():
            bases[provider] = base + suffix
    return bases


def stop_fakes(procs):
    for proc in procs:
        proc.terminate()
        proc.wait(timeout=WAIT)


class KeyringProgram:
    """corvane --headless inside a private session bus with an unlocked keyring."""

    def __init__(self, top, env):
        shell = ('printf corvane | gnome-keyring-daemon --unlock --components=secrets >/dev/null && '
                 'exec "$0" --headless --ui-port 0')
        self.proc = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", shell, CORVANE], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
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
        # The rest of its output is drained so that it never blocks.
        import threading
        threading.Thread(target=lambda: [self.seen.append(l.rstrip("\n")) for l in self.proc.stdout],
                         daemon=True).start()

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=WAIT)


def fakes_start(top):
    """The scenario's fake providers: (scenario, their processes, provider id → base URL)."""
    scenario = json.load(open(SCENARIO))
    fakes = []
    bases = start_fakes(top, scenario, fakes)
    return scenario, fakes, bases


def program_start(top, bases):
    """corvane on the data folder top/data, its providers the fakes at `bases`."""
    home = os.path.join(top, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_RUNTIME_DIR=home, CORVANE_DATA_DIR=os.path.join(top, "data"),
               CORVANE_PROVIDER_BASES=json.dumps(bases))
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(var, None)
    return KeyringProgram(top, env)


def voice_test_call(program, scenario, bases, fixtures):
    """Over /ipc: a free server port, the provider keys and the scenario's
    agent started as a voice test; then the browser greets, asks its
    question and stops. (the started test, what the browser got)"""
    agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
             "first_message": "Bună ziua, sunt Ana. Cu ce vă ajut?", "advanced": {"opening": "fixed"}}
    agent.update(scenario["agent"])

    async def start():
        async with Ipc(program) as ipc:
            # The default port may be another program's on this machine.
            port = reserved_port()
            saved = await ipc.call("settings_update", {"patch": {"server_port": port}})
            assert "result" in saved, saved
            while True:
                status = await ipc.event("server:status")
                if status["port"] == port:
                    assert status["running"], status
                    break
            for provider in bases:
                if provider.startswith("local_"):
                    continue
                saved = await ipc.call("provider_set_key", {"id": provider, "key": "key-" + provider})
                assert "result" in saved, (provider, saved)
            started = await ipc.call("test_voice_start", {"request": {"draft": agent}})
            assert "result" in started, started
            return started["result"]
    started = asyncio.run(start())
    assert started["ws_url"].startswith("ws://127.0.0.1:") and started["ws_url"].endswith("/local/voice"), started
    assert started["sample_rate"] == 16000, started

    steps = [{"recv": 1},
             {"agent_quiet": 600, "limit_s": 20},
             {"pcm_file": os.path.join(fixtures, "caller_question_ro.wav")},
             {"agent_quiet": 600, "limit_s": 30},
             {"text": json.dumps({"type": "stop"})}]
    browser = subprocess.run(["/usr/bin/python3", os.path.join(TESTS, "peers", "voice_browser.py"),
                              f"{started['ws_url']}?token={started['token']}", json.dumps(steps)],
                             capture_output=True, text=True, timeout=120)
    assert browser.returncode == 0, browser.stderr[-2000:]
    return started, json.loads(browser.stdout)


def call_stored(db_file, call_id):
    """The (status, end_reason, recording_path) of the call once it is no longer live."""
    db = sqlite3.connect(f"file:{db_file}?mode=ro", uri=True)
    deadline = time.monotonic() + WAIT
    while True:
        row = db.execute("SELECT status, end_reason, recording_path FROM calls WHERE id = ?", (call_id,)).fetchone()
        if row and row[0] != "live":
            db.close()
            return row
        assert time.monotonic() < deadline, row
        time.sleep(0.05)


def stop_all(program, fakes):
    """Stops the program (when it started), then the fake providers."""
    if program:
        program.stop()
    stop_fakes(fakes)


def main():
    top = tempfile.mkdtemp(prefix="corvane-voice-e2e-")
    fakes, program = [], None
    failed = []
    try:
        scenario, fakes, bases = fakes_start(top)
        program = program_start(top, bases)
        started, got = voice_test_call(program, scenario, bases, FIXTURES)
        messages = got["messages"]
        assert messages[0] == {"text": json.dumps({"type": "ready", "call_id": started["call_id"]},
                                                  separators=(",", ":"))}, messages[:1]
        texts = [m["text"] for m in messages if "text" in m]
        binary = [i for i, m in enumerate(messages) if "binary_len" in m]
        assert binary, "no agent audio"
        ended = [json.loads(t) for t in texts if json.loads(t).get("type") == "ended"]
        assert len(ended) == 1 and "text" in messages[-1] and json.loads(messages[-1]["text"]) == ended[0], \
            texts[-3:]
        assert got["close_code"] == 1005, got["close_code"]
        print(f"ok - the browser got ready, {len(binary)} agent audio messages, then ended "
              f"({ended[0]['status']}) and a close", flush=True)

        # The greeting and the reply: agent audio both before and after the
        # caller spoke (the fake transcriber answers the caller's line).
        stt_log = [json.loads(l) for l in open(os.path.join(top, "fake-stt", "record.log"))]
        assert any(l.get("path") == "/v1/listen" for l in stt_log), "the caller's audio reached the transcriber"

        row = call_stored(os.path.join(top, "data", "corvane.sqlite"), started["call_id"])
        assert json.loads(row[1])["kind"] == "test_stopped", row
        db = sqlite3.connect(f"file:{os.path.join(top, 'data', 'corvane.sqlite')}?mode=ro", uri=True)
        turns = db.execute("SELECT role FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?) ORDER BY idx",
                           (started["call_id"],)).fetchall()
        roles = [r[0] for r in turns]
        assert roles[:3] == ["agent", "caller", "agent"], roles
        print(f"ok - the stored call ends {row[0]} with test_stopped, turns {roles}", flush=True)
    except Exception as e:  # noqa: BLE001 - report with the program's last lines
        failed.append(e)
        print(f"not ok - {e!r}", flush=True)
        traceback.print_exc(file=sys.stdout)
        if program:
            print("\n".join(program.seen[-40:]), flush=True)
    finally:
        stop_all(program, fakes)
        shutil.rmtree(top, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
