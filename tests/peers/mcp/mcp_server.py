#!/usr/bin/python3
"""An MCP server on standard input and output for tests, written from the
public protocol description (one JSON-RPC message per line).

Eras: `modern` speaks the 2026-07-28 revision only (`server/discover`, the
`_meta` keys on every request, -32022 with `supported` for a version it
lacks, `subscriptions/listen`); `legacy` speaks 2025-11-25 and earlier
(`initialize`, answering the asked version when it knows it, else
2025-11-25); `dual` speaks both.

--script FILE (JSON) shapes it: "era" (instead of --era), "name", "version", "tools" (list of tool
objects; default one `echo`), "page_size", "steps" ({tool: [step, ...]},
each step one of {"result": R}, {"error": {"code", "message"}},
{"pause_ms": N}, {"exit": CODE}), "stderr" (lines written at start),
"silent" (answer nothing), "list_changed_after_ms" (announce a changed
tool list that long after the handshake), "supported" (modern versions),
"legacy_version" (the version `initialize` answers whatever is asked),
"on_discover" (legacy era: "error" (-32601, the default), "silent" or
"exit"), "discover_error" ({"code", "message"}: the modern era's answer to
`server/discover`), "linger" (stay after standard input closes), "requests" (methods
the server asks the client once the older handshake completes). --record LOG
appends one JSON line per message received.

--http PORT serves Streamable HTTP at /mcp (0: any free port; the port is
printed first): the modern era with its header checks, the older one with
sessions (`Mcp-Session-Id`, 400 without it, 404 for an unknown one), the
version header from 2025-06-18 on, a GET notification stream and DELETE.
--sse PORT serves HTTP+SSE: GET /sse (and /mcp) opens a stream whose first
event is `endpoint` (/messages?session=ID), POSTs there are answered 202
and their answers sent as `message` events. --bearer T and --header
NAME=VALUE must come on every request (else 401, `WWW-Authenticate:
Bearer`). Script keys of these modes: "post_status" (every POST answered
with it), "get_status", "get_content_type", "get_405" (no GET stream in the
older era), "endpoint" (its data; "{port}" and "{session}" filled in),
"events_before_endpoint" (data of `message` events sent first),
"stall_before_endpoint_ms", "second_endpoint", "bad_event" (a non-JSON
event first after the endpoint), "post_pause_ms", "post_faults_from" (HTTP+SSE:
the POSTs before it are spared the pause and the status), "sse_answers" (Streamable
HTTP answers as event streams), "sessions_lost_after_calls" (after every that
many answered tools/call all sessions are forgotten, as by a restart),
"refuse_calls" ({"status", "code", "message"}: every tools/call POST refused
with that status and JSON-RPC error),
"event_ids" (the GET stream's events carry ids, kept for a resumption with
Last-Event-ID), "retry_ms" (sent in the GET stream's first event),
"get_drop_ms" (the first GET stream is closed that long after it opened), "initialized_pause_ms" (the older era's
`notifications/initialized` is taken that long after it arrives; a request of its session before then is refused, as
a server that keeps to the lifecycle does), "initialized_answer" (how the older era's POST of
`notifications/initialized` is answered once the session took it: "never" leaves it unanswered, "stream" answers 200
with an event stream that stays open; requests of the session are served meanwhile; "initialized_answer_sessions": N only for the first N sessions), "initialized_gate" (a file:
the older era's POST of `notifications/initialized` is taken, refused or cut once it exists, at most 60 s: a test's
own gate),
"refuse_initialized" ({"status",
"code", "message", "times"}: the older era's POST of `notifications/initialized` is answered with that status, a
JSON-RPC error body when "code" is given, else the message as text; the session stays uninitialised, so its requests
are refused as before initialisation; only the first "times" sessions are refused, every one without it),
"reset_initialized" ({"after_ms", "times"}: the older era's POST of `notifications/initialized` is cut that long after
it arrived without a status line, the session left uninitialised; only the first "times" sessions, 1 by default),
"idle_close" ({"after_ms", "delay_ms", "announce_s"}: every kept-alive connection idle that long is closed, its close a
round trip late, as tests/peers/idle_close.py describes; its lines go to the record),
"drop_call_after_ms" (Streamable HTTP: a tools/call is run, and that long after it arrived its connection is cut
without a byte of an answer; HTTP+SSE: a tools/call is run and its POST accepted, its answer never sent; "drop_calls"
of them, 1 by default, the later ones answered). With --record, each HTTP
request adds a line {"request": {"method", "path", "headers"}} ("conn" too, numbering connections, with "idle_close"), and the end of an SSE stream {"stream_closed": path}.
"""
import argparse
import asyncio
import json
import os
import sys
import uuid

