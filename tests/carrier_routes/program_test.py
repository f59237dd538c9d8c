#!/usr/bin/python3
"""The carrier routes in the program as built: `corvane --headless` on a
manual public address answers POST /twilio/voice, POST /twilio/status and
GET /twilio/stream from its local server's route table; requests are signed
here with Python's own HMAC over the public URL, as Twilio signs them.

    program_test.py <corvane> <corvane-dev>

The auth token is stored with `corvane-dev vault --data-dir` in the private
keyring the program runs with, the numbers with `corvane-dev numbers`.
"""
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from carrier_program import Program, carrier_env, sign as sign_with  # noqa: E402
from headless_test import WAIT, check, reserved_port, results  # noqa: E402

CORVANE, DEV = sys.argv[1], sys.argv[2]
PUBLIC = "https://pub.example"
TOKEN = "0123456789abcdef0123456789abcdef"
DECL = '<?xml version="1.0" encoding="UTF-8"?>'


def sign(url, pairs, token=TOKEN):
    return sign_with(token, url, pairs)


def request(port, method, path, body=b"", headers=()):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", *headers,
                 f"Content-Length: {len(body)}", "Connection: close", "", ""]
        s.sendall("\r\n".join(lines).encode() + body)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), head.decode(), rest.decode()


def post_form(port, path, pairs, signature=None):
    body = urllib.parse.urlencode(pairs).encode()
    sig = sign(PUBLIC + path, pairs) if signature is None else signature
    headers = ["Content-Type: application/x-www-form-urlencoded"] + ([f"X-Twilio-Signature: {sig}"] if sig else [])
    return request(port, "POST", path, body, headers)


def main():
    top = tempfile.mkdtemp(prefix="corvane-carrier-routes-")
    program = None
    try:
        data = os.path.join(top, "data")
        env = carrier_env(top, data)

        def dev(*args, stdin=None):
            return subprocess.run([DEV, *args], env=env, input=stdin, capture_output=True, text=True, check=True,
                                  timeout=WAIT).stdout

        dev("numbers", data, "import-twilio", "PN" + "1" * 32, "+40311111111")
        fallback = json.loads(dev("numbers", data, "import-twilio", "PN" + "2" * 32, "+40322222222"))
        dev("numbers", data, "update", fallback["id"], stdin=json.dumps({"fallback_number": "+40733333333"}))
        port = reserved_port()
        with sqlite3.connect(os.path.join(data, "corvane.sqlite")) as db:
            db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('public_url', ?)", (json.dumps(PUBLIC),))
            db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('server_port', ?)", (str(port),))
        program = Program(CORVANE, DEV, env, data, TOKEN)
        program.wait_line(f"server: ascult pe http://127.0.0.1:{port}")

        def routes_in_table():
            for path in ("/twilio/voice", "/twilio/status"):
                status, head, _ = request(port, "GET", path)
                assert status == 405 and "Allow: POST" in head, (path, status, head)
            status, _, _ = request(port, "GET", "/twilio/stream")
            assert status not in (404, 405), status
            assert request(port, "GET", "/twilio/other")[0] == 404
        check("the three carrier routes are in the program's route table", routes_in_table)

        def refused():
            pairs = [("To", "+40311111111"), ("CallSid", "CA" + "a" * 32)]
            for path in ("/twilio/voice", "/twilio/status"):
                for signature in ("", sign(PUBLIC + path, pairs, token="forged")):
                    status, _, body = post_form(port, path, pairs, signature=signature)
                    assert (status, body) == (403, "Semnătură Twilio invalidă."), (path, status, body)
            status, _, _ = request(port, "POST", "/twilio/voice", b'{"To":"+40311111111"}',
                                   ["Content-Type: application/json"])
            assert status == 415, status
        check("unsigned and forged webhooks get 403, a JSON body 415", refused)

        def answered():
            status, head, body = post_form(port, "/twilio/voice", [("To", "+40399999999"), ("CallSid", "CA1")])
            assert status == 200 and "text/xml; charset=utf-8" in head, (status, head)
            assert body == DECL + '<Response><Reject reason="busy"/></Response>', body
            status, _, body = post_form(port, "/twilio/voice", [("To", "+40322222222"), ("CallSid", "CA2")])
            assert body == DECL + "<Response><Dial>+40733333333</Dial></Response>", body
            status, head, body = post_form(port, "/twilio/status", [("CallSid", "CA2"), ("CallStatus", "completed")])
            assert status == 204 and body == "", (status, body)
        check("an unknown number is rejected, a number without agent dials its fallback, a status is 204",
              answered)
    finally:
        if program:
            program.stop()
        shutil.rmtree(top, ignore_errors=True)
    print(f"# {results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
