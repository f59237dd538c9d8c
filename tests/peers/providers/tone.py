"""Audio the fake synthesis routes answer with (imported by the provider
modules, never loaded as a provider): 500 ms of a 440 Hz tone as 16-bit
little-endian mono PCM, and its cut into odd-sized pieces."""
import array
import functools
import math
import sys

PIECE_SIZES = (331, 1001, 77, 2049)


@functools.lru_cache(maxsize=256)
def pcm_tone(rate, ms=500):
    # Made once per rate and length: a busy benchmark asks for the same
    # replies hundreds of times, and the samples cost more than the sending.
    count = rate * ms // 1000
    samples = array.array("h", [int(8000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(count)])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples.tobytes()


def odd_pieces(data):
    """The bytes in pieces of odd sizes, so samples straddle pieces."""
    out = []
    pos = 0
    i = 0
    while pos < len(data):
        size = PIECE_SIZES[i % len(PIECE_SIZES)]
        out.append(data[pos:pos + size])
        pos += size
        i += 1
    return out


async def stream_pcm(request, data, content_type="audio/L16"):
    from aiohttp import web
    resp = web.StreamResponse(status=200, headers={"Content-Type": content_type})
    resp.enable_chunked_encoding()
    await resp.prepare(request)
    for piece in odd_pieces(data):
        await resp.write(piece)
    await resp.write_eof()
    return resp


async def stream_sse(request, datas):
    """Each text of `datas` as the data of one event."""
    from aiohttp import web
    resp = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream"})
    resp.enable_chunked_encoding()
    await resp.prepare(request)
    for d in datas:
        await resp.write(("data: %s\n\n" % d).encode())
    await resp.write_eof()
    return resp


async def stream_scripted(request, server, module, rate, text, content_type):
    """Synthesised speech of `text` under the module's settings
    (server.settings[module]); without any of these, stream_pcm of the
    500 ms tone:
      "first_ms": M        a pause between the head and the first audio
      "ms_per_char": C     C ms of tone per character of the text (at least
                           300 ms); default the 500 ms tone
      "chunk_ms": K        audio pieces of K ms (default 40), sent at the
                           pace of real time after the first
      "fail_text": T       a request whose text contains T sends
                           "fail_after_ms" (default half) of its audio, then
                           the connection is cut
    Logs the first audio piece ("audio") and the end ("audio_end")."""
    import asyncio
    import time
    from aiohttp import web
    settings = server.settings.get(module) or {}
    if not any(k in settings for k in ("first_ms", "ms_per_char", "chunk_ms", "fail_text")):
        return await stream_pcm(request, pcm_tone(rate), content_type)
    ms = max(300, int(settings["ms_per_char"] * len(text))) if "ms_per_char" in settings else 500
    data = pcm_tone(rate, ms)
    chunk = max(1, rate * settings.get("chunk_ms", 40) // 1000) * 2
    cut = None
    if settings.get("fail_text") and settings["fail_text"] in text:
        cut = rate * settings.get("fail_after_ms", ms // 2) // 1000 * 2
    resp = web.StreamResponse(status=200, headers={"Content-Type": content_type})
    resp.enable_chunked_encoding()
    await resp.prepare(request)
    if settings.get("first_ms"):
        await asyncio.sleep(settings["first_ms"] / 1000)
    start = time.monotonic()
    sent = 0
    while sent < len(data):
        if cut is not None and sent >= cut:
            server.piece(request, "audio_cut", bytes=sent)
            request.transport.abort()
            raise asyncio.CancelledError()
        piece = data[sent:sent + chunk]
        if sent == 0:
            server.piece(request, "audio", rate=rate)
        await resp.write(piece)
        sent += len(piece)
        # Real time: the next piece when the audio sent so far has played.
        ahead = start + sent / 2 / rate - time.monotonic()
        if ahead > 0:
            await asyncio.sleep(ahead)
    server.piece(request, "audio_end", bytes=sent)
    await resp.write_eof()
    return resp
