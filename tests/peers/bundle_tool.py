#!/usr/bin/python3
"""An independent reader and writer of the bundle file format, for the tests.

  bundle_tool.py read FILE [--password-file F]
      Checks the whole file byte by byte and prints one JSON object:
      {"header":…,"header_raw":…,"chunks":[[len,flag],…],"gzip_header":hex,
       "entries":[{"name":…,"bytes":…,"sha256":…},…],"manifest":…,
       "manifest_compact_sorted":bool (compact, every map's keys
       sorted), "manifest_members":[…]}. Exit 1 with {"error":…} on the first
      fault it finds.
  bundle_tool.py write OUT < SPEC
      SPEC is a JSON object: "header" (an object, written compact in its own
      key order) or "header_raw" (text written as is); "password" (encrypts
      when the header has "encryption": "new" or an object; "new" fills fresh
      parameters from "kdf" {m_kib,t,p}); "entries": a list of
      {"name", "text" | "hex" | "path", optional "length" overriding the
      length field}; "end": "auto" (default, the true digest), "none", or a
      hex digest; "after_end": hex bytes added after the end entry.
      Prints {"bytes":N}.

Only the standard library and Debian's python3-nacl and python3-argon2.
"""
import base64
import hashlib
import json
import os
import struct
import sys
import zlib

import argon2.low_level
import nacl.bindings

MAGIC = b"CORVANE\x1a"
CHUNK = 65536
TAG = 16
GZIP_HEAD = bytes.fromhex("1f8b08000000000000ff")


