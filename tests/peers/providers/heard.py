"""What the fake transcription routes answer when no script says otherwise
(imported by the provider modules, never loaded as a provider): an
utterance is "heard B bytes at R Hz", B its audio bytes, R the rate it was
announced with."""
import struct


def heard(size, rate):
    return "heard %d bytes at %d Hz" % (size, rate)


def wav_info(data):
    """(rate, data bytes) of a RIFF/WAVE file; None when it is not one."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    pos = 12
    rate = None
    while pos + 8 <= len(data):
        kind = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt " and len(body) >= 8:
            rate = struct.unpack("<I", body[4:8])[0]
        elif kind == b"data":
            return (rate or 0, len(body))
        pos += 8 + size + (size & 1)
    return None


async def scripted(server, module, request, size, rate):
    """What a transcription request gets under the module's settings
    (server.settings[module]); without settings, the heard text:
      "transcripts": [T, ...]  the n-th request gets the n-th text (past the
                               list, the heard text)
      "delay_ms": M            a pause before the answer
      "stall": true | [n, ...] every request (or the n-th ones) is never
                               answered; the connection stays open
      "status": S, "error": M  every request gets this error status
    Returns ("text", T) or ("error", status, message); logs the answer as
    a piece "transcript"."""
    import asyncio
    settings = server.settings.get(module, {})
    n = server.next_index((module, "transcribe"))
    stall = settings.get("stall")
    if stall is True or (isinstance(stall, list) and n in stall):
        server.piece(request, "stalled", index=n)
        await asyncio.Future()
    if settings.get("delay_ms"):
        await asyncio.sleep(settings["delay_ms"] / 1000)
    if "status" in settings:
        server.piece(request, "error", index=n)
        return ("error", settings["status"], settings.get("error", "error"))
    texts = settings.get("transcripts", [])
    text = texts[n] if n < len(texts) else heard(size, rate)
    server.piece(request, "transcript", index=n, text=text)
    return ("text", text)
