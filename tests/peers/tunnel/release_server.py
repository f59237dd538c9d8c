#!/usr/bin/python3
"""A fake of the code host's release API and asset download, for the tunnel
program's tests.

    /usr/bin/python3 tests/peers/tunnel/release_server.py --record LOG --asset FILE
        [--digest good|wrong|none|upper] [--redirect] [--stall]

Listens on 127.0.0.1 (a free port), prints "READY <base URL>" first and runs
until SIGTERM. GET /repos/cloudflare/cloudflared/releases/latest answers one
release whose asset (named for this machine: cloudflared-linux-amd64, or
-arm64 on aarch64) has its download under
/cloudflare/cloudflared/releases/download/ and a digest:
  good   "sha256:" + the file's SHA-256 in lower case (the default)
  upper  the same in upper case
  wrong  the digest of other bytes
  none   no digest field
--redirect: the named download answers 302 to a second address on this
server, which serves the file. --stall: the download sends its head and
half the file, then nothing more until the connection is closed.
The file is read anew for every download, with its length announced.

--record LOG: one compact JSON line per request ("method", "path").
"""
import argparse
import asyncio
import hashlib
import json
import platform
import signal
import sys

from aiohttp import web

PREFIX = "/cloudflare/cloudflared/releases/download/"
TAG = "2026.1.0"


def asset_name():
    return "cloudflared-linux-arm64" if platform.machine() == "aarch64" else "cloudflared-linux-amd64"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--asset", required=True)
    parser.add_argument("--digest", choices=["good", "wrong", "none", "upper"], default="good")
    parser.add_argument("--redirect", action="store_true")
    parser.add_argument("--stall", action="store_true")
    opts = parser.parse_args()
    log = open(opts.record, "a", encoding="utf-8")
    name = asset_name()
    state = {"base": ""}

    def record(request):
        log.write(json.dumps({"method": request.method, "path": request.path}, separators=(",", ":")) + "\n")
        log.flush()

    async def latest(request):
        record(request)
        with open(opts.asset, "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        asset = {"name": name, "browser_download_url": f"{state['base']}{PREFIX}{TAG}/{name}", "size": len(data)}
        if opts.digest == "good":
            asset["digest"] = "sha256:" + digest
        elif opts.digest == "upper":
            asset["digest"] = "sha256:" + digest.upper()
        elif opts.digest == "wrong":
            asset["digest"] = "sha256:" + hashlib.sha256(data + b"x").hexdigest()
        other = {"name": name + ".sha256sum", "browser_download_url": f"{state['base']}{PREFIX}{TAG}/other"}
        return web.json_response({"tag_name": TAG, "assets": [other, asset]})

    async def serve_file(request):
        with open(opts.asset, "rb") as f:
            data = f.read()
        resp = web.StreamResponse(status=200, headers={"Content-Type": "application/octet-stream"})
        resp.content_length = len(data)
        await resp.prepare(request)
        end = len(data) // 2 if opts.stall else len(data)
        for i in range(0, end, 65536):
            await resp.write(data[i:min(i + 65536, end)])
        if opts.stall:
            await asyncio.Event().wait()
        await resp.write_eof()
        return resp

    async def download(request):
        record(request)
        if request.path == f"{PREFIX}{TAG}/{name}":
            if opts.redirect:
                raise web.HTTPFound(f"{state['base']}{PREFIX}{TAG}/moved/{name}")
            return await serve_file(request)
        if request.path == f"{PREFIX}{TAG}/moved/{name}" and opts.redirect:
            return await serve_file(request)
        return web.Response(status=404, text="not found")

    async def other(request):
        record(request)
        return web.Response(status=404, text="not found")

    app = web.Application()
    app.router.add_get("/repos/cloudflare/cloudflared/releases/latest", latest)
    app.router.add_get(PREFIX + "{tail:.*}", download)
    app.router.add_route("*", "/{tail:.*}", other)

    async def run():
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0, shutdown_timeout=0.2)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        state["base"] = f"http://127.0.0.1:{port}"
        print(f"READY {state['base']}", flush=True)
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
