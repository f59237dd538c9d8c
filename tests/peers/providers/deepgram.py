"""Deepgram: POST /v1/speak answers raw linear16 PCM at the asked rate;
GET /v1/models lists the "stt" and "tts" models; POST /v1/listen
transcribes a WAV file; GET /v2/listen is the Flux websocket (binary
linear16 frames at "sample_rate", "ForceEndTurn" ends the turn with a
TurnInfo "EndOfTurn", "CloseStream" closes). All want
"Authorization: Token KEY".

Settings (script "settings": {"deepgram": {...}}): the transcription knobs
of heard.scripted; the speech knobs of tone.stream_scripted (POST
/v1/speak)."""
import itertools
import json
import os
import sys

from aiohttp import WSMsgType, web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heard  # noqa: E402
import tone  # noqa: E402

REQUEST_ID = "5d2ef7b2-0000-4000-8000-00000000f1c5"


def authorized(request):
    return request.headers.get("Authorization", "").startswith("Token ")


def unauthorized():
    return web.json_response({"err_code": "INVALID_AUTH", "err_msg": "Invalid credentials.",
                              "request_id": "00000000-0000-0000-0000-000000000000"}, status=401)


def bad_request(message):
    return web.json_response({"err_code": "Bad Request", "err_msg": message, "request_id": REQUEST_ID}, status=400)


async def speak(request, server):
    if not authorized(request):
        return unauthorized()
    q = request.query
    if q.get("encoding") != "linear16" or q.get("container") != "none" or not q.get("model"):
        return web.json_response({"err_code": "INVALID_QUERY_PARAMETER", "err_msg": "bad query"}, status=400)
    rate = int(q.get("sample_rate", "24000"))
    try:
        text = (await request.json()).get("text", "")
    except ValueError:
        text = ""
    return await tone.stream_scripted(request, server, "deepgram", rate, text, "audio/l16")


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


async def listen(request, server):
    """Pre-recorded transcription of one WAV file."""
    if not authorized(request):
        return unauthorized()
    q = request.query
    if not q.get("model"):
        return bad_request("No model was given.")
    info = heard.wav_info(await request.read())
    if info is None:
        return bad_request("Bad Request: failed to process audio: corrupt or unsupported data")
    rate, size = info
    answer = await heard.scripted(server, "deepgram", request, size, rate)
    if answer[0] == "error":
        return web.json_response({"err_code": "INTERNAL_SERVER_ERROR", "err_msg": answer[2],
                                  "request_id": REQUEST_ID}, status=answer[1])
    channel = {"alternatives": [{"transcript": " " + answer[1] + " ", "confidence": 0.99,
                                 "words": []}]}
    if q.get("detect_language") == "true":
        channel["detected_language"] = "en"
        channel["language_confidence"] = 0.98
    return web.json_response({
        "metadata": {"request_id": REQUEST_ID, "duration": size / 2 / max(rate, 1), "channels": 1,
                     "models": ["1dbdfb4d-85b2-4659-9b5b-6a0e2b7e0000"]},
        "results": {"channels": [channel]},
    })


async def flux(request, server):
    """The Flux websocket: a turn per ForceEndTurn."""
    if not authorized(request):
        return unauthorized()
    q = request.query
    if not q.get("model", "").startswith("flux") or q.get("encoding") != "linear16" \
            or not q.get("sample_rate", "").isdigit():
        return bad_request("Flux needs a flux model, encoding=linear16 and a sample_rate.")
    rate = int(q["sample_rate"])
    ws = web.WebSocketResponse(autoping=False, autoclose=False)
    await ws.prepare(request)
    conn = getattr(request.transport, "conn_id", None)
    seq = itertools.count()

    async def send(event):
        event = dict(event, request_id=REQUEST_ID, sequence_id=next(seq))
        await ws.send_str(json.dumps(event, separators=(",", ":")))

    def turn_info(kind, turn, size, transcript, **extra):
        return dict({"type": "TurnInfo", "event": kind, "turn_index": turn, "audio_window_start": 0.0,
                     "audio_window_end": size / 2 / max(rate, 1), "transcript": transcript, "words": [],
                     "end_of_turn_confidence": 0.9 if kind == "EndOfTurn" else 0.1}, **extra)

    await send({"type": "Connected"})
    turn = 0
    size = 0
    started = False
    while True:
        msg = await ws.receive()
        if msg.type == WSMsgType.BINARY:
            server.record({"conn": conn, "ws": "binary", "hex": msg.data.hex()})
            size += len(msg.data)
            if not started:
                started = True
                await send(turn_info("StartOfTurn", turn, size, ""))
        elif msg.type == WSMsgType.TEXT:
            server.record({"conn": conn, "ws": "text", "data": msg.data})
            try:
                kind = json.loads(msg.data).get("type")
            except (ValueError, AttributeError):
                kind = None
            if kind == "ForceEndTurn":
                await send(turn_info("EndOfTurn", turn, size, heard.heard(size, rate), trigger="manual"))
                turn += 1
                size = 0
                started = False
            elif kind == "CloseStream":
                await ws.close(code=1000)
                break
            else:
                await send({"type": "Error", "code": "UNPARSABLE_CLIENT_MESSAGE",
                            "description": "The message could not be understood."})
        elif msg.type == WSMsgType.PING:
            server.record({"conn": conn, "ws": "ping", "hex": msg.data.hex()})
            await ws.pong(msg.data)
        elif msg.type == WSMsgType.CLOSE:
            server.record({"conn": conn, "ws": "close", "code": msg.data})
            await ws.close()
            break
        elif msg.type in (WSMsgType.CLOSED, WSMsgType.ERROR, WSMsgType.CLOSING):
            break
    return ws


def register(server):
    server.route("POST", "/v1/speak", speak)
    server.route("GET", "/v1/models", models)
    server.route("POST", "/v1/listen", listen)
    server.route("GET", "/v2/listen", flux)
