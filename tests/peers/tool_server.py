#!/usr/bin/python3
"""Scripted MCP tool server for tests of the after-call tool calls.

    /usr/bin/python3 tests/peers/tool_server.py --record LOG --script FILE [--tls DIR]

Runs on fakeprov's server (same listener, log and conventions): listens on
127.0.0.1 (a free port), prints "READY <base URL>" as its first line, writes
one compact JSON line per request to LOG and runs until SIGTERM.

It answers JSON-RPC 2.0 requests POSTed to /servers/{id}:
  tools/list   {"tools": [...]}: the server's tool records as the script
               gives them (McpToolInfo records: name, llm_name, description,
               schema_json, ...)
  tools/call   params {"name", "arguments"}: the tool's next step
FILE is a JSON object {"servers": {ID: {"tools": [...], "steps": {TOOL:
[STEP, ...]}}}} (or fakeprov's {"settings": {"servers": ...}}). Steps are
used in turn, the last one repeating. A step:
  "result"    the call's result object (e.g. {"content": [{"type": "text",
              "text": "..."}], "isError": false})
  "error"     {"code": C, "message": M}: answered as a JSON-RPC error
  "drop"      true: the connection is closed without an answer
  "pause_ms"  the answer (or the drop) is held that long after the request
              is logged
An unknown server or method is a JSON-RPC error -32601; a tool without
steps answers an empty result.
"""
import argparse
import asyncio
import importlib.util
import json
import os

from aiohttp import web

HERE = os.path.dirname(os.path.abspath(__file__))


def load_fakeprov():
    spec = importlib.util.spec_from_file_location("fakeprov", os.path.join(HERE, "fakeprov.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fakeprov = load_fakeprov()


class ToolServer(fakeprov.FakeServer):
    def __init__(self, log_path, servers):
        super().__init__(log_path, [])
        self.servers = servers
        self.calls = {}  # (server, tool) -> calls so far

    def next_step(self, server_id, tool):
        steps = (self.servers.get(server_id, {}).get("steps") or {}).get(tool) or []
        n = self.calls.get((server_id, tool), 0)
        self.calls[(server_id, tool)] = n + 1
        if not steps:
            return {"result": {"content": []}}
        return steps[min(n, len(steps) - 1)]

    async def handle(self, request):
        if request.method != "POST" or not request.path.startswith("/servers/"):
            return await super().handle(request)
        raw = await self.record_request(request)
        server_id = request.path[len("/servers/"):]
        try:
            body = json.loads(raw)
        except ValueError:
            return web.json_response({"jsonrpc": "2.0", "id": None,
                                      "error": {"code": -32700, "message": "parse error"}})
        rid = body.get("id")
        method = body.get("method")
        server = self.servers.get(server_id)
        if server is None or method not in ("tools/list", "tools/call"):
            return web.json_response({"jsonrpc": "2.0", "id": rid,
                                      "error": {"code": -32601, "message": "no such server or method"}})
        if method == "tools/list":
            return web.json_response({"jsonrpc": "2.0", "id": rid, "result": {"tools": server.get("tools", [])}})
        params = body.get("params") or {}
        step = self.next_step(server_id, params.get("name", ""))
        if step.get("pause_ms"):
            await asyncio.sleep(step["pause_ms"] / 1000.0)
        if step.get("drop"):
            request.transport.close()
            raise ConnectionResetError("dropped by the script")
        if "error" in step:
            return web.json_response({"jsonrpc": "2.0", "id": rid, "error": step["error"]})
        return web.json_response({"jsonrpc": "2.0", "id": rid, "result": step.get("result", {})})


def read_servers(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    servers = data.get("servers")
    if servers is None:
        servers = (data.get("settings") or {}).get("servers", {})
    if not isinstance(servers, dict):
        raise SystemExit("tool_server: %s holds no object of servers" % path)
    return servers


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--tls")
    args = parser.parse_args()
    server = ToolServer(args.record, read_servers(args.script))
    await fakeprov.serve(server, args.tls)


if __name__ == "__main__":
    asyncio.run(main())
