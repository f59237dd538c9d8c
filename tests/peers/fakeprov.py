#!/usr/bin/python3
"""Fake provider server for the tests of the provider clients.

    /usr/bin/python3 tests/peers/fakeprov.py --record LOG [--tls DIR] [--script FILE] [PROVIDER...]

Listens on 127.0.0.1 (a free port), prints "READY <base URL>" as its first
line and runs until SIGTERM.

--script FILE: {"routes": [ROUTE, ...]}. A route has "method", "path" (exact;
the query is ignored), "status" (default 200), "headers" ({name: value}),
"when_headers" ({name: value}: the route answers only a request carrying
each of them, names in any case; another goes on to the next routes),
"stall_ms" (a pause before the head), "hold_file" (the head waits until
that file exists, at most 60 s: a test's own gate), "times" (the route
answers only its first N matching requests; later ones go on to the next
routes), "drop_after_ms" (the request is taken, then that long after it
arrived the connection is cut without a byte of an answer: a server that
acted on it and then lost the connection), "close_idle_ms" (the kept-alive
connection is closed that long after the answer, as a server's idle limit
does) and at most one body:
  "json"    any JSON value, sent compact
  "text"    a text
  "pieces"  [{"hex": H | "text": T, "repeat": N, "pause_ms": M}], each written
            and flushed on its own (chunked unless a Content-Length header is
            given), then a pause
  "sse"     [{"event": E, "data": D, "pause_ms": M}] as text/event-stream
  "ws"      steps of a websocket session: {"expect": "text"|"binary"|"ping"|
            "close"|"any"}, {"send_text": T}, {"send_binary_hex": H},
            {"send_ping_hex": H}, {"pause_ms": M}, {"close": CODE}
"disconnect": true cuts the connection after the pieces (or events) instead
of ending the body. Script routes are looked up first, in order. The
script's "settings" object is handed to the provider modules as
server.settings (each module reads the member named after it); its
"idle_close" member ({"after_ms", "delay_ms", "announce_s"}) closes every
kept-alive connection idle that long, its close a round trip late, as
idle_close.py describes.

PROVIDER names a module tests/peers/providers/PROVIDER.py whose
register(server) adds routes speaking that provider's wire format with
server.route(method, path, handler) (exact path; a path ending in "/*"
takes every path below it) or
server.route_match(method, REGEX, handler) (the whole path matches REGEX;
tried after the exact routes, in order); handler(request, server) is an
aiohttp handler that may call server.record(dict).

--record LOG: one compact JSON line per request ("conn", "sni", "method",
"path" (decoded), "raw_path" (as sent), "query", "headers" with lower-case names, "body" as text or
"body_hex", and "json" when the body is JSON), per websocket frame received
("conn", "ws": kind, "data" or "hex", "code") and per closed connection
("conn", "closed": true, "sent": bytes written to it). A request's line
carries "mono_ns", the monotonic clock (CLOCK_MONOTONIC, the engine's steady
clock) when it arrived. With "log_pieces": true among the script's
settings, provider modules add a line per piece they send with
server.piece(request, kind, ...) ("conn", "path", "piece": kind,
"mono_ns").

--tls DIR: HTTPS and WSS with DIR/server.pem, a certificate of the test CA
DIR/ca.pem, made by make_test_certs.sh DIR when DIR/ca.pem is absent.

--workers N: N processes serve the one port (SO_REUSEPORT, each its own
event loop), for a benchmark whose load one Python process cannot carry.
They share the log (one write per line) and number connections apart, but
nothing else: server.state and next_index are each worker's own, so a
script that counts requests needs one worker (the default).
"""
import argparse
import asyncio
import binascii
import importlib.util
import itertools
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "providers"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # also when loaded by another peer
import ws_frames  # noqa: E402

from aiohttp import WSMsgType, web

from idle_close import IdleClose, WatchedTransport, WrappingProtocol  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class CountingTransport(WatchedTransport):
    """The connection's transport, counting what is written to it."""

    def __init__(self, inner, conn_id):
        super().__init__(inner, self.count)
        self.conn_id = conn_id
        self.sent = 0

    def count(self, data):
        self.sent += len(data)


