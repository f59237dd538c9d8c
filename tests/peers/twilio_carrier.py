#!/usr/bin/python3
"""Twilio's side of a call to a number: the signed voice webhook, then the
bidirectional media stream that the TwiML answer names, as Twilio speaks it.

    /usr/bin/python3 tests/peers/twilio_carrier.py --server URL --public URL --auth-token T --to E164
        [--from E164] [--call-sid SID] [--audio WAV] [--hold AT_MS:MS ...] [--listen-ms N] [--save-agent WAV]
        [--unsigned-stream] [--start-after-ms N]

The webhook is signed over --public + "/twilio/voice" (Twilio's scheme: the
URL, then every name and value of the sorted form pairs, HMAC-SHA1 under the
auth token, Base64) and posted to --server, as the tunnel forwards it. A
Connect answer's stream is opened at --server with the stream URL's path
(the public address in it is the tunnel's), its upgrade signed as Twilio
signs it (the same scheme over the stream's URL, with no parameters;
--unsigned-stream leaves the header out, as older set-ups). On the stream:
"connected", "start" (the TwiML's parameters as customParameters; sent
--start-after-ms after the upgrade's answer, default at once), then 20 ms mu-law
media in real time: silence until the agent has spoken and gone quiet for
600 ms (at most --listen-ms, default 20000), the --audio file (any rate,
16-bit mono WAV), silence again until the agent answered and went quiet,
then "stop". --hold AT_MS:MS holds the caller's frames back MS ms once AT_MS
ms of the --audio file have gone, then sends the held ones at once, as a
stream across the internet does after a lost TCP segment (their timestamps
run on unbroken). Agent audio is played out in real time: a mark is echoed
once the audio before it has played, at once on "clear" (queued audio
dropped).

Prints one JSON line: status and body of the webhook, agent_ms (agent audio
received), marks (marks echoed), clears, closed_by ("carrier" after our
stop, "server" when the application closed first, null without a stream),
answer_ms (from the webhook's sending to its answer), first_agent_ms
(from the stream's opening to the agent's first audio; null without it)
and agent_ms_in_audio (agent audio received from the --audio file's first
frame to its last: an answer to part of it).
--save-agent writes the agent's audio as 8 kHz 16-bit mono WAV.
"""
import argparse
import asyncio
import audioop
import base64
import hashlib
import hmac
import json
import re
import sys
import time
import urllib.parse
import wave
from xml.etree import ElementTree

import aiohttp

FRAME = 160  # 20 ms of 8 kHz mu-law
QUIET_MS = 600


def signature(token, url, pairs):
    data = url + "".join(name + value for name, value in sorted(set(pairs)))
    return base64.b64encode(hmac.new(token.encode(), data.encode(), hashlib.sha1).digest()).decode()