MODERN = "2026-07-28"
LEGACY = ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"]
META_VERSION = "io.modelcontextprotocol/protocolVersion"
META_CAPS = "io.modelcontextprotocol/clientCapabilities"
META_SERVER = "io.modelcontextprotocol/serverInfo"

ECHO = {
    "name": "echo",
    "description": "Answers its text.",
    "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]},
}


class Server:
    def __init__(self, era, script, record):
        self.era = era
        self.script = script
        self.record = open(record, "a", encoding="utf-8") if record else None
        self.tools = script.get("tools", [ECHO])
        self.page_size = int(script.get("page_size", 0)) or len(self.tools) or 1
        self.supported = script.get("supported", [MODERN])
        self.steps = script.get("steps", {})
        self.calls = {}
        self.initialized = False
        self.tasks = set()
        self.sink = None

    def info(self):
        return {"name": self.script.get("name", "peer"), "version": self.script.get("version", "1.0")}

    def caps(self):
        return {"tools": {"listChanged": "list_changed_after_ms" in self.script}}

    def write(self, message):
        if self.sink:
            self.sink(message)
            return
        sys.stdout.write(json.dumps(message, ensure_ascii=False, separators=(",", ":")) + "\n")
        sys.stdout.flush()

    def answer(self, mid, result):
        self.write({"jsonrpc": "2.0", "id": mid, "result": result})

    def fail(self, mid, code, message, data=None):
        err = {"code": code, "message": message}
        if data is not None:
            err["data"] = data
        self.write({"jsonrpc": "2.0", "id": mid, "error": err})

    def later(self, coro):
        t = asyncio.ensure_future(coro)
        self.tasks.add(t)
        t.add_done_callback(self.tasks.discard)

    async def announce(self, meta):
        await asyncio.sleep(self.script["list_changed_after_ms"] / 1000)
        note = {"jsonrpc": "2.0", "method": "notifications/tools/list_changed"}
        if meta:
            note["params"] = {"_meta": meta}
        self.write(note)

    def modern_ok(self, mid, params):
        meta = (params or {}).get("_meta")
        if not isinstance(meta, dict) or META_VERSION not in meta or META_CAPS not in meta:
            self.fail(mid, -32602, "missing _meta protocol version or client capabilities")
            return False
        asked = meta[META_VERSION]
        if asked not in self.supported:
            self.fail(mid, -32022, "Unsupported protocol version",
                      {"supported": self.supported, "requested": asked})
            return False
        return True

    async def handle(self, msg):
        if self.record:
            self.record.write(json.dumps(msg, separators=(",", ":")) + "\n")
            self.record.flush()
        if self.script.get("silent"):
            return
        method = msg.get("method")
        mid = msg.get("id")
        params = msg.get("params") or {}
        if method is None or mid is None:
            if method == "notifications/initialized":
                for i, asked in enumerate(self.script.get("requests", [])):
                    self.write({"jsonrpc": "2.0", "id": f"s{i}", "method": asked})
                if "list_changed_after_ms" in self.script:
                    self.later(self.announce(None))
            return
        modern = self.era in ("modern", "dual")
        legacy = self.era in ("legacy", "dual")
        if method == "ping":
            self.answer(mid, {})
        elif method == "server/discover":
            if modern and "discover_error" in self.script:
                err = self.script["discover_error"]
                self.fail(mid, err.get("code", -32603), err.get("message", "error"))
            elif modern:
                if self.modern_ok(mid, params):
                    self.answer(mid, {"resultType": "complete", "supportedVersions": self.supported,
                                      "capabilities": self.caps(), "ttlMs": 0, "cacheScope": "private",
                                      "_meta": {META_SERVER: self.info()}})
            else:
                how = self.script.get("on_discover", "error")
                if how == "exit":
                    os._exit(0)
                if how == "error":
                    self.fail(mid, -32601, "Method not found")
        elif method == "initialize":
            if not legacy:
                self.fail(mid, -32601, "Method not found")
                return
            asked = params.get("protocolVersion")
            version = self.script.get("legacy_version") or (asked if asked in LEGACY else LEGACY[0])
            self.initialized = True
            self.answer(mid, {"protocolVersion": version, "capabilities": self.caps(), "serverInfo": self.info()})
        elif method == "subscriptions/listen":
            if modern and self.modern_ok(mid, params):
                meta = {"subscriptionId": mid}
                self.write({"jsonrpc": "2.0", "method": "notifications/subscriptions/acknowledged",
                            "params": {"notifications": {"toolsListChanged": True}, "_meta": meta}})
                if "list_changed_after_ms" in self.script:
                    self.later(self.announce(meta))
        elif method == "tools/list":
            if not self.session_ok(mid, params):
                return
            start = int(params.get("cursor") or 0)
            page = self.tools[start:start + self.page_size]
            result = {"tools": page}
            if start + self.page_size < len(self.tools):
                result["nextCursor"] = str(start + self.page_size)
            self.answer(mid, result)
        elif method == "tools/call":
            if not self.session_ok(mid, params):
                return
            self.later(self.call(mid, params))
        else:
            self.fail(mid, -32601, "Method not found")

    def session_ok(self, mid, params):
        if "_meta" in params and self.era != "legacy":
            return self.modern_ok(mid, params)
        if self.era == "modern":
            return self.modern_ok(mid, params)
        return True

    async def call(self, mid, params):
        name = params.get("name")
        if not any(t.get("name") == name for t in self.tools):
            self.fail(mid, -32602, f"Unknown tool: {name}")
            return
        for step in self.steps.get(name, []):
            if "pause_ms" in step:
                await asyncio.sleep(step["pause_ms"] / 1000)
            elif "exit" in step:
                sys.stdout.flush()
                os._exit(int(step["exit"]))
            elif "error" in step:
                self.fail(mid, step["error"].get("code", -32603), step["error"].get("message", "error"))
                return
            elif "result" in step:
                self.answer(mid, step["result"])
                return
        text = (params.get("arguments") or {}).get("text", "ok") if name == "echo" else "ok"
        self.answer(mid, {"content": [{"type": "text", "text": str(text)}], "isError": False})


