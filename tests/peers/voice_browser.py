#!/usr/bin/python3
"""A browser of the voice test socket, on Debian's python3-websockets.

  voice_browser.py URL [STEPS]   connect, play STEPS, then read until the
                                 socket closes; print what came as JSON
(monitor_listen.py --http makes the plain upgrade requests of refusals.)

STEPS is a JSON list, played in order once the socket is open:
  {"binary_len": N}   a binary message of N bytes, byte k being k % 251
  {"pcm_file": WAV, "frame_ms": MS}
                      the samples of a 16 kHz 16-bit mono WAV file in
                      frames of MS, paced in real time
  {"text": T}         a text message
  {"fragments": [T, ...]}
                      one text message sent in these fragments
  {"binary_fragments": [N, ...]}
                      one binary message of these fragment sizes, byte k of
                      the whole being k % 251
  {"split_binary": [N, AT, ...]}
                      one binary message of N bytes (byte k being k % 251)
                      as a single masked frame written raw in pieces cut at
                      the offsets AT of the frame, 50 ms apart, so the
                      server reads the frame in several reads
  {"ping": true}      a ping; waits for its pong (counted in "pongs")
  {"close": CODE}     the browser's close with this code
  {"recv": N}         wait for N more messages from the application
  {"agent_quiet": MS, "limit_s": S}
                      stream silence (20 ms frames, as an open microphone
                      does) until agent audio came and then MS passed
                      without any; at most S seconds
  {"wait_path": P}    wait until the file P exists
  {"abort": true}     drop the connection without a close frame and stop

The output is {"messages": [...], "close_code": N, "aborted": bool,
"pongs": N}: text
messages as {"text": ...}, binary ones as {"binary_len": N, "hex": first 64
bytes as hex}.
"""
import asyncio
import json
import os
import struct
import sys
import time
import wave

import websockets

LIMIT = 30  # seconds any single wait may take on a loaded machine


def masked_binary_frame(payload):
    """One final masked binary frame of `payload`, as a browser sends it."""
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x82, 0x80 | n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x82, 0x80 | 126, n)
    else:
        head = struct.pack("!BBQ", 0x82, 0x80 | 127, n)
    return head + mask + bytes(b ^ mask[k % 4] for k, b in enumerate(payload))


def note(out, message):
    if isinstance(message, bytes):
        out["messages"].append({"binary_len": len(message), "hex": message[:64].hex()})
    else:
        out["messages"].append({"text": message})


async def agent_quiet(ws, out, quiet, limit):
    silence = bytes(640)
    heard = None
    start = time.monotonic()
    next_frame = start
    while True:
        now = time.monotonic()
        if heard is not None and now - heard >= quiet:
            return
        if now - start > limit:
            raise TimeoutError("no quiet agent audio within %s s" % limit)
        if now >= next_frame:
            await ws.send(silence)
            next_frame += 0.02
        try:
            message = await asyncio.wait_for(ws.recv(), max(0.001, next_frame - time.monotonic()))
        except asyncio.TimeoutError:
            continue
        note(out, message)
        if isinstance(message, bytes):
            heard = time.monotonic()


async def play(url, steps):
    out = {"messages": [], "close_code": None, "aborted": False, "pongs": 0}
    ws = await websockets.connect(url, max_size=None, open_timeout=LIMIT, ping_interval=None)
    try:
        for step in steps:
            if "binary_len" in step:
                await ws.send(bytes(k % 251 for k in range(step["binary_len"])))
            elif "pcm_file" in step:
                with wave.open(step["pcm_file"], "rb") as f:
                    assert (f.getframerate(), f.getsampwidth(), f.getnchannels()) == (16000, 2, 1)
                    pcm = f.readframes(f.getnframes())
                size = 32 * step.get("frame_ms", 20)
                start = time.monotonic()
                for i, at in enumerate(range(0, len(pcm), size)):
                    await ws.send(pcm[at:at + size])
                    delay = start + (i + 1) * size / 32000 - time.monotonic()
                    if delay > 0:
                        await asyncio.sleep(delay)
            elif "text" in step:
                await ws.send(step["text"])
            elif "fragments" in step:
                await ws.send(iter(step["fragments"]))
            elif "binary_fragments" in step:
                whole = bytes(k % 251 for k in range(sum(step["binary_fragments"])))
                parts, at = [], 0
                for size in step["binary_fragments"]:
                    parts.append(whole[at:at + size])
                    at += size
                await ws.send(iter(parts))
            elif "split_binary" in step:
                size, *cuts = step["split_binary"]
                frame = masked_binary_frame(bytes(k % 251 for k in range(size)))
                for start, end in zip([0] + cuts, cuts + [len(frame)]):
                    ws.transport.write(frame[start:end])
                    await asyncio.sleep(0.05)
            elif "ping" in step:
                pong = await ws.ping(b"voice")
                await asyncio.wait_for(pong, LIMIT)
                out["pongs"] += 1
            elif "close" in step:
                await ws.close(code=step["close"])
            elif "recv" in step:
                for _ in range(step["recv"]):
                    note(out, await asyncio.wait_for(ws.recv(), LIMIT))
            elif "agent_quiet" in step:
                await agent_quiet(ws, out, step["agent_quiet"] / 1000, step.get("limit_s", LIMIT))
            elif "wait_path" in step:
                deadline = time.monotonic() + LIMIT
                while not os.path.exists(step["wait_path"]):
                    if time.monotonic() > deadline:
                        raise TimeoutError(step["wait_path"])
                    await asyncio.sleep(0.01)
            elif step.get("abort"):
                ws.transport.abort()
                out["aborted"] = True
                return out
        try:
            while True:
                note(out, await asyncio.wait_for(ws.recv(), LIMIT))
        except websockets.exceptions.ConnectionClosed:
            pass
    finally:
        if not out["aborted"]:
            await ws.close()
    out["close_code"] = ws.close_code
    return out


def main():
    args = sys.argv[1:]
    steps = json.loads(args[1]) if len(args) > 1 else []
    result = asyncio.run(play(args[0], steps))
    sys.stdout.write(json.dumps(result) + "\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
