#!/usr/bin/python3
"""Signed and unsigned traffic on the carrier routes of `corvane --headless`
as built, with the agent and fake providers of
tests/e2e/calls/voice_basic.json on a Twilio number:

- a signed voice webhook sent again before its stream opens, as it was or
  spelled anew under the same signature (the call id's boundary moved into
  its name or into the value before it, a field repeated), gets the same
  answer and starts no second session, also when the spellings come at
  once; once the stream has opened and the call has ended, and after a
  restart, each spelling is refused and stores no call; a new call still
  starts;
- a call id answered without a session (answering off) is refused when it
  comes again, in any spelling, once answering is on; one answered 25 h
  before is refused after a later call; neither stores a call;
- 500 unsigned webhooks and 200 unsigned stream upgrades leave the log a few
  lines longer with what it held still there, and a signed call still gets
  its stream.

    replay_flood_test.py <corvane> <corvane-dev>
"""
import asyncio
import json
import os
import shutil
import socket
import sqlite3
import sys
import tempfile
import threading
import time
import urllib.parse
from xml.etree import ElementTree

import websockets

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "server"))
from program_test import Ipc  # noqa: E402  (the local server's, not this folder's)
from voice_test_e2e import stop_fakes  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carrier_program import Program, provider_keys, sign, voice_world  # noqa: E402
from headless_test import WAIT, check, results  # noqa: E402

CORVANE, DEV = sys.argv[1], sys.argv[2]
SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
REJECT = '<?xml version="1.0" encoding="UTF-8"?><Response><Reject reason="busy"/></Response>'
# The tunnel names each request's source: the carrier's media servers, and
# someone else.
CARRIER_SOURCE = "54.172.60.3"
OTHER_SOURCE = "198.51.100.7"


def post(port, pairs, signed=True, source=CARRIER_SOURCE, signed_pairs=None):
    """Posts `pairs` as the voice webhook's body, signed over `signed_pairs`
    (by default the pairs themselves)."""
    body = urllib.parse.urlencode(pairs).encode()
    headers = ["Content-Type: application/x-www-form-urlencoded", f"CF-Connecting-IP: {source}"]
    if signed:
        headers.append("X-Twilio-Signature: " + sign(TOKEN, PUBLIC + "/twilio/voice", signed_pairs or pairs))
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        lines = ["POST /twilio/voice HTTP/1.1", f"Host: 127.0.0.1:{port}", *headers,
                 f"Content-Length: {len(body)}", "Connection: close", "", ""]
        s.sendall("\r\n".join(lines).encode() + body)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), rest.decode()


def call_pairs(call_sid):
    return [("AccountSid", "AC" + "0" * 32), ("CallSid", call_sid), ("CallStatus", "ringing"),
            ("From", "+40722000111"), ("To", NUMBER), ("Direction", "inbound")]


def spellings(pairs):
    """The captured request as it was and as someone who copied it can spell
    it anew: bodies its signature still covers (names and values signed
    unseparated, repeats once), most with no valid call id left."""
    sid = dict(pairs)["CallSid"]
    others = [p for p in pairs if p[0] != "CallSid"]
    out = {
        "as captured": pairs,
        "the id's first letter moved to its name": [("CallSidC", sid[1:])] + others,
        "the name's last letter moved to the id": [("CallSi", "d" + sid)] + others,
        "the id moved into the value before it":
            [(n, v + "CallSid" + sid) if n == "AccountSid" else (n, v) for n, v in others],
        "a field repeated": pairs + [p for p in pairs if p[0] == "From"] * 2,
    }
    for name, spelled in out.items():
        assert sign(TOKEN, "x", spelled) == sign(TOKEN, "x", pairs), name
    return out


def stream_params(body):
    stream = ElementTree.fromstring(body).find("./Connect/Stream")
    assert stream is not None, body
    return {p.get("name"): p.get("value") for p in stream.findall("Parameter")}


