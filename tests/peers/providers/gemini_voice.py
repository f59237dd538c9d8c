"""Gemini voice: POST /interactions with "stream": true answers server-sent
events whose "step.delta" events carry Base64 audio/l16 at the asked
"response_format.sample_rate", then "[DONE]"; the same endpoint transcribes a request whose input holds a
Base64 audio/wav part (no "response_format"), answering one interaction
with a model-output step; GET /voices lists the voice library. Requests
need "x-goog-api-key"."""
import base64
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heard  # noqa: E402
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
    if "response_format" not in body:
        return transcription(body)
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


def transcription(body):
    """One utterance: the WAV part of "input" is heard."""
    audio = None
    for part in body.get("input", []) if isinstance(body.get("input"), list) else []:
        if isinstance(part, dict) and part.get("type") == "audio":
            if part.get("mime_type") != "audio/wav":
                return web.json_response({"error": {"code": 400, "message": "unsupported mime_type",
                                                    "status": "INVALID_ARGUMENT"}}, status=400)
            try:
                audio = heard.wav_info(base64.b64decode(part.get("data", ""), validate=True))
            except ValueError:
                audio = None
    if audio is None or not body.get("model"):
        return web.json_response({"error": {"code": 400, "message": "no audio input",
                                            "status": "INVALID_ARGUMENT"}}, status=400)
    rate, size = audio
    return web.json_response({
        "id": "i-2", "status": "completed", "model": body["model"],
        "steps": [{"type": "model_output", "content": [{"type": "text", "text": heard.heard(size, rate)}]}],
        "usage": {"total_input_tokens": 25, "total_output_tokens": 8},
    })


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
