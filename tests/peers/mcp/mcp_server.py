#!/usr/bin/python3
"""An MCP server on standard input and output for tests, written from the
public protocol description (one JSON-RPC message per line).

Eras: `modern` speaks the 2026-07-28 revision only (`server/discover`, the
`_meta` keys on every request, -32022 with `supported` for a version it
lacks, `subscriptions/listen`); `legacy` speaks 2025-11-25 and earlier
(`initialize`, answering the asked version when it knows it, else
2025-11-25); `dual` speaks both.

--script FILE (JSON) shapes it: "name", "version", "tools" (list of tool
objects; default one `echo`), "page_size", "steps" ({tool: [step, ...]},
each step one of {"result": R}, {"error": {"code", "message"}},
{"pause_ms": N}, {"exit": CODE}), "stderr" (lines written at start),
"silent" (answer nothing), "list_changed_after_ms" (announce a changed
tool list that long after the handshake), "supported" (modern versions),
"legacy_version" (the version `initialize` answers whatever is asked),
"on_discover" (legacy era: "error" (-32601, the default), "silent" or
"exit"), "linger" (stay after standard input closes), "requests" (methods
the server asks the client once the older handshake completes). --record LOG
appends one JSON line per message received.
"""
import argparse
import asyncio
import json
import os
import sys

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

    def info(self):
        return {"name": self.script.get("name", "peer"), "version": self.script.get("version", "1.0")}

    def caps(self):
        return {"tools": {"listChanged": "list_changed_after_ms" in self.script}}

    def write(self, message):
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
            if modern:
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
    ap.add_argument("--stdio", action="store_true", required=True)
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
    server = Server(a.era, script, a.record)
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


if __name__ == "__main__":
    asyncio.run(main())
