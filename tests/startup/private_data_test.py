#!/usr/bin/python3
"""The data folder is its user's alone, as the programs built leave it: after
a start and one stored voice test with its recording, and after corvane-cmd
on a fresh folder, no file or folder below the data folder grants group or
others any right; an existing folder pointed at as the data folder keeps
its rights and so do the folders and files it held, the program's names
among them, empty or not, and what the program writes there is private
(a database of its own left open to others is closed again). A file the user saves
elsewhere (a CSV export) gets the rights of the user's file-creation mask.

    private_data_test.py <corvane> <corvane-cmd> <speech fixtures folder>

Run with the usual file-creation mask (022): the programs set their own.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "server"))
from headless_test import WAIT, Instance, check, env_for, results  # noqa: E402
from voice_test_e2e import call_stored, fakes_start, program_start, stop_all, voice_test_call  # noqa: E402

CORVANE, CORVANE_CMD, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]


def open_to_others(folder):
    """Every path below `folder` (itself included) whose mode grants group or others a right."""
    found = []
    for top, dirs, files in os.walk(folder):
        for path in [top, *(os.path.join(top, n) for n in files)]:
            mode = os.lstat(path).st_mode
            if not stat.S_ISLNK(mode) and mode & 0o077:
                found.append(f"{oct(mode & 0o777)} {os.path.relpath(path, folder)}")
    return found


def main():
    os.umask(0o022)
    top = tempfile.mkdtemp(prefix="corvane-private-")
    try:
        def after_a_recorded_call():
            folder = os.path.join(top, "call")
            os.makedirs(folder)
            fakes, program = [], None
            try:
                scenario, fakes, bases = fakes_start(folder)
                program = program_start(folder, bases)
                started, _ = voice_test_call(program, scenario, bases, FIXTURES)
                data = os.path.join(folder, "data")
                row = call_stored(os.path.join(data, "corvane.sqlite"), started["call_id"])
                assert row[2] and os.path.getsize(os.path.join(data, "recordings", row[2])) > 44, row
                # The database, its journal, the recording and the log are
                # all there while the program runs.
                for name in ("corvane.sqlite", "corvane.sqlite-wal", os.path.join("logs", "Corvane.log")):
                    assert os.path.exists(os.path.join(data, name)), name
                assert open_to_others(data) == [], open_to_others(data)
            except Exception:
                if program:
                    print("\n".join(program.seen[-40:]), flush=True)
                raise
            finally:
                stop_all(program, fakes)
        check("after a start and a recorded voice test nothing in the data folder is open to others",
              after_a_recorded_call)

        def tool_on_a_fresh_folder():
            data = os.path.join(top, "cmd")
            r = subprocess.run([CORVANE_CMD, "--data-dir", data, "settings_get"],
                               env=dict(env_for(data), CORVANE_SECRET_STORE="memory"),
                               capture_output=True, text=True, timeout=WAIT * 2)
            assert r.returncode == 0, (r.stdout, r.stderr)
            assert os.path.exists(os.path.join(data, "corvane.sqlite"))
            assert open_to_others(data) == [], open_to_others(data)
        check("corvane-cmd leaves a fresh data folder open to nobody else", tool_on_a_fresh_folder)

        def existing_folder_kept():
            # A folder the user already had, pointed at as the data folder,
            # holding folders with the program's names (two of them empty)
            # and files of theirs, and the program's database of an earlier
            # run left open to others.
            data = os.path.join(top, "existing")
            kept = {"": 0o755, "notes.txt": 0o644, "team": 0o2775}
            os.makedirs(os.path.join(data, "team"))
            for name in ("documents", "logs"):
                os.makedirs(os.path.join(data, name))
                kept[name] = 0o755
                kept[os.path.join(name, "mine.txt")] = 0o644
            for name in ("models", "bin"):
                os.makedirs(os.path.join(data, name))
                kept[name] = 0o755
            for name in kept:
                path = os.path.join(data, name)
                if name.endswith(".txt"):
                    with open(path, "w") as f:
                        f.write("mine\n")
            for name, mode in kept.items():
                os.chmod(os.path.join(data, name), mode)
            database = os.path.join(data, "corvane.sqlite")
            open(database, "w").close()
            os.chmod(database, 0o644)
            inst = Instance(data)
            try:
                changed = {n: oct(stat.S_IMODE(os.lstat(os.path.join(data, n)).st_mode)) for n in kept
                           if stat.S_IMODE(os.lstat(os.path.join(data, n)).st_mode) != kept[n]}
                assert changed == {}, changed
                assert inst.count(r"dosarul de date: drepturile lui .*") == 0
                # What the program wrote there is private: the database, its
                # journals, the log, the lock, the folder it made.
                assert stat.S_IMODE(os.stat(database).st_mode) == 0o600, oct(os.stat(database).st_mode)
                assert stat.S_IMODE(os.stat(os.path.join(data, "recordings")).st_mode) == 0o700
                for name in ("corvane.sqlite", os.path.join("logs", "Corvane.log")):
                    assert os.path.exists(os.path.join(data, name)), name
                own = [e for e in open_to_others(data) if e.split(" ", 1)[1] not in (*kept, ".")]
                assert own == [], own
            finally:
                inst.stop()
        check("an existing folder with the program's folder names at 0755, empty or not, and files at 0644 is "
              "unchanged after a start, and what the program writes there is private", existing_folder_kept)

        def export_gets_the_users_mask():
            data = os.path.join(top, "export-data")
            shared = os.path.join(top, "for-a-colleague")
            os.makedirs(shared)
            os.chmod(shared, 0o777)
            csv = os.path.join(shared, "calls.csv")
            r = subprocess.run([CORVANE_CMD, "--data-dir", data, "call_export_csv",
                                json.dumps({"filter": {}, "path": csv, "tz_offset_min": 0})],
                               env=dict(env_for(data), CORVANE_SECRET_STORE="memory"),
                               capture_output=True, text=True, timeout=WAIT * 2)
            assert r.returncode == 0, (r.stdout, r.stderr)
            assert stat.S_IMODE(os.stat(csv).st_mode) == 0o644, oct(os.stat(csv).st_mode)
            assert open_to_others(data) == [], open_to_others(data)
        check("a CSV export under the mask 022 is 0644, the data folder still open to nobody else",
              export_gets_the_users_mask)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
