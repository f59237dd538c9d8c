#!/usr/bin/env python3
"""The program itself in browser mode: the data folder it lays out, who the
interface listener lets in, recordings, single instance per data folder and
the fatal start-up status.

    headless_test.py <corvane binary>
"""
import base64
import hashlib
import hmac
import json
import os
import queue
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from ipc_client import ws_call  # noqa: E402

CORVANE = sys.argv[1]
ADDRESS = re.compile(r"^Corvane: http://127\.0\.0\.1:(\d+)/#t=([0-9a-f]{64})$")
WAIT = 30  # seconds allowed for a line to appear on a loaded machine

results = {"passed": 0, "failed": 0}
_reserved = []  # the sockets of reserved_port, held until this process ends


def reserved_port():
    """A loopback port for the program's server to listen on. A socket here
    holds it bound with SO_REUSEADDR and never listens: the system gives it to
    no other program, while the server, which binds the same way, can still
    listen there; a connection is refused until it does. A port bound and let
    go may be another test's server by the time the program binds it."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _reserved.append(s)
    return s.getsockname()[1]


def check(name, fn):
    try:
        fn()
        results["passed"] += 1
        print(f"ok - {name}", flush=True)
    except Exception as e:  # noqa: BLE001 - report and go on
        count_failure(f"{name}: {e!r}")


def count_failure(what):
    """Counts a failure and prints it with the traceback of the exception
    being handled: where it was raised says which step failed."""
    results["failed"] += 1
    print(f"not ok - {what}", flush=True)
    print("".join("# " + line + "\n" for line in traceback.format_exc().rstrip("\n").split("\n")), end="", flush=True)


def env_for(data_dir):
    env = dict(os.environ, CORVANE_DATA_DIR=data_dir)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Instance:
    """A running `corvane --headless`, its standard output read line by line."""

    def __init__(self, data_dir, *args, env=None):
        self.proc = self.popen([CORVANE, "--headless", "--ui-port", "0", *args],
                               env=env or env_for(data_dir), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        m = self.wait_for(ADDRESS)
        self.port, self.token = int(m.group(1)), m.group(2)

    def popen(self, args, **kw):
        """Starts the program (a subclass may start it otherwise)."""
        return subprocess.Popen(args, **kw)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, pattern, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.seen:
                m = re.search(pattern, line)
                if m:
                    self.seen.remove(line)
                    return m
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line matching {pattern!r}")
            try:
                self.seen.append(self.lines.get(timeout=left))
            except queue.Empty:
                pass
            if self.proc.poll() is not None and self.lines.empty() and not any(
                    re.search(pattern, l) for l in self.seen):
                raise AssertionError(f"ended with {self.proc.returncode} before {pattern!r}: {self.seen}")

    def count(self, pattern):
        while not self.lines.empty():
            self.seen.append(self.lines.get())
        return sum(1 for l in self.seen if re.search(pattern, l))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)


def http(port, target, host=None, extra=()):
    """One raw HTTP/1.1 request; (status, headers text, body bytes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        lines = [f"GET {target} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", *extra,
                 "Connection: close", "", ""]
        s.sendall("\r\n".join(lines).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            if not sep:
                continue
            # A refused upgrade may keep the connection open: stop at the
            # end of the body.
            m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
            if head.startswith(b"HTTP/1.1 101") or (m and len(body) >= int(m.group(1))):
                break
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, head.decode(), body


def upgrade_lines(port, origin=None):
    key = base64.b64encode(os.urandom(16)).decode()
    lines = ["Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}",
             "Sec-WebSocket-Version: 13"]
    if origin:
        lines.append(f"Origin: {origin}")
    return lines


def main():
    top = tempfile.mkdtemp(prefix="corvane-headless-")
    data = os.path.join(top, "data")
    first = Instance(data)
    others = []
    try:
        def layout():
            for name in ("models", "recordings", "documents", "bin"):
                assert os.path.isdir(os.path.join(data, name)), name
            db = sqlite3.connect(f"file:{os.path.join(data, 'corvane.sqlite')}?mode=ro", uri=True)
            assert db.execute("PRAGMA user_version").fetchone()[0] == 38
            db.close()
        check("the data folder holds corvane.sqlite at version 38 and the layout", layout)

        def first_line_in_system_language():
            # No language chosen yet: the line before the address is in the
            # system's language when it is one of the four, else English.
            cases = [("it_IT.UTF-8", "Apri Corvane nel browser all'indirizzo qui sotto."),
                     ("de_DE.UTF-8", "Open Corvane in your browser at the address below."),
                     ("es_ES.UTF-8", "Abre Corvane en el navegador en la dirección de abajo.")]
            for lang, line in cases:
                env = env_for(os.path.join(top, "lang-" + lang))
                for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
                    env.pop(name, None)
                env["LANG"] = lang
                run = Instance(env["CORVANE_DATA_DIR"], env=env)
                try:
                    assert run.count(re.escape(line)) == 1, (lang, run.seen)
                finally:
                    run.stop()
        check("until a language is chosen, the printed line follows LANG", first_line_in_system_language)

        def voice_detector():
            # Started from the build tree, the program finds the model that
            # scripts/npm-deps unpacked and doesn't fall back to energy.
            first.wait_for(r"detectorul de vorbire: /\S+/silero_vad_v5\.onnx$")
            assert first.count(r"silero_vad_v5\.onnx lipsește") == 0
        check("the voice detector's model is found", voice_detector)

        def ipc_with_token():
            msg = ws_call(first.port, first.token, "settings_get", {})
            assert "result" in msg, msg
            assert msg["result"]["server_port"] == 8787 and msg["result"]["language"] == "ro", msg
        check("settings_get over /ipc with the token", ipc_with_token)

        def local_catalogue_installed():
            # The readiness checks read the model folders through the local
            # catalogue's hooks, installed by the program: a marked folder
            # counts as installed and a missing model is named by its
            # catalogue name.
            folder = os.path.join(data, "models", "whisper-base")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, ".ready.json"), "w") as f:
                json.dump({"id": "whisper-base", "kind": "stt", "engine": "whisper", "name": "Whisper base",
                           "size_bytes": 1}, f)
            cloud = {"kind": "cloud", "provider": "openai", "model": "gpt-4o-mini"}

            def stt_card(model):
                engine = {"stt": {"kind": "local", "provider": "local_whisper", "model": model},
                          "llm": cloud, "tts": dict(cloud, model="tts-1", voice="alloy")}
                msg = ws_call(first.port, first.token, "agent_stage_status", {"engine": engine, "language": "ro-RO"})
                return msg["result"][0]
            assert stt_card("whisper-base")["usable"] is True
            missing = stt_card("whisper-small")
            assert missing["usable"] is False and "„Whisper small”" in missing["problem"], missing
        check("the local model catalogue is installed in the program", local_catalogue_installed)

        def local_llm_probe_installed():
            # The readiness checks ask the local language-model server with
            # the program's own probe: Ollama's version and model list, the
            # embedding models left out.
            top_fake = tempfile.mkdtemp(prefix="corvane-ollama-")
            script = os.path.join(top_fake, "script.json")
            log = os.path.join(top_fake, "record.log")
            with open(script, "w") as f:
                json.dump({"routes": [], "settings": {"ollama": {"models": ["qwen3.5:4b", "bge-m3:latest"]}}}, f)
            fake = subprocess.Popen(["/usr/bin/python3",
                                     os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                                                  "fakeprov.py"), "--record", log, "--script", script, "ollama"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                base = fake.stdout.readline().strip().split(" ", 1)[1]
                msg = ws_call(first.port, first.token, "local_llm_set_endpoint", {"url": base + "/v1"})
                assert msg["result"]["server"] == "ollama" and msg["result"]["models"] == ["qwen3.5:4b"], msg
                open(log, "w").close()
                cloud = {"kind": "cloud", "provider": "openai", "model": "gpt-4o-mini"}
                engine = {"stt": dict(cloud, model="whisper-1"),
                          "llm": {"kind": "local", "provider": "local_openai", "model": "bge-m3:latest"},
                          "tts": dict(cloud, model="tts-1", voice="alloy")}
                ws_call(first.port, first.token, "agent_stage_status", {"engine": engine, "language": "ro-RO"})
                with open(log) as f:
                    paths = [json.loads(line).get("path") for line in f if line.strip()]
                assert "/api/tags" in paths, paths
            finally:
                fake.terminate()
                fake.wait()
                shutil.rmtree(top_fake, ignore_errors=True)
        check("the local language-model probe is installed in the program", local_llm_probe_installed)

        def local_engines_registered():
            # The start-up task registers the local voices on the program's
            # hub: the Piper factory finds the installed voice (a marker and
            # the shared espeak-ng data are all it reads) and lists it.
            models = os.path.join(data, "models")
            voice = os.path.join(models, "piper-ro_RO-mihai-medium")
            os.makedirs(voice, exist_ok=True)
            with open(os.path.join(voice, ".ready.json"), "w") as f:
                json.dump({"id": "piper-ro_RO-mihai-medium", "kind": "tts", "engine": "piper",
                           "name": "Mihai", "size_bytes": 1, "language": "ro-RO"}, f)
            espeak = os.path.join(models, "_shared", "espeak-ng-data")
            os.makedirs(espeak, exist_ok=True)
            open(os.path.join(espeak, "phontab"), "w").close()
            open(os.path.join(models, "_shared", ".espeak-ready"), "w").close()
            deadline = time.monotonic() + WAIT
            while True:
                msg = ws_call(first.port, first.token, "provider_voices", {"id": "local_piper"})
                if "result" in msg or time.monotonic() > deadline:
                    break
                time.sleep(0.2)  # the start-up task may not have run yet
            assert [v["id"] for v in msg["result"]] == ["piper-ro_RO-mihai-medium"], msg
        check("the local speech engines are registered in the program", local_engines_registered)

        def call_detail_latest_run():
            db = sqlite3.connect(os.path.join(data, "corvane.sqlite"), timeout=WAIT)
            db.create_function("caller_key", 4, lambda *_: None)  # the program's own, for the insert trigger
            db.create_function("call_search_fold", 1, lambda *_: None)  # the search index's: nothing to index here
            db.create_function("call_search_names", 1, lambda *_: None)  # no caller's name either
            db.execute("INSERT INTO calls (id, source, status, started_at) VALUES ('c-after', 'sip', 'resolved', 1000)")
            for run, status in ((1, "done"), (2, "error")):
                db.execute("INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, error) "
                           "VALUES ('c-after', ?, ?, 1, 1, 'boom')", (run, status))
            db.execute("INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) "
                       "VALUES ('c-after', 2, 0, 'search', 'failed', 5)")
            db.commit()
            db.close()
            msg = ws_call(first.port, first.token, "call_get", {"id": "c-after"})
            run = msg["result"]["after_call"]
            assert run["run"] == 2 and run["status"] == "error" and run["error"] == "boom", msg
            assert [s["tool"] for s in run["steps"]] == ["search"], msg
        check("call_get carries the latest after-call run with its steps", call_detail_latest_run)

        def ipc_refusals():
            p, t = first.port, first.token
            origin = f"http://127.0.0.1:{p}"
            assert http(p, "/ipc", extra=upgrade_lines(p, origin))[0] == 401
            assert http(p, "/ipc?t=" + "0" * 64, extra=upgrade_lines(p, origin))[0] == 401
            assert http(p, f"/ipc?t={t}", extra=upgrade_lines(p, "http://evil.example"))[0] == 403
            assert http(p, f"/ipc?t={t}", host=f"localhost:{p}", extra=upgrade_lines(p, origin))[0] == 403
        check("/ipc refuses a missing token (401) and a wrong Origin or Host (403)", ipc_refusals)

        def recordings():
            rec = os.path.join(data, "recordings")
            with open(os.path.join(rec, "call.wav"), "wb") as f:
                f.write(b"0123456789abcdefghij")
            with open(os.path.join(top, "secret.wav"), "wb") as f:
                f.write(b"outside")
            os.symlink(os.path.join(top, "secret.wav"), os.path.join(rec, "escape.wav"))
            p, t = first.port, first.token

            # A recording is opened by the HMAC of its decoded name under the
            # key, never by the key.
            def cap(name):
                return hmac.new(t.encode(), f"recording:{name}".encode(), hashlib.sha256).hexdigest()
            status, head, body = http(p, f"/recordings/call.wav?cap={cap('call.wav')}", extra=["Range: bytes=0-9"])
            assert status == 206 and body == b"0123456789", (status, body)
            assert http(p, f"/recordings/call.wav?t={t}", extra=["Range: bytes=0-9"])[0] == 401
            for target, name in (("..%2Fsecret.wav", "../secret.wav"), ("../secret.wav", "../secret.wav"),
                                 ("escape.wav", "escape.wav"), ("%2Fetc%2Fpasswd", "/etc/passwd")):
                assert http(p, f"/recordings/{target}?cap={cap(name)}")[0] == 403, target
        check("recordings: a range answers 206 to the recording's capability, the key 401, escapes 403", recordings)

        def second_launch():
            started = time.monotonic()
            auto = subprocess.run([CORVANE, "--headless", "--ui-port", "0", "--autostart"],
                                  env=env_for(data), timeout=WAIT, capture_output=True)
            assert auto.returncode == 0, auto
            first.wait_for(r"a doua pornire a predat 5 argumente")
            plain = subprocess.run([CORVANE, "--headless", "--ui-port", "0"], env=env_for(data),
                                   timeout=WAIT, capture_output=True)
            took = time.monotonic() - started
            assert plain.returncode == 0, plain
            first.wait_for(r"a doua pornire a predat 4 argumente")
            first.wait_for(r"cerere de afișare a ferestrei principale")
            # Only the launch without --autostart asked for the window.
            assert first.count(r"cerere de afișare a ferestrei principale") == 0
            print(f"# two second launches ended in {took:.2f} s", flush=True)
        check("a second launch hands over and exits 0; --autostart doesn't show", second_launch)

        def other_folder():
            other = Instance(os.path.join(top, "other"))
            others.append(other)
            assert other.proc.poll() is None and first.proc.poll() is None
            assert other.port != first.port
        check("an instance on another data folder runs beside the first", other_folder)

        def sip_connections_started():
            folder = os.path.join(top, "sip")
            Instance(folder).stop()
            db = sqlite3.connect(os.path.join(folder, "corvane.sqlite"))
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.bind(("127.0.0.1", 0))  # held: nothing answers there
            config = json.dumps({"server": "127.0.0.1", "port": probe.getsockname()[1], "username": "100"})
            db.execute("INSERT INTO sip_accounts (id, kind, label, enabled, config, created_at, updated_at) "
                       "VALUES ('s1', 'generic', 'Birou', 1, ?, 1, 1)", (config,))
            db.commit()
            db.close()
            inst = Instance(folder)
            others.append(inst)
            # The start-up telephony task applied the connection: it shows a
            # user agent's status (or its start failure), not `disabled`.
            deadline = time.monotonic() + WAIT
            while True:
                msg = ws_call(inst.port, inst.token, "sip_account_list", {})
                status = msg["result"][0]["status"]
                if status["state"] != "disabled" or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            probe.close()
            assert status["state"] in ("registering", "error") and status["since"] > 0, msg
        check("the start-up telephony task applies the stored SIP connections", sip_connections_started)

        def local_models_exit_step():
            inst = Instance(os.path.join(top, "exit-step"))
            inst.stop()
            inst.wait_for(r"ieșire: 0 descărcări de modele oprite")
        check("the exit sequence stops the model downloads", local_models_exit_step)

        def crash_recovery():
            folder = os.path.join(top, "crashed")
            Instance(folder).stop()
            db = sqlite3.connect(os.path.join(folder, "corvane.sqlite"))
            db.create_function("caller_key", 4, lambda *_: None)  # the program's own, for the insert trigger
            db.create_function("call_search_fold", 1, lambda *_: None)  # the search index's: nothing to index here
            db.create_function("call_search_names", 1, lambda *_: None)  # no caller's name either
            # Started a moment ago: the start-up retention pass keeps it.
            db.execute("INSERT INTO calls (id, source, status, started_at) VALUES ('c-live', 'sip', 'live', ?)",
                       (int(time.time() * 1000),))
            db.commit()
            db.close()
            again = Instance(folder)
            others.append(again)
            db = sqlite3.connect(f"file:{os.path.join(folder, 'corvane.sqlite')}?mode=ro", uri=True)
            status, reason = db.execute("SELECT status, end_reason FROM calls WHERE id = 'c-live'").fetchone()
            db.close()
            assert status == "error" and json.loads(reason)["kind"] == "app_stopped", (status, reason)
        check("a call an earlier run left live is closed at start-up", crash_recovery)

        def fatal_database():
            broken = os.path.join(top, "broken")
            os.makedirs(os.path.join(broken, "corvane.sqlite"))
            r = subprocess.run([CORVANE, "--headless", "--ui-port", "0"], env=env_for(broken),
                               timeout=WAIT, capture_output=True, text=True)
            assert r.returncode == 101, (r.returncode, r.stdout, r.stderr)
            assert os.path.isdir(os.path.join(broken, "recordings"))  # nothing undone
        check("a database that can't be opened ends start-up with status 101", fatal_database)
        def display_chooses_the_window():
            if not (shutil.which("xvfb-run") and shutil.which("dbus-run-session")):
                print("# no virtual display here: skipped", flush=True)
                return
            env = dict(os.environ, CORVANE_DATA_DIR=os.path.join(top, "desktop"),
                       WEBKIT_DISABLE_COMPOSITING_MODE="1")
            env.pop("WAYLAND_DISPLAY", None)
            for args, want in (([], r"fereastra principală creată"), (["--headless"], ADDRESS.pattern)):
                # The display's cookie file lives in our own folder: the session
                # is ended by a signal, and xvfb-run then leaves its own
                # temporary folder behind.
                auth = os.path.join(top, f"xauth-{len(args)}")
                proc = subprocess.Popen(["dbus-run-session", "--", "xvfb-run", "-a", "-f", auth,
                                         "-s", "-screen 0 1366x768x24",
                                         CORVANE, "--ui-port", "0", *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, start_new_session=True)
                seen = []
                try:
                    deadline = time.monotonic() + WAIT
                    for line in proc.stdout:
                        seen.append(line.rstrip("\n"))
                        if re.search(want, seen[-1]) or time.monotonic() > deadline:
                            break
                    assert re.search(want, seen[-1] if seen else ""), (args, seen[-5:])
                    has_address = any(ADDRESS.match(l) for l in seen)
                    assert has_address == bool(args), (args, "address printed" if has_address else "no address")
                finally:
                    os.killpg(proc.pid, 15)  # the session we started, with its bus and display
                    proc.wait(timeout=WAIT)
        check("with a display the window opens; --headless still chooses browser mode", display_chooses_the_window)
    finally:
        for inst in [first, *others]:
            inst.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
