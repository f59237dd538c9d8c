#!/usr/bin/python3
"""Where corvane-cmd keeps keys, run as a user runs it: with the test Secret
Service (gnome-keyring on a session bus of the test's own) and with no
session bus at all (over SSH, from cron).

A read with no keyring writes nothing, so the next start with the keyring
chooses it again and reads the key it holds, and a key saved then lands in
the keyring. Key files that exist but cannot be read, or hold a corrupt
vault, are an error naming their folder, with a bus or without: nothing is
written and the keyring is not chosen.

    store_choice_cmd_test.py <corvane-cmd> <tests/peers folder>

A folder at 000 does not stop root: as root, corvane-cmd runs without
CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (util-linux setpriv), which makes
the folder as unreadable to it as to anyone else.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "startup"))
from headless_test import WAIT, check, results  # noqa: E402

CMD, PEERS = sys.argv[1], sys.argv[2]
APP_ID = "ro.corvane.app"
KEY = "dg0123456789abcdef0123456789"
started = []  # every process this test started, ended at its end


def start(argv, **kw):
    proc = subprocess.Popen(argv, **kw)
    started.append(proc)
    return proc


class Keyring:
    """A session bus with nothing it can start, and gnome-keyring on it with
    its login keyring made and unlocked by a piped password."""

    def __init__(self, root):
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        conf = os.path.join(root, "bus.conf")
        with open(conf, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
                    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f"<busconfig><type>session</type><listen>unix:dir={root}</listen>"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        bus = start(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = bus.stdout.readline().strip()
        assert self.address, "dbus-daemon printed no address"
        self.env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=os.path.join(root, "run"),
                        XDG_DATA_HOME=os.path.join(root, "share"), DBUS_SESSION_BUS_ADDRESS=self.address)
        daemon = start(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                       env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        daemon.stdin.write(b"corvane-test-password")
        daemon.stdin.close()
        until = time.monotonic() + WAIT
        while not self.owned():
            assert time.monotonic() < until, "the keyring never took org.freedesktop.secrets"
            time.sleep(0.05)

    def owned(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
        return "boolean true" in r.stdout

    def lookup(self, user):
        r = subprocess.run(["secret-tool", "lookup", "service", APP_ID, "user", user], env=self.env,
                           capture_output=True, text=True)
        return r.stdout


class FakeDeepgram:
    """Deepgram's project list, the request a key test makes; every request recorded."""

    def __init__(self, folder):
        os.makedirs(folder)
        script = os.path.join(folder, "script.json")
        with open(script, "w") as f:
            json.dump({"routes": [{"method": "GET", "path": "/v1/projects",
                                   "json": {"projects": [{"project_id": "p1", "name": "Salon"}]}}]}, f)
        self.record = os.path.join(folder, "record.log")
        proc = start(["/usr/bin/python3", os.path.join(PEERS, "fakeprov.py"), "--record", self.record,
                      "--script", script], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline().strip()
        assert line.startswith("READY "), line
        self.base = line.split(" ", 1)[1]

    def authorizations(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [r["headers"].get("authorization") for r in map(json.loads, f) if "method" in r]


class Machine:
    """One data folder and the environments corvane-cmd runs in on it."""

    def __init__(self, root, deepgram):
        self.root = root
        self.data = os.path.join(root, "data")
        self.secrets = os.path.join(self.data, "secrets")
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        base = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                                                  "WAYLAND_DISPLAY", "CORVANE_SECRET_STORE")}
        base.update(HOME=root, CORVANE_PROVIDER_BASES=json.dumps({"deepgram": deepgram.base}))
        # No session bus named, none at the runtime folder.
        self.no_bus = dict(base, XDG_RUNTIME_DIR=os.path.join(root, "run"))
        self.keyring = None

    def with_keyring(self):
        if not self.keyring:
            self.keyring = Keyring(os.path.join(self.root, "keyring"))
        return dict(self.no_bus, XDG_RUNTIME_DIR=self.keyring.env["XDG_RUNTIME_DIR"],
                    DBUS_SESSION_BUS_ADDRESS=self.keyring.address)

    def cmd(self, env, name, args=None, unreadable_as_root=False):
        argv = [CMD, "--data-dir", self.data, name, json.dumps(args or {})]
        if unreadable_as_root and os.geteuid() == 0:
            caps = "-dac_override,-dac_read_search"
            argv = ["setpriv", f"--inh-caps={caps}", f"--bounding-set={caps}", "--", *argv]
        r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=WAIT * 4)
        lines = [line for line in r.stdout.splitlines() if line.strip()]
        answer = json.loads(lines[-1]) if lines else None
        return r.returncode, answer, r.stderr

    def key_files(self):
        """Every entry of the key folder with its mode and content, as root reads it."""
        if not os.path.lexists(self.secrets):
            return None
        seen = {".": oct(os.lstat(self.secrets).st_mode)}
        was = os.stat(self.secrets).st_mode
        os.chmod(self.secrets, 0o700)
        try:
            for name in sorted(os.listdir(self.secrets)):
                path = os.path.join(self.secrets, name)
                with open(path, "rb") as f:
                    seen[name] = (oct(os.lstat(path).st_mode), f.read())
        finally:
            os.chmod(self.secrets, was & 0o7777)
        return seen


