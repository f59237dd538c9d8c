"""Shared behaviour of the fake language-model routes (not a provider).

A route reads the request's model name and answers by it:
  "fixture:NAME"  the event-stream body tests/fixtures/llm/NAME.sse, bytes as
                  they are in the file, written in pieces of 7 bytes
  "stall"         the first event of the normal answer, then nothing (the
                  connection stays open)
  "hold-open"     the whole normal answer, then the connection stays open
                  without ending the body
  "mid-error"     the normal answer but its last two events (at least one
                  event), then the provider's error event
  "drop"          the same events, then the connection is cut
  "status-NNN"    HTTP status NNN with the provider's error body
  anything else   the normal answer
"""
import asyncio
import json
import os

from aiohttp import web

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "llm")


def sse_text(event, data, eol="\n"):
    """One event in event-stream form; `data` is JSON-encoded unless a str."""
    if not isinstance(data, str):
        data = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    text = "event: %s%s" % (event, eol) if event else ""
    for line in data.split("\n"):
        text += "data: %s%s" % (line, eol)
    return (text + eol).encode()


async def open_stream(request):
    resp = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream", "Cache-Control": "no-cache"})
    resp.enable_chunked_encoding()
    await resp.prepare(request)
    return resp


async def hang():
    await asyncio.sleep(3600)


async def answer(request, model, *, events, error_event, error_status, eol="\n"):
    """events: [(name or None, data)] of the normal answer; error_event:
    (name, data) of a mid-stream failure; error_status(status) -> JSON body;
    eol: the line ending the provider writes."""
    if model.startswith("status-"):
        status = int(model[len("status-"):])
        return web.json_response(error_status(status), status=status)
    if model.startswith("fixture:"):
        name = model[len("fixture:"):]
        if not name.replace("_", "").isalnum():
            return web.json_response(error_status(400), status=400)
        with open(os.path.join(FIXTURES, name + ".sse"), "rb") as f:
            body = f.read()
        resp = await open_stream(request)
        for i in range(0, len(body), 7):
            await resp.write(body[i:i + 7])
        await resp.write_eof()
        return resp
    resp = await open_stream(request)
    if model in ("stall", "mid-error", "drop"):
        head = events[:1] if model == "stall" else events[:max(1, len(events) - 2)]
        for ev in head:
            await resp.write(sse_text(*ev, eol=eol))
        if model == "stall":
            await hang()
        elif model == "mid-error":
            await resp.write(sse_text(*error_event, eol=eol))
            await resp.write_eof()
            return resp
        else:
            request.transport.abort()
            raise asyncio.CancelledError()
    for ev in events:
        await resp.write(sse_text(*ev, eol=eol))
    if model == "hold-open":
        await hang()
    await resp.write_eof()
    return resp


def last_user_text(texts):
    return texts[-1] if texts else ""