async def main():
    ap = argparse.ArgumentParser()
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--stdio", action="store_true")
    mode.add_argument("--http", type=int)
    mode.add_argument("--sse", type=int)
    ap.add_argument("--bearer")
    ap.add_argument("--header", action="append", default=[])
    ap.add_argument("--era", choices=["modern", "legacy", "dual"], default="dual")
    ap.add_argument("--record")
    ap.add_argument("--script")
    a = ap.parse_args()
    script = {}
    if a.script:
        with open(a.script, encoding="utf-8") as f:
            script = json.load(f)
    for line in script.get("stderr", []):
        sys.stderr.write(line + "\n")
    sys.stderr.flush()
    server = Server(script.get("era", a.era), script, a.record)
    if a.http is not None or a.sse is not None:
        await serve_http(server, a, script)
        return
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=16 * 1024 * 1024)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        try:
            msg = json.loads(line)
        except ValueError:
            server.write({"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}})
            continue
        for m in msg if isinstance(msg, list) else [msg]:
            await server.handle(m)
    if script.get("linger"):
        await asyncio.sleep(3600)


class Router:
    """Where the server's messages go over HTTP: an answer to the POST that
    asked for it, a subscription's notification to its listen stream,
    anything else to the open GET streams."""

    def __init__(self, event_ids=False):
        self.waiting = {}
        self.streams = set()
        self.event_ids = event_ids
        self.history = []  # (id, message) of the stream messages, with event_ids

    def write(self, message):
        mid = message.get("id")
        if mid is not None and ("result" in message or "error" in message) and mid in self.waiting:
            self.waiting[mid].put_nowait(message)
            return
        sub = ((message.get("params") or {}).get("_meta") or {}).get("subscriptionId")
        if sub is not None and sub in self.waiting:
            self.waiting[sub].put_nowait(message)
            return
        if self.event_ids:
            self.history.append((len(self.history) + 1, message))
            message = self.history[-1]
        for q in self.streams:
            q.put_nowait(message)

    def since(self, last):
        """The stream messages after event id `last`, as (id, message)."""
        return [h for h in self.history if h[0] > last]


async def next_or_gone(request, q):
    """The next queued message of a long stream; raises once the client has
    gone (aiohttp does not cancel a handler that only waits on a queue)."""
    while True:
        try:
            return await asyncio.wait_for(q.get(), 0.05)
        except asyncio.TimeoutError:
            transport = request.transport
            if transport is None or transport.is_closing():
                raise ConnectionResetError("the client closed the stream")


def sse_event(message, name="message"):
    eid = ""
    if isinstance(message, tuple):
        eid, message = f"id: {message[0]}\n", message[1]
    data = message if isinstance(message, str) else json.dumps(message, separators=(",", ":"))
    return f"{eid}event: {name}\ndata: {data}\n\n".encode()


async def serve_http(server, a, script):
    # The HTTP modes' own modules: stdio needs neither.
    from aiohttp import web
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from idle_close import IdleClose

    router = Router(bool(script.get("event_ids")))
    server.sink = router.write
    calls_answered = [0]
    calls_dropped = [0]
    initialized_refused = [0]
    initialized_reset = [0]
    initialized_answers = [0]
    get_streams = [0]
    sessions = {}
    initialised = set()  # the sessions whose `notifications/initialized` was taken
    wanted = {}
    if a.bearer:
        wanted["authorization"] = "Bearer " + a.bearer
    for h in a.header:
        name, _, value = h.partition("=")
        wanted[name.lower()] = value

    def record(request):
        if server.record:
            line = {"request": {"method": request.method, "path": request.path_qs,
                                "headers": {k: v for k, v in request.headers.items()}}}
            guard = getattr(request.transport, "idle_guard", None)
            if guard is not None:
                line["request"]["conn"] = guard.conn
            server.record.write(json.dumps(line, separators=(",", ":")) + "\n")
            server.record.flush()

    def authorised(request):
        return all(request.headers.get(k) == v for k, v in wanted.items())

    def refuse(status, code=None, message="refused", mid=None):
        if code is None:
            return web.Response(status=status, text=message)
        body = {"jsonrpc": "2.0", "id": mid, "error": {"code": code, "message": message}}
        return web.json_response(body, status=status)

    def unauthorised():
        return web.Response(status=401, headers={"WWW-Authenticate": "Bearer"}, text="unauthorized")

    async def never_answered(request, stream):
        """Holds a POST until the client goes: no status line at all, or an
        event stream's head and nothing after it."""
        resp = None
        if stream:
            resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
            await resp.prepare(request)
            await resp.write(b": priming\n\n")
        try:
            await next_or_gone(request, asyncio.Queue())
        except ConnectionResetError:
            pass
        return resp or web.Response(status=202)

    async def answer_of(request, msg, sse):
        mid = msg.get("id")
        q = asyncio.Queue()
        router.waiting[mid] = q
        try:
            await server.handle(msg)
            if sse:
                resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
                await resp.prepare(request)
                await resp.write(b": priming\n\n")
                while True:
                    m = await q.get()
                    await resp.write(sse_event(m))
                    if m.get("id") == mid and ("result" in m or "error" in m):
                        return resp
            m = await q.get()
            return web.json_response(m)
        finally:
            router.waiting.pop(mid, None)

    async def mcp_post(request):
        record(request)
        if not authorised(request):
            return unauthorised()
        if "post_status" in script:
            return refuse(int(script["post_status"]))
        if script.get("post_pause_ms"):
            await asyncio.sleep(script["post_pause_ms"] / 1000)
        accept = request.headers.get("Accept", "")
        if "application/json" not in accept or "text/event-stream" not in accept:
            return refuse(406, -32600, "Not Acceptable")
        try:
            msg = json.loads(await request.text())
        except ValueError:
            return refuse(400, -32700, "Parse error")
        method = msg.get("method")
        mid = msg.get("id")
        params = msg.get("params") or {}
        meta = params.get("_meta") if isinstance(params, dict) else None
        if isinstance(meta, dict) and META_VERSION in meta:
            if server.era == "legacy":
                if method == "server/discover":
                    return web.json_response({"jsonrpc": "2.0", "id": mid,
                                              "error": {"code": -32601, "message": "Method not found"}})
                return refuse(400, -32000, "Bad Request: No valid session ID provided", mid)
            if request.headers.get("MCP-Protocol-Version") != meta[META_VERSION] or \
                    request.headers.get("Mcp-Method") != method:
                return refuse(400, -32020, "Header mismatch", mid)
            if method == "tools/call":
                if request.headers.get("Mcp-Name") != params.get("name"):
                    return refuse(400, -32020, "Header mismatch", mid)
                tool = next((t for t in server.tools if t.get("name") == params.get("name")), {})
                props = (tool.get("inputSchema") or {}).get("properties") or {}
                for arg, schema in props.items():
                    header = schema.get("x-mcp-header") if isinstance(schema, dict) else None
                    value = (params.get("arguments") or {}).get(arg)
                    if header and value is not None and request.headers.get("Mcp-Param-" + header) != str(value):
                        return refuse(400, -32020, "Header mismatch", mid)
            if method == "initialize":
                return refuse(404, -32601, "Method not found", mid)
        elif server.era == "modern":
            return refuse(404, -32601, "Method not found", mid)
        elif method == "initialize":
            sid = uuid.uuid4().hex
            q = asyncio.Queue()
            router.waiting[mid] = q
            await server.handle(msg)
            router.waiting.pop(mid, None)
            answer = q.get_nowait()
            sessions[sid] = (answer.get("result") or {}).get("protocolVersion")
            return web.json_response(answer, headers={"Mcp-Session-Id": sid})
        else:
            sid = request.headers.get("Mcp-Session-Id")
            if sid is None:
                return refuse(400, -32000, "Bad Request: No valid session ID provided", mid)
            if sid not in sessions:
                return refuse(404, -32001, "Session not found", mid)
            version = sessions[sid]
            if version and version >= "2025-06-18" and request.headers.get("MCP-Protocol-Version") != version:
                return refuse(400, -32000, "Bad MCP-Protocol-Version", mid)
            if method == "notifications/initialized":
                if script.get("initialized_gate"):
                    until = asyncio.get_running_loop().time() + 60
                    while not os.path.exists(script["initialized_gate"]) and asyncio.get_running_loop().time() < until:
                        await asyncio.sleep(0.01)
                how = script.get("refuse_initialized")
                if how and initialized_refused[0] < int(how.get("times", 1 << 30)):
                    initialized_refused[0] += 1
                    return refuse(int(how.get("status", 503)), how.get("code"), how.get("message", "refused"))
                how = script.get("reset_initialized")
                if how and initialized_reset[0] < int(how.get("times", 1)):
                    initialized_reset[0] += 1
                    await asyncio.sleep(int(how.get("after_ms", 0)) / 1000)
                    request.transport.abort()
                    raise asyncio.CancelledError()
                if script.get("initialized_pause_ms"):
                    await asyncio.sleep(script["initialized_pause_ms"] / 1000)
                initialised.add(sid)
                how = script.get("initialized_answer")
                initialized_answers[0] += 1
                if "initialized_answer_sessions" in script and \
                        initialized_answers[0] > int(script["initialized_answer_sessions"]):
                    how = None
                if how in ("never", "stream"):
                    await server.handle(msg)
                    return await never_answered(request, how == "stream")
            elif mid is not None and method not in (None, "ping") and sid not in initialised:
                return refuse(400, -32600, "Received request before initialization was complete", mid)
        if method == "tools/call" and "drop_call_after_ms" in script and \
                calls_dropped[0] < int(script.get("drop_calls", 1)):
            calls_dropped[0] += 1
            arrived = asyncio.get_running_loop().time()
            q = asyncio.Queue()
            router.waiting[mid] = q
            try:
                await server.handle(msg)
                await q.get()  # the call ran; its answer is never sent
            finally:
                router.waiting.pop(mid, None)
            left = arrived + script["drop_call_after_ms"] / 1000 - asyncio.get_running_loop().time()
            await asyncio.sleep(max(left, 0))
            request.transport.abort()
            raise asyncio.CancelledError()
        if method == "tools/call" and "refuse_calls" in script:
            how = script["refuse_calls"]
            return refuse(int(how.get("status", 400)), how.get("code", -32000), how.get("message", "refused"))
        if mid is None or method is None:
            await server.handle(msg)
            return web.Response(status=202)
        # A subscription's notifications come on its own stream.
        sse = bool(script.get("sse_answers")) or method == "subscriptions/listen"
        resp = await answer_of(request, msg, sse)
        if method == "tools/call":
            calls_answered[0] += 1
            every = int(script.get("sessions_lost_after_calls", 0))
            if every and calls_answered[0] % every == 0:
                sessions.clear()
        return resp

    async def mcp_get(request):
        record(request)
        if not authorised(request):
            return unauthorised()
        if "get_status" in script:
            return refuse(int(script["get_status"]))
        sid = request.headers.get("Mcp-Session-Id")
        if server.era == "modern" or script.get("get_405") or sid not in sessions:
            return refuse(405)
        q = asyncio.Queue()
        router.streams.add(q)
        resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
        await resp.prepare(request)
        get_streams[0] += 1
        drop_at = None
        if get_streams[0] == 1 and script.get("get_drop_ms"):
            drop_at = asyncio.get_running_loop().time() + script["get_drop_ms"] / 1000
        try:
            if router.event_ids:
                asked = request.headers.get("Last-Event-ID")
                last = int(asked) if asked else len(router.history)
                retry = f"retry: {script['retry_ms']}\n" if "retry_ms" in script else ""
                await resp.write(f"id: {last}\n{retry}data:\n\n".encode())
                for missed in router.since(last):
                    await resp.write(sse_event(missed))
            else:
                await resp.write(b": priming\n\n")
            while True:
                if drop_at is not None:
                    try:
                        m = await asyncio.wait_for(next_or_gone(request, q), max(drop_at - asyncio.get_running_loop().time(), 0))
                    except asyncio.TimeoutError:
                        return resp  # the server drops the stream
                else:
                    m = await next_or_gone(request, q)
                await resp.write(sse_event(m))
        except ConnectionResetError:
            return resp
        finally:
            router.streams.discard(q)

    async def mcp_delete(request):
        record(request)
        sid = request.headers.get("Mcp-Session-Id")
        if server.era == "modern" or sid not in sessions:
            return refuse(405)
        del sessions[sid]
        return web.Response(status=200)

    async def sse_get(request):
        record(request)
        if not authorised(request):
            return unauthorised()
        if "get_status" in script:
            return web.Response(status=int(script["get_status"]), headers={"Location": "/elsewhere"})
        sid = uuid.uuid4().hex
        q = asyncio.Queue()
        router.streams.add(q)
        sessions[sid] = q
        resp = web.StreamResponse(headers={"Content-Type": script.get("get_content_type", "text/event-stream")})
        await resp.prepare(request)
        try:
            if script.get("stall_before_endpoint_ms"):
                await asyncio.sleep(script["stall_before_endpoint_ms"] / 1000)
            for data in script.get("events_before_endpoint", []):
                await resp.write(sse_event(data))
            endpoint = script.get("endpoint", "/messages?session={session}")
            endpoint = endpoint.replace("{port}", str(port)).replace("{session}", sid)
            event = sse_event(endpoint, "endpoint")
            if script.get("bad_event"):
                event += sse_event("not json {")
            await resp.write(event)
            if script.get("second_endpoint"):
                await resp.write(sse_event("http://127.0.0.1:1/elsewhere", "endpoint"))
            while True:
                await resp.write(sse_event(await next_or_gone(request, q)))
        except ConnectionResetError:
            return resp
        finally:
            router.streams.discard(q)
            sessions.pop(sid, None)
            if server.record:
                server.record.write(json.dumps({"stream_closed": request.path}) + "\n")
                server.record.flush()

    posts = [0]

    async def sse_post(request):
        record(request)
        if not authorised(request):
            return unauthorised()
        posts[0] += 1
        if posts[0] > int(script.get("post_faults_from", 0)):
            if script.get("post_pause_ms"):
                await asyncio.sleep(script["post_pause_ms"] / 1000)
            if "post_status" in script:
                return refuse(int(script["post_status"]))
        sid = request.query.get("session")
        if sid is None and len(sessions) == 1:
            sid = next(iter(sessions))  # an endpoint that is the stream's own address
        if sid not in sessions:
            return refuse(404)
        try:
            msg = json.loads(await request.text())
        except ValueError:
            return refuse(400)
        if msg.get("method") == "tools/call" and "drop_call_after_ms" in script and \
                calls_dropped[0] < int(script.get("drop_calls", 1)):
            calls_dropped[0] += 1
            router.waiting[msg.get("id")] = asyncio.Queue()  # the call's answer goes nowhere
        await server.handle(msg)
        return web.Response(status=202, text="Accepted")

    async def no_streamable(request):
        record(request)
        return refuse(404)

    def record_line(line):
        if server.record:
            server.record.write(json.dumps(line, separators=(",", ":")) + "\n")
            server.record.flush()

    idle = IdleClose(script["idle_close"], record_line) if "idle_close" in script else None
    app = web.Application(client_max_size=16 * 1024 * 1024, middlewares=[idle.middleware] if idle else [])
    if idle:
        idle.install(app)
    if a.http is not None:
        app.router.add_post("/mcp", mcp_post)
        app.router.add_get("/mcp", mcp_get)
        app.router.add_delete("/mcp", mcp_delete)
        wanted_port = a.http
    else:
        server.era = "legacy"
        app.router.add_get("/sse", sse_get)
        app.router.add_get("/mcp", sse_get)
        app.router.add_post("/messages", sse_post)
        app.router.add_post("/sse", sse_post)
        app.router.add_post("/mcp", no_streamable)
        wanted_port = a.sse
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    if idle:
        listener = await asyncio.get_running_loop().create_server(
            idle.protocol_factory(runner.server), "127.0.0.1", wanted_port)
        port = listener.sockets[0].getsockname()[1]
    else:
        site = web.TCPSite(runner, "127.0.0.1", wanted_port)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
    print(port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
