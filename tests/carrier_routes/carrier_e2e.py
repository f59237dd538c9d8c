#!/usr/bin/python3
"""A carrier call end to end: `corvane --headless --ui-port 0` on a manual
public address, with the agent and fake providers of
tests/e2e/calls/voice_basic.json on a Twilio number, and Twilio's side played
by tests/peers/twilio_carrier.py: signed webhook, Connect answer, media
stream with espeak-ng caller speech, greeting and answer back as mu-law with
their marks echoed, then `stop`. The stored call ends as the caller's
hang-up, with caller and agent turns; the agent's audio has speech.

    carrier_e2e.py <corvane> <corvane-dev> <speech fixtures folder>

The auth token is stored with `corvane-dev vault --data-dir` in the same
private keyring the program uses; provider keys go through /ipc.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

CORVANE, DEV, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "server"))
from program_test import WAIT  # noqa: E402
from voice_test_e2e import stop_fakes  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carrier_program import Program, own_stream, provider_keys, rms, stored_call, voice_world  # noqa: E402

SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
CALL_SID = "CA" + "d" * 32



def main():
    scenario = json.load(open(SCENARIO))
    top = tempfile.mkdtemp(prefix="corvane-carrier-e2e-")
    fakes, program, failed = [], None, []
    try:
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
                 "first_message": "Bună ziua, sunt Ana. Cu ce vă ajut?", "advanced": {"opening": "fixed"}}
        bases, data, env, port = voice_world(top, DEV, scenario, agent, NUMBER, PUBLIC, fakes)
        program = Program(CORVANE, DEV, env, data, TOKEN)
        provider_keys(program, bases)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")

        saved_agent = os.path.join(top, "agent.wav")
        carrier = subprocess.run(["/usr/bin/python3", os.path.join(TESTS, "peers", "twilio_carrier.py"),
                                  "--server", f"http://127.0.0.1:{port}", "--public", PUBLIC, "--auth-token", TOKEN,
                                  "--to", NUMBER, "--call-sid", CALL_SID,
                                  "--audio", os.path.join(FIXTURES, "caller_question_ro.wav"),
                                  "--listen-ms", "20000", "--save-agent", saved_agent],
                                 capture_output=True, text=True, timeout=180)
        assert carrier.returncode == 0, carrier.stderr[-2000:]
        got = json.loads(carrier.stdout.strip().splitlines()[-1])
        assert got["status"] == 200 and own_stream(got["body"], PUBLIC), got
        assert got["agent_ms"] > 1000 and got["marks"] >= 2 and got["closed_by"] == "carrier", got
        level, n = rms(saved_agent)
        assert n > 8000 and level > 300, (level, n)
        print(f"ok - the carrier heard {got['agent_ms']} ms of agent audio (level {level:.0f}), "
              f"echoed {got['marks']} marks and stopped the stream", flush=True)

        (_, _, status, end_reason), roles = stored_call(data)
        row = (status, end_reason)
        assert status == "hangup" and json.loads(end_reason)["kind"] == "caller_hangup", row
        assert "caller" in roles and roles.count("agent") >= 2, roles
        print(f"ok - the stored call ends {status} with caller_hangup, turns {roles}", flush=True)
    except Exception as e:  # noqa: BLE001 - report with the program's last lines
        failed.append(e)
        print(f"not ok - {e!r}", flush=True)
        traceback.print_exc(file=sys.stdout)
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