async def open_stream(port, params, call_sid, source=CARRIER_SOURCE):
    """The carrier's side of a stream: connected, start, then the first
    message of the agent; ends it with `stop`."""
    url = f"ws://127.0.0.1:{port}/twilio/stream"
    async with websockets.connect(url, extra_headers={"CF-Connecting-IP": source}, open_timeout=WAIT) as ws:
        sid = "MZ" + "1" * 32
        await ws.send(json.dumps({"event": "connected", "protocol": "Call", "version": "1.0.0"}))
        await ws.send(json.dumps({"event": "start", "streamSid": sid, "start": {
            "streamSid": sid, "callSid": call_sid, "tracks": ["inbound"], "customParameters": params,
            "mediaFormat": {"encoding": "audio/x-mulaw", "sampleRate": 8000, "channels": 1}}}))
        first = json.loads(await asyncio.wait_for(ws.recv(), WAIT))
        await ws.send(json.dumps({"event": "stop", "streamSid": sid}))
        return first


def calls(data):
    with sqlite3.connect(f"file:{os.path.join(data, 'corvane.sqlite')}?mode=ro", uri=True) as db:
        return db.execute("SELECT id, status FROM calls ORDER BY started_at").fetchall()


def until(fn, what):
    deadline = time.monotonic() + WAIT
    while not (got := fn()):
        assert time.monotonic() < deadline, what
        time.sleep(0.05)
    return got


