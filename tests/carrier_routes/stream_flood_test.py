#!/usr/bin/python3
"""A signed carrier call while strangers fill the media-stream route of
`corvane --headless` as built (the agent and fake providers of
tests/e2e/calls/voice_basic.json on a Twilio number, Twilio's side played by
tests/peers/twilio_carrier.py):

- 64 silent stream upgrades from 8 made-up sources, each opened again as the
  server closes it, fill every wait for a start message;
- 512 upgrades that send a start with a made-up token and then hold their
  socket, answering nothing, are each ended by the server at once (by a
  close, or a reset: a stranger's socket may end either way, and one may
  even be ended before its upgrade is answered);
- then the carrier's call: its webhook is answered, its stream opens, the
  agent hears the caller and the caller hears the agent;
- /health answers throughout.

Then 400 silent stream upgrades a second from 4,096 made-up sources, each
held until the server ends it: three signed calls whose start comes 300 ms
after the upgrade's answer, and one unsigned call (an older set-up's) whose
start comes after 20 ms, each heard both ways.

Prints the figures: sockets held, probes answered, the slowest probe, how
long the server took to end the refused streams, and the call's times.

    stream_flood_test.py <corvane> <corvane-dev> <speech fixtures folder>
"""
import asyncio
import json
import os
import shutil
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "server"))
from voice_test_e2e import stop_fakes  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carrier_program import Program, own_stream, provider_keys, rms, stored_call, voice_world  # noqa: E402
from headless_test import WAIT, check, count_failure, results  # noqa: E402

CORVANE, DEV, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]
SCENARIO = os.path.join(TESTS, "e2e", "calls", "voice_basic.json")
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
NUMBER = "+40311111111"
CALL_SID = "CA" + "9" * 32
SILENT, SILENT_SOURCES, BOGUS = 64, 8, 512
RATE, RATE_SOURCES = 400, 4096  # silent upgrades a second, and their made-up sources
PROBE_LIMIT = 5  # seconds a /health probe may take before it counts as unanswered


def masked_text(payload):
    """One client text frame (masked, as a client must send it)."""
    mask = b"\x12\x34\x56\x78"
    n = len(payload)
    head = b"\x81" + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))



class Flood:
    def __init__(self, port):
        self.port = port
        self.stop = asyncio.Event()
        self.silent_open = 0        # silent sockets open now
        self.silent_opened = 0      # in all, the reopened ones included
        self.upgrade_failures = 0   # upgrades the server did not answer with 101
        self.bogus_held = []        # the bogus sockets, never closed from here
        self.bogus_refused = []     # bogus upgrades the server ended before its 101 (how)
        self.bogus_reset = 0        # bogus sockets the server ended with a reset, not a close
        self.bogus_end_ms = []      # start sent → the server's end of the connection
        self.probes = []            # (answered, seconds)

    async def upgrade(self, source):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
        writer.write((f"GET /twilio/stream HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nConnection: Upgrade\r\n"
                      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      f"CF-Connecting-IP: {source}\r\n\r\n").encode())
        head = await reader.readuntil(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head[:40])
        return reader, writer

    async def silent(self, source):
        """One silent socket, opened again each time the server ends it."""
        while not self.stop.is_set():
            try:
                reader, writer = await self.upgrade(source)
            except (OSError, asyncio.IncompleteReadError):
                self.upgrade_failures += 1
                continue
            self.silent_open += 1
            self.silent_opened += 1
            stop = asyncio.ensure_future(self.stop.wait())
            ended = asyncio.ensure_future(reader.read())  # the server's close frame, then its end
            await asyncio.wait([stop, ended], return_when=asyncio.FIRST_COMPLETED)
            stop.cancel()
            ended.cancel()
            self.silent_open -= 1
            writer.close()

    async def bogus(self, i):
        """A start with a made-up token; nothing is ever answered. None when
        the server ended the upgrade before answering it."""
        try:
            reader, writer = await self.upgrade(f"198.51.100.{i % 64}")
        except (OSError, asyncio.IncompleteReadError) as e:
            self.bogus_refused.append(repr(e))
            return None, None
        sid = f"MZ{i:032d}"
        writer.write(masked_text(json.dumps({"event": "start", "streamSid": sid, "start": {
            "streamSid": sid, "callSid": f"CA{i:032d}", "customParameters": {"token": f"made-up-{i}"}}}).encode()))
        sent = time.monotonic()
        self.bogus_held.append(writer)
        return reader, sent

    async def probe_loop(self):
        while not self.stop.is_set():
            began = time.monotonic()
            answered = False
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", self.port), PROBE_LIMIT)
                writer.write(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nConnection: close\r\n\r\n"
                             .encode())
                answer = await asyncio.wait_for(reader.read(), PROBE_LIMIT - (time.monotonic() - began))
                answered = answer.startswith(b"HTTP/1.1 200")
                writer.close()
            except (OSError, asyncio.TimeoutError):
                pass
            self.probes.append((answered, time.monotonic() - began))
            await asyncio.sleep(0.05)  # the probes' pace, not a wait for a state


