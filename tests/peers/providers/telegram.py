"""Telegram Bot API: POST /bot<token>/<method> with a JSON body, answered in
the documented {"ok": ..., "result": ...} form.

Settings ("telegram"): "bots" {token: {"username": U}} (a bot without a
"username" answers getMe without one), "updates" {token: [Update, ...]},
"blocked_chats" [chat id, ...].
  getMe        the bot as a User
  getUpdates   the pending updates; an "offset" confirms every update with a
               lower update_id, which is dropped for good
  sendMessage  the sent Message; a blocked chat answers 403
An unknown token answers 401 {"ok":false,"error_code":401,"description":"Unauthorized"}.

POST /test/updates/<token> with an Update as its body adds it to that
token's pending updates: a message arriving while a test waits.
"""
import json

from aiohttp import web

BOT_ID = 7000001


def settings(server):
    return server.settings.get("telegram", {})


def refused(status, description):
    return web.json_response({"ok": False, "error_code": status, "description": description}, status=status)


async def body_of(request):
    raw = await request.read()
    if not raw:
        return {}
    try:
        value = json.loads(raw)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


async def bot_method(request, server, token, method):
    bots = settings(server).get("bots", {})
    if token not in bots:
        return refused(401, "Unauthorized")
    params = await body_of(request)
    if params is None:
        return refused(400, "Bad Request: can't parse JSON")
    if method == "getMe":
        user = {"id": BOT_ID, "is_bot": True, "first_name": "Corvane test"}
        if "username" in bots[token]:
            user["username"] = bots[token]["username"]
        return web.json_response({"ok": True, "result": user})
    if method == "getUpdates":
        pending = settings(server).setdefault("updates", {}).setdefault(token, [])
        offset = params.get("offset")
        if isinstance(offset, int):
            pending[:] = [u for u in pending if not isinstance(u.get("update_id"), int) or u["update_id"] >= offset]
        return web.json_response({"ok": True, "result": pending})
    if method == "sendMessage":
        chat_id = params.get("chat_id")
        if not isinstance(chat_id, int) or not isinstance(params.get("text"), str) or not params["text"]:
            return refused(400, "Bad Request: chat not found")
        if chat_id in settings(server).get("blocked_chats", []):
            return refused(403, "Forbidden: bot was blocked by the user")
        return web.json_response({"ok": True, "result": {
            "message_id": 1, "date": 1767225600, "chat": {"id": chat_id, "type": "private"}, "text": params["text"]}})
    return refused(404, "Not Found")


async def dispatch(request, server):
    # /bot<token>/<method>: the token itself holds a ":".
    rest = request.path[len("/bot"):]
    token, _, method = rest.rpartition("/")
    return await bot_method(request, server, token, method)


async def add_update(request, server):
    token = request.path[len("/test/updates/"):]
    update = await body_of(request)
    if update is None:
        return refused(400, "Bad Request: can't parse JSON")
    settings(server).setdefault("updates", {}).setdefault(token, []).append(update)
    return web.json_response({"ok": True})


def register(server):
    server.route_match("POST", r"/bot[^/]+/[A-Za-z]+", dispatch)
    server.route_match("POST", r"/test/updates/[^/]+", add_update)
