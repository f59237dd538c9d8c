"""OpenAI audio: POST /audio/speech answers raw 24 kHz 16-bit PCM for
"response_format": "pcm"; POST /audio/transcriptions takes a multipart form
with a WAV "file" and answers {"text": ...}; GET /models lists model ids.
Requests need "Authorization: Bearer KEY".

Settings (script "settings": {"openai": {...}}): the transcription knobs of
heard.scripted, the speech knobs of tone.stream_scripted. Each WAV file
received is also recorded as {"wav": {"rate": R, "data_bytes": B}}.

POST /embeddings answers {"object": "list", "data": [{"object":
"embedding", "index": I, "embedding": [len(text), I, 1]}], "model": M,
"usage": {...}} for its "input" list. Settings {"openai_embeddings":
{"reversed": true}} list the items last first; {"drop_index": [I, ...]}
leave out those items' "index".

Settings {"openai_refuse": {"echo": "whole" | "part" | "percent" | "base64" |
"basic" | "spaced" | "upper" | "reversed" | "hex_entities" |
"decimal_entities" | "named_entities" | "json_text" | "nested"}}: GET /models
refuses every key with 401 and OpenAI's own words, which quote the key sent:
whole, as OpenAI does (its first 8 characters, stars and its last 4), in a
request address with every byte percent-encoded, in Base64, as a Basic
Authorization header ("Basic " and the Base64 of "api:" and the key), with a
space after every character, in capitals, reversed; or with each character
other than letters and digits as an HTML entity (&#x2D;, &#45; or named:
&hyphen; &sol; &plus; &equals;), as a JSON \\u escape inside a JSON text
carried as a string, or as an HTML entity inside such an escape
(\\u0026#x2F;)."""
import base64
import email.parser
import email.policy
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heard  # noqa: E402
import tone  # noqa: E402


def unauthorized(request):
    if not request.headers.get("Authorization", "").startswith("Bearer "):
        return web.json_response({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error",
                                            "code": "invalid_api_key"}}, status=401)
    return None


async def speech(request, server):
    refused = unauthorized(request)
    if refused is not None:
        return refused
    body = await request.json()
    if body.get("response_format") != "pcm" or not body.get("input"):
        return web.json_response({"error": {"message": "bad request", "type": "invalid_request_error"}}, status=400)
    return await tone.stream_scripted(request, server, "openai", 24000, body["input"], "audio/pcm")


async def transcriptions(request, server):
    refused = unauthorized(request)
    if refused is not None:
        return refused
    body = await request.read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + request.headers["Content-Type"].encode() + b"\r\n\r\n" + body)
    parts = []
    size = 0
    wav = None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        data = part.get_payload(decode=True)
        entry = {"name": name}
        if filename:
            entry["filename"] = filename
            entry["content_type"] = part.get_content_type()
            entry["size"] = len(data)
            size = len(data) - 44
            info = heard.wav_info(data)
            if info is not None:
                wav = {"rate": info[0], "data_bytes": info[1]}
        else:
            entry["value"] = data.decode()
        parts.append(entry)
    server.record({"form": parts})
    if wav is not None:
        server.record({"wav": wav})
    if not server.settings.get("openai"):
        return web.json_response({"text": " heard %d bytes " % size})
    answer = await heard.scripted(server, "openai", request, size, 16000)
    if answer[0] == "error":
        return web.json_response({"error": {"message": answer[2], "type": "server_error"}}, status=answer[1])
    return web.json_response({"text": answer[1]})


NAMED_ENTITIES = {"-": "&hyphen;", "/": "&sol;", "+": "&plus;", "=": "&equals;", "_": "&lowbar;", ".": "&period;"}


def escaped(key, escape):
    return "".join(c if c.isalnum() else escape(c) for c in key)


def refused_key(request, server):
    refuse = server.settings.get("openai_refuse")
    if not refuse:
        return None
    key = request.headers.get("Authorization", "").removeprefix("Bearer ")
    echo = refuse.get("echo")
    shown = {
        "whole": lambda: key,
        "part": lambda: key[:8] + "*" * max(len(key) - 12, 0) + key[-4:],
        "percent": lambda: "https://api.openai.com/v1/models?key=" + "".join("%%%02X" % b for b in key.encode()),
        "base64": lambda: base64.b64encode(key.encode()).decode(),
        "basic": lambda: "Authorization: Basic " + base64.b64encode(b"api:" + key.encode()).decode(),
        "spaced": lambda: " ".join(key),
        "upper": lambda: key.upper(),
        "reversed": lambda: key[::-1],
        "hex_entities": lambda: escaped(key, lambda c: "&#x%X;" % ord(c)),
        "decimal_entities": lambda: escaped(key, lambda c: "&#%d;" % ord(c)),
        "named_entities": lambda: escaped(key, lambda c: NAMED_ENTITIES[c]),
        "json_text": lambda: '{"detail": "bad key %s"}' % escaped(key, lambda c: "\\u%04x" % ord(c)),
        "nested": lambda: '{"detail": "bad key %s"}' % escaped(key, lambda c: "\\u0026#x%X;" % ord(c)),
    }[echo]()
    return web.json_response({"error": {
        "message": "Incorrect API key provided: %s. You can find your API key at "
                   "https://platform.openai.com/account/api-keys." % shown,
        "type": "invalid_request_error", "param": None, "code": "invalid_api_key"}}, status=401)


async def models(request, server):
    refused = refused_key(request, server)
    if refused is not None:
        return refused
    return web.json_response({"object": "list", "data": [
        {"id": "tts-1", "object": "model"}, {"id": "gpt-4o-mini-tts", "object": "model"},
        {"id": "whisper-1", "object": "model"}, {"id": "gpt-4o-realtime-preview", "object": "model"},
        {"id": "gpt-4o-transcribe-diarize", "object": "model"}, {"id": "gpt-transcribe", "object": "model"},
        {"id": "tts-1", "object": "model"}]})


async def embeddings(request, server):
    refused = unauthorized(request)
    if refused is not None:
        return refused
    body = await request.json()
    texts = body.get("input")
    if isinstance(texts, str):
        texts = [texts]
    if not isinstance(texts, list) or not body.get("model"):
        return web.json_response({"error": {"message": "bad request", "type": "invalid_request_error"}}, status=400)
    knobs = server.settings.get("openai_embeddings") or {}
    data = []
    for i, text in enumerate(texts):
        item = {"object": "embedding", "index": i, "embedding": [float(len(text)), float(i), 1.0]}
        if i in knobs.get("drop_index", []):
            del item["index"]
        data.append(item)
    if knobs.get("reversed"):
        data.reverse()
    return web.json_response({"object": "list", "data": data, "model": body["model"],
                              "usage": {"prompt_tokens": len(texts), "total_tokens": len(texts)}})


def register(server):
    server.route("POST", "/audio/speech", speech)
    server.route("POST", "/audio/transcriptions", transcriptions)
    server.route("GET", "/models", models)
    server.route("POST", "/embeddings", embeddings)
