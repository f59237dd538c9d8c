"""Gemini voice: POST /interactions with "stream": true answers server-sent
events whose "step.delta" events carry Base64 audio/l16 at the asked
"response_format.sample_rate", then "[DONE]"; GET /voices lists the voice
library. Requests need "x-goog-api-key"."""
import base64
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402


def refused(request):
    if not request.headers.get("x-goog-api-key"):
        return web.json_response({"error": {"code": 401, "message": "API key not valid.",
                                            "status": "UNAUTHENTICATED"}}, status=401)
    return None


async def interactions(request, server):
    r = refused(request)
    if r is not None:
        return r
    body = await request.json()
    fmt = body.get("response_format", {})
    if fmt.get("type") != "audio" or fmt.get("mime_type") != "audio/l16" or body.get("stream") is not True:
        return web.json_response({"error": {"code": 400, "message": "bad response_format",
                                            "status": "INVALID_ARGUMENT"}}, status=400)
    rate = int(fmt.get("sample_rate", 24000))
    datas = [json.dumps({"event_type": "interaction.start", "interaction": {"id": "i-1", "status": "in_progress"}})]
    for piece in tone.odd_pieces(tone.pcm_tone(rate)):
        datas.append(json.dumps({"event_type": "step.delta", "index": 0,
                                 "delta": {"type": "audio", "data": base64.b64encode(piece).decode(),
                                           "mime_type": "audio/l16"}}))
    datas.append(json.dumps({"event_type": "interaction.complete", "interaction": {"id": "i-1",
                                                                                  "status": "completed"}}))
    datas.append("[DONE]")
    return await tone.stream_sse(request, datas)


async def voices(request, server):
    r = refused(request)
    if r is not None:
        return r
    return web.json_response({"voices": [
        {"id": "Nova", "display_name": "Nova RO", "language_code": "ro-RO", "gender": "FEMALE"},
        {"id": "Kore", "display_name": "Kore", "language_code": "ro-RO"},
        {"id": "Plain", "display_name": "", "language_code": ""},
        {"display_name": "no id"},
    ]})


def register(server):
    server.route("POST", "/interactions", interactions)
    server.route("GET", "/voices", voices)
