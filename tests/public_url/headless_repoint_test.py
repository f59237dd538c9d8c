#!/usr/bin/python3
"""The program itself re-points the Twilio numbers at start-up: with "Take
calls" on and a manual public address, `corvane --headless` synchronises the
stored Twilio numbers of the stream route (here with no account connected,
so each gets the not-connected row and nothing is sent) and logs the outcome.

    headless_repoint_test.py <corvane binary> <corvane-dev binary>
"""
import os
import queue
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

CORVANE, DEV = sys.argv[1], sys.argv[2]
WAIT = 60  # seconds allowed for the line on a loaded machine


def main():
    root = tempfile.mkdtemp(prefix="corvane-repoint-")
    proc = None
    try:
        data = os.path.join(root, "data")
        env = dict(os.environ, CORVANE_DATA_DIR=data, HOME=root, XDG_RUNTIME_DIR=root)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        subprocess.run([DEV, "numbers", data, "import-twilio", "PN11111111111111111111111111111111", "+40311111111"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        with sqlite3.connect(os.path.join(data, "corvane.sqlite")) as db:
            db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('public_url', ?)", ('"https://pub.example"',))
        proc = subprocess.Popen([CORVANE, "--headless", "--ui-port", "0"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stdout], daemon=True).start()
        want = re.compile(r"twilio: 0 din 1 numere îndreptate spre https://pub\.example$")
        deadline = time.monotonic() + WAIT
        seen = []
        while time.monotonic() < deadline:
            try:
                line = lines.get(timeout=0.5)
            except queue.Empty:
                if proc.poll() is not None:
                    break
                continue
            seen.append(line)
            if want.search(line):
                print("ok - start-up re-pointed the Twilio numbers")
                return 0
        print("not ok - no re-point line; output:\n" + "\n".join(seen[-40:]))
        return 1
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