def main():
    top = tempfile.mkdtemp(prefix="corvane-store-choice-")
    try:
        deepgram = FakeDeepgram(os.path.join(top, "fake-deepgram"))

        def a_read_without_a_keyring_writes_nothing():
            m = Machine(os.path.join(top, "keys-in-keyring"), deepgram)
            rc, answer, err = m.cmd(m.with_keyring(), "provider_set_key", {"id": "deepgram", "key": KEY, "region": None})
            assert rc == 0, (answer, err)
            assert KEY in m.keyring.lookup("vault"), m.keyring.lookup("vault")
            assert m.key_files() is None, m.key_files()

            # Over SSH, from cron: no session bus. The key test finds no key
            # in the files and leaves nothing behind.
            rc, answer, err = m.cmd(m.no_bus, "provider_test", {"id": "deepgram"})
            assert rc == 1 and answer["code"] == "missing_key", (rc, answer, err)
            assert m.key_files() is None, m.key_files()

            # Back with the keyring: it is chosen, lists the key and reads it.
            env = m.with_keyring()
            rc, answer, err = m.cmd(env, "provider_list")
            assert rc == 0, (answer, err)
            listed = {p["id"]: p for p in answer}
            assert listed["deepgram"]["configured"], listed["deepgram"]
            rc, answer, err = m.cmd(env, "provider_test", {"id": "deepgram"})
            assert rc == 0, (answer, err)
            assert f"Token {KEY}" in deepgram.authorizations(), deepgram.authorizations()

            # A key saved now lands in the keyring, beside the first.
            rc, answer, err = m.cmd(env, "provider_set_key", {"id": "openai", "key": "sk-test-0123456789abcdef",
                                                              "region": None})
            assert rc == 0, (answer, err)
            vault = m.keyring.lookup("vault")
            assert KEY in vault and "sk-test-0123456789abcdef" in vault, vault
            assert m.key_files() is None, m.key_files()
        check("a key read with no session bus writes nothing; the next start with the keyring reads the key it "
              "holds and saves the next one there", a_read_without_a_keyring_writes_nothing)

        def broken_key_files(kind, bus):
            def run():
                m = Machine(os.path.join(top, f"{kind}-{'bus' if bus else 'no-bus'}"), deepgram)
                env = m.with_keyring() if bus else m.no_bus
                rc, answer, err = m.cmd(env, "settings_update", {"patch": {"language": "en"}})
                assert rc == 0, (answer, err)
                os.makedirs(m.secrets, mode=0o700)
                with open(os.path.join(m.secrets, "vault"), "w") as f:
                    f.write('{"v":1,"secrets":{"provider:deepgram":"' + KEY + '"}}' if kind == "unreadable"
                            else "not a vault")
                os.chmod(os.path.join(m.secrets, "vault"), 0o600)
                if kind == "unreadable":
                    os.chmod(m.secrets, 0o000)
                before = m.key_files()
                wanted = (f"The key files in {m.secrets} can't be used: " if kind == "unreadable"
                          else f"The secrets vault in the key files in {m.secrets} is corrupted.")
                for name, args in (("provider_test", {"id": "deepgram"}),
                                   ("provider_set_key", {"id": "openai", "key": "sk-test-0123456789abcdef",
                                                         "region": None})):
                    rc, answer, err = m.cmd(env, name, args, unreadable_as_root=True)
                    assert rc == 1 and answer["code"] == "secrets", (name, rc, answer, err)
                    assert answer["message"].startswith(wanted), (name, answer["message"])
                    assert KEY not in answer["message"], answer["message"]
                assert m.key_files() == before, (before, m.key_files())
                if bus:
                    assert m.keyring.lookup("vault") == "", m.keyring.lookup("vault")
            return run

        for kind in ("unreadable", "corrupt"):
            for bus in (False, True):
                check(f"{kind} key files {'with' if bus else 'without'} a keyring on the bus: the error names the "
                      "folder, nothing is written, the keyring is not chosen", broken_key_files(kind, bus))
    finally:
        for proc in reversed(started):
            proc.terminate()
        for proc in started:
            try:
                proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                proc.kill()
        for top_down, dirs, _ in os.walk(top):
            for d in dirs:
                os.chmod(os.path.join(top_down, d), 0o700)
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