class TrackingProtocol(WrappingProtocol):
    """Wraps aiohttp's connection handler to number connections and log their end."""

    def __init__(self, server, inner):
        super().__init__(inner)
        self.server = server
        self.conn_id = next(server.conn_ids)
        self.transport = None

    def connection_made(self, transport):
        self.transport = CountingTransport(transport, self.conn_id)
        ssl_object = transport.get_extra_info("ssl_object")
        self.transport.sni = self.server.sni.pop(id(ssl_object), None) if ssl_object else None
        self.inner.connection_made(self.transport)

    def connection_lost(self, exc):
        self.server.record({"conn": self.conn_id, "closed": True, "sent": self.transport.sent if self.transport else 0})
        self.inner.connection_lost(exc)


class FakeServer:
    def __init__(self, log_path, routes):
        # Unbuffered and opened for appending: each line is one write, so
        # workers sharing the file never split one another's lines.
        self.log = open(log_path, "ab", buffering=0)
        self.script_routes = routes
        self.module_routes = {}
        self.pattern_routes = []
        self.conn_ids = itertools.count(1)
        self.sni = {}
        self.state = {}  # free for provider modules
        self.settings = {}  # the script's "settings", read by provider modules
        self.counters = {}

    def next_index(self, key):
        """0, 1, 2, ... for successive calls with the same key (the n-th
        request of a route or model)."""
        n = self.counters.get(key, 0)
        self.counters[key] = n + 1
        return n

    def piece(self, request, kind, **extra):
        """Logs one piece sent for `request` with the monotonic instant, when
        the script asks for pieces."""
        if not self.settings.get("log_pieces"):
            return
        entry = {"conn": getattr(request.transport, "conn_id", None), "path": request.path, "piece": kind,
                 "mono_ns": time.monotonic_ns()}
        entry.update(extra)
        self.record(entry)

    def record(self, entry):
        self.log.write((json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n").encode())

    def route(self, method, path, handler):
        self.module_routes[(method.upper(), path)] = handler

    def route_match(self, method, pattern, handler):
        self.pattern_routes.append((method.upper(), re.compile(pattern), handler))

    async def record_request(self, request):
        arrived = time.monotonic_ns()
        body = await request.read()
        entry = {
            "conn": getattr(request.transport, "conn_id", None),
            "sni": getattr(request.transport, "sni", None),
            "method": request.method,
            "path": request.path,
            "raw_path": request.raw_path.split("?", 1)[0],
            "query": request.query_string,
            "headers": {k.lower(): v for k, v in request.headers.items()},
            "mono_ns": arrived,
        }
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_hex"] = body.hex()
        try:
            if body:
                entry["json"] = json.loads(body)
        except ValueError:
            pass
        entry.update(self.record_extra(request, body))
        self.record(entry)
        return body

    def record_extra(self, request, body):
        """Members a peer built on this server adds to a request's line."""
        return {}

    async def handle(self, request):
        await self.record_request(request)
        for index, r in enumerate(self.script_routes):
            if r.get("method", "GET").upper() == request.method and r.get("path") == request.path and all(
                    request.headers.get(k) == v for k, v in r.get("when_headers", {}).items()):
                if "times" in r and self.next_index(("route", index)) >= int(r["times"]):
                    continue
                return await self.scripted(request, r)
        handler = self.module_routes.get((request.method, request.path))
        if handler is None:
            # A module path ending in "/*" takes every path below it.
            for (method, path), h in self.module_routes.items():
                if method == request.method and path.endswith("/*") and request.path.startswith(path[:-1]):
                    handler = h
                    break
        if handler is not None:
            return await handler(request, self)
        for method, pattern, handler in self.pattern_routes:
            if method == request.method and pattern.fullmatch(request.path):
                return await handler(request, self)
        return web.json_response({"error": {"message": "no route for %s %s" % (request.method, request.path)}}, status=404)

    async def scripted(self, request, r):
        if "drop_after_ms" in r:
            await asyncio.sleep(r["drop_after_ms"] / 1000)
            request.transport.abort()
            raise asyncio.CancelledError()
        if "close_idle_ms" in r:
            asyncio.get_running_loop().call_later(r["close_idle_ms"] / 1000, request.transport.close)
        if r.get("stall_ms"):
            await asyncio.sleep(r["stall_ms"] / 1000)
        if r.get("hold_file"):
            deadline = time.monotonic() + 60
            while not os.path.exists(r["hold_file"]) and time.monotonic() < deadline:
                await asyncio.sleep(0.01)
        status = r.get("status", 200)
        headers = dict(r.get("headers", {}))
        if "ws" in r:
            return await self.websocket(request, r["ws"])
        if "json" in r:
            headers.setdefault("Content-Type", "application/json")
            body = json.dumps(r["json"], ensure_ascii=False, separators=(",", ":")).encode()
            return web.Response(status=status, headers=headers, body=body)
        if "text" in r:
            headers.setdefault("Content-Type", "text/plain; charset=utf-8")
            return web.Response(status=status, headers=headers, body=r["text"].encode())
        if "pieces" in r or "sse" in r:
            pieces = []
            if "sse" in r:
                headers.setdefault("Content-Type", "text/event-stream")
                for ev in r["sse"]:
                    text = ""
                    if ev.get("event") is not None:
                        text += "event: %s\n" % ev["event"]
                    for line in str(ev.get("data", "")).split("\n"):
                        text += "data: %s\n" % line
                    pieces.append((text + "\n").encode())
                    pieces.append(ev.get("pause_ms", 0))
            else:
                for p in r["pieces"]:
                    data = binascii.unhexlify(p["hex"]) if "hex" in p else p.get("text", "").encode()
                    for _ in range(p.get("repeat", 1)):
                        pieces.append(data)
                    pieces.append(p.get("pause_ms", 0))
            resp = web.StreamResponse(status=status, headers=headers)
            if not any(k.lower() == "content-length" for k in headers):
                resp.enable_chunked_encoding()
            await resp.prepare(request)
            for p in pieces:
                if isinstance(p, bytes):
                    if p:
                        await resp.write(p)
                elif p:
                    await asyncio.sleep(p / 1000)
            if r.get("disconnect"):
                request.transport.abort()
                raise asyncio.CancelledError()
            await resp.write_eof()
            return resp
        return web.Response(status=status, headers=headers)

    async def websocket(self, request, steps):
        ws = web.WebSocketResponse(autoping=False, autoclose=False)
        await ws.prepare(request)
        conn = getattr(request.transport, "conn_id", None)

        async def receive():
            """Next frame, logged; a ping is answered."""
            return await ws_frames.receive(self, ws, conn)

        closed = False
        for step in steps:
            if "expect" in step:
                want = step["expect"]
                msg = await receive()
                if msg.type == WSMsgType.CLOSE:
                    await ws.close()
                    closed = True
                    break
                if msg.type in (WSMsgType.CLOSED, WSMsgType.ERROR):
                    closed = True
                    break
                kind = {WSMsgType.TEXT: "text", WSMsgType.BINARY: "binary", WSMsgType.PING: "ping",
                        WSMsgType.PONG: "pong"}.get(msg.type, "other")
                if want not in ("any", kind):
                    self.record({"conn": conn, "ws_unexpected": kind, "wanted": want})
            elif "send_text" in step:
                await ws.send_str(step["send_text"])
            elif "send_binary_hex" in step:
                await ws.send_bytes(binascii.unhexlify(step["send_binary_hex"]))
            elif "send_ping_hex" in step:
                await ws.ping(binascii.unhexlify(step["send_ping_hex"]))
            elif "pause_ms" in step:
                await asyncio.sleep(step["pause_ms"] / 1000)
            elif "close" in step:
                await ws.close(code=step["close"])
                closed = True
                break
        while not closed:
            msg = await receive()
            if msg.type == WSMsgType.CLOSE:
                await ws.close()
                break
            if msg.type in (WSMsgType.CLOSED, WSMsgType.ERROR, WSMsgType.CLOSING):
                break
        return ws


def load_provider(name, server):
    if not name.replace("_", "").isalnum():
        raise SystemExit("fakeprov: bad provider name %r" % name)
    path = os.path.join(HERE, "providers", name + ".py")
    spec = importlib.util.spec_from_file_location("fakeprov_provider_" + name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.register(server)


def ensure_certs(directory):
    if not os.path.exists(os.path.join(directory, "ca.pem")):
        subprocess.run([os.path.join(HERE, "make_test_certs.sh"), directory], check=True)


def tls_context(directory, server):
    ensure_certs(directory)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(directory, "server.pem"), os.path.join(directory, "server.key"))

    def remember_sni(ssl_object, name, context):
        server.sni[id(ssl_object)] = name

    ctx.sni_callback = remember_sni
    return ctx


async def serve(server, tls=None, sock=None, ready=None, on_stop=None):
    """Serves `server.handle` on a free loopback port (or the listening
    `sock`), prints READY with the base address (or calls `ready()`), and
    runs until SIGTERM or SIGINT or until the parent that started us is
    gone; then `on_stop()`."""
    idle = IdleClose(server.settings["idle_close"], server.record) if "idle_close" in server.settings else None
    app = web.Application(client_max_size=64 << 20, middlewares=[idle.middleware] if idle else [])
    app.router.add_route("*", "/{tail:.*}", server.handle)
    if idle:
        idle.install(app)
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    ctx = tls_context(tls, server) if tls else None
    loop = asyncio.get_running_loop()
    inner = idle.protocol_factory(runner.server) if idle else runner.server
    factory = lambda: TrackingProtocol(server, inner())  # noqa: E731
    if sock is not None:
        listener = await loop.create_server(factory, sock=sock, ssl=ctx)
    else:
        listener = await loop.create_server(factory, "127.0.0.1", 0, ssl=ctx)
    port = listener.sockets[0].getsockname()[1]
    base = ("https://localhost:%d" if ctx else "http://127.0.0.1:%d") % port
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    if ready is not None:
        ready()
    else:
        print("READY " + base, flush=True)

    async def watch_parent(parent):
        # The test that started us may die without stopping us.
        while os.getppid() == parent:
            await asyncio.sleep(0.5)
        stop.set()

    watcher = asyncio.ensure_future(watch_parent(os.getppid()))
    await stop.wait()
    watcher.cancel()
    if on_stop is not None:
        on_stop()
    # Stalled handlers are not waited for: the test that stops us is done.
    server.log.flush()
    os._exit(0)


def reuse_port_socket(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(1024)
    sock.setblocking(False)
    return sock


def serve_workers(server, tls, count):
    """`count` processes on one port, each its own socket in the port's
    group (the kernel spreads the connections) and its own event loop. This
    process is the first; it prints READY once every worker listens, and
    stops the others before it ends."""
    if tls:
        ensure_certs(tls)
    first = reuse_port_socket(0)
    port = first.getsockname()[1]
    children = []
    for index in range(1, count):
        ready_r, ready_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(ready_r)
            first.close()
            server.conn_ids = itertools.count(index + 1, count)
            sock = reuse_port_socket(port)
            asyncio.run(serve(server, tls, sock, ready=lambda: (os.write(ready_w, b"1"), os.close(ready_w))))
            os._exit(0)
        os.close(ready_w)
        if os.read(ready_r, 1) != b"1":
            raise SystemExit("fakeprov: worker %d did not start" % index)
        os.close(ready_r)
        children.append(pid)
    server.conn_ids = itertools.count(1, count)

    def stop_children():
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        # Their last lines are in the log before the test reads it.
        for pid in children:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass

    asyncio.run(serve(server, tls, first, on_stop=stop_children))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--tls")
    parser.add_argument("--script")
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("providers", nargs="*")
    args = parser.parse_args()

    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    server = FakeServer(args.record, script.get("routes", []))
    server.settings = script.get("settings", {})
    for name in args.providers:
        load_provider(name, server)

    if args.workers > 1:
        serve_workers(server, args.tls, args.workers)
    else:
        asyncio.run(serve(server, args.tls))


if __name__ == "__main__":
    main()
