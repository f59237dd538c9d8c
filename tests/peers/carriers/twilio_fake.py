#!/usr/bin/python3
"""Fake Twilio REST API (the documented 2010-04-01 interface) for the tests
of the Twilio client, the account commands and the number webhooks.

    /usr/bin/python3 tests/peers/carriers/twilio_fake.py --record LOG --state FILE [--script FILE] [--tls DIR]

Runs on fakeprov's server (same listener and conventions): listens on
127.0.0.1 (a free port), prints "READY <base URL>" as its first line, writes
one compact JSON line per request to LOG (fakeprov's members, plus "form":
the ordered [name, value] pairs of a form body) and runs until SIGTERM.
--script FILE holds fakeprov's {"routes": [...]}, looked up first.

FILE, the account, read at start and written back after every change:
  {"account_sid": "AC…", "auth_token": "…", "friendly_name": "…",
   "status": "active", "page_cap": 50, "numbers": [NUMBER, …], "calls": [SID, …]}
A NUMBER holds any members of Twilio's IncomingPhoneNumber resource ("sid"
and "phone_number" at least); the members it omits are answered as null.

Routes (every one needs Basic auth with the account's SID and token, else
401 with code 20003; an account SID in the path other than the account's,
or an unknown number or call, is 404 with code 20404):
  GET  /2010-04-01/Accounts/{sid}.json                      the account
  GET  /2010-04-01/Accounts/{sid}/IncomingPhoneNumbers.json  a page of numbers
       (PageSize, default 50, at most page_cap; Page from 0), with
       next_page_uri naming the next page, null on the last
  GET  /2010-04-01/Accounts/{sid}/IncomingPhoneNumbers/{PN}.json
  POST /2010-04-01/Accounts/{sid}/IncomingPhoneNumbers/{PN}.json  form update
       (VoiceUrl, VoiceMethod, StatusCallback, StatusCallbackMethod,
       VoiceApplicationSid, TrunkSid, FriendlyName); answers the number
  POST /2010-04-01/Accounts/{sid}/Calls/{CA}.json  Status=completed ends a
       call listed in "calls"
"""
import argparse
import asyncio
import base64
import importlib.util
import json
import os
import re
import sys
import urllib.parse

from aiohttp import web

