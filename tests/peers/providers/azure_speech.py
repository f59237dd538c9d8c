"""Azure Speech: POST /cognitiveservices/v1 takes an SSML document and
answers raw PCM in the format of "X-Microsoft-OutputFormat"; GET
/cognitiveservices/voices/list lists the region's voices. Requests need
"Ocp-Apim-Subscription-Key"."""
import os
import re
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tone  # noqa: E402

RATES = {"8khz": 8000, "16khz": 16000, "22050hz": 22050, "24khz": 24000, "44100hz": 44100, "48khz": 48000}


async def synthesize(request, server):
    if not request.headers.get("Ocp-Apim-Subscription-Key"):
        return web.Response(status=401, text="")
    fmt = request.headers.get("X-Microsoft-OutputFormat", "")
    m = re.fullmatch(r"raw-(\w+)-16bit-mono-pcm", fmt)
    body = (await request.read()).decode()
    if not m or m.group(1) not in RATES or not body.startswith("<speak"):
        return web.Response(status=400, text="")
    return await tone.stream_pcm(request, tone.pcm_tone(RATES[m.group(1)]), "audio/x-wav")


async def voices(request, server):
    if not request.headers.get("Ocp-Apim-Subscription-Key"):
        return web.Response(status=401, text="")
    return web.json_response([
        {"Name": "Microsoft Server Speech Text to Speech Voice (en-US, AvaMultilingualNeural)",
         "DisplayName": "Ava Multilingual", "LocalName": "Ava Multilingual", "ShortName": "en-US-AvaMultilingualNeural",
         "Gender": "Female", "Locale": "en-US", "SecondaryLocaleList": ["de-DE", "ro-RO"], "Status": "GA"},
        {"DisplayName": "Alina", "LocalName": "Alina", "ShortName": "ro-RO-AlinaNeural", "Gender": "Female",
         "Locale": "ro-RO", "Status": "GA"},
        {"DisplayName": "Ioana", "LocalName": "Ioana", "ShortName": "ro-RO-Ioana:MAI-Voice-2", "Gender": "Female",
         "Locale": "ro-RO", "Status": "Preview"},
        {"DisplayName": "Guy", "ShortName": "en-US-GuyNeural", "Gender": "Male", "Locale": "en-US"},
        {"DisplayName": "", "LocalName": "", "ShortName": "ro-RO-Radu:MAI-Voice-2-Flash", "Locale": "ro-RO"},
        {"ShortName": "", "Locale": "ro-RO"},
    ])


def register(server):
    server.route("POST", "/cognitiveservices/v1", synthesize)
    server.route("GET", "/cognitiveservices/voices/list", voices)
