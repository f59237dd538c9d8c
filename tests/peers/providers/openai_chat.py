"""Chat completions and the model list of an OpenAI-compatible server.

Speaks the streamed chat-completions form as OpenAI documents it (and Groq,
DeepSeek, Ollama and LM Studio answer alike): `data: CHUNK` events of
"chat.completion.chunk" objects, the first choice's `delta` carrying the
role, text, reasoning or tool-call pieces, a last chunk with
`finish_reason`, a usage chunk with empty `choices` when the request asked
for `stream_options.include_usage`, then `data: [DONE]`.

Routes, under the base paths "", "/v1" and "/openai/v1":
  POST .../chat/completions
  GET  .../models

Settings (script "settings": {"openai_chat": {...}}), all optional:
  "key": K            requests must carry "Authorization: Bearer K", else 401
  "models": [ids]     what GET /models lists, in this order
  "models_status": S  GET /models answers status S ("models_error" as message)
  "models_body": T    GET /models answers this text as its body
  "answers": {MODEL: ANSWER or [ANSWER, ...]}; a list answers the model's
                      n-th request with its n-th answer (the last one
                      again past its end); any other model gets the echo
                      answer: the text "Echo: " and the last user message,
                      in two pieces
ANSWER members:
  "text": [pieces]    "reasoning": [pieces] (as `reasoning_content` deltas);
                      a text instead of a list is cut into words (each
                      with the space after it), one piece per word
  "first_ms": M       a pause before the first text piece
  "tokens_per_s": R   a pause of 1/R s before every further text piece
  "tool_calls": [{"id": I, "name": N, "args": [pieces], "name_late": true}]
                      name_late: the first argument piece comes before the name
  "finish": reason    default "tool_calls" with calls, else "stop"
  "usage": [in, out]  default [number of messages, number of text pieces]
  "groq_usage": true  counts in the last chunk's x_groq.usage instead
  "status": S, "error": M     an error answer before any streaming
  "refuse_tools": true        400 "... does not support tools" when tools are sent
  "refuse_reasoning": true    400 "... does not support reasoning_effort" when it is sent
  "error_after": N    after N content chunks, an error chunk, and the body ends
  "error_message": M  the message of that error chunk
  "stall_after": N    after N content chunks nothing more is sent (connection kept)
  "drop_after": N     after N content chunks the connection is cut
  "drop_ms": M        the request is taken, and M ms after it arrived the
                      connection is cut without a byte of an answer
  "pause_ms": M       pause after each chunk
Every request is recorded by the server (count them in the log), and every
text piece sent as a piece "text" with its monotonic instant.
"""
import asyncio
import json
import time

from aiohttp import web

PREFIXES = ("", "/v1", "/openai/v1")
DEFAULT_MODELS = ["qwen2.5:0.5b", "nomic-embed-text:latest", "llama3.2:1b"]


def settings_of(server):
    return server.settings.get("openai_chat", {})


def error_response(status, message, kind="invalid_request_error", code=None):
    body = {"error": {"message": message, "type": kind, "param": None, "code": code}}
    return web.json_response(body, status=status)


def authorized(request, settings):
    key = settings.get("key")
    return key is None or request.headers.get("Authorization") == "Bearer " + key


def unauthorized():
    return error_response(401, "Incorrect API key provided.", code="invalid_api_key")


def last_user_text(messages):
    for m in reversed(messages):
        if isinstance(m, dict) and m.get("role") == "user" and isinstance(m.get("content"), str):
            return m["content"]
    return ""


def text_pieces(answer):
    text = answer.get("text", [])
    if isinstance(text, str):
        words = text.split(" ")
        return [w + " " for w in words[:-1]] + ([words[-1]] if words[-1] else [])
    return text


def content_chunks(answer, body):
    """The delta objects of the answer, in order."""
    deltas = [{"role": "assistant", "content": ""}]
    for piece in answer.get("reasoning", []):
        deltas.append({"reasoning_content": piece})
    for piece in text_pieces(answer):
        deltas.append({"content": piece})
    for index, call in enumerate(answer.get("tool_calls", [])):
        args = list(call.get("args", []))
        head = {"index": index, "id": call.get("id", "call_%d" % index), "type": "function",
                "function": {"name": call["name"], "arguments": ""}}
        if call.get("name_late") and args:
            deltas.append({"tool_calls": [{"index": index, "function": {"arguments": args.pop(0)}}]})
        deltas.append({"tool_calls": [head]})
        for piece in args:
            deltas.append({"tool_calls": [{"index": index, "function": {"arguments": piece}}]})
    return deltas


