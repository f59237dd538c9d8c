"""Deepgram: POST /v1/speak answers raw linear16 PCM at the asked rate;
GET /v1/models lists the "stt" and "tts" models. Both want
"Authorization: Token KEY"."""
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402


def authorized(request):
    return request.headers.get("Authorization", "").startswith("Token ")


def unauthorized():
    return web.json_response({"err_code": "INVALID_AUTH", "err_msg": "Invalid credentials.",
                              "request_id": "00000000-0000-0000-0000-000000000000"}, status=401)


async def speak(request, server):
    if not authorized(request):
        return unauthorized()
    q = request.query
    if q.get("encoding") != "linear16" or q.get("container") != "none" or not q.get("model"):
        return web.json_response({"err_code": "INVALID_QUERY_PARAMETER", "err_msg": "bad query"}, status=400)
    rate = int(q.get("sample_rate", "24000"))
    return await tone.stream_pcm(request, tone.pcm_tone(rate), "audio/l16")


async def models(request, server):
    if not authorized(request):
        return unauthorized()
    return web.json_response({
        "stt": [
            {"name": "nova-3", "canonical_name": "nova-3", "architecture": "base",
             "languages": ["en", "ro", "es"], "batch": True, "streaming": True},
            {"name": "nova-2-phonecall", "canonical_name": "nova-2-phonecall", "languages": ["en"],
             "batch": True, "streaming": True},
        ],
        "tts": [
            {"name": "thalia", "canonical_name": "aura-2-thalia-en", "architecture": "aura-2",
             "languages": ["en", "en-US"], "version": "2025-04-07.0",
             "metadata": {"accent": "American", "tags": ["feminine", "engaging"],
                          "sample": "https://static.deepgram.com/examples/thalia.wav"}},
        ],
    })


def register(server):
    server.route("POST", "/v1/speak", speak)
    server.route("GET", "/v1/models", models)
