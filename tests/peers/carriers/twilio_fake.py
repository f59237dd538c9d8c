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
  POST /2010-04-01/Accounts/{sid}/Messages.json  From (a number of the
       account whose capabilities allow SMS, else 400 with code 21606), To,
       Body; answers the queued Message (201)

SIP resources (under /2010-04-01/Accounts/{sid}), kept in FILE's "sip":
  GET|POST|DELETE /SIP/CredentialLists/{CL}.json, POST /SIP/CredentialLists.json
       (FriendlyName)
  POST /SIP/CredentialLists/{CL}/Credentials.json (Username, Password),
       POST|DELETE /SIP/CredentialLists/{CL}/Credentials/{CR}.json (Password); a
       password shorter than 12 characters or without an upper-case letter,
       a lower-case letter and a digit is 400 with code 21628
  POST /SIP/Domains.json (DomainName, FriendlyName, SipRegistration): a name
       not ending in ".sip.twilio.com" is 400 (21231), a name in use or listed
       in FILE's "taken_domains" 400 with code 21232
  GET|POST|DELETE /SIP/Domains/{SD}.json
  GET|POST /SIP/Domains/{SD}/Auth/Registrations/CredentialListMappings.json
       (CredentialListSid; the mapping's sid is the list's), DELETE
       .../CredentialListMappings/{CL}.json

The Serverless API (the routing function), kept in FILE's "serverless"; the
same server answers as the API base and as the upload host:
  POST /v1/Services (UniqueName, FriendlyName, IncludeCredentials, UiEditable),
  GET|DELETE /v1/Services/{ZS}
  POST /v1/Services/{ZS}/Environments (UniqueName): domain_name
       "{service unique name}-{n}.twil.io"
  POST /v1/Services/{ZS}/Functions (FriendlyName)
  DELETE /v1/Services/{ZS}/Environments/{ZE} and /v1/Services/{ZS}/Functions/{ZH}
  POST /v1/Services/{ZS}/Functions/{ZH}/Versions: multipart (read with
       aiohttp's reader) Path, Visibility and the file Content; the request's
       line is followed by {"multipart": [[name, filename, content_type], ...]}
       in the order sent, which the version keeps as "parts" with the source
  POST /v1/Services/{ZS}/Builds (FunctionVersions, Runtime); GET
       /v1/Services/{ZS}/Builds/{ZB}/Status answers "building" for FILE's
       "build_polls" polls (default 0), then FILE's "build_result" (default
       "completed")
  POST /v1/Services/{ZS}/Environments/{ZE}/Deployments (BuildSid)
New SIDs are the prefix and a counter in 32 hexadecimal digits.

