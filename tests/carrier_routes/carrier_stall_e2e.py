#!/usr/bin/python3
"""A carrier stream that stalls in the middle of the caller's sentence, end
to end: `corvane --headless` with the agent and fake providers of
tests/e2e/calls/voice_basic.json on a Twilio number, and
tests/peers/twilio_carrier.py as Twilio. A lost TCP segment on a stream
across the internet holds the frames behind it back and then delivers them
at once. A carrier's stream sends the caller's silence too, so time without
its frames is the network's: however long a hold short of a dead stream
(300 and 800 ms, then 2 and 3 s), the call stores one caller turn, the
transcriber gets the same audio as from a call whose frames flowed (within
100 ms: no silence made up for the holds), no answer reaches the caller
before the sentence's last frame, and the agent's answer is heard. The
stream's network line gives the longest time without frames and the stops.

With "short" the agent's greeting asks a yes-or-no question, so the answer
may end sooner (short-answer mode): the same holds for 2 and 3 s. And a
stream dead past its limit, so that the turn ends on the clock while the
sentence's rest is held back: the rest, come while the agent answers the
first part, is stored as a caller turn and sent to the model, never taken
for a confirmation over the agent.

    carrier_stall_e2e.py <corvane> <corvane-dev> <speech fixtures folder> [short]
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import traceback

CORVANE, DEV, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]
SHORT = len(sys.argv) > 4 and sys.argv[4] == "short"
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
# The sentence lasts 2.38 s. Held inside its first 0.7 s of speech in
# short-answer mode (the short patience applies), else in its middle.
HELD_AT = 600 if SHORT else 1000
CASES = ([] if SHORT else [["700:300", "1500:800"]]) + [[f"{HELD_AT}:2000"], [f"{HELD_AT}:3000"]]
# Past the stream's 5 s limit: the turn ends on the clock; the rest (0.9 s)
# comes back while the agent answers the first part.
PAST_LIMIT = ["1500:7000"]
NETWORK = re.compile(r"twilio\[(CA\w+)\]: flux audio de la apelant: (\d+) cadre primite, (\d+) pierdute, "
                     r"cel mai lung timp fără audio (\d+) ms, (\d+) opriri mai lungi de 400 ms")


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


def asked(top):
    """The last user message of each request the model got in a call (not
    the summary of a stored call, which quotes the whole transcript)."""
    out = []
    for line in open(os.path.join(top, "fake-llm", "record.log")):
        entry = json.loads(line)
        messages = (entry.get("json") or {}).get("messages") or []
        users = [m.get("content") for m in messages if m.get("role") == "user"]
        if users and not str(users[-1]).startswith("Transcrierea:"):
            out.append(users[-1])
    return out


def caller_texts(data, key):
    db = sqlite3.connect(f"file:{os.path.join(data, 'corvane.sqlite')}?mode=ro", uri=True)
    try:
        return [r[0] for r in db.execute("SELECT text FROM call_turns WHERE call_key = ? AND role = 'caller' "
                                         "ORDER BY idx", (key,))]
    finally:
        db.close()


def network_line(program, call_sid):
    for line in program.seen:
        m = NETWORK.search(line)
        if m and m.group(1) == call_sid:
            return [int(g) for g in m.groups()[1:]]
    raise AssertionError(f"no network line for {call_sid}")


def call(port, call_sid, caller, holds):
    # Each call from its own number: a caller has no memory of an earlier call.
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
        greeting = "Bună ziua, sunt Ana. Doriți o programare?" if SHORT else "Bună ziua, sunt Ana. Cu ce vă ajut?"
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
                 "advanced": {"opening": "fixed"}}
        scenario["agent"]["first_message"] = greeting
        bases, data, env, port = voice_world(top, DEV, scenario, agent, NUMBER, PUBLIC, fakes)
        program = Program(CORVANE, DEV, env, data, TOKEN)
        provider_keys(program, bases)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")
        mode = "short-answer mode" if SHORT else "normal mode"

        flowing = call(port, "CA" + "e" * 32, "+40722000100", [])
        row, roles = stored_call(data)
        before = row[0]
        assert roles == ["agent", "caller", "agent"], roles
        heard = listened_ms(top)
        assert len(heard) == 1, heard
        assert flowing["agent_ms_in_audio"] == 0, flowing
        print(f"ok - {mode}, frames that flow: one caller turn, {heard[0]} ms to the transcriber, "
              f"{flowing['agent_ms']} ms of agent audio heard", flush=True)

        for i, holds in enumerate(CASES):
            sid = "CA" + str(i + 1) * 32
            held = call(port, sid, f"+4072200011{i}", holds)
            row, roles = stored_call(data, before)
            before = row[0]
            assert roles == ["agent", "caller", "agent"], (holds, roles)
            now = listened_ms(top)
            assert len(now) == len(heard) + 1, f"{holds}: the held sentence made {len(now) - len(heard)} " \
                                               f"transcriptions: {now}"
            heard = now
            assert abs(heard[-1] - heard[0]) <= 100, (holds, heard)
            assert held["agent_ms_in_audio"] == 0, f"{holds}: an answer was heard inside the sentence: {held}"
            assert held["agent_ms"] > 1000, held
            # A busy machine may stop the fake's frames for a moment too: at least the holds.
            frames, lost, longest, stops = network_line(program, sid)
            longest_hold = max(int(h.split(":")[1]) for h in holds)
            assert lost == 0 and stops >= sum(int(h.split(":")[1]) > 400 for h in holds), (holds, lost, stops)
            assert longest_hold - 40 <= longest <= longest_hold + 2000, (holds, longest)
            print(f"ok - {mode}, frames held {' and '.join(h.split(':')[1] for h in holds)} ms: one caller turn, "
                  f"{heard[-1]} ms to the transcriber, no agent audio before the sentence's last frame, "
                  f"{held['agent_ms']} ms of agent audio heard; network line: {frames} frames, {lost} lost, "
                  f"longest {longest} ms without, {stops} stops", flush=True)

        if SHORT:
            sid = "CA" + "d" * 32
            asked_before = len(asked(top))
            held = call(port, sid, "+40722000199", PAST_LIMIT)
            row, roles = stored_call(data, before)
            texts = caller_texts(data, row[0])
            parts = listened_ms(top)[len(heard):]
            questions = asked(top)[asked_before:]
            assert len(parts) == 2, f"the parts of the sentence were transcribed as {parts}"
            # The fake transcriber names the bytes it heard: the rest is the second part.
            rest = f"heard {parts[1] * 32} bytes at 16000 Hz"
            assert rest in texts, (rest, texts)
            assert any(rest in q for q in questions), (rest, questions)
            print(f"ok - short-answer mode, the stream dead {PAST_LIMIT[0].split(':')[1]} ms: the turn ended on the "
                  f"clock, the transcriber got {parts[0]} ms then the rest's {parts[1]} ms; the rest is stored "
                  f"({texts}) and the model was asked {len(questions)} times, last with {questions[-1]!r}; "
                  f"roles {roles}", flush=True)
    except Exception as e:  # noqa: BLE001 - report with the program's last lines
        failed.append(e)
        print(f"not ok - {e!r}", flush=True)
        traceback.print_exc(file=sys.stdout)
        if program:
            print("\n".join(program.seen[-60:]), flush=True)
    finally:
        if program:
            program.stop()
        stop_fakes(fakes)
        shutil.rmtree(top, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
