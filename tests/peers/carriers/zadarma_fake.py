#!/usr/bin/python3
"""Fake Zadarma REST API (version 1, signed requests) for the tests of the
Zadarma client, the SIP connection and the number routing.

    /usr/bin/python3 tests/peers/carriers/zadarma_fake.py --record LOG --state FILE [--script FILE] [--tls DIR]

Runs on fakeprov's server (same listener and conventions): listens on
127.0.0.1 (a free port), prints "READY <base URL>" as its first line, logs
one compact JSON line per request to LOG and runs until SIGTERM.
--script FILE holds fakeprov's {"routes": [...]}, looked up first.

Every request is checked the way Zadarma checks it: the Authorization header
is "KEY:SIGNATURE" where SIGNATURE is the Base64 of the hexadecimal
HMAC-SHA1 (keyed with the secret) of the path, the sorted and encoded
parameters and their MD5; anything else is 401 "Not authorized".

FILE, the account, read at start and written back after every change:
  {"api_key": "…", "api_secret": "…", "balance": 12.5, "currency": "USD",
   "sips": [{"id": "555001", "display_name": "…"}],
   "pbx": {"pbx_id": "1234", "numbers": ["100", "101"]} or absent,
   "numbers": [{"number": "0040…", "status": "on", "sip": "555002", …}],
   "sip_redirection": {LOGIN: {"status", "condition", "destination", "destination_value"}},
   "pbx_redirection": {EXTENSION: {"status", "type", "destination", "condition"}},
   "sms_denied": {DIGITS: MESSAGE},
   "fail": ["PUT /v1/direct_numbers/set_sip_id/", …]}
POST /v1/sms/send/ (number, message) answers "success" with the number in
"denied_numbers" when "sms_denied" names it.
A name in "fail" ("METHOD PATH") makes the next such request fail once with
500, and leaves the list.
"""
import asyncio
import base64
import hashlib
import hmac
import os
import sys
import urllib.parse

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stateful  # noqa: E402


def encode(text):
    return urllib.parse.quote_plus(text, safe="").replace("~", "%7E")


def signature(path, params, secret):
    query = "&".join(encode(k) + "=" + encode(v) for k, v in sorted(params, key=lambda p: p[0].encode()))
    digest = hashlib.md5(query.encode()).hexdigest()
    mac = hmac.new(secret.encode(), (path + query + digest).encode(), hashlib.sha1).hexdigest()
    return base64.b64encode(mac.encode()).decode()


def ok(**members):
    return web.json_response(dict(status="success", **members))


def refused(status, message):
    return web.json_response({"status": "error", "message": message}, status=status)


class ZadarmaFake(stateful.StatefulFake):
    def record_extra(self, request, body):
        return {"params": request.query_string if request.method == "GET" else body.decode("utf-8", "replace")}

    async def handle(self, request):
        body = await self.record_request(request)
        scripted = self.script_route(request)
        if scripted:
            return await self.scripted(request, scripted)
        raw = request.query_string if request.method == "GET" else body.decode("utf-8", "replace")
        params = urllib.parse.parse_qsl(raw, keep_blank_values=True)
        key, _, sig = request.headers.get("Authorization", "").partition(":")
        expected = signature(request.path, params, self.account["api_secret"])
        if key != self.account["api_key"] or not hmac.compare_digest(sig, expected):
            return refused(401, "Not authorized")
        name = request.method + " " + request.path
        if self.fails_once(name):
            return refused(500, "Internal error")
        return self.route_api(request.method, request.path, dict(params))

    def route_api(self, method, path, p):
        a = self.account
        if (method, path) == ("GET", "/v1/info/balance/"):
            return ok(balance=a.get("balance", 10), currency=a.get("currency", "USD"))
        if (method, path) == ("GET", "/v1/direct_numbers/"):
            return ok(info=a.get("numbers", []))
        if (method, path) == ("PUT", "/v1/direct_numbers/set_sip_id/"):
            for n in a.get("numbers", []):
                if n.get("number") == p.get("number"):
                    n["sip"] = p.get("sip_id")
                    self.save()
                    return ok(number=n["number"], sip=n["sip"])
            return refused(400, "Number not found")
        if (method, path) == ("GET", "/v1/sip/"):
            return ok(sips=a.get("sips", []), left=10)
        if (method, path) == ("GET", "/v1/pbx/internal/"):
            pbx = a.get("pbx")
            if not pbx:
                return refused(400, "PBX not found")
            return ok(pbx_id=int(pbx["pbx_id"]), numbers=[int(x) for x in pbx.get("numbers", [])])
        if path == "/v1/sip/redirection/":
            table = a.setdefault("sip_redirection", {})
            if method == "GET":
                info = [dict(sip_id=k, **v) for k, v in table.items() if not p.get("id") or k == p["id"]]
                return ok(info=info)
            if method == "PUT":
                entry = table.setdefault(p.get("id", ""), {"status": "off", "condition": "always",
                                                            "destination": "", "destination_value": ""})
                if "status" in p:
                    entry["status"] = p["status"]
                if "type" in p:
                    entry.update(destination=p["type"], destination_value=p.get("number", ""),
                                 condition=p.get("condition", entry["condition"]))
                self.save()
                return ok(sip=p.get("id"), current_status=entry["status"])
        if path == "/v1/pbx/redirection/":
            table = a.setdefault("pbx_redirection", {})
            ext = p.get("pbx_number", "")
            if method == "GET":
                entry = table.get(ext, {"status": "off", "type": "", "destination": "", "condition": "noanswer"})
                return ok(pbx_id=int(a.get("pbx", {}).get("pbx_id", "0")), pbx_number=ext,
                          current_status=entry["status"], type=entry["type"], destination=entry["destination"],
                          condition=entry["condition"])
            if method == "POST":
                entry = table.setdefault(ext, {"status": "off", "type": "", "destination": "", "condition": "noanswer"})
                entry["status"] = p.get("status", "off")
                for k in ("type", "destination", "condition"):
                    if k in p:
                        entry[k] = p[k]
                self.save()
                return ok(pbx_number=ext, current_status=entry["status"])
        if (method, path) == ("POST", "/v1/sms/send/"):
            number, text = p.get("number", ""), p.get("message", "")
            if not number.isdigit() or not text:
                return refused(400, "Wrong parameters")
            denied = a.get("sms_denied", {})
            if number in denied:
                return ok(messages=0, cost=0, currency=a.get("currency", "USD"),
                          denied_numbers=[{"number": number, "message": denied[number]}])
            return ok(messages=1, cost=0.05, currency=a.get("currency", "USD"), denied_numbers=[])
        return refused(404, "Method not found")


if __name__ == "__main__":
    asyncio.run(stateful.run(ZadarmaFake))