def compact(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def derive(enc, password):
    salt = base64.b64decode(enc["salt"], validate=True)
    prefix = base64.b64decode(enc["nonce"], validate=True)
    p = enc["params"]
    key = argon2.low_level.hash_secret_raw(
        password, salt, time_cost=p["t"], memory_cost=p["m_kib"], parallelism=p["p"],
        hash_len=32, type=argon2.low_level.Type.ID, version=19)
    return key, prefix


def nonce(prefix, counter, last):
    return prefix + struct.pack(">I", counter) + (b"\x01" if last else b"\x00")


def fail(msg):
    print(compact({"error": msg}))
    sys.exit(1)


def read(path, password):
    data = open(path, "rb").read()
    if data[:8] != MAGIC:
        fail("magic")
    (hlen,) = struct.unpack("<I", data[8:12])
    raw = data[12:12 + hlen]
    header = json.loads(raw.decode("utf-8"))
    if compact(header).encode() != raw:
        fail("header not compact")
    order = ["format", "schema", "app_version", "created_at", "compression", "encryption"]
    if list(header.keys()) != order:
        fail("header key order %s" % list(header.keys()))
    payload = data[12 + hlen:]
    chunks = []
    enc = header.get("encryption")
    if enc is not None:
        if list(enc.keys()) != ["kdf", "kdf_version", "params", "salt", "aead", "nonce", "chunk"]:
            fail("encryption key order")
        if password is None:
            fail("password needed")
        key, prefix = derive(enc, password)
        plain = bytearray()
        pos = 0
        counter = 0
        while True:
            piece = payload[pos:pos + CHUNK + TAG]
            pos += len(piece)
            last = pos >= len(payload)
            try:
                plain += nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(
                    bytes(piece), raw, nonce(prefix, counter, last), key)
            except Exception:
                fail("chunk %d fails authentication" % counter)
            chunks.append([len(piece), 1 if last else 0])
            counter += 1
            if last:
                break
        gz = bytes(plain)
    else:
        gz = payload
    if gz[:10] != GZIP_HEAD:
        fail("gzip header %s" % gz[:10].hex())
    d = zlib.decompressobj(16 + 15)
    stream = d.decompress(gz)
    if not d.eof or d.unused_data:
        fail("gzip member")
    entries = []
    manifest = None
    manifest_diff = None
    manifest_members = None
    sha = hashlib.sha256()
    pos = 0
    while True:
        (n,) = struct.unpack("<H", stream[pos:pos + 2])
        name = stream[pos + 2:pos + 2 + n].decode("utf-8")
        (length,) = struct.unpack("<Q", stream[pos + 2 + n:pos + 10 + n])
        body = stream[pos + 10 + n:pos + 10 + n + length]
        if name == "#end":
            if body != sha.digest():
                fail("digest")
            if pos + 10 + n + length != len(stream):
                fail("data after the end")
            break
        sha.update(stream[pos:pos + 10 + n + length])
        if not entries and name != "data.json":
            fail("data.json is not first")
        entries.append({"name": name, "bytes": length, "sha256": hashlib.sha256(body).hexdigest()})
        if name == "data.json":
            manifest_raw = body.decode("utf-8")
            manifest = json.loads(manifest_raw)
            # The record's members in their own order; every map within sorted.
            sorted_form = "{" + ",".join(
                compact(k) + ":" + json.dumps(v, separators=(",", ":"), ensure_ascii=False, sort_keys=True)
                for k, v in manifest.items()) + "}"
            manifest_members = list(manifest.keys())
            manifest_ok = sorted_form == manifest_raw
            if not manifest_ok:
                at = next((i for i, (a, b) in enumerate(zip(sorted_form, manifest_raw)) if a != b),
                          min(len(sorted_form), len(manifest_raw)))
                manifest_diff = {"at": at, "written": manifest_raw[max(0, at - 60):at + 30],
                                 "sorted": sorted_form[max(0, at - 60):at + 30]}
        pos += 10 + n + length
    print(compact({"header": header, "header_raw": raw.decode("utf-8"), "chunks": chunks,
                   "gzip_header": gz[:10].hex(), "entries": entries, "manifest": manifest,
                   "manifest_compact_sorted": manifest_ok,
                   "manifest_difference": manifest_diff, "manifest_members": manifest_members}))


def write(out, spec):
    if "header_raw" in spec:
        raw = spec["header_raw"].encode("utf-8")
        header = json.loads(raw)
    else:
        header = spec["header"]
        if header.get("encryption") == "new":
            k = spec.get("kdf", {"m_kib": 8192, "t": 1, "p": 1})
            header["encryption"] = {
                "kdf": "argon2id", "kdf_version": 19, "params": k,
                "salt": base64.b64encode(os.urandom(16)).decode(), "aead": "xchacha20poly1305-stream-be32",
                "nonce": base64.b64encode(os.urandom(19)).decode(), "chunk": 65536}
        raw = compact(header).encode("utf-8")
    stream = bytearray()
    for e in spec.get("entries", []):
        name = e["name"].encode("utf-8")
        if "text" in e:
            body = e["text"].encode("utf-8")
        elif "hex" in e:
            body = bytes.fromhex(e["hex"])
        else:
            body = open(e["path"], "rb").read()
        length = e.get("length", len(body))
        stream += struct.pack("<H", len(name)) + name + struct.pack("<Q", length) + body
    end = spec.get("end", "auto")
    if end != "none":
        digest = hashlib.sha256(stream).digest() if end == "auto" else bytes.fromhex(end)
        stream += struct.pack("<H", 4) + b"#end" + struct.pack("<Q", len(digest)) + digest
    stream += bytes.fromhex(spec.get("after_end", ""))
    c = zlib.compressobj(6, zlib.DEFLATED, 16 + 15)
    gz = bytearray(c.compress(bytes(stream)) + c.flush())
    gz[4:10] = b"\x00\x00\x00\x00\x00\xff"
    enc = header.get("encryption") if isinstance(header, dict) else None
    if enc:
        key, prefix = derive(enc, spec["password"].encode("utf-8"))
        body = bytearray()
        pos = 0
        counter = 0
        while True:
            piece = gz[pos:pos + CHUNK]
            pos += len(piece)
            last = pos >= len(gz)
            body += nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(
                bytes(piece), raw, nonce(prefix, counter, last), key)
            counter += 1
            if last:
                break
        payload = bytes(body)
    else:
        payload = bytes(gz)
    data = MAGIC + struct.pack("<I", len(raw)) + raw + payload
    with open(out, "wb") as f:
        f.write(data)
    print(compact({"bytes": len(data)}))


def main(argv):
    if len(argv) >= 2 and argv[0] == "read":
        password = None
        if "--password-file" in argv:
            password = open(argv[argv.index("--password-file") + 1], "rb").read()
        read(argv[1], password)
    elif len(argv) == 2 and argv[0] == "write":
        write(argv[1], json.load(sys.stdin))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv[1:])
