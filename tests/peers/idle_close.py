"""A server's idle limit on kept-alive connections, for the aiohttp peers
(with the transport and protocol wrappers fakeprov numbers connections with).

A connection that has sat idle (no request under way, nothing written) for
"after_ms" is closed as a server's idle timer closes it, with its close
reaching the client "delay_ms" later, a network's round trip: from the
moment the server decides, what the client sends on the connection is never
read, and then the connection closes with nothing sent back (RFC 9112 §9.6:
the client starts a request just as the server closes the idle connection).
With "crossing": true the close instead reaches the client "delay_ms" after
its next request reached the server (the two crossed on the way: every
request on a connection past its idle limit meets the close, whenever it
comes). With "announce_s" every answer carries `Keep-Alive: timeout=S`.

    limit = IdleClose({"after_ms": 2500, "delay_ms": 150}, record)
    app = web.Application(middlewares=[limit.middleware])
    limit.install(app)
    factory = limit.protocol_factory(inner_factory)

`record(dict)` gets {"conn": N, "idle_closing": true} when the server
decides and {"conn": N, "unread": LINE, "unread_bytes": B} for what came
meanwhile (LINE: the first line of those bytes); N is the
connection's `conn_id` when its transport has one, else the limit's own
count.
"""
import asyncio
import itertools

from aiohttp import web


class WatchedTransport:
    """A connection's transport as the request handler sees it, telling
    `on_write(data)` of each write (fakeprov counts them; the idle limit
    restarts its timer once no request is under way)."""

    def __init__(self, inner, on_write):
        self._inner = inner
        self._on_write = on_write

    def write(self, data):
        self._inner.write(data)
        self._on_write(data)

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def __getattr__(self, name):
        return getattr(self._inner, name)


class WrappingProtocol(asyncio.Protocol):
    """A protocol that hands every event on to `inner`, the connection's
    own handler (fakeprov numbers connections with one)."""

    def __init__(self, inner):
        self.inner = inner

    def connection_made(self, transport):
        self.inner.connection_made(transport)

    def data_received(self, data):
        self.inner.data_received(data)

    def eof_received(self):
        return self.inner.eof_received()

    def pause_writing(self):
        self.inner.pause_writing()

    def resume_writing(self):
        self.inner.resume_writing()

    def connection_lost(self, exc):
        self.inner.connection_lost(exc)


class _Guard(WrappingProtocol):
    def __init__(self, limit, inner):
        super().__init__(inner)
        self.limit = limit
        self.transport = None
        self.conn = None
        self.in_flight = 0
        self.timer = None
        self.closing = False
        self.close_due = False

    def connection_made(self, transport):
        self.conn = getattr(transport, "conn_id", None) or next(self.limit.ids)
        self.transport = WatchedTransport(transport, lambda data: self.wrote())
        self.transport.idle_guard = self
        # The limit counts from an answer: a new connection waits for its
        # first request.
        self.inner.connection_made(self.transport)

    def arm(self):
        if self.timer is not None:
            self.timer.cancel()
        self.timer = None
        if self.closing or self.in_flight > 0:
            return
        self.timer = asyncio.get_running_loop().call_later(self.limit.after, self.decide)

    def wrote(self):
        if self.in_flight == 0:
            self.arm()

    def decide(self):
        self.timer = None
        self.closing = True
        self.limit.record({"conn": self.conn, "idle_closing": True})
        if not self.limit.crossing:
            self.close_later()

    def close_later(self):
        if not self.close_due:
            self.close_due = True
            asyncio.get_running_loop().call_later(self.limit.delay, self.transport.close)

    def data_received(self, data):
        if self.closing:
            line = data.split(b"\r\n", 1)[0][:200].decode("latin-1")
            self.limit.record({"conn": self.conn, "unread": line, "unread_bytes": len(data)})
            self.close_later()
            return
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        self.inner.data_received(data)

    def connection_lost(self, exc):
        if self.timer is not None:
            self.timer.cancel()
        self.inner.connection_lost(exc)


class IdleClose:
    def __init__(self, settings, record):
        self.after = int(settings["after_ms"]) / 1000
        self.delay = int(settings.get("delay_ms", 100)) / 1000
        self.announce = settings.get("announce_s")
        self.crossing = bool(settings.get("crossing"))
        self.record = record
        self.ids = itertools.count(1)

    def protocol_factory(self, inner_factory):
        return lambda: _Guard(self, inner_factory())

    @web.middleware
    async def middleware(self, request, handler):
        guard = getattr(request.transport, "idle_guard", None)
        if guard is None:
            return await handler(request)
        guard.in_flight += 1
        guard.arm()
        try:
            return await handler(request)
        finally:
            guard.in_flight -= 1
            guard.arm()

    def install(self, app):
        if self.announce is None:
            return

        async def announce(request, response):
            response.headers["Keep-Alive"] = "timeout=%d" % int(self.announce)

        app.on_response_prepare.append(announce)
