"""Soniox: the real-time websocket GET /transcribe-websocket and
GET /v1/models, both with "Authorization: Bearer KEY".

On the websocket the first text frame is the start message (JSON with
"sample_rate"); then binary audio, {"type":"finalize"},
{"type":"keepalive"} and the empty text frame at the end of the audio.
Answers, unscripted: each finalize gets the final tokens "heard B bytes at
R Hz" and "<fin>"; the end of the audio gets the final token with the same
text, then {"tokens":[],"finished":true}, and the server closes. B counts
the binary bytes since the start or the last finalize, R is the start
message's "sample_rate".

settings "soniox": knobs, each also per connection attempt in
"connections": [{...}, ...] (the n-th upgrade request takes the n-th entry,
later ones the top-level knobs):
  "upgrade_status": N    refuse the upgrade with HTTP N and an error body
  "error_code": N        answer the start message with an error message of
                         code N (and "error_message" unless "error_message"
                         is null), then close
  "close_silently": true close right after the start message, sending nothing
  "close_on_keepalive": true  close when a keep-alive comes
  "no_fin": true         read finalize requests but never answer them
  "text": T              answer T instead of "heard B bytes at R Hz"
  "texts": [T, ...]      the n-th finalize of the connection is answered
                         with the n-th text (past the list, as above)
  "models_status": N     (top level) answer GET /v1/models with status N
"""
import json
import os
import sys

from aiohttp import WSMsgType, web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heard  # noqa: E402
import ws_frames  # noqa: E402


def knobs(server):
    s = server.settings.get("soniox", {})
    n = server.state.get("soniox_attempts", 0)
    server.state["soniox_attempts"] = n + 1
    per = s.get("connections", [])
    if n < len(per):
        return per[n]
    return s


def authorized(request):
    return request.headers.get("Authorization", "").startswith("Bearer ") and \
        len(request.headers.get("Authorization", "")) > len("Bearer ")


def tokens(*texts, final=True):
    return json.dumps({"tokens": [{"text": t, "is_final": final} for t in texts]})


async def transcribe_websocket(request, server):
    k = knobs(server)
    if not authorized(request):
        return web.json_response({"error_type": "unauthenticated", "error_message": "Invalid API key."}, status=401)
    if k.get("upgrade_status"):
        status = k["upgrade_status"]
        return web.json_response({"error_type": "refused", "error_message": "upgrade refused (%d)" % status},
                                 status=status)
    ws = web.WebSocketResponse(autoping=False, autoclose=False)
    await ws.prepare(request)
    conn = getattr(request.transport, "conn_id", None)
    rate = None
    count = 0
    finalized = 0
    while True:
        msg = await ws_frames.receive(server, ws, conn)
        if msg.type == WSMsgType.CLOSE:
            await ws.close()
            break
        if ws_frames.ended(msg):
            break
        if msg.type == WSMsgType.BINARY:
            count += len(msg.data)
            continue
        if msg.type != WSMsgType.TEXT:
            continue
        if rate is None:
            try:
                rate = json.loads(msg.data).get("sample_rate")
            except (ValueError, AttributeError):
                rate = 0
            if k.get("error_code") is not None:
                err = {"error_code": k["error_code"]}
                if k.get("error_message", "x") is not None:
                    err["error_message"] = k.get("error_message", "Invalid API key.")
                await ws.send_str(json.dumps(err))
                await ws.close()
                break
            if k.get("close_silently"):
                await ws.close()
                break
            continue
        texts = k.get("texts") or []
        text = (texts[finalized] if finalized < len(texts) else None) or k.get("text") or \
            heard.heard(count, int(rate or 0))
        if msg.data == "":
            await ws.send_str(tokens(text))
            await ws.send_str(json.dumps({"tokens": [], "finished": True}))
            await ws.close()
            break
        try:
            kind = json.loads(msg.data).get("type")
        except ValueError:
            kind = None
        if kind == "keepalive" and k.get("close_on_keepalive"):
            await ws.close()
            break
        if kind == "finalize":
            if not k.get("no_fin"):
                await ws.send_str(tokens(text, "<fin>"))
            count = 0
            finalized += 1
    return ws


async def models(request, server):
    s = server.settings.get("soniox", {})
    if not authorized(request) or s.get("models_status") in (401, 403):
        return web.json_response({"error_type": "unauthenticated", "error_message": "Invalid API key."},
                                 status=s.get("models_status", 401))
    if s.get("models_status"):
        return web.json_response({"error_message": "unavailable"}, status=s["models_status"])
    return web.json_response({"models": [
        {"id": "stt-rt-v6", "name": "Speech-to-Text Real-time v6", "transcription_mode": "real_time",
         "languages": [{"code": "ro", "name": "Romanian"}, {"code": "en", "name": "English"}]},
        {"id": "stt-rt-preview", "aliased_model_id": "stt-rt-v6", "transcription_mode": "real_time"},
        {"id": "stt-async-v4", "transcription_mode": "async"},
    ]})


def register(server):
    server.route("GET", "/transcribe-websocket", transcribe_websocket)
    server.route("GET", "/v1/models", models)
