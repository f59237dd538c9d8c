#!/usr/bin/python3
"""Stream upgrades that never stream cannot fill `corvane --headless` as
built (the agent and fake providers of tests/e2e/calls/voice_basic.json on
a Twilio number).

    upgrade_flood_test.py unsigned <corvane> <corvane-dev>
        1,500 unsigned upgrades a second from 4,096 made-up sources for 25 s,
        none ever sending `start`, each held until the server ends it: 40
        signed webhooks and 40 /health probes answered.
    upgrade_flood_test.py replay <corvane> <corvane-dev>
        A call's stream, signed over the address its answer gave and
        streaming; its upgrade (address and signature) replayed 200 times a
        second for 15 s, each replay held and never sending `start`: 25
        signed webhooks and 25 /health probes answered.

The floods run in worker processes of this script (`worker ...`). Prints
the figures: upgrades opened, answered and held, probes answered, the
slowest answer.
"""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "server"))
sys.path.insert(0, os.path.join(TESTS, "startup"))
sys.path.insert(0, HERE)
from listener_probes import OWN_PLACES, exchange, paced, raise_open_files, two_piece_webhook  # noqa: E402

PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
PROBE_LIMIT = 5.0  # seconds a probe may take before it counts as unanswered


async def flood(port, rate, lasts, first, target, signature):
    """Upgrades at `rate` a second for `lasts` seconds, each held until the
    server ends it (or the flood ends): the counts."""
    got = {"opened": 0, "upgraded": 0, "refused": 0, "ended_by_server": 0, "held_max": 0}
    held = 0
    stop = asyncio.Event()

    async def one(n):
        nonlocal held
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            got["refused"] += 1
            return
        got["opened"] += 1
        try:
            head = (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\n"
                    "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    f"CF-Connecting-IP: 2001:db8::{(first + n) % 4096:x}\r\n")
            if signature:
                head += f"X-Twilio-Signature: {signature}\r\n"
            writer.write((head + "\r\n").encode())
            answer = await reader.readuntil(b"\r\n\r\n")
            if not answer.startswith(b"HTTP/1.1 101"):
                got["refused"] += 1
                return
            got["upgraded"] += 1
            held += 1
            got["held_max"] = max(got["held_max"], held)
            try:
                waiting = asyncio.ensure_future(stop.wait())
                ended = asyncio.ensure_future(reader.read())  # the close frame, then the end
                await asyncio.wait([waiting, ended], return_when=asyncio.FIRST_COMPLETED)
                if ended.done():
                    got["ended_by_server"] += 1
                waiting.cancel()
                ended.cancel()
            finally:
                held -= 1
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            got["refused"] += 1
        finally:
            writer.close()

    began = time.monotonic()

    def going():
        if time.monotonic() - began < lasts:
            return True
        stop.set()  # the held ones end with the flood
        return False
    await paced(one, rate, going)
    return got


def worker(argv):
    port, rate, lasts, first, target, signature = int(argv[0]), float(argv[1]), float(argv[2]), int(argv[3]), argv[4], argv[5]
    raise_open_files()
    print(json.dumps(asyncio.run(flood(port, rate, lasts, first, target, signature))), flush=True)
    return 0


def floods(port, workers, rate, lasts, target, signature=""):
    """Worker processes sharing `rate` a second: their counts summed."""
    procs = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "worker", str(port), str(rate / workers),
                               str(lasts), str(k * 1000), target, signature], stdout=subprocess.PIPE, text=True)
             for k in range(workers)]
    total = {}
    for p in procs:
        out, _ = p.communicate(timeout=lasts + 120)
        assert p.returncode == 0, out
        for k, v in json.loads(out.strip().splitlines()[-1]).items():
            total[k] = total.get(k, 0) + v
    return total


def probes(port, count, lasts):
    """`count` signed webhooks (their body in two pieces) and `count` /health
    probes spread over `lasts` seconds: the (answered, seconds) of each kind."""
    got = {"webhook": [], "/health": []}
    gap = lasts / count
    began = time.monotonic()
    for n in range(count):
        status, took = two_piece_webhook(port, TOKEN, PUBLIC, 5000 + n, gap=0.2)
        got["webhook"].append((status == b"HTTP/1.1 204 No Content" and took < PROBE_LIMIT, took))
        t = time.monotonic()
        try:
            answer = exchange(port, f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"
                              .encode())
        except OSError:
            answer = b""
        took = time.monotonic() - t
        got["/health"].append((answer.startswith(b"HTTP/1.1 200") and took < PROBE_LIMIT, took))
        # The probes' pace across the flood, not a wait for a state.
        time.sleep(max(0.0, began + (n + 1) * gap - time.monotonic()))
    return got


def report(what, flood, got):
    print(f"figures: {what}: {flood['opened']} connections opened, {flood['upgraded']} answered 101, "
          f"{flood['refused']} not, {flood['ended_by_server']} ended by the server, at most {flood['held_max']} held "
          f"at once", flush=True)
    for name, probes_of in got.items():
        answered = sum(1 for ok, _ in probes_of if ok)
        print(f"figures: {name}: {answered} of {len(probes_of)} answered, slowest {max(t for _, t in probes_of):.3f} s",
              flush=True)
    for name, probes_of in got.items():
        assert all(ok for ok, _ in probes_of), (name, probes_of)


