"""Rime: POST to the Coda or Mist endpoint (here both "/") answers raw
audio/L16 PCM at "samplingRate"; GET /data/voices/voice_details.json is the
public voice catalogue. Synthesis needs "Authorization: Bearer KEY"."""
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402


async def synthesize(request, server):
    if not request.headers.get("Authorization", "").startswith("Bearer "):
        return web.json_response({"message": "Unauthorized"}, status=401)
    body = await request.json()
    if not body.get("speaker") or body.get("modelId") not in ("coda", "mistv3", "Coda"):
        return web.json_response({"message": "invalid speaker or model"}, status=400)
    rate = int(body.get("samplingRate", 24000))
    return await tone.stream_pcm(request, tone.pcm_tone(rate), "audio/L16")


async def catalogue(request, server):
    return web.json_response([
        {"speaker": "astra", "modelId": "coda", "lang": "eng", "gender": "Female", "flagship": False},
        {"speaker": "luna", "modelId": "coda", "lang": "spa", "gender": "female", "flagship": True},
        {"speaker": "astra", "modelId": "coda", "lang": "fra", "gender": "male", "flagship": True},
        {"speaker": "cove", "modelId": "mistv3", "lang": "eng", "gender": "male"},
        {"speaker": "orion", "modelId": "coda", "lang": "xx", "gender": "non-binary", "flagship": "yes"},
        {"speaker": 5, "modelId": "coda"},
    ])


def register(server):
    server.route("POST", "/", synthesize)
    server.route("GET", "/data/voices/voice_details.json", catalogue)
