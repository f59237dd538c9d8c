"""Cartesia: POST /tts/sse answers server-sent events whose data is a JSON
message: "chunk" messages with Base64 PCM (raw pcm_s16le at the asked rate)
and a closing "done"; GET /voices lists voices a page at a time. Every
request must carry "Cartesia-Version" and "Authorization: Bearer KEY"."""
import base64
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402


def check(request):
    if not request.headers.get("Cartesia-Version"):
        return web.json_response({"error": "Cartesia-Version header is required"}, status=400)
    if not request.headers.get("Authorization", "").startswith("Bearer "):
        return web.json_response({"error": "Invalid API key"}, status=401)
    return None


async def tts_sse(request, server):
    refused = check(request)
    if refused is not None:
        return refused
    body = await request.json()
    fmt = body.get("output_format", {})
    if fmt.get("container") != "raw" or fmt.get("encoding") != "pcm_s16le":
        return web.json_response({"error": "unsupported output format"}, status=400)
    rate = int(fmt.get("sample_rate", 24000))
    datas = []
    for piece in tone.odd_pieces(tone.pcm_tone(rate)):
        datas.append(json.dumps({"type": "chunk", "data": base64.b64encode(piece).decode(), "done": False,
                                 "status_code": 206, "step_time": 1.5, "context_id": "ctx-1"}))
    datas.append(json.dumps({"type": "done", "done": True, "status_code": 200, "context_id": "ctx-1"}))
    return await tone.stream_sse(request, datas)


VOICES = [
    {"id": "a0e99841-438c-4a64-b679-ae501e7d6091", "name": "Barbershop Man", "language": "en",
     "gender": "masculine", "is_public": True, "description": "A man"},
    {"id": "ro-voice-1", "name": "Ana", "gender": "feminine", "accents": [{"locale": "ro-RO"}],
     "preview_file_url": "https://example.invalid/ana.wav"},
]


async def voices(request, server):
    """One page of two voices; the keys "paging-last-id", "paging-empty",
    "paging-endless" and "paging-fail" pick paged answers for the tests."""
    refused = check(request)
    if refused is not None:
        return refused
    key = request.headers["Authorization"][len("Bearer "):]
    after = request.query.get("starting_after")
    if key == "paging-last-id":
        if after is None:
            return web.json_response({"data": [{"id": "v1"}, {"id": "v2", "name": "Two"}, {"name": "no id"}],
                                      "has_more": True})
        return web.json_response({"data": [{"id": "v3"}], "has_more": False, "next_page": "ignored"})
    if key == "paging-empty":
        return web.json_response({"data": [{"name": "no id"}], "has_more": True})
    if key == "paging-endless":
        n = int(after[1:]) if after else 0
        return web.json_response({"data": [{"id": "p%d" % n}], "has_more": True, "next_page": "c%d" % (n + 1)})
    if key == "paging-fail":
        if after is None:
            return web.json_response({"data": [{"id": "v1"}], "has_more": True, "next_page": ""})
        return web.json_response({"error": "internal"}, status=500)
    return web.json_response({"data": VOICES, "has_more": False})


def register(server):
    server.route("POST", "/tts/sse", tts_sse)
    server.route("GET", "/voices", voices)
