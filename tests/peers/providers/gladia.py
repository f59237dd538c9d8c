"""Gladia: POST /v2/live (header "x-gladia-key", a JSON session
configuration) answers {"id", "url"}; the websocket GET /v2/live?token=ID
then takes binary audio and {"type":"stop_recording"}.

Answers, unscripted: at "stop_recording" a final "transcript" message with
the text "heard B bytes at R Hz" (B the binary bytes received, R the
configuration's "sample_rate"), a "post_final_transcript" with the same
full transcript, an "end_session", and the server closes.

settings "gladia" (all optional):
  "session_status": N  answer the POST with status N and {"message": ...}
  "url": "absolute" (default) | "relative" (the path only) | "missing" |
         "number" | a literal address
  "utterances": [T..]  the final utterance texts instead of the heard text
  "partials": [T..]    "transcript" messages with is_final false, first
  "full": T | null     the full transcript (null: no post_final_transcript)
  "error": {...}       send {"type":"error", ...this} instead, then close
  "silent": true       answer nothing, keep the connection open
  "hang_after_utterances": true  send the final utterances, then nothing
                       (logged as {"gladia_sent": N} once they are out)
"""
import json
import os
import sys
import uuid

from aiohttp import WSMsgType, web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import heard  # noqa: E402
import ws_frames  # noqa: E402


def settings(server):
    return server.settings.get("gladia", {})


async def open_session(request, server):
    s = settings(server)
    if not request.headers.get("x-gladia-key"):
        return web.json_response({"statusCode": 401, "message": "Invalid or missing API key"}, status=401)
    if s.get("session_status"):
        return web.json_response({"statusCode": s["session_status"], "message": "Invalid configuration"},
                                 status=s["session_status"])
    config = await request.json()
    sid = str(uuid.uuid4())
    server.state.setdefault("gladia_sessions", {})[sid] = config
    scheme = "wss" if request.secure else "ws"
    path = "/v2/live?token=" + sid
    mode = s.get("url", "absolute")
    answer = {"id": sid}
    if mode == "absolute":
        answer["url"] = "%s://%s%s" % (scheme, request.host, path)
    elif mode == "relative":
        answer["url"] = path
    elif mode == "number":
        answer["url"] = 42
    elif mode != "missing":
        answer["url"] = mode
    return web.json_response(answer, status=201)


def message(kind, data):
    return json.dumps({"type": kind, "session_id": "s", "created_at": "2026-01-01T00:00:00.000Z", "data": data})


async def live_socket(request, server):
    s = settings(server)
    config = server.state.get("gladia_sessions", {}).get(request.query.get("token", ""))
    if config is None:
        return web.json_response({"statusCode": 404, "message": "Session not found"}, status=404)
    ws = web.WebSocketResponse(autoping=False, autoclose=False)
    await ws.prepare(request)
    conn = getattr(request.transport, "conn_id", None)
    count = 0
    while True:
        msg = await ws_frames.receive(server, ws, conn)
        if msg.type == WSMsgType.CLOSE:
            await ws.close()
            return ws
        if ws_frames.ended(msg):
            return ws
        if msg.type == WSMsgType.BINARY:
            count += len(msg.data)
            continue
        if msg.type != WSMsgType.TEXT:
            continue
        try:
            kind = json.loads(msg.data).get("type")
        except ValueError:
            kind = None
        if kind != "stop_recording" or s.get("silent"):
            continue
        if "error" in s:
            await ws.send_str(json.dumps(dict({"type": "error"}, **s["error"])))
            await ws.close()
            return ws
        said = heard.heard(count, int(config.get("sample_rate") or 0))
        for t in s.get("partials", []):
            await ws.send_str(message("transcript", {"id": "p", "is_final": False, "utterance": {"text": t}}))
        utterances = s.get("utterances", [said])
        for i, t in enumerate(utterances):
            await ws.send_str(message("transcript", {"id": "u%d" % i, "is_final": True,
                                                     "utterance": {"text": t, "language": "en"}}))
        if s.get("hang_after_utterances"):
            server.record({"gladia_sent": len(utterances)})
            continue
        full = s.get("full", " ".join(utterances))
        if full is not None:
            await ws.send_str(message("post_final_transcript",
                                      {"transcription": {"full_transcript": full, "languages": ["en"]}}))
            await ws.send_str(message("end_session", {}))
        await ws.close()
        return ws


def register(server):
    server.route("POST", "/v2/live", open_session)
    server.route("GET", "/v2/live", live_socket)