def main():
    scenario = json.load(open(SCENARIO))
    top = tempfile.mkdtemp(prefix="corvane-carrier-replay-")
    fakes, program = [], None
    try:
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii.", "first_message": "Bună ziua, sunt Ana.",
                 "advanced": {"opening": "fixed"}}
        bases, data, env, port = voice_world(top, DEV, scenario, agent, NUMBER, PUBLIC, fakes)

        def start():
            p = Program(CORVANE, DEV, env, data, TOKEN)
            p.wait_line(f"server: ascult pe http://127.0.0.1:{port}")
            return p

        program = start()

        provider_keys(program, bases)

        replayed = "CA" + "e" * 32

        def post_spellings(sid, together=False):
            """Every spelling of the call's signed webhook: its answer by name."""
            captured = call_pairs(sid)
            spelled = spellings(captured)
            if not together:
                return {name: post(port, body, signed_pairs=captured) for name, body in spelled.items()}
            got, errors = {}, []

            def one(name, body):
                try:
                    got[name] = post(port, body, signed_pairs=captured)
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(e)
            threads = [threading.Thread(target=one, args=item) for item in spelled.items()]
            for t in threads:
                t.start()
            for t in threads:
                t.join(WAIT)
            assert not errors and len(got) == len(spelled), (errors, got)
            return got

        def refused_in_every_spelling(sid):
            stored = len(calls(data))
            answers = post_spellings(sid)
            assert all(a == (200, REJECT) for a in answers.values()), answers
            assert len(calls(data)) == stored, calls(data)

        def one_session_per_signed_request():
            for sid, together in ((replayed, False), ("CA" + "d" * 32, True)):
                stored = len(calls(data))
                answers = post_spellings(sid, together)
                print(f"# figures: {len(answers)} spellings of one signed webhook "
                      f"{'at once' if together else 'in turn'}: {len(calls(data)) - stored} call(s) started", flush=True)
                first = answers["as captured"]
                assert first[0] == 200 and "<Connect>" in first[1], first
                assert all(a == first for a in answers.values()), "a repeat before the stream gets the same answer"
                assert len(calls(data)) == stored + 1, calls(data)
                got = asyncio.run(open_stream(port, stream_params(first[1]), sid))
                assert got.get("event") in ("media", "mark", "clear"), got
                until(lambda: calls(data)[-1][1] != "live", "the call ended")
                refused_in_every_spelling(sid)
        check("a signed webhook sent again before its stream, in any spelling, gets the same answer; after the call a "
              "refusal", one_session_per_signed_request)

        def answering(on):
            async def save():
                async with Ipc(program) as ipc:
                    saved = await ipc.call("settings_update", {"patch": {"auto_answer": on}})
                    assert "result" in saved, saved
            asyncio.run(save())

        def answered_once_whatever_the_answer():
            refused = "CA" + "a" * 32
            answering(False)
            stored = len(calls(data))
            status, body = post(port, call_pairs(refused))
            assert (status, body) == (200, REJECT), (status, body)
            answering(True)
            refused_in_every_spelling(refused)
            assert len(calls(data)) == stored, calls(data)
        check("a call id refused while answering is off is refused when it comes again in any spelling",
              answered_once_whatever_the_answer)

        def refused_a_day_later():
            old, later = "CA" + "b" * 32, "CA" + "c" * 32
            for sid in (old, later):
                status, body = post(port, call_pairs(sid))
                assert status == 200 and "<Connect>" in body, (status, body)
                got = asyncio.run(open_stream(port, stream_params(body), sid))
                assert got.get("event") in ("media", "mark", "clear"), got
                until(lambda: calls(data)[-1][1] != "live", "the call ended")
                if sid == old:
                    # The first call was answered 25 hours ago.
                    with sqlite3.connect(os.path.join(data, "corvane.sqlite")) as db:
                        changed = db.execute("UPDATE carrier_call_sids SET answered_ms = answered_ms - ? "
                                             "WHERE call_sid = ?", (25 * 3600 * 1000, old)).rowcount
                    assert changed == 1, changed
            stored = len(calls(data))
            status, body = post(port, call_pairs(old))
            assert (status, body) == (200, REJECT), (status, body)
            assert len(calls(data)) == stored, calls(data)
        check("a call id answered 25 h ago is refused after a later call", refused_a_day_later)

        log_file = os.path.join(data, "logs", "Corvane.log")

        def floods_leave_the_log_and_the_carrier():
            before = open(log_file, encoding="utf-8").read().splitlines()
            assert any("server: ascult pe" in l for l in before), before[-5:]
            for i in range(500):
                status, _ = post(port, call_pairs(f"CA{i:032d}"), signed=False, source=f"203.0.113.{i % 250}")
                assert status == 403, status
            held = []
            for _ in range(200):
                s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                s.sendall((f"GET /twilio/stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\n"
                           "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           f"CF-Connecting-IP: {OTHER_SOURCE}\r\n\r\n").encode())
                answer = s.recv(4096)
                assert answer.startswith(b"HTTP/1.1 101"), answer
                held.append(s)

            def ended(s):
                """The server has closed the socket (its close frame, then the end)."""
                s.setblocking(False)
                try:
                    while s.recv(4096):
                        pass
                    return True
                except BlockingIOError:
                    return False
                except ConnectionError:
                    return True
            # Every upgrade is let in; the source's oldest waiting ones make
            # room for its newer ones, so only 8 of its sockets still wait.
            until(lambda: sum(map(ended, held)) >= 192, "the source's older sockets closed")
            assert sum(map(ended, held)) == 192, sum(map(ended, held))
            flood = open(log_file, encoding="utf-8").read().splitlines()[len(before):]
            assert 1 <= len(flood) <= 6, "\n".join(flood[:60])
            assert all(" — de la " in l for l in flood), flood
            # The carrier's call gets its answer and its stream meanwhile.
            status, body = post(port, call_pairs("CA" + "f" * 32))
            assert status == 200 and "<Connect>" in body, (status, body)
            got = asyncio.run(open_stream(port, stream_params(body), "CA" + "f" * 32))
            assert got.get("event") in ("media", "mark", "clear"), got
            after = open(log_file, encoding="utf-8").read().splitlines()
            assert after[:len(before)] == before, "the log was started afresh"
            for s in held:
                s.close()
        check("500 unsigned webhooks and 200 unsigned stream upgrades add a few log lines; the carrier gets through",
              floods_leave_the_log_and_the_carrier)

        def refused_after_a_restart():
            nonlocal program
            program.stop()
            program = start()
            refused_in_every_spelling(replayed)
            # A new call: its own id and signature.
            fresh = "CA" + "1" * 32
            stored = len(calls(data))
            status, body = post(port, call_pairs(fresh))
            assert status == 200 and "<Connect>" in body, (status, body)
            assert len(calls(data)) == stored + 1, calls(data)
            got = asyncio.run(open_stream(port, stream_params(body), fresh))
            assert got.get("event") in ("media", "mark", "clear"), got
        check("after a restart the same signed webhook, in any spelling, is refused and stores no call; a new call "
              "starts", refused_after_a_restart)
    finally:
        if program:
            program.stop()
        stop_fakes(fakes)
        shutil.rmtree(top, ignore_errors=True)
    print(f"# {results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