class RateFlood:
    """Silent upgrades at RATE a second, each held until the server ends it."""

    def __init__(self, port):
        self.port = port
        self.stop = asyncio.Event()
        self.opened = 0
        self.refused = 0     # not answered with 101
        self.open_now = 0
        self.held_ms = []    # upgrade answered → the server's end

    async def one(self, n):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
        except OSError:
            self.refused += 1
            return
        try:
            writer.write((f"GET /twilio/stream HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nConnection: Upgrade\r\n"
                          "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          f"CF-Connecting-IP: 2001:db8::{n % RATE_SOURCES:x}\r\n\r\n").encode())
            head = await reader.readuntil(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 101"):
                self.refused += 1
                return
            self.opened += 1
            self.open_now += 1
            began = time.monotonic()
            stop = asyncio.ensure_future(self.stop.wait())
            ended = asyncio.ensure_future(reader.read())  # the server's close frame, then its end
            await asyncio.wait([stop, ended], return_when=asyncio.FIRST_COMPLETED)
            if ended.done():
                self.held_ms.append((time.monotonic() - began) * 1000)
            stop.cancel()
            ended.cancel()
            self.open_now -= 1
        except (OSError, asyncio.IncompleteReadError):
            self.refused += 1
        finally:
            writer.close()

    async def run(self):
        tasks = set()
        began = time.monotonic()
        n = 0
        while not self.stop.is_set():
            task = asyncio.ensure_future(self.one(n))
            tasks.add(task)
            task.add_done_callback(tasks.discard)
            n += 1
            # The flood's own pace: RATE a second.
            await asyncio.sleep(max(0.0, began + n / RATE - time.monotonic()))
        await asyncio.gather(*tasks, return_exceptions=True)


async def call(port, top, call_sid, extra):
    """One call of the carrier's, with `extra` arguments: its answer line and
    where the agent's audio was saved."""
    saved_agent = os.path.join(top, f"agent-{call_sid}.wav")
    carrier = await asyncio.create_subprocess_exec(
        "/usr/bin/python3", os.path.join(TESTS, "peers", "twilio_carrier.py"),
        "--server", f"http://127.0.0.1:{port}", "--public", PUBLIC, "--auth-token", TOKEN, "--to", NUMBER,
        "--call-sid", call_sid, "--audio", os.path.join(FIXTURES, "caller_question_ro.wav"),
        "--listen-ms", "20000", "--save-agent", saved_agent, *extra,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    out, err = await asyncio.wait_for(carrier.communicate(), 180)
    assert carrier.returncode == 0, err.decode()[-2000:]
    return json.loads(out.decode().strip().splitlines()[-1]), saved_agent


def heard_both_ways(got, saved_agent, data):
    """The caller heard the agent (its audio, marks, the carrier's own stop)
    and the agent heard the caller (the stored call holds the caller's turn)."""
    assert got["status"] == 200 and own_stream(got["body"], PUBLIC), got
    assert got["agent_ms"] > 1000 and got["marks"] >= 2 and got["closed_by"] == "carrier", got
    level, n = rms(saved_agent)
    assert n > 8000 and level > 300, (level, n)
    (_, _, status, end_reason), roles = stored_call(data)
    assert status == "hangup" and json.loads(end_reason)["kind"] == "caller_hangup", (status, end_reason)
    assert "caller" in roles and roles.count("agent") >= 2, roles


async def rate_flood_calls(port, top, data):
    flood = RateFlood(port)
    running = asyncio.ensure_future(flood.run())
    calls = []
    try:
        await until(lambda: flood.opened >= RATE, f"{RATE} silent upgrades answered")
        for k in range(3):
            got, saved = await call(port, top, "CA" + f"{7100 + k:032d}", ["--start-after-ms", "300"])
            heard_both_ways(got, saved, data)
            calls.append(("signed, start at 300 ms", got))
        got, saved = await call(port, top, "CA" + f"{7200:032d}", ["--start-after-ms", "20", "--unsigned-stream"])
        heard_both_ways(got, saved, data)
        calls.append(("unsigned, start at 20 ms", got))
    finally:
        flood.stop.set()
        await running
    return flood, calls


async def until(fn, what):
    deadline = time.monotonic() + WAIT
    while not fn():
        assert time.monotonic() < deadline, what
        await asyncio.sleep(0.01)


async def flood_then_call(port, top, data):
    flood = Flood(port)
    probes = asyncio.ensure_future(flood.probe_loop())
    silent = [asyncio.ensure_future(flood.silent(f"203.0.113.{k % SILENT_SOURCES}")) for k in range(SILENT)]
    try:
        await until(lambda: flood.silent_open == SILENT, f"{SILENT} silent sockets open")

        ends = []
        for i in range(BOGUS):
            reader, sent = await flood.bogus(i)
            if reader is None:
                continue

            async def end(reader=reader, sent=sent):
                try:
                    await asyncio.wait_for(reader.read(), WAIT)  # the close frame, then the end
                except ConnectionResetError:
                    flood.bogus_reset += 1
                flood.bogus_end_ms.append((time.monotonic() - sent) * 1000)
            ends.append(asyncio.ensure_future(end()))
        await asyncio.gather(*ends)  # each ended by the server within WAIT
        assert len(flood.bogus_held) + len(flood.bogus_refused) == BOGUS, (len(flood.bogus_held), flood.bogus_refused)
        # (The starts with made-up tokens were sent: most upgrades were answered.)
        assert len(flood.bogus_held) > BOGUS // 2, flood.bogus_refused[:5]
        await until(lambda: flood.silent_open == SILENT, f"{SILENT} silent sockets open again")

        began = time.monotonic()
        got, saved_agent = await call(port, top, CALL_SID, [])
        call_s = time.monotonic() - began
    finally:
        flood.stop.set()
        await asyncio.gather(probes, *silent, return_exceptions=True)
        for writer in flood.bogus_held:
            writer.close()
    return flood, got, saved_agent, call_s


def main():
    scenario = json.load(open(SCENARIO))
    top = tempfile.mkdtemp(prefix="corvane-stream-flood-")
    fakes, program = [], None
    try:
        agent = {"name": "Ana", "prompt": "Ești recepționera clinicii. Răspunde scurt.",
                 "first_message": "Bună ziua, sunt Ana. Cu ce vă ajut?", "advanced": {"opening": "fixed"}}
        bases, data, env, port = voice_world(top, DEV, scenario, agent, NUMBER, PUBLIC, fakes)
        program = Program(CORVANE, DEV, env, data, TOKEN)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")
        provider_keys(program, bases)

        def the_call_gets_through():
            flood, got, saved_agent, call_s = asyncio.run(flood_then_call(port, top, data))
            answered = sum(1 for ok, _ in flood.probes if ok)
            slowest = max(s for _, s in flood.probes)
            print(f"# held: {SILENT} silent sockets from {SILENT_SOURCES} sources ({flood.silent_opened} opened "
                  f"in all, {flood.upgrade_failures} upgrades unanswered), {len(flood.bogus_held)} bogus-start "
                  f"sockets; the server ended each bogus one within {max(flood.bogus_end_ms):.0f} ms "
                  f"(median {sorted(flood.bogus_end_ms)[len(flood.bogus_end_ms) // 2]:.0f} ms), "
                  f"{flood.bogus_reset} of them with a reset; {len(flood.bogus_refused)} bogus upgrades ended "
                  f"before their 101 {sorted(set(flood.bogus_refused))}", flush=True)
            print(f"# /health: {answered} of {len(flood.probes)} probes answered, the slowest in {slowest * 1000:.0f} ms",
                  flush=True)
            print(f"# the call: webhook answered in {got['answer_ms']} ms, the agent's first audio "
                  f"{got['first_agent_ms']} ms after the stream opened, {got['agent_ms']} ms of agent audio, "
                  f"the whole call {call_s:.1f} s", flush=True)
            assert answered == len(flood.probes) and flood.probes, flood.probes
            heard_both_ways(got, saved_agent, data)
        check(f"{SILENT} silent and {BOGUS} bogus-start stream upgrades held: the carrier's call is answered and "
              "/health answers throughout", the_call_gets_through)

        def calls_get_through_a_rate_flood():
            began = time.monotonic()
            flood, calls = asyncio.run(rate_flood_calls(port, top, data))
            held = sorted(flood.held_ms)
            print(f"# {RATE} silent upgrades a second from {RATE_SOURCES} sources for {time.monotonic() - began:.0f} s: "
                  f"{flood.opened} answered 101, {flood.refused} not; the server ended them after "
                  f"{held[len(held) // 2]:.0f} ms (median), {held[-1]:.0f} ms at most", flush=True)
            for what, got in calls:
                print(f"# the call ({what}): webhook answered in {got['answer_ms']} ms, the agent's first audio "
                      f"{got['first_agent_ms']} ms after the stream opened, {got['agent_ms']} ms of agent audio",
                      flush=True)
            assert len(calls) == 4, calls
        check(f"{RATE} silent stream upgrades a second from {RATE_SOURCES} sources: three signed calls starting at "
              "300 ms and an unsigned one at 20 ms are heard both ways", calls_get_through_a_rate_flood)
    except Exception as e:  # noqa: BLE001 - report with the program's last lines
        count_failure(repr(e))
    finally:
        if program:
            if results["failed"]:
                print("\n".join(program.seen[-40:]), flush=True)
            program.stop()
        stop_fakes(fakes)
        if not results["failed"]:
            shutil.rmtree(top, ignore_errors=True)
    print(f"# {results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
