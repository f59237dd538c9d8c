#!/usr/bin/python3
"""A carrier stream that stalls in the middle of the caller's sentence, end
to end: `corvane --headless` with the agent and fake providers of
tests/e2e/calls/voice_basic.json on a Twilio number, and
tests/peers/twilio_carrier.py as Twilio. A lost TCP segment on a stream
across the internet holds the frames behind it back and then delivers them
at once; here the sentence's frames are held 300 ms and then 800 ms. The
call stores one caller turn, the transcriber gets the same audio as from a
call whose frames flowed (within 100 ms: no silence made up for the holds),
and the agent's answer is heard.

    carrier_stall_e2e.py <corvane> <corvane-dev> <speech fixtures folder>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

CORVANE, DEV, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "server"))
from program_test import WAIT  # noqa: E402
from voice_test_e2e import stop_fakes  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carrier_program import Program, provider_keys, stored_call, voice_world  # noqa: E402

SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
# The sentence lasts 2.38 s: held 0.7 s and 1.5 s into it.
HOLDS = ["700:300", "1500:800"]


def listened_ms(top):
    """The audio of each transcription request the fake got, in ms."""
    out = []
    for line in open(os.path.join(top, "fake-stt", "record.log")):
        entry = json.loads(line)
        if entry.get("path") != "/v1/listen" or "body_hex" not in entry:
            continue
        wav = bytes.fromhex(entry["body_hex"])
        rate = int.from_bytes(wav[24:28], "little")
        out.append((len(wav) - 44) // 2 * 1000 // max(rate, 1))
    return out


def call(top, port, call_sid, caller, holds):
    # Each call from its own number: the second caller has no memory of the first call.
    args = ["/usr/bin/python3", os.path.join(TESTS, "peers", "twilio_carrier.py"),
            "--server", f"http://127.0.0.1:{port}", "--public", PUBLIC, "--auth-token", TOKEN,
            "--to", NUMBER, "--from", caller, "--call-sid", call_sid,
            "--audio", os.path.join(FIXTURES, "caller_question_ro.wav"), "--listen-ms", "20000"]
    for h in holds:
        args += ["--hold", h]
    carrier = subprocess.run(args, capture_output=True, text=True, timeout=180)
    assert carrier.returncode == 0, carrier.stderr[-2000:]
    got = json.loads(carrier.stdout.strip().splitlines()[-1])
    assert got["status"] == 200 and got["closed_by"] == "carrier", got
    return got



def main():
    scenario = json.load(open(SCENARIO))
    top = tempfile.mkdtemp(prefix="corvane-carrier-stall-")
    fakes, program, failed = [], None, []
    try:
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
                 "first_message": "Bună ziua, sunt Ana. Cu ce vă ajut?", "advanced": {"opening": "fixed"}}
        bases, data, env, port = voice_world(top, DEV, scenario, agent, NUMBER, PUBLIC, fakes)
        program = Program(CORVANE, DEV, env, data, TOKEN)
        provider_keys(program, bases)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")

        flowing = call(top, port, "CA" + "e" * 32, "+40722000111", [])
        row, roles = stored_call(data)
        first = row[0]
        assert roles == ["agent", "caller", "agent"], roles
        heard = listened_ms(top)
        assert len(heard) == 1, heard
        print(f"ok - frames that flow: one caller turn, {heard[0]} ms to the transcriber, "
              f"{flowing['agent_ms']} ms of agent audio heard", flush=True)

        held = call(top, port, "CA" + "f" * 32, "+40722000222", HOLDS)
        _, roles = stored_call(data, first)
        assert roles == ["agent", "caller", "agent"], roles
        heard = listened_ms(top)
        assert len(heard) == 2, f"the held sentence made {len(heard) - 1} transcriptions: {heard}"
        assert abs(heard[1] - heard[0]) <= 100, heard
        assert held["agent_ms"] > 1000, held
        print(f"ok - frames held {' and '.join(h.split(':')[1] for h in HOLDS)} ms: one caller turn, "
              f"{heard[1]} ms to the transcriber, {held['agent_ms']} ms of agent audio heard", flush=True)
    except Exception as e:  # noqa: BLE001 - report with the program's last lines
        failed.append(e)
        print(f"not ok - {e!r}", flush=True)
        if program:
            print("\n".join(program.seen[-40:]), flush=True)
    finally:
        if program:
            program.stop()
        stop_fakes(fakes)
        shutil.rmtree(top, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
