"""Sarvam AI: POST /text-to-speech/stream answers raw linear16 PCM at
"speech_sample_rate". Requests need "api-subscription-key"."""
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402


async def synthesize(request, server):
    if not request.headers.get("api-subscription-key"):
        return web.json_response({"error": {"message": "Invalid API key", "code": "invalid_api_key_error"}},
                                 status=403)
    body = await request.json()
    if body.get("output_audio_codec") != "linear16" or not body.get("text"):
        return web.json_response({"error": {"message": "bad request", "code": "invalid_request_error"}}, status=400)
    rate = int(body.get("speech_sample_rate", 24000))
    return await tone.stream_pcm(request, tone.pcm_tone(rate), "audio/wav")


def register(server):
    server.route("POST", "/text-to-speech/stream", synthesize)