def with_flood(port, workers, rate, lasts, target, signature, count):
    """The flood in its workers while the probes run here."""
    counts = {}
    runner = threading.Thread(target=lambda: counts.update(floods(port, workers, rate, lasts, target, signature)))
    runner.start()
    time.sleep(1.0)  # the flood's first second before the first probe: the scenario itself
    got = probes(port, count, lasts - 2)
    runner.join(timeout=lasts + 180)
    assert counts, "the flood's workers reported"
    return counts, got


def main(mode, corvane, dev):
    from carrier_program import Program, own_stream, provider_keys, sign, voice_world
    from headless_test import WAIT, check, results
    from voice_test_e2e import stop_fakes
    import websockets

    raise_open_files()
    scenario = json.load(open(os.path.join(TESTS, "e2e", "calls", "voice_basic.json")))
    top = tempfile.mkdtemp(prefix="corvane-upgrade-flood-")
    fakes, program = [], None
    try:
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii.", "first_message": "Bună ziua, sunt Ana.",
                 "advanced": {"opening": "fixed"}}
        bases, data, env, port = voice_world(top, dev, scenario, agent, NUMBER, PUBLIC, fakes)
        program = Program(corvane, dev, env, data, TOKEN)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")
        provider_keys(program, bases)

        if mode == "unsigned":
            def unsigned_upgrades_leave_room():
                flood, got = with_flood(port, 3, 1500, 25, "/twilio/stream", "", 40)
                report("1,500 unsigned upgrades a second for 25 s", flood, got)
                assert flood["upgraded"] > 0
            check("1,500 unsigned upgrades a second that never send `start`: 40 of 40 signed webhooks and /health "
                  "probes answered", unsigned_upgrades_leave_room)
            return

        def replayed_signature_waits_under_the_caps():
            call_sid = "CA" + "7" * 32
            pairs = [("AccountSid", "AC" + "0" * 32), ("CallSid", call_sid), ("CallStatus", "ringing"),
                     ("From", "+40722000111"), ("To", NUMBER), ("Direction", "inbound")]
            body = urllib.parse.urlencode(pairs)
            # Signed over the address a forwarding header names: the call's
            # stream still goes to the configured public address.
            answer = exchange(port, (f"POST /twilio/voice HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "X-Forwarded-Host: elsewhere.example\r\n"
                                     "X-Twilio-Signature: "
                                     f"{sign(TOKEN, 'https://elsewhere.example/twilio/voice', pairs)}\r\n"
                                     f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}").encode())
            twiml = answer.partition(b"\r\n\r\n")[2].decode()
            assert own_stream(twiml, PUBLIC), twiml
            stream = ElementTree.fromstring(twiml).find("./Connect/Stream")
            url = stream.get("url")
            target = urllib.parse.urlsplit(url).path
            signature = sign(TOKEN, url, [])
            params = {p.get("name"): p.get("value") for p in stream.findall("Parameter")}

            async def the_call():
                async with websockets.connect(f"ws://127.0.0.1:{port}{target}", open_timeout=WAIT,
                                              extra_headers={"X-Twilio-Signature": signature}) as ws:
                    sid = "MZ" + "7" * 32
                    await ws.send(json.dumps({"event": "start", "streamSid": sid, "start": {
                        "streamSid": sid, "callSid": call_sid, "tracks": ["inbound"], "customParameters": params,
                        "mediaFormat": {"encoding": "audio/x-mulaw", "sampleRate": 8000, "channels": 1}}}))
                    first = json.loads(await asyncio.wait_for(ws.recv(), WAIT))
                    assert first.get("event") in ("media", "mark", "clear"), first
                    flood, got = await asyncio.to_thread(with_flood, port, 1, 200, 15, target, signature, 25)
                    report("a call's stream signature replayed 200 times a second for 15 s", flood, got)
                    # The call's own stream is still there.
                    await ws.send(json.dumps({"event": "stop", "streamSid": sid}))
                    return flood
            flood = asyncio.run(the_call())
            assert flood["upgraded"] > 0 and flood["held_max"] < OWN_PLACES, flood
        check("a call's stream signature replayed 200 times a second waits under the caps: 25 of 25 signed webhooks "
              "and /health probes answered", replayed_signature_waits_under_the_caps)
    finally:
        if program:
            if results["failed"]:
                print("\n".join(program.seen[-30:]), flush=True)
            program.stop()
        stop_fakes(fakes)
        shutil.rmtree(top, ignore_errors=True)
        print(f"{results['passed']} passed, {results['failed']} failed", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "worker":
        sys.exit(worker(sys.argv[2:]))
    main(sys.argv[1], sys.argv[2], sys.argv[3])
    from headless_test import results
    sys.exit(1 if results["failed"] else 0)
