"""Web2SMS gateway: POST /prepaid/message with a JSON body and
"Authorization: Basic base64(apiKey:signature)".

Settings ("web2sms"): "accounts" {api key: secret key}. The signature is
recomputed here: SHA-512, in lower-case hex, of apiKey, nonce, "POST",
"/prepaid/message", sender, recipient, message, visibleMessage, nonce and
the account's secret. A mismatch (or an unknown key, or a header that does
not match the body) answers 200 {"error":{"code":268435459,"message":"Invalid
signature"}}; success answers 200 {"id": ..., "error":{"code":0,"message":""}}.
"""
import base64
import binascii
import hashlib
import json

from aiohttp import web

INVALID = {"error": {"code": 268435459, "message": "Invalid signature"}}
FIELDS = ("apiKey", "callbackUrl", "message", "nonce", "recipient", "scheduleDatetime", "sender",
          "userData", "validityDatetime", "visibleMessage")


def expected_signature(body, secret):
    text = "".join([body["apiKey"], body["nonce"], "POST", "/prepaid/message", body["sender"],
                    body["recipient"], body["message"], body["visibleMessage"], body["nonce"], secret])
    return hashlib.sha512(text.encode("utf-8")).hexdigest()


async def message(request, server):
    accounts = server.settings.get("web2sms", {}).get("accounts", {})
    try:
        body = json.loads(await request.read())
    except ValueError:
        return web.json_response({"error": {"code": 1, "message": "Invalid JSON"}}, status=400)
    if not isinstance(body, dict) or any(not isinstance(body.get(f), str) for f in FIELDS):
        return web.json_response({"error": {"code": 2, "message": "Missing fields"}}, status=400)
    auth = request.headers.get("Authorization", "")
    if not auth.startswith("Basic "):
        return web.json_response(INVALID)
    try:
        user, _, signature = base64.b64decode(auth[6:], validate=True).decode("utf-8").partition(":")
    except (binascii.Error, UnicodeDecodeError):
        return web.json_response(INVALID)
    secret = accounts.get(body["apiKey"])
    if secret is None or user != body["apiKey"] or signature != expected_signature(body, secret):
        return web.json_response(INVALID)
    digest = hashlib.sha256((body["nonce"] + body["recipient"]).encode("utf-8")).hexdigest()[:24]
    return web.json_response({"id": digest, "error": {"code": 0, "message": ""}})


def register(server):
    server.route("POST", "/prepaid/message", message)
