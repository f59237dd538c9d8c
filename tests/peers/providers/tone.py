"""Audio the fake synthesis routes answer with (imported by the provider
modules, never loaded as a provider): 500 ms of a 440 Hz tone as 16-bit
little-endian mono PCM, and its cut into odd-sized pieces."""
import math
import struct

PIECE_SIZES = (331, 1001, 77, 2049)


def pcm_tone(rate, ms=500):
    count = rate * ms // 1000
    return b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(count))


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