async def chat(request, server):
    arrived = time.monotonic()
    settings = settings_of(server)
    if not authorized(request, settings):
        return unauthorized()
    try:
        body = json.loads(await request.read())
    except ValueError:
        return error_response(400, "We could not parse the JSON body of your request.")
    model = body.get("model", "")
    answer = settings.get("answers", {}).get(model)
    if isinstance(answer, list):
        answer = answer[min(server.next_index(("openai_chat", model)), len(answer) - 1)] if answer else None
    if answer is None:
        answer = {"text": ["Echo: ", last_user_text(body.get("messages", []))]}
    if "drop_ms" in answer:
        await asyncio.sleep(max(arrived + answer["drop_ms"] / 1000 - time.monotonic(), 0))
        request.transport.abort()
        raise asyncio.CancelledError()
    if "status" in answer:
        return error_response(answer["status"], answer.get("error", "error"), kind="server_error")
    if answer.get("refuse_tools") and "tools" in body:
        return error_response(400, "registry.ollama.ai/library/%s does not support tools" % model, kind="api_error")
    if answer.get("refuse_reasoning") and "reasoning_effort" in body:
        return error_response(400, "model \"%s\" does not support reasoning_effort" % model, kind="api_error")

    created = int(time.time())
    base = {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "created": created, "model": model,
            "system_fingerprint": "fp_fake"}
    calls = answer.get("tool_calls", [])
    finish = answer.get("finish", "tool_calls" if calls else "stop")
    usage = answer.get("usage", [len(body.get("messages", [])), len(text_pieces(answer))])
    usage_obj = {"prompt_tokens": usage[0], "completion_tokens": usage[1], "total_tokens": usage[0] + usage[1]}

    resp = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream", "Cache-Control": "no-cache"})
    resp.enable_chunked_encoding()
    await resp.prepare(request)
    pause = answer.get("pause_ms", 0) / 1000

    async def send(data):
        await resp.write(("data: %s\n\n" % data).encode())
        if pause:
            await asyncio.sleep(pause)

    def chunk(delta, finish_reason=None, extra=None):
        c = dict(base)
        c["choices"] = [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish_reason}]
        if extra:
            c.update(extra)
        return json.dumps(c, ensure_ascii=False, separators=(",", ":"))

    texts_sent = 0
    for n, delta in enumerate(content_chunks(answer, body)):
        if answer.get("error_after") == n:
            message = answer.get("error_message", "The server had an error while processing your request.")
            await send(json.dumps({"error": {"message": message,
                                             "type": "server_error", "param": None, "code": None}}))
            await resp.write_eof()
            return resp
        if answer.get("stall_after") == n:
            await asyncio.Future()  # never resolves: the connection stays open and silent
        if answer.get("drop_after") == n:
            request.transport.abort()
            raise asyncio.CancelledError()
        if "content" in delta and delta["content"]:
            wait = answer.get("first_ms", 0) if texts_sent == 0 else \
                (1000 / answer["tokens_per_s"] if answer.get("tokens_per_s") else 0)
            if wait:
                await asyncio.sleep(wait / 1000)
            server.piece(request, "text", text=delta["content"])
            await send(chunk(delta))
            texts_sent += 1
            continue
        await send(chunk(delta))
    extra = {"x_groq": {"id": "req_fake", "usage": usage_obj}} if answer.get("groq_usage") else None
    await send(chunk({}, finish, extra))
    if (body.get("stream_options") or {}).get("include_usage") and not answer.get("groq_usage"):
        c = dict(base)
        c["choices"] = []
        c["usage"] = usage_obj
        await send(json.dumps(c, separators=(",", ":")))
    await send("[DONE]")
    await resp.write_eof()
    return resp


async def models(request, server):
    settings = settings_of(server)
    if not authorized(request, settings):
        return unauthorized()
    if "models_status" in settings:
        return error_response(settings["models_status"], settings.get("models_error", "error"), kind="server_error")
    if "models_body" in settings:
        return web.Response(status=200, text=settings["models_body"], content_type="application/json")
    data = [{"id": m, "object": "model", "created": 1700000000, "owned_by": "library"}
            for m in settings.get("models", DEFAULT_MODELS)]
    return web.json_response({"object": "list", "data": data})


def register(server):
    for prefix in PREFIXES:
        server.route("POST", prefix + "/chat/completions", chat)
        server.route("GET", prefix + "/models", models)
