#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/), taken
from the tests' own cases and fixtures: SIP messages, SDP offers, RTP
packets, client websocket frames, carrier webhooks and media-stream
messages, JSON texts, MCP server lines, bundles (through the tests' bundle
tool) and manifests, documents (through the document tests' fixture
writer), a tokenizer.json, ONNX and safetensors headers, and streamed
provider answers. (The seeds of
json_records are main records as their own writer writes their defaults:
a name line, then the text.)
Standard library and the bundle tool's packages; the same bytes every run
but for the encrypted bundle's random salt and nonce.
   tests/fuzz/make_seeds.py [CORPUS_DIR]
"""
import json
import os
import struct
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    os.makedirs(os.path.join(OUT, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(OUT, target, name), "wb") as f:
        f.write(data)


def crlf(*lines):
    return "".join(l + "\r\n" for l in lines)


# SDP offers as phones and carriers write them.
put("sdp_offer", "phone", crlf("v=0", "o=- 1 1 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0",
                               "m=audio 4000 RTP/AVP 0 8 101 9 96 97 98", "a=rtpmap:101 telephone-event/8000",
                               "a=rtpmap:9 g722/8000", "a=rtpmap:96 opus/48000/2", "a=rtpmap:+97 x-odd",
                               "a=rtpmap: 96 PCMA/8000", "a=rtpmap:98 telephone-event/16000",
                               "a=rtpmap:bad PCMU/8000", "a=ptime:20"))
put("sdp_offer", "sections", crlf("c=IN IP4 192.0.2.1", "m=video 5000 RTP/AVP 31", "a=sendonly",
                                  "m=audio 4000 RTP/SAVP 0", "c=IN IP6 2001:db8::7/127", "m=audio 6000 RTP/AVP 8",
                                  "a=recvonly", "c=IN IP4 198.51.100.1"))
put("sdp_offer", "dynamic_g722", "m=audio 7078 RTP/AVP 96 100\na=rtpmap:96 G722/8000\na=rtpmap:100 telephone-event/8000\n"
                                 "a=fmtp:100 0-15\na=sendonly\n")


# RTP packets: plain PCMU, CSRCs and a header extension, padding, a keypad event.
def rtp(pt, seq, ts, ssrc, payload, marker=False, csrcs=(), ext=None, pad=0):
    b0 = 0x80 | len(csrcs) | (0x20 if pad else 0) | (0x10 if ext is not None else 0)
    out = struct.pack("!BBHII", b0, pt | (0x80 if marker else 0), seq, ts, ssrc)
    for c in csrcs:
        out += struct.pack("!I", c)
    if ext is not None:
        out += struct.pack("!HH", 0xBEDE, len(ext) // 4) + ext
    out += payload
    if pad:
        out += b"\0" * (pad - 1) + bytes([pad])
    return out


put("rtp_packet", "pcmu", rtp(0, 1, 160, 0x1234, b"\xff" * 160, marker=True))
put("rtp_packet", "csrc_extension", rtp(8, 2, 320, 0x1234, b"\xd5" * 40, csrcs=(7, 8), ext=b"\x10\x01\x00\x00"))
put("rtp_packet", "padding", rtp(9, 3, 480, 0x1234, b"\x00" * 20, pad=4))
put("rtp_packet", "event", rtp(101, 4, 800, 0x1234, bytes([5, 0x8a, 0x03, 0x20]), marker=True))


# Latch schedules (tests/fuzz/rtp_latch.cpp): 8 bytes an event.
def latch_event(what, source, ssrc=0, dt=20, seq=1, ts=20, offered=0, signalling=0):
    return struct.pack("!BBHHH", what | (offered << 2) | (signalling << 6), source | (ssrc << 4), dt, seq, ts)


OFFER = latch_event(2, 0, offered=0, signalling=2)
put("rtp_latch", "steady", OFFER + b"".join(latch_event(1, 2) for _ in range(200)))
# A stranger's 5 SSRCs before the phone's first packet.
put("rtp_latch", "five_ssrcs_first", OFFER + b"".join(latch_event(1, 4, ssrc=k) for k in range(5)) +
    b"".join(latch_event(1, 2) for _ in range(100)))
# The phone at the offered address, a new SSRC every 50 packets.
put("rtp_latch", "ssrc_changes", OFFER + b"".join(latch_event(1, 0, ssrc=i // 50) for i in range(300)))
# A stranger first, then a trickle beside the SBC, then a move.
put("rtp_latch", "trickle_move", OFFER + b"".join(latch_event(1, 4) for _ in range(5)) +
    b"".join(latch_event(1, 2) + (latch_event(1, 4, dt=0) if i % 95 == 0 else b"") for i in range(300)) +
    latch_event(3, 0, offered=8, signalling=2) + b"".join(latch_event(1, 9) for _ in range(100)))

# Client websocket frames (masked): text, binary, a fragmented text, ping, close.
def frame(op, payload, fin=True, key=b"\x01\x02\x03\x04"):
    head = bytes([(0x80 if fin else 0) | op])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


put("ws_frames", "text", frame(1, b'{"type":"start"}'))
put("ws_frames", "binary_then_close", frame(2, b"\x00\x01" * 320) + frame(8, b"\x03\xe8bye"))
put("ws_frames", "fragments_ping", frame(1, "Bun".encode(), fin=False) + frame(9, b"p") +
    frame(0, " venit ă".encode(), fin=True) + frame(10, b""))
put("ws_frames", "long_length", frame(2, b"a" * 300))


# Carrier webhooks: target, headers, blank line, form body.
put("twilio_webhook", "voice", "/twilio/voice\nHost: calls.example.test\nX-Twilio-Signature: "
    "0123456789012345678901234567\nContent-Type: application/x-www-form-urlencoded\n\n"
    "CallSid=CA" + "b" * 32 + "&AccountSid=AC" + "a" * 32 + "&From=%2B40722000111&To=%2B40312000222"
    "&CallStatus=ringing&Direction=inbound")
put("twilio_webhook", "status_forwarded", "/twilio/status?x=1\nX-Forwarded-Host: abc.trycloudflare.com\n"
    "X-Forwarded-Proto: https\n\nCallSid=CA" + "c" * 32 + "&CallStatus=completed&CallDuration=12&a=&a=2&b+c=%C8%99")


# The carrier's media-stream messages.
stream = "MZ" + "1" * 32
call = "CA" + "b" * 32
put("twilio_stream", "connected", json.dumps({"event": "connected", "protocol": "Call", "version": "1.0.0"}))
put("twilio_stream", "start", json.dumps({"event": "start", "sequenceNumber": "1", "streamSid": stream,
                                          "start": {"streamSid": stream, "callSid": call, "tracks": ["inbound"],
                                                    "customParameters": {"token": "t0k"},
                                                    "mediaFormat": {"encoding": "audio/x-mulaw",
                                                                    "sampleRate": 8000, "channels": 1}}}))
put("twilio_stream", "media", json.dumps({"event": "media", "streamSid": stream,
                                          "media": {"track": "inbound", "chunk": "2", "timestamp": "5",
                                                    "payload": "//////////////////////////8="}}))
put("twilio_stream", "mark", json.dumps({"event": "mark", "streamSid": stream, "mark": {"name": "a0"}}))
put("twilio_stream", "dtmf", json.dumps({"event": "dtmf", "streamSid": stream, "dtmf": {"digit": "5", "track": "inbound_track"}}))
put("twilio_stream", "stop", json.dumps({"event": "stop", "streamSid": stream, "stop": {"callSid": call}}))


# JSON texts the reader must take or refuse.
put("json_text", "object", '{"a":[1,-2,3.5e10,-0,true,false,null],"b":{"c":"\\u0219\\ud83d\\ude00\\n"},"a":"later"}')
put("json_text", "numbers", "[18446744073709551615,-9223372036854775808,1e400,0.1,1E-7,123456789012345678901234]")
put("json_text", "nesting", "[" * 40 + "]" * 40)


# An MCP server's lines: a ping, a notification, then the tool list in two pages.
def rpc(**m):
    return json.dumps(dict(jsonrpc="2.0", **m))


tool = {"name": "lookup_order", "title": "Order", "description": "Finds an order.",
        "inputSchema": {"type": "object", "properties": {
            "id": {"type": "string", "x-mcp-header": "Order-Id"},
            "when": {"$ref": "#/$defs/Day"}, "n": {"type": ["integer", "null"], "minimum": 1},
            "tags": {"type": "array", "items": {"enum": ["a", "b"]}},
            "any": {"anyOf": [{"type": "string"}, {"type": "object", "additionalProperties": True}]}},
            "required": ["id"], "$defs": {"Day": {"type": "string", "format": "date"}}},
        "annotations": {"readOnlyHint": True, "title": "Order lookup"}}
put("mcp_messages", "two_pages", "\n".join([
    rpc(id=7, method="ping"),
    rpc(method="notifications/message", params={"level": "info", "data": "hi"}),
    rpc(id=1, result={"tools": [tool], "nextCursor": "p2"}),
    rpc(id=2, result={"tools": [{"name": "t2", "inputSchema": {"type": "object", "properties": {
        "self": {"$ref": "#"}}}}, {"name": " "}]}),
]))
put("mcp_messages", "error", rpc(id=1, error={"code": -32601, "message": "Method not found", "data": {"x": 1}}))
put("mcp_messages", "batch", json.dumps([json.loads(rpc(id=1, result={"tools": []})),
                                         json.loads(rpc(method="notifications/tools/list_changed"))]))


# A bundle's manifest.
put("bundle_manifest", "full",
    '{"schema":23,"app_version":"1.0.0","created_at":7,"source_os":"linux","tables":{"agent_zz":[],'
    '"agents":[{"id":"a1","name":"A","n":5,"f":1.5,"z":null,"b":{"$bytes":"AAEC"}}]},'
    '"settings":{"b":"1","language":"\\"ro\\""},"secrets":{"a":"2","z":"1"},'
    '"secret_accounts":["x"],"local_models":[{"id":"m","name":"M","imported":true}],"chatgpt_connected":false,'
    '"with_calls":true,"with_recordings":false}')
put("bundle_manifest", "minimal", '{"schema":1,"app_version":"0.9","created_at":0,"source_os":"linux","tables":{},'
                                  '"settings":{}}')


# Documents.
put("html_text", "page", "\n<!doctype html><html><head><meta charset=\"windows-1250\"><title>Program</title>"
    "<style>p{}</style><script>x()</script></head><body><h1>Orar</h1><p>Luni&nbsp;&ndash; Vineri: 9&ndash;18"
    "</p><ul><li>Un<b>u</b></li><li>Doi</li></ul><table><tr><td>a</td><td>b</td></tr></table>"
    "<img alt=\"hartă\"><a href=\"/x\">link</a><br>capăt</body></html>")
put("html_text", "declared_latin2", "iso-8859-2\n<p>\xba\xfe</p>".encode("latin-1"))
put("html_text", "utf16_bom", b"\n" + "\ufeff<p>ș</p>".encode("utf-16-le"))
put("csv_text", "quoted", 'nume,telefon,notă\r\n"Pop, Ion",+40722000111,"a ""b""\nc"\r\n=SUM(A1),-3,@x\r\n')
put("csv_text", "semicolons", "a;b;c\n1;2;3\n\n4;\"5;6\";7")
put("markdown_text", "doc", "# Orar\n\nLuni – *Vineri*: **9–18**\n\n## Servicii\n\n- tuns\n- [vopsit](http://x) "
    "![img](a.png)\n  1. sub\n\n```\ncod\n```\n\n> citat\n\nSetext\n===\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")
put("markdown_text", "long_lines", ("cuvânt " * 300 + "\n") * 3)


# A tokenizer.json of the supported components, then after a NUL the text to encode.
pieces = [["<s>", 0.0], ["<pad>", 0.0], ["</s>", 0.0], ["<unk>", 0.0], ["\u2581", -2.0], ["\u2581Bun", -3.0],
          ["ă", -4.0], ["\u2581ziua", -3.5], [",", -2.5], ["a", -5.0], ["b", -5.0]]
tokenizer = {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [{"id": 0, "content": "<s>", "single_word": False, "lstrip": False, "rstrip": False,
                      "normalized": False, "special": True},
                     {"id": 3, "content": "<unk>", "single_word": False, "lstrip": False, "rstrip": False,
                      "normalized": False, "special": True}],
    "normalizer": {"type": "Sequence", "normalizers": [
        {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
    "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True,
                      "prepend_scheme": "always"},
    "post_processor": {"type": "TemplateProcessing",
                       "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                                  {"SpecialToken": {"id": "</s>", "type_id": 0}}],
                       "pair": [], "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                                                      "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
    "decoder": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True},
    "model": {"type": "Unigram", "unk_id": 3, "vocab": pieces, "byte_fallback": False},
}
put("tokenizer_json", "unigram", json.dumps(tokenizer, ensure_ascii=False) + "\0Bună  ziua, ab")


# ONNX model protobufs (the wire format by hand): the If node whose first
# branch holds the network's constants, some of the right shape.
def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def field(num, data):
    if isinstance(data, int):
        return varint(num << 3) + varint(data)
    if isinstance(data, str):
        data = data.encode()
    return varint(num << 3 | 2) + varint(len(data)) + data


def tensor(name, dims, count, raw=True):
    t = b"".join(field(1, d) for d in dims) + field(2, 1) + field(8, name)
    values = struct.pack("<%df" % count, *([0.25] * count))
    return t + (field(9, values) if raw else field(4, values))


def constant(output, t):
    return field(2, output) + field(4, "Constant") + field(5, field(1, "value") + field(5, t) + field(20, 4))


branch = (field(1, constant("If_0_then_branch__Inline_0__decoder.decoder.2.weight",
                            tensor("w", [1, 128, 1], 128))) +
          field(1, constant("If_0_then_branch__Inline_0__decoder.decoder.2.bias", tensor("b", [1], 1, raw=False))) +
          field(1, constant("If_0_then_branch__Inline_0__decoder.rnn.bias_ih", tensor("c", [512], 4))) +
          field(5, tensor("encoder.0.reparam_conv.bias", [128], 128)))
if_node = field(1, "sr_is_16k") + field(2, "out") + field(4, "If") + \
    field(5, field(1, "then_branch") + field(6, branch) + field(20, 5))
put("silero_weights", "branch", field(1, 8) + field(7, field(1, if_node) + field(2, "main")) +
    field(8, field(2, 16)))
put("silero_weights", "no_branch", field(1, 8) + field(7, field(1, field(4, "Add")) + field(2, "main")))


# safetensors files: an 8-byte header length, the JSON header, the data.
def safetensors(header, data):
    text = json.dumps(header).encode()
    return struct.pack("<Q", len(text)) + text + data


put("safetensors", "two", safetensors({"__metadata__": {"format": "pt"},
                                       "a": {"dtype": "F32", "shape": [2, 2], "data_offsets": [0, 16]},
                                       "b": {"dtype": "F16", "shape": [3], "data_offsets": [16, 22]}},
                                      bytes(22)))
put("safetensors", "scalar_bool", safetensors({"s": {"dtype": "BOOL", "shape": [], "data_offsets": [0, 1]},
                                               "e": {"dtype": "I64", "shape": [0, 5], "data_offsets": [1, 1]}},
                                              b"\x01"))


# Bundles written by the tests' independent bundle tool: plain, and
# encrypted with the password "fuzz" at the lowest costs the reader takes.
def bundle(name, spec):
    import subprocess
    import tempfile
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "bundle_tool.py")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "b.corvane")
        subprocess.run(["/usr/bin/python3", tool, "write", out], input=json.dumps(spec).encode(), check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            put("bundle_container", name, f.read())


header = {"format": 1, "schema": 23, "app_version": "1.0.0", "created_at": 1765970000000, "compression": "gzip"}
manifest = ('{"schema":23,"app_version":"1.0.0","created_at":7,"source_os":"linux","tables":{"agents":'
            '[{"id":"a1","name":"A"}]},"settings":{"language":"\\"ro\\""},"secret_accounts":[],"local_models":[],'
            '"chatgpt_connected":false,"with_calls":false,"with_recordings":false}')
entries = [{"name": "data.json", "text": manifest}, {"name": "files/documents/d.txt", "text": "Orar: 9-18"}]
bundle("plain", {"header": header, "entries": entries})
bundle("encrypted", {"header": dict(header, encryption="new"), "password": "fuzz",
                     "kdf": {"m_kib": 8192, "t": 1, "p": 1}, "entries": entries})


# DOCX, HTML and CSV files of the document tests (their fixture writer), and
# the text-box document with its word/document.xml alone.
def documents():
    import subprocess
    import tempfile
    import zipfile
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "fixtures", "knowledge", "make_docs.py"), tmp],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        read = lambda n: open(os.path.join(tmp, n), "rb").read()
        for n in ["layout", "offer", "bad_reference", "no_document", "no_paragraphs"]:
            put("docx_text", n + ".docx", read(n + ".docx"))
        for n in ["layout", "offer"]:
            put("docx_text", n + "_document.xml", zipfile.ZipFile(os.path.join(tmp, n + ".docx")).read("word/document.xml"))
        for n in ["page_article", "page_latin2"]:
            put("html_text", n, b"\n" + read(n + ".html"))
        for n in ["contacts", "ragged", "semicolon", "unclosed"]:
            put("csv_text", n, read(n + ".csv"))
    textbox = os.path.join(here, "..", "fixtures", "knowledge", "office", "textbox.docx")
    put("docx_text", "textbox.docx", open(textbox, "rb").read())
    put("docx_text", "textbox_document.xml", zipfile.ZipFile(textbox).read("word/document.xml"))


documents()


# SIP messages: the SIP tests' own corpus.
sip = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "sip", "corpus")
for n in sorted(os.listdir(sip)):
    put("sip_message", n, open(os.path.join(sip, n), "rb").read())


# Streamed provider answers: the provider tests' recorded event streams.
llm = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "llm")
for n in sorted(os.listdir(llm)):
    if n.endswith(".sse"):
        put("llm_streams", n, open(os.path.join(llm, n), "rb").read())
