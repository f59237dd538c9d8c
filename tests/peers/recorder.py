#!/usr/bin/python3
"""Loopback recorder for the tests of webhooks and agent HTTP tools.

    /usr/bin/python3 tests/peers/recorder.py --record LOG [--script FILE]

Listens on 127.0.0.1 (a free port), prints "READY <base URL>" as its first
line and runs until SIGTERM.

--script FILE: {"routes": [ROUTE, ...]}. A route has "method" (default: any),
"path" (the decoded path, exact; "*" matches every path), "status" (default
200), "headers" ({name: value}), "text" (the body, default empty) and
"stall_ms" (a pause before the answer). The first matching route answers;
without one the answer is 200 with an empty body.

--record LOG: one compact JSON line per request, written as soon as the
request has arrived: "method", "raw_path" (path and query exactly as sent),
"path" (decoded), "query" (raw query text), "headers" (lower-case names) and
"body" (text).
"""
import argparse
import asyncio
import json
import signal
import sys

from aiohttp import web


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    opts = parser.parse_args()
    routes = []
    if opts.script:
        with open(opts.script, encoding="utf-8") as f:
            routes = json.load(f).get("routes", [])
    log = open(opts.record, "a", encoding="utf-8")

    async def handle(request):
        body = await request.read()
        entry = {
            "method": request.method,
            "raw_path": request.raw_path,
            "path": request.path,
            "query": request.query_string,
            "headers": {k.lower(): v for k, v in request.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
        }
        log.write(json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n")
        log.flush()
        for r in routes:
            if r.get("method", request.method).upper() != request.method:
                continue
            if r.get("path", "*") not in ("*", request.path):
                continue
            if r.get("stall_ms"):
                await asyncio.sleep(r["stall_ms"] / 1000)
            return web.Response(status=r.get("status", 200), text=r.get("text", ""),
                                headers=r.get("headers", {}))
        return web.Response(status=200, text="")

    app = web.Application(client_max_size=16 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", handle)

    async def run():
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0, shutdown_timeout=0.2)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        print(f"READY http://127.0.0.1:{port}", flush=True)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGTERM, stop.set)
        await stop.wait()
        await runner.cleanup()

    asyncio.run(run())
    log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
