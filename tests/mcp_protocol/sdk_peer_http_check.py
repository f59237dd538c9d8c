#!/usr/bin/python3
"""The SDK peer's two HTTP modes answer as the remote transports expect:
Streamable HTTP refuses a first request that is not `initialize` (400 with
JSON-RPC -32000), opens a session for `initialize` and answers 404 to a
session id it does not know (one from before a restart); the older
transport names its message address in an `endpoint` event first."""
import json
import re
import select
import socket
import subprocess
import sys
import urllib.error
import urllib.request

NODE, PEER = sys.argv[1], sys.argv[2]


def started(mode):
    """The peer on a port of the system's choice, named by its READY line."""
    proc = subprocess.Popen([NODE, PEER, mode, "0"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline() if select.select([proc.stdout], [], [], 20)[0] else ""
    if not line.startswith("READY "):
        proc.kill()
        raise SystemExit(f"FAIL: the peer never listened in {mode} mode")
    return proc, int(line.split()[1])


def post(port, body, session=None):
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
    if session:
        headers["Mcp-Session-Id"] = session
    req = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", data=json.dumps(body).encode(), method="POST",
                                 headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, dict(r.headers), r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read().decode()


proc, port = started("--http")
try:
    status, _, body = post(port, {"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    assert status == 400 and json.loads(body)["error"]["code"] == -32000, (status, body)
    init = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}}
    status, headers, body = post(port, init)
    assert status == 200, (status, body)
    assert {k.lower(): v for k, v in headers.items()}.get("mcp-session-id"), headers
    assert '"serverInfo":{"name":"sdk-peer","version":"1.0"}' in body, body
    call = {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "echo", "arguments": {"text": "x"}}}
    status, _, body = post(port, call, "0b7e4cd2-5a57-4b40-9d3c-1f2e3a4b5c6d")
    assert status == 404 and json.loads(body)["error"]["code"] == -32001, (status, body)
finally:
    proc.kill()
    proc.wait()

proc, port = started("--sse")
try:
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n")
        got = b""
        # Up to the whole session id of the first event (chunked framing may follow it).
        while not re.search(rb"sessionId=[0-9a-f-]{36}", got):
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    text = got.decode()
    assert "event: endpoint" in text and "data: /messages?sessionId=" in text, text
finally:
    proc.kill()
    proc.wait()
print("sdk peer http checks passed")