A script route with "once": true answers only the first request it
matches and is then gone (a request that fails once).
"""
import asyncio
import base64
import os
import re
import sys
import urllib.parse

from aiohttp import MultipartReader, base_protocol, streams, web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stateful  # noqa: E402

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


class TwilioFake(stateful.StatefulFake):
    def record_extra(self, request, body):
        if request.content_type != "application/x-www-form-urlencoded":
            return {}
        return {"form": urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)}

    async def handle(self, request):
        body = await self.record_request(request)
        scripted = self.script_route(request)
        if scripted:
            return await self.scripted(request, scripted)
        if not self.authorised(request):
            return error(401, 20003, "Authenticate")
        if request.path.startswith("/v1/"):
            return await self.route_serverless(request, body)
        return self.route_api(request, body)

    def new_sid(self, prefix):
        n = self.account.get("next_id", 1)
        self.account["next_id"] = n + 1
        return "%s%032x" % (prefix, n)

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
        if rest.startswith("/SIP/"):
            return self.route_sip(request, rest[len("/SIP"):], form)
        if rest == "/Messages.json" and request.method == "POST":
            return self.message_create(dict(form))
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

    def message_create(self, fields):
        sender = next((n for n in self.account.get("numbers", []) if n.get("phone_number") == fields.get("From")), None)
        if sender is None or not (sender.get("capabilities") or {}).get("sms"):
            return error(400, 21606, "The From phone number %s is not a valid, SMS-capable inbound phone number "
                         "or short code for your account." % fields.get("From"))
        if not fields.get("To") or not fields.get("Body"):
            return error(400, 21604, "A 'To' phone number and a 'Body' are required.")
        sid = self.new_sid("SM")
        return web.json_response({"sid": sid, "account_sid": self.account["account_sid"], "from": fields["From"],
                                  "to": fields["To"], "body": fields["Body"], "status": "queued"}, status=201)

    # --- SIP resources -----------------------------------------------------

    def sip(self):
        return self.account.setdefault("sip", {"credential_lists": {}, "domains": {}})

    def route_sip(self, request, rest, form):
        sid = self.account["account_sid"]
        base = API + "/Accounts/" + sid + "/SIP"
        fields = dict(form)
        lists = self.sip()["credential_lists"]
        domains = self.sip()["domains"]
        method = request.method
        if rest == "/CredentialLists.json" and method == "POST":
            cl = self.new_sid("CL")
            lists[cl] = {"friendly_name": fields.get("FriendlyName", ""), "credentials": {}}
            self.save()
            return web.json_response(self.list_resource(cl), status=201)
        m = re.fullmatch(r"/CredentialLists/([^/]+)\.json", rest)
        if m:
            cl = m.group(1)
            if cl not in lists:
                return not_found(request.path)
            if method == "DELETE":
                del lists[cl]
                for d in domains.values():
                    d["mappings"] = [x for x in d.get("mappings", []) if x != cl]
                self.save()
                return web.Response(status=204)
            return web.json_response(self.list_resource(cl))
        m = re.fullmatch(r"/CredentialLists/([^/]+)/Credentials/([^/]+)\.json", rest)
        if m and method == "DELETE":
            creds = lists.get(m.group(1), {}).get("credentials", {})
            if m.group(2) not in creds:
                return not_found(request.path)
            del creds[m.group(2)]
            self.save()
            return web.Response(status=204)
        m = re.fullmatch(r"/CredentialLists/([^/]+)/Credentials(?:/([^/]+))?\.json", rest)
        if m and method == "POST":
            cl, cr = m.group(1), m.group(2)
            if cl not in lists:
                return not_found(request.path)
            creds = lists[cl]["credentials"]
            if cr is not None and cr not in creds:
                return not_found(request.path)
            password = fields.get("Password", "")
            if not strong_password(password):
                return error(400, 21628, "Password is not strong enough")
            if cr is None:
                username = fields.get("Username", "")
                if any(c["username"] == username for c in creds.values()):
                    return error(400, 21240, "Username already exists")
                cr = self.new_sid("CR")
                creds[cr] = {"username": username}
            creds[cr]["password"] = password
            self.save()
            return web.json_response({"sid": cr, "account_sid": sid, "credential_list_sid": cl,
                                      "username": creds[cr]["username"], "date_created": DATE,
                                      "date_updated": DATE, "uri": base + "/CredentialLists/%s/Credentials/%s.json"
                                      % (cl, cr)}, status=201 if m.group(2) is None else 200)
        if rest == "/Domains.json" and method == "POST":
            name = fields.get("DomainName", "")
            if not name.endswith(".sip.twilio.com"):
                return error(400, 21231, "Domain name must end with .sip.twilio.com")
            taken = self.account.get("taken_domains", [])
            if name in taken or any(d["domain_name"] == name for d in domains.values()):
                return error(400, 21232, "Domain name %s is already in use" % name)
            sd = self.new_sid("SD")
            domains[sd] = {"domain_name": name, "friendly_name": fields.get("FriendlyName", ""),
                           "sip_registration": fields.get("SipRegistration") == "true", "mappings": []}
            self.save()
            return web.json_response(self.domain_resource(sd), status=201)
        m = re.fullmatch(r"/Domains/([^/]+)\.json", rest)
        if m:
            sd = m.group(1)
            if sd not in domains:
                return not_found(request.path)
            if method == "DELETE":
                del domains[sd]
                self.save()
                return web.Response(status=204)
            if method == "POST":
                if "SipRegistration" in fields:
                    domains[sd]["sip_registration"] = fields["SipRegistration"] == "true"
                self.save()
            return web.json_response(self.domain_resource(sd))
        m = re.fullmatch(r"/Domains/([^/]+)/Auth/Registrations/CredentialListMappings(?:/([^/]+))?\.json", rest)
        if m:
            sd, cl = m.group(1), m.group(2)
            if sd not in domains:
                return not_found(request.path)
            mappings = domains[sd].setdefault("mappings", [])
            if cl is None and method == "GET":
                return web.json_response({"contents": [self.mapping_resource(sd, x) for x in mappings],
                                          "meta": {"page": 0, "page_size": 50, "key": "contents"}})
            if cl is None and method == "POST":
                cl = fields.get("CredentialListSid", "")
                if cl not in lists:
                    return error(404, 20404, "Credential list %s not found" % cl)
                if cl in mappings:
                    return error(409, 21238, "Mapping already exists")
                mappings.append(cl)
                self.save()
                return web.json_response(self.mapping_resource(sd, cl), status=201)
            if cl is not None and method == "DELETE":
                if cl not in mappings:
                    return not_found(request.path)
                mappings.remove(cl)
                self.save()
                return web.Response(status=204)
        return not_found(request.path)

    def list_resource(self, cl):
        sid = self.account["account_sid"]
        return {"sid": cl, "account_sid": sid, "friendly_name": self.sip()["credential_lists"][cl]["friendly_name"],
                "date_created": DATE, "date_updated": DATE,
                "uri": API + "/Accounts/%s/SIP/CredentialLists/%s.json" % (sid, cl)}

    def domain_resource(self, sd):
        sid = self.account["account_sid"]
        d = self.sip()["domains"][sd]
        return {"sid": sd, "account_sid": sid, "domain_name": d["domain_name"],
                "friendly_name": d["friendly_name"], "sip_registration": d["sip_registration"],
                "voice_url": None, "date_created": DATE, "date_updated": DATE,
                "uri": API + "/Accounts/%s/SIP/Domains/%s.json" % (sid, sd)}

    def mapping_resource(self, sd, cl):
        sid = self.account["account_sid"]
        return {"sid": cl, "account_sid": sid, "domain_sid": sd,
                "friendly_name": self.sip()["credential_lists"].get(cl, {}).get("friendly_name", ""),
                "date_created": DATE, "date_updated": DATE}

    # --- Serverless ---------------------------------------------------------

    def services(self):
        return self.account.setdefault("serverless", {"services": {}})["services"]

    async def route_serverless(self, request, body):
        services = self.services()
        method = request.method
        form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        rest = request.path[len("/v1"):]
        if rest == "/Services" and method == "POST":
            unique = form.get("UniqueName", "")
            if any(x["unique_name"] == unique for x in services.values()):
                return error(409, 54301, "Unique name already exists")
            zs = self.new_sid("ZS")
            services[zs] = {"unique_name": unique, "friendly_name": form.get("FriendlyName", ""),
                            "include_credentials": form.get("IncludeCredentials"),
                            "ui_editable": form.get("UiEditable"), "environments": {}, "functions": {},
                            "builds": {}, "versions": {}}
            self.save()
            return web.json_response(self.service_resource(zs), status=201)
        m = re.fullmatch(r"/Services/([^/]+)(/.*)?", rest)
        if not m or m.group(1) not in services:
            return not_found(request.path)
        zs, sub = m.group(1), m.group(2) or ""
        svc = services[zs]
        if sub == "":
            if method == "DELETE":
                del services[zs]
                self.save()
                return web.Response(status=204)
            if method == "GET":
                return web.json_response(self.service_resource(zs))
        if sub == "/Environments" and method == "POST":
            ze = self.new_sid("ZE")
            n = len(svc["environments"]) + 1000
            svc["environments"][ze] = {"unique_name": form.get("UniqueName", ""),
                                       "domain_name": "%s-%d.twil.io" % (svc["unique_name"], n), "deployments": []}
            self.save()
            env = svc["environments"][ze]
            return web.json_response({"sid": ze, "service_sid": zs, "unique_name": env["unique_name"],
                                      "domain_name": env["domain_name"], "build_sid": None}, status=201)
        e = re.fullmatch(r"/(Environments|Functions)/([^/]+)", sub)
        if e and method == "DELETE":
            kind = e.group(1).lower()
            if e.group(2) not in svc[kind]:
                return not_found(request.path)
            del svc[kind][e.group(2)]
            self.save()
            return web.Response(status=204)
        if sub == "/Functions" and method == "POST":
            zh = self.new_sid("ZH")
            svc["functions"][zh] = {"friendly_name": form.get("FriendlyName", "")}
            self.save()
            return web.json_response({"sid": zh, "service_sid": zs, "friendly_name": form.get("FriendlyName", "")},
                                     status=201)
        f = re.fullmatch(r"/Functions/([^/]+)/Versions", sub)
        if f and method == "POST":
            if f.group(1) not in svc["functions"]:
                return not_found(request.path)
            parts = await read_multipart(request, body)
            self.record({"conn": getattr(request.transport, "conn_id", None), "path": request.path,
                         "multipart": [[p["name"], p["filename"], p["content_type"]] for p in parts]})
            fields = {p["name"]: p for p in parts}
            if "Content" not in fields or "Path" not in fields:
                return error(400, 20001, "Missing required parameter")
            zn = self.new_sid("ZN")
            svc["versions"][zn] = {"function_sid": f.group(1), "path": fields["Path"]["value"],
                                   "parts": [[p["name"], p["filename"], p["content_type"]] for p in parts],
                                   "visibility": fields.get("Visibility", {}).get("value"),
                                   "source": fields["Content"]["value"]}
            self.save()
            return web.json_response({"sid": zn, "service_sid": zs, "function_sid": f.group(1),
                                      "path": fields["Path"]["value"],
                                      "visibility": fields.get("Visibility", {}).get("value")}, status=201)
        if sub == "/Builds" and method == "POST":
            version = form.get("FunctionVersions", "")
            if version not in svc["versions"]:
                return error(400, 20001, "Unknown function version")
            zb = self.new_sid("ZB")
            svc["builds"][zb] = {"function_versions": [version], "runtime": form.get("Runtime"),
                                 "polls": int(self.account.get("build_polls", 0))}
            self.save()
            return web.json_response({"sid": zb, "service_sid": zs, "status": "building"}, status=201)
        b = re.fullmatch(r"/Builds/([^/]+)/Status", sub)
        if b and method == "GET":
            build = svc["builds"].get(b.group(1))
            if build is None:
                return not_found(request.path)
            if build["polls"] > 0:
                build["polls"] -= 1
                status = "building"
            else:
                status = self.account.get("build_result", "completed")
            build["status"] = status
            self.save()
            return web.json_response({"sid": b.group(1), "service_sid": zs, "status": status})
        d = re.fullmatch(r"/Environments/([^/]+)/Deployments", sub)
        if d and method == "POST":
            env = svc["environments"].get(d.group(1))
            build = svc["builds"].get(form.get("BuildSid", ""))
            if env is None:
                return not_found(request.path)
            if build is None or build.get("status") != "completed":
                return error(400, 20001, "Build is not completed")
            zd = self.new_sid("ZD")
            env["deployments"].append({"sid": zd, "build_sid": form["BuildSid"]})
            env["build_sid"] = form["BuildSid"]
            self.save()
            return web.json_response({"sid": zd, "service_sid": zs, "environment_sid": d.group(1),
                                      "build_sid": form["BuildSid"]}, status=201)
        return not_found(request.path)

    def service_resource(self, zs):
        svc = self.services()[zs]
        return {"sid": zs, "account_sid": self.account["account_sid"], "unique_name": svc["unique_name"],
                "friendly_name": svc["friendly_name"], "include_credentials": svc["include_credentials"] == "true",
                "ui_editable": svc["ui_editable"] == "true", "date_created": DATE, "date_updated": DATE}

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


def strong_password(password):
    return (len(password) >= 12 and any(c.isupper() for c in password) and any(c.islower() for c in password)
            and any(c.isdigit() for c in password))


async def read_multipart(request, body):
    """The parts of a multipart body already read, through aiohttp's reader."""
    loop = asyncio.get_running_loop()
    stream = streams.StreamReader(base_protocol.BaseProtocol(loop), 2 ** 16, loop=loop)
    stream.feed_data(body)
    stream.feed_eof()
    reader = MultipartReader(request.headers, stream)
    parts = []
    while True:
        part = await reader.next()
        if part is None:
            break
        data = await part.read(decode=False)
        parts.append({"name": part.name, "filename": part.filename,
                      "content_type": part.headers.get("Content-Type") if part.filename else None,
                      "value": bytes(data).decode("utf-8")})
    return parts


if __name__ == "__main__":
    asyncio.run(stateful.run(TwilioFake))
