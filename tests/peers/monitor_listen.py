#!/usr/bin/python3
"""A listener of the call monitor socket, on Debian's python3-websockets.

  monitor_listen.py URL [--max-frames N]   listen; print what came as JSON
  monitor_listen.py --http URL             plain GET with upgrade headers;
                                           print status, body and upgrade
  ... --origin ORIGIN                      send this Origin header (as a
                                           page of that origin would)

The listen mode prints {"messages": [...], "close_code": N}: text messages
as {"text": ...}, binary ones as {"binary": HEX}. With --max-frames it
closes its side after N binary messages.
"""
import asyncio
import http.client
import json
import sys
import urllib.parse

import websockets


async def listen(url, max_frames, origin):
    out = {"messages": [], "close_code": None}
    frames = 0
    async with websockets.connect(url, max_size=None, open_timeout=10, origin=origin) as ws:
        try:
            async for message in ws:
                if isinstance(message, bytes):
                    out["messages"].append({"binary": message.hex()})
                    frames += 1
                    if max_frames is not None and frames >= max_frames:
                        break
                else:
                    out["messages"].append({"text": message})
        except websockets.exceptions.ConnectionClosedError:
            pass
    out["close_code"] = ws.close_code
    return out


def plain_get(url, origin):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    target = parts.path + ("?" + parts.query if parts.query else "")
    headers = {
        "Connection": "Upgrade",
        "Upgrade": "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
    }
    if origin is not None:
        headers["Origin"] = origin
    conn.request("GET", target, headers=headers)
    res = conn.getresponse()
    body = res.read().decode("utf-8")
    return {"status": res.status, "body": body, "upgrade": res.getheader("Upgrade")}


def main():
    args = sys.argv[1:]
    origin = None
    if "--origin" in args:
        i = args.index("--origin")
        origin = args[i + 1]
        del args[i:i + 2]
    if args and args[0] == "--http":
        result = plain_get(args[1], origin)
    else:
        max_frames = None
        if "--max-frames" in args:
            i = args.index("--max-frames")
            max_frames = int(args[i + 1])
            del args[i:i + 2]
        result = asyncio.run(listen(args[0], max_frames, origin))
    sys.stdout.write(json.dumps(result) + "\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
