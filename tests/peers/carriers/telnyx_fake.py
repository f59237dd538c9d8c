#!/usr/bin/python3
"""Fake Telnyx REST API (version 2) for the tests of the Telnyx client, the
credential connection and the number attachment.

    /usr/bin/python3 tests/peers/carriers/telnyx_fake.py --record LOG --state FILE [--script FILE] [--tls DIR]

Runs on fakeprov's server (same listener and conventions): listens on
127.0.0.1 (a free port), prints "READY <base URL>" as its first line, logs
one compact JSON line per request to LOG and runs until SIGTERM.
--script FILE holds fakeprov's {"routes": [...]}, looked up first. The API is
served under "/v2" (the base to configure is the READY address + "/v2").

FILE, the account, read at start and written back after every change:
  {"api_key": "KEY…", "balance": "12.50", "currency": "USD",
   "numbers": [{"id": "…", "phone_number": "+1…", "connection_id": null, …}],
   "connections": [{"id": "…", "connection_name": "…", "user_name": "…", …}],
   "fail": ["POST /credential_connections", …]}
A name in "fail" ("METHOD PATH" with ids written "{id}") makes the next such
request fail once with 500, and leaves the list.

Routes (a Bearer token other than the account's key is 401 with code 10009;
an unknown number or connection is 404 with code 10005):
  GET   /balance
  GET   /phone_numbers?page[number]=N&page[size]=S     (meta.total_pages)
  GET   /phone_numbers/{id}
  PATCH /phone_numbers/{id}          connection_id, hd_voice_enabled
  PATCH /phone_numbers/{id}/voice    call_forwarding
  GET   /credential_connections?filter[connection_name][contains]=TEXT
  GET   /credential_connections/{id}
  POST  /credential_connections      (the new one's id is "cc" + a counter)
  PATCH /credential_connections/{id}
  DELETE /credential_connections/{id}
"""
import asyncio
import json
import math
import os
import re
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stateful  # noqa: E402


def error(status, code, title, detail=""):
    return web.json_response({"errors": [{"code": code, "title": title, "detail": detail}]}, status=status)


def number_resource(n):
    out = {"record_type": "phone_number", "status": "active", "connection_id": None, "connection_name": None,
           "messaging_profile_id": None, "tags": []}
    out.update({k: v for k, v in n.items() if k not in ("call_forwarding", "hd_voice_enabled")})
    return out


class TelnyxFake(stateful.StatefulFake):
    async def handle(self, request):
        body = await self.record_request(request)
        scripted = self.script_route(request)
        if scripted:
            return await self.scripted(request, scripted)
        if request.headers.get("Authorization", "") != "Bearer " + self.account["api_key"]:
            return error(401, "10009", "Authentication failed", "The API key is not valid.")
        path = request.path
        if not path.startswith("/v2/"):
            return error(404, "10005", "Resource not found")
        path = path[3:]
        name = request.method + " " + re.sub(r"^(/\w+)/[^/]+", r"\1/{id}", path)
        if self.fails_once(name):
            return error(500, "10007", "Unexpected error", "failed on purpose")
        try:
            doc = json.loads(body) if body else None
        except ValueError:
            return error(400, "10015", "Bad request", "body is not JSON")
        return self.route_api(request, path, doc)

    def route_api(self, request, path, doc):
        method = request.method
        if path == "/balance" and method == "GET":
            b = self.account.get("balance", "10.00")
            return web.json_response({"data": {"record_type": "balance", "balance": b, "available_credit": b,
                                               "pending": "0.00", "currency": self.account.get("currency", "USD")}})
        if path == "/phone_numbers" and method == "GET":
            return web.json_response(self.number_page(request))
        m = re.fullmatch(r"/phone_numbers/([^/]+)(/voice)?", path)
        if m:
            number = self.find("numbers", m.group(1))
            if number is None:
                return error(404, "10005", "Resource not found", "The phone number was not found.")
            if method == "PATCH" and isinstance(doc, dict):
                if m.group(2):
                    number["call_forwarding"] = doc.get("call_forwarding")
                else:
                    for key in ("connection_id", "hd_voice_enabled"):
                        if key in doc:
                            number[key] = doc[key]
                    if "connection_id" in doc:
                        conn = self.find("connections", doc["connection_id"]) if doc["connection_id"] else None
                        number["connection_name"] = conn["connection_name"] if conn else None
                self.save()
            elif method != "GET":
                return error(405, "10006", "Method not allowed")
            return web.json_response({"data": number_resource(number)})
        if path == "/credential_connections":
            if method == "GET":
                text = request.query.get("filter[connection_name][contains]", "")
                found = [c for c in self.account.get("connections", []) if text in c.get("connection_name", "")]
                return web.json_response({"data": found, "meta": {"total_pages": 1, "page_number": 1}})
            if method == "POST" and isinstance(doc, dict):
                self.account["next_id"] = self.account.get("next_id", 0) + 1
                conn = dict(doc, id="cc%d" % self.account["next_id"], record_type="credential_connection")
                self.account.setdefault("connections", []).append(conn)
                self.save()
                return web.json_response({"data": conn}, status=201)
        m = re.fullmatch(r"/credential_connections/([^/]+)", path)
        if m:
            conn = self.find("connections", m.group(1))
            if conn is None:
                return error(404, "10005", "Resource not found", "The connection was not found.")
            if method == "PATCH" and isinstance(doc, dict):
                conn.update(doc)
                self.save()
            elif method == "DELETE":
                self.account["connections"].remove(conn)
                self.save()
            return web.json_response({"data": conn})
        return error(404, "10005", "Resource not found")

    def find(self, kind, ident):
        for item in self.account.get(kind, []):
            if item.get("id") == ident:
                return item
        return None

    def number_page(self, request):
        numbers = self.account.get("numbers", [])
        try:
            page = int(request.query.get("page[number]", "1"))
            size = int(request.query.get("page[size]", "20"))
        except ValueError:
            page, size = 1, 20
        size = max(1, min(size, 250))
        items = numbers[(page - 1) * size:page * size]
        total_pages = max(1, math.ceil(len(numbers) / size))
        return {"data": [number_resource(n) for n in items],
                "meta": {"total_pages": total_pages, "total_results": len(numbers), "page_number": page,
                         "page_size": size}}


if __name__ == "__main__":
    asyncio.run(stateful.run(TelnyxFake))
