"""ElevenLabs: POST /v1/text-to-speech/{voice}/stream?output_format=pcm_RATE
answers raw PCM at RATE; GET /v1/models lists models; GET /v2/voices lists
voices a page at a time. Requests need "xi-api-key"; the keys
"paging-empty-token" and "paging-endless" pick paged voice answers. Settings (script "settings":
{"elevenlabs": {...}}): the speech knobs of tone.stream_scripted."""
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402


def refused(request):
    if not request.headers.get("xi-api-key"):
        return web.json_response({"detail": {"status": "invalid_api_key", "message": "Invalid API key"}},
                                 status=401)
    return None


async def synthesize(request, server):
    r = refused(request)
    if r is not None:
        return r
    fmt = request.query.get("output_format", "mp3_44100_128")
    if not fmt.startswith("pcm_"):
        return web.json_response({"detail": {"status": "invalid_output_format", "message": fmt}}, status=400)
    try:
        text = (await request.json()).get("text", "")
    except ValueError:
        text = ""
    return await tone.stream_scripted(request, server, "elevenlabs", int(fmt[4:]), text, "audio/pcm")


async def models(request, server):
    r = refused(request)
    if r is not None:
        return r
    return web.json_response([
        {"model_id": "eleven_flash_v2_5", "name": "Eleven Flash v2.5", "can_do_text_to_speech": True,
         "languages": [{"language_id": "en", "name": "English"}, {"language_id": "ro", "name": "Romanian"}]},
        {"model_id": "eleven_english_sts_v2", "name": "STS", "can_do_text_to_speech": False},
        {"model_id": "eleven_v3", "languages": [{"language_id": "rom"}]},
        {"name": "no id"},
    ])


async def voices(request, server):
    r = refused(request)
    if r is not None:
        return r
    key = request.headers["xi-api-key"]
    token = request.query.get("next_page_token")
    if key == "paging-empty-token":
        return web.json_response({"voices": [{"voice_id": "v1"}], "has_more": True, "next_page_token": ""})
    if key == "paging-endless":
        n = int(token[1:]) if token else 0
        return web.json_response({"voices": [{"voice_id": "p%d" % n}], "has_more": True,
                                  "next_page_token": "t%d" % (n + 1)})
    if token is None:
        return web.json_response({"voices": [
            {"voice_id": "ro-1", "name": "Ioana", "verified_languages": [{"language": "ro", "model_id": "eleven_v3"}],
             "labels": {"language": "en", "gender": "female"}, "preview_url": "https://example.invalid/ioana.mp3"},
            {"voice_id": "en-1", "labels": {"language": "en", "gender": "Male"}},
            {"name": "no id"},
        ], "has_more": True, "next_page_token": "t1", "total_count": 3})
    return web.json_response({"voices": [{"voice_id": "last", "name": "Last"}], "has_more": False,
                              "next_page_token": None})


def register(server):
    server.route("POST", "/v1/text-to-speech/*", synthesize)
    server.route("GET", "/v1/models", models)
    server.route("GET", "/v2/voices", voices)
