"""Sarvam AI: POST /text-to-speech/stream answers raw linear16 PCM at
"speech_sample_rate"; POST /speech-to-text transcribes the WAV "file" of a
multipart form ("model", "mode", "language_code", "keyterms"). Requests
need "api-subscription-key"."""
import email.parser
import email.policy
import os
import sys
import uuid

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heard  # noqa: E402
import tone  # noqa: E402

STT_LANGUAGES = {"as", "bn", "en", "gu", "hi", "kn", "ks", "ml", "mr", "ne", "od", "pa", "sa", "sd", "ta", "te",
                 "ur", "brx", "doi", "kok", "mai", "mni", "sat"}


def refused(request):
    if not request.headers.get("api-subscription-key"):
        return web.json_response({"error": {"message": "Invalid API key", "code": "invalid_api_key_error"}},
                                 status=403)
    return None


def invalid(message):
    return web.json_response({"error": {"message": message, "code": "invalid_request_error"}}, status=400)


async def synthesize(request, server):
    r = refused(request)
    if r is not None:
        return r
    body = await request.json()
    if body.get("output_audio_codec") != "linear16" or not body.get("text"):
        return invalid("bad request")
    rate = int(body.get("speech_sample_rate", 24000))
    return await tone.stream_pcm(request, tone.pcm_tone(rate), "audio/wav")


async def transcribe(request, server):
    r = refused(request)
    if r is not None:
        return r
    body = await request.read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + request.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
    parts = []
    fields = {}
    audio = None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        data = part.get_payload(decode=True)
        entry = {"name": name}
        if part.get_filename():
            entry.update(filename=part.get_filename(), content_type=part.get_content_type(), size=len(data))
            audio = heard.wav_info(data)
            if audio:
                entry["rate"] = audio[0]
        else:
            entry["value"] = data.decode()
            fields[name] = entry["value"]
        parts.append(entry)
    server.record({"form": parts})
    if audio is None:
        return invalid("The file is not a valid audio file.")
    if not fields.get("model", "saarika:v2.5").startswith(("saaras:", "saarika:")):
        return invalid("Unknown model.")
    language = fields.get("language_code", "unknown")
    if language != "unknown" and (not language.endswith("-IN") or language[:-3] not in STT_LANGUAGES):
        return invalid("Unsupported language_code: %s" % language)
    rate, size = audio
    return web.json_response({
        "request_id": str(uuid.uuid4()),
        "transcript": heard.heard(size, rate),
        "timestamps": None,
        "diarized_transcript": None,
        "language_code": "en-IN" if language == "unknown" else language,
    })


def register(server):
    server.route("POST", "/text-to-speech/stream", synthesize)
    server.route("POST", "/speech-to-text", transcribe)
