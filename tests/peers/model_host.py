#!/usr/bin/python3
"""A model file host: serves the files of a folder as the model hub and the
release host serve model files, with byte ranges and scripted faults.

    /usr/bin/python3 tests/peers/model_host.py --root DIR --record LOG [--script FILE]

Runs on fakeprov's server (same listener, log and conventions): listens on
127.0.0.1 (a free port), prints "READY <base URL>" as its first line, writes
one compact JSON line per request to LOG (fakeprov's members plus "range",
the request's Range header or null) and runs until SIGTERM.

GET and HEAD of /PATH answer with the file DIR/PATH (404 when there is none
or the path leaves DIR). A "Range: bytes=N-" (or "bytes=N-M") answers 206
with Content-Range from byte N, or 416 when N is at or past the end.

FILE is a JSON object from a path to a rule (or fakeprov's script shape,
{"settings": {"paths": {...}}}), applied to the requests of that path (all
of them, or the first "times" ones):
  "status"        answer with this status and an empty body
  "redirect"      answer 302 with this Location
  "cut_after"     announce the whole length, send this many bytes, close
  "end_after"     send only this many bytes and end cleanly (the length
                  announced is the shorter one)
  "stall_after"   after this many bytes, wait "stall_ms" milliseconds, then
                  send the rest
  "ignore_range"  answer 200 with the whole file whatever the Range says
"""
import argparse
import asyncio
import importlib.util
import json
import os
import re

from aiohttp import web

HERE = os.path.dirname(os.path.abspath(__file__))
CHUNK = 1 << 20


def load_fakeprov():
    spec = importlib.util.spec_from_file_location("fakeprov", os.path.join(HERE, "fakeprov.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fakeprov = load_fakeprov()
RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


class ModelHost(fakeprov.FakeServer):
    def __init__(self, log_path, root, rules):
        super().__init__(log_path, [])
        self.root = os.path.realpath(root)
        self.rules = rules
        self.seen = {}

    def record_extra(self, request, body):
        return {"range": request.headers.get("Range")}

    def rule_for(self, path):
        rule = self.rules.get(path)
        n = self.seen.get(path, 0)
        self.seen[path] = n + 1
        if rule is None or ("times" in rule and n >= rule["times"]):
            return {}
        return rule

    def file_for(self, path):
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            return None
        return full

    async def handle(self, request):
        await self.record_request(request)
        if request.method not in ("GET", "HEAD"):
            return web.Response(status=405)
        rule = self.rule_for(request.path)
        if "status" in rule:
            return web.Response(status=int(rule["status"]))
        if "redirect" in rule:
            return web.Response(status=302, headers={"Location": rule["redirect"]})
        full = self.file_for(request.path)
        if full is None:
            return web.Response(status=404)
        size = os.path.getsize(full)
        start, end = 0, size  # end exclusive
        status = 200
        headers = {"Accept-Ranges": "bytes"}
        asked = request.headers.get("Range")
        if asked and not rule.get("ignore_range"):
            m = RANGE.match(asked.strip())
            if not m or int(m.group(1)) >= size:
                return web.Response(status=416, headers={"Content-Range": "bytes */%d" % size})
            start = int(m.group(1))
            if m.group(2):
                end = min(size, int(m.group(2)) + 1)
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end - 1, size)
        send_until = end
        if "end_after" in rule:
            send_until = min(end, start + int(rule["end_after"]))
            end = send_until
        if "cut_after" in rule:
            send_until = min(end, start + int(rule["cut_after"]))
        headers["Content-Length"] = str(end - start)
        response = web.StreamResponse(status=status, headers=headers)
        await response.prepare(request)
        if request.method == "HEAD":
            return response
        stall_at = start + int(rule["stall_after"]) if "stall_after" in rule else None
        with open(full, "rb") as f:
            f.seek(start)
            pos = start
            while pos < send_until:
                if stall_at is not None and pos >= stall_at:
                    await asyncio.sleep(int(rule.get("stall_ms", 0)) / 1000.0)
                    stall_at = None
                limit = send_until if stall_at is None else min(send_until, stall_at)
                data = f.read(min(CHUNK, limit - pos))
                if not data:
                    break
                await response.write(data)
                pos += len(data)
        if "cut_after" in rule and send_until < end:
            request.transport.close()
            return response
        await response.write_eof()
        return response


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    args = parser.parse_args()
    rules = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            rules = json.load(f)
        if "settings" in rules or "routes" in rules:
            rules = rules.get("settings", {}).get("paths", {})
    await fakeprov.serve(ModelHost(args.record, args.root, rules))


if __name__ == "__main__":
    asyncio.run(main())