def read_mulaw(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, "16-bit mono WAV expected"
        pcm = w.readframes(w.getnframes())
        rate = w.getframerate()
    if rate != 8000:
        pcm, _ = audioop.ratecv(pcm, 2, 1, rate, 8000, None)
    return audioop.lin2ulaw(pcm, 2)


class Line:
    """The caller's phone: plays agent audio in real time, echoes marks."""

    def __init__(self, ws, stream_sid):
        self.ws, self.sid = ws, stream_sid
        self.agent = bytearray()
        self.queue = []          # ("audio", bytes) or ("mark", name), in arrival order
        self.play_until = 0.0    # when the audio queued so far has played
        self.last_agent = None   # when agent audio last arrived
        self.marks = 0
        self.clears = 0
        self.closed_by = None
        self.first_agent = None  # when agent audio first arrived

    async def echo(self, name):
        await self.ws.send_str(json.dumps({"event": "mark", "sequenceNumber": "1", "streamSid": self.sid,
                                           "mark": {"name": name}}))
        self.marks += 1

    async def receive(self):
        async for msg in self.ws:
            if msg.type != aiohttp.WSMsgType.TEXT:
                continue
            m = json.loads(msg.data)
            now = time.monotonic()
            if m.get("event") == "media":
                audio = base64.b64decode(m["media"]["payload"])
                self.agent += audio
                self.last_agent = now
                if self.first_agent is None:
                    self.first_agent = now
                self.play_until = max(self.play_until, now) + len(audio) / 8000
                self.queue.append(("mark-at", self.play_until))
            elif m.get("event") == "mark":
                self.queue.append(("mark", m["mark"]["name"]))
            elif m.get("event") == "clear":
                self.clears += 1
                self.play_until = now
                for kind, value in self.queue:
                    if kind == "mark":
                        await self.echo(value)
                self.queue = []
        if self.closed_by is None:
            self.closed_by = "server"

    async def release_marks(self):
        now = time.monotonic()
        while self.queue:
            kind, value = self.queue[0]
            if kind == "mark-at":
                if value > now:
                    return
                self.queue.pop(0)
            else:
                self.queue.pop(0)
                await self.echo(value)

    def agent_quiet(self):
        return self.last_agent is not None and time.monotonic() - max(self.last_agent, self.play_until) >= QUIET_MS / 1000


async def run(args):
    pairs = [("AccountSid", "AC" + "0" * 32), ("ApiVersion", "2010-04-01"), ("CallSid", args.call_sid),
             ("CallStatus", "ringing"), ("Called", args.to), ("Caller", args.from_), ("Direction", "inbound"),
             ("From", args.from_), ("To", args.to)]
    path = "/twilio/voice"
    sig = signature(args.auth_token, args.public.rstrip("/") + path, pairs)
    out = {"status": None, "body": None, "agent_ms": 0, "marks": 0, "clears": 0, "closed_by": None,
           "answer_ms": None, "first_agent_ms": None, "agent_ms_in_audio": None}
    async with aiohttp.ClientSession() as http:
        sent = time.monotonic()
        async with http.post(args.server.rstrip("/") + path, data=urllib.parse.urlencode(pairs),
                             headers={"Content-Type": "application/x-www-form-urlencoded",
                                      "X-Twilio-Signature": sig}) as r:
            out["status"], out["body"] = r.status, await r.text()
        out["answer_ms"] = round((time.monotonic() - sent) * 1000)
        stream = None
        if out["status"] == 200 and "<Connect>" in out["body"]:
            stream = ElementTree.fromstring(out["body"]).find("./Connect/Stream")
        if stream is None:
            print(json.dumps(out), flush=True)
            return
        params = {p.get("name"): p.get("value") for p in stream.findall("Parameter")}
        target = urllib.parse.urlsplit(stream.get("url"))
        server = urllib.parse.urlsplit(args.server)
        ws_url = urllib.parse.urlunsplit(("ws", server.netloc, target.path, target.query, ""))
        sid = "MZ" + "1" * 32
        upgrade = {} if args.unsigned_stream else {"X-Twilio-Signature": signature(args.auth_token, stream.get("url"), [])}
        async with http.ws_connect(ws_url, headers=upgrade) as ws:
            opened = time.monotonic()
            line = Line(ws, sid)
            reader = asyncio.ensure_future(line.receive())
            if args.start_after_ms:
                await asyncio.sleep(args.start_after_ms / 1000)  # the carrier's own pace: part of the scenario
            await ws.send_str(json.dumps({"event": "connected", "protocol": "Call", "version": "1.0.0"}))
            await ws.send_str(json.dumps({"event": "start", "sequenceNumber": "1", "streamSid": sid, "start": {
                "accountSid": "AC" + "0" * 32, "streamSid": sid, "callSid": args.call_sid,
                "tracks": ["inbound"], "customParameters": params,
                "mediaFormat": {"encoding": "audio/x-mulaw", "sampleRate": 8000, "channels": 1}}}))
            caller = read_mulaw(args.audio) if args.audio else b""
            started = time.monotonic()
            frames = 0
            silence = b"\xff" * FRAME

            async def send(chunk):
                nonlocal frames
                await ws.send_str(json.dumps({"event": "media", "sequenceNumber": str(frames + 2), "streamSid": sid,
                                              "media": {"track": "inbound", "chunk": str(frames + 1),
                                                        "timestamp": str(frames * 20),
                                                        "payload": base64.b64encode(chunk).decode()}}))
                frames += 1
                await line.release_marks()
                await asyncio.sleep(max(0.0, started + frames * 0.02 - time.monotonic()))

            async def listen():
                begun = time.monotonic()
                line.last_agent_before = line.last_agent
                while not reader.done() and time.monotonic() - begun < args.listen_ms / 1000:
                    if line.agent_quiet() and line.last_agent != line.last_agent_before:
                        return
                    await send(silence)

            await listen()
            holds = {at_ms * 8 // FRAME * FRAME: ms for at_ms, ms in args.hold}
            agent_before = len(line.agent)
            for at in range(0, len(caller), FRAME):
                if reader.done():
                    break
                if at in holds:
                    # The frames due meanwhile go out at once after it: their
                    # send times have passed.
                    await asyncio.sleep(holds[at] / 1000)
                await send(caller[at:at + FRAME].ljust(FRAME, b"\xff"))
            out["agent_ms_in_audio"] = (len(line.agent) - agent_before) // 8
            if caller:
                await listen()
            if not reader.done():
                line.closed_by = "carrier"
                await ws.send_str(json.dumps({"event": "stop", "sequenceNumber": str(frames + 2), "streamSid": sid,
                                              "stop": {"accountSid": "AC" + "0" * 32, "callSid": args.call_sid}}))
                await ws.close()
            await reader
        out.update(agent_ms=len(line.agent) // 8, marks=line.marks, clears=line.clears, closed_by=line.closed_by,
                   first_agent_ms=None if line.first_agent is None else round((line.first_agent - opened) * 1000))
        if args.save_agent:
            with wave.open(args.save_agent, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(audioop.ulaw2lin(bytes(line.agent), 2))
    print(json.dumps(out), flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--server", required=True)
    p.add_argument("--public", required=True)
    p.add_argument("--auth-token", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--from", dest="from_", default="+40722000111")
    p.add_argument("--call-sid", default="CA" + "c" * 32)
    p.add_argument("--audio")
    p.add_argument("--hold", action="append", default=[], metavar="AT_MS:MS",
                   type=lambda v: tuple(int(x) for x in v.split(":", 1)))
    p.add_argument("--listen-ms", type=int, default=20000)
    p.add_argument("--save-agent")
    p.add_argument("--unsigned-stream", action="store_true")
    p.add_argument("--start-after-ms", type=int, default=0)
    args = p.parse_args()
    if not re.fullmatch(r"\+\d{8,15}", args.to):
        p.error("--to: an international number")
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
