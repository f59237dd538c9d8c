"""Websocket helpers of the fake speech-to-text routes (imported by the
provider modules, never loaded as a provider): the next frame, recorded in
the log the way fakeprov records scripted websocket frames
({"conn", "ws": kind, "data" | "hex" and "len", "code"}), pings answered."""
from aiohttp import WSMsgType


async def receive(server, ws, conn):
    msg = await ws.receive()
    entry = {"conn": conn}
    if msg.type == WSMsgType.TEXT:
        entry.update(ws="text", data=msg.data)
    elif msg.type == WSMsgType.BINARY:
        entry.update(ws="binary", hex=msg.data.hex(), len=len(msg.data))
    elif msg.type == WSMsgType.PING:
        entry.update(ws="ping", hex=msg.data.hex())
        await ws.pong(msg.data)
    elif msg.type == WSMsgType.PONG:
        entry.update(ws="pong", hex=msg.data.hex())
    elif msg.type == WSMsgType.CLOSE:
        entry.update(ws="close", code=msg.data)
    else:
        entry.update(ws="end")
    server.record(entry)
    return msg


def ended(msg):
    return msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSED, WSMsgType.CLOSING, WSMsgType.ERROR)