PEERS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_fakeprov():
    spec = importlib.util.spec_from_file_location("fakeprov", os.path.join(PEERS, "fakeprov.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fakeprov = load_fakeprov()

API = "/2010-04-01"
NUMBER_MEMBERS = [
    "account_sid", "address_requirements", "address_sid", "api_version", "beta", "capabilities",
    "date_created", "date_updated", "emergency_status", "emergency_address_sid", "emergency_address_status",
    "friendly_name", "identity_sid", "origin", "phone_number", "sid", "sms_application_sid",
    "sms_fallback_method", "sms_fallback_url", "sms_method", "sms_url", "status_callback",
    "status_callback_method", "trunk_sid", "uri", "voice_receive_mode", "voice_application_sid",
    "voice_caller_id_lookup", "voice_fallback_method", "voice_fallback_url", "voice_method", "voice_url",
    "bundle_sid", "subresource_uris", "status", "type",
]
FORM_MEMBERS = {
    "VoiceUrl": "voice_url", "VoiceMethod": "voice_method", "StatusCallback": "status_callback",
    "StatusCallbackMethod": "status_callback_method", "VoiceApplicationSid": "voice_application_sid",
    "TrunkSid": "trunk_sid", "FriendlyName": "friendly_name",
}
DATE = "Thu, 30 Jul 2015 23:19:04 +0000"


def error(status, code, message):
    return web.json_response({"code": code, "message": message,
                              "more_info": "https://www.twilio.com/docs/errors/%d" % code, "status": status},
                             status=status)


def not_found(path):
    return error(404, 20404, "The requested resource %s was not found" % path)


class TwilioFake(fakeprov.FakeServer):
    def __init__(self, log_path, routes, state_path):
        super().__init__(log_path, routes)
        self.state_path = state_path
        with open(state_path, encoding="utf-8") as f:
            self.account = json.load(f)

    def save(self):
        tmp = self.state_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.account, f, ensure_ascii=False)
        os.replace(tmp, self.state_path)

    def record_extra(self, request, body):
        if request.content_type != "application/x-www-form-urlencoded":
            return {}
        return {"form": urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)}

    async def handle(self, request):
        body = await self.record_request(request)
        for r in self.script_routes:
            if r.get("method", "GET").upper() == request.method and r.get("path") == request.path:
                return await self.scripted(request, r)
        if not self.authorised(request):
            return error(401, 20003, "Authenticate")
        return self.route_api(request, body)

    def authorised(self, request):
        header = request.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return False
        try:
            user, _, password = base64.b64decode(header[6:], validate=True).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return False
        return user == self.account["account_sid"] and password == self.account["auth_token"]

    def route_api(self, request, body):
        sid = self.account["account_sid"]
        path = request.path
        m = re.fullmatch(API + r"/Accounts/([^/]+)(\.json|/.*)", path)
        if not m or m.group(1) != sid:
            return not_found(path)
        rest = m.group(2)
        form = urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        if rest == ".json" and request.method == "GET":
            return web.json_response(self.account_resource())
        if rest == "/IncomingPhoneNumbers.json" and request.method == "GET":
            return web.json_response(self.number_page(request))
        n = re.fullmatch(r"/IncomingPhoneNumbers/([^/]+)\.json", rest)
        if n:
            number = self.find_number(n.group(1))
            if number is None:
                return not_found(path)
            if request.method == "POST":
                for name, value in form:
                    if name in FORM_MEMBERS:
                        number[FORM_MEMBERS[name]] = value
                number["date_updated"] = DATE
                self.save()
            elif request.method != "GET":
                return error(405, 20004, "Method not allowed")
            return web.json_response(self.number_resource(number))
        c = re.fullmatch(r"/Calls/([^/]+)\.json", rest)
        if c and request.method == "POST":
            calls = self.account.setdefault("calls", [])
            if c.group(1) not in calls:
                return not_found(path)
            status = dict(form).get("Status")
            if status == "completed":
                calls.remove(c.group(1))
                self.save()
            return web.json_response({"sid": c.group(1), "account_sid": sid, "status": status or "in-progress",
                                      "uri": API + "/Accounts/%s/Calls/%s.json" % (sid, c.group(1))})
        return not_found(path)

    def find_number(self, number_sid):
        for number in self.account.get("numbers", []):
            if number.get("sid") == number_sid:
                return number
        return None

    def account_resource(self):
        sid = self.account["account_sid"]
        base = API + "/Accounts/" + sid
        return {
            "auth_token": self.account["auth_token"],
            "date_created": DATE,
            "date_updated": DATE,
            "friendly_name": self.account.get("friendly_name"),
            "owner_account_sid": sid,
            "sid": sid,
            "status": self.account.get("status", "active"),
            "subresource_uris": {"incoming_phone_numbers": base + "/IncomingPhoneNumbers.json",
                                 "calls": base + "/Calls.json"},
            "type": "Full",
            "uri": base + ".json",
        }

    def number_resource(self, number):
        sid = self.account["account_sid"]
        out = {m: number.get(m) for m in NUMBER_MEMBERS}
        for k, v in number.items():
            out[k] = v
        out["account_sid"] = sid
        out["api_version"] = "2010-04-01"
        out["uri"] = API + "/Accounts/%s/IncomingPhoneNumbers/%s.json" % (sid, number["sid"])
        return out

    def number_page(self, request):
        sid = self.account["account_sid"]
        numbers = self.account.get("numbers", [])
        try:
            size = int(request.query.get("PageSize", "50"))
            page = int(request.query.get("Page", "0"))
        except ValueError:
            size, page = 50, 0
        size = max(1, min(size, int(self.account.get("page_cap", 50)), 1000))
        start = page * size
        items = numbers[start:start + size]
        uri = API + "/Accounts/%s/IncomingPhoneNumbers.json" % sid

        def page_uri(p):
            return "%s?PageSize=%d&Page=%d" % (uri, size, p)

        more = start + size < len(numbers)
        return {
            "end": start + len(items) - 1 if items else start,
            "first_page_uri": page_uri(0),
            "incoming_phone_numbers": [self.number_resource(n) for n in items],
            "next_page_uri": page_uri(page + 1) + "&PageToken=PA" + numbers[start + size - 1]["sid"] if more else None,
            "page": page,
            "page_size": size,
            "previous_page_uri": page_uri(page - 1) if page > 0 else None,
            "start": start,
            "uri": page_uri(page),
        }


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--script")
    parser.add_argument("--tls")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    server = TwilioFake(args.record, script.get("routes", []), args.state)
    await fakeprov.serve(server, args.tls)


if __name__ == "__main__":
    asyncio.run(main())
