#!/usr/bin/env bash
# The export as corvane-cmd runs it, in English, on a data folder with two
# agents, a pdf document (1,234 bytes) and a web page, a finished call with a
# 200,000-byte recording, a live call with a 500-byte one, three secrets and
# the ChatGPT sign-in: the estimate, the password rule, the phases, the file
# as the independent reader sees it, and corvane-dev's verdicts on a bundle
# the reader wrote, changed or cut.
# usage: export_cmd.sh CORVANE-CMD CORVANE-DEV
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=$HERE/../peers/bundle_tool.py
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # WANT GOT
  [[ "$1" == "$2" ]] || fail "expected [$1], got [$2]"
}
py() { /usr/bin/python3 -c "$@"; }

D=$WORK/app
# auto_answer is a setting of this machine only: it must stay out of the file.
"$CMD" --data-dir "$D" settings_update '{"patch":{"language":"en","auto_answer":true}}' > /dev/null
head -c 1234 /dev/urandom > "$D/documents/doc1.pdf"
head -c 200000 /dev/urandom > "$D/recordings/c1.wav"
head -c 500 /dev/urandom > "$D/recordings/live1.wav"
"$DEV" db exec "$D/corvane.sqlite" "
  INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES
    ('a1', 'Recepție', '{}', '{}', '{}', 1, 1), ('a2', 'Vânzări', '{}', '{}', '{}', 2, 2);
  INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES
    ('doc1', 'Prețuri', 'pdf', '/home/ana/Documente/preturi.pdf', 1, 1),
    ('doc2', 'Site', 'url', 'https://example.invalid/a', 1, 1);
  INSERT INTO calls (id, source, status, started_at, recording_path) VALUES
    ('c1', 'sip', 'resolved', 1000, '$D/recordings/c1.wav'),
    ('live1', 'sip', 'live', 2000, '$D/recordings/live1.wav');"
put() { "$DEV" vault --store "$CORVANE_SECRET_STORE" --data-dir "$D" set "$1" "$2" > /dev/null; }
put provider:openai sk-one
put sip:s1:password pw-two
put alerts:telegram_token tg-three
put provider:chatgpt '{"refresh":"r"}'
put chatgpt:registration reg
put chatgpt:host_id host

expect '{"agents":2,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":2,"documents_bytes":1234,"calls":1,"recordings":2,"recordings_bytes":200500,"secrets":3,"twilio_connected":false,"chatgpt_connected":true,"local_models":[]}' \
  "$("$CMD" --data-dir "$D" transfer_estimate)"

export_args() {  # PASSWORD
  printf '{"path":"%s","options":{"with_secrets":true,"password":"%s","with_calls":true,"with_recordings":true}}' \
    "$WORK/out/backup" "$1"
}
mkdir -p "$WORK/out"
set +e
"$CMD" --data-dir "$D" --events transfer_export "$(export_args parolă1)" > "$WORK/short"; RC=$?
set -e
expect 1 "$RC"
expect '{"code":"invalid_input","message":"The password must be at least 8 characters long."}' "$(grep -v '^event ' "$WORK/short")"
expect 0 "$(grep -c '^event transfer:progress' "$WORK/short" || true)"

"$CMD" --data-dir "$D" --events transfer_export "$(export_args parolă12)" > "$WORK/export"
RESULT=$(grep -v '^event ' "$WORK/export")
FILE=$WORK/out/backup.corvane
expect "$FILE true 3 $(stat -c %s "$FILE")" \
  "$(py 'import json,sys; r=json.loads(sys.argv[1]); print(r["path"], str(r["encrypted"]).lower(), r["secrets"], r["bytes"])' "$RESULT")"
[[ ! -e $FILE.part ]] || fail "the .part file was left"
expect '{"phase":"Reading the settings","progress":null}
{"phase":"Reading the keys from the system keyring","progress":null}
{"phase":"Encrypting with the password (takes a few seconds)","progress":null}
{"phase":"Copying documents and recordings","progress":0.0}
{"phase":"Copying documents and recordings","progress":0.5}
{"phase":"Checking the file","progress":1.0}' "$(sed -n 's/^event transfer:progress //p' "$WORK/export")"

# The independent reader: framing, header, gzip, entries, digest, manifest.
printf '%s' parolă12 > "$WORK/pw"
/usr/bin/python3 "$TOOL" read "$FILE" --password-file "$WORK/pw" > "$WORK/read" || fail "the reader refused the file: $(cat "$WORK/read")"
expect "$(head -c 8 "$FILE" | od -An -tx1 | tr -d ' \n')" 434f5256414e451a
expect "1f8b08000000000000ff True True linux ['c1'] recordings/c1.wav ['alerts:telegram_token', 'provider:openai', 'sip:s1:password'] False" \
  "$(py 'import json,sys
r = json.load(open(sys.argv[1])); m = r["manifest"]
print(r["gzip_header"], r["manifest_compact_sorted"], "\"params\":{\"m_kib\":65536,\"t\":3,\"p\":4}" in r["header_raw"],
      m["source_os"], [c["id"] for c in m["tables"]["calls"]], m["tables"]["calls"][0]["recording_path"],
      sorted(m["secrets"]), "auto_answer" in m["settings"])' "$WORK/read")"
expect "data.json files/documents/doc1.pdf:$(sha256sum < "$D/documents/doc1.pdf" | cut -d' ' -f1) files/recordings/c1.wav:$(sha256sum < "$D/recordings/c1.wav" | cut -d' ' -f1)" \
  "$(py 'import json,sys
e = json.load(open(sys.argv[1]))["entries"]
print(" ".join([e[0]["name"]] + [x["name"] + ":" + x["sha256"] for x in e[1:]]))' "$WORK/read")"

# The reader's own encrypted bundle, opened by corvane-dev, and the faults.
open_it() { "$DEV" bundle open --lang en "$@" 2>/dev/null || true; }
# The same manifest and files as ours, under a header of its own making.
py 'import json,sys
r = json.load(open(sys.argv[1])); header = r["header"]; header["encryption"] = "new"
manifest = "{" + ",".join(json.dumps(k) + ":" + json.dumps(v, separators=(",", ":"), ensure_ascii=False, sort_keys=True)
                          for k, v in r["manifest"].items()) + "}"
json.dump({"header": header, "kdf": {"m_kib": 8192, "t": 1, "p": 1}, "password": "parolă12",
           "entries": [{"name": "data.json", "text": manifest},
                       {"name": "files/documents/doc1.pdf", "path": sys.argv[2]},
                       {"name": "files/recordings/c1.wav", "path": sys.argv[3]}]}, open(sys.argv[4], "w"), ensure_ascii=False)' \
  "$WORK/read" "$D/documents/doc1.pdf" "$D/recordings/c1.wav" "$WORK/spec.json"
/usr/bin/python3 "$TOOL" write "$WORK/own.corvane" < "$WORK/spec.json" > /dev/null
expect '["files/documents/doc1.pdf",1234,"files/recordings/c1.wav",200000]' \
  "$(open_it --password-file "$WORK/pw" "$WORK/own.corvane" | py 'import json,sys
e = json.load(sys.stdin)["entries"]
print(json.dumps([v for x in e if x["name"] != "data.json" for v in (x["name"], x["bytes"])], separators=(",", ":")))')"
WRONG='{"code":"wrong_password","message":"The password isn'"'"'t correct. Check upper- and lowercase letters and try again."}'
printf '%s' parolă13 > "$WORK/pw2"
expect "$WRONG" "$(open_it --password-file "$WORK/pw2" "$WORK/own.corvane")"
# One character of the header changed, the header still well formed: the
# header is the chunks' associated data.
py 'import sys
b = bytearray(open(sys.argv[1], "rb").read()); i = b.index(b"\"created_at\":") + 13
while not chr(b[i]).isdigit(): i += 1
b[i] = ord("1") if b[i] != ord("1") else ord("2"); open(sys.argv[2], "wb").write(b)' \
  "$WORK/own.corvane" "$WORK/header.corvane"
expect "$WRONG" "$(open_it --password-file "$WORK/pw" "$WORK/header.corvane")"
# Cuts: inside the first chunk, inside the third (chunks of 65,536 bytes and
# their 16-byte tag).
HEAD_END=$(py 'import struct,sys; b=open(sys.argv[1],"rb").read(); print(8 + 4 + struct.unpack("<I", b[8:12])[0])' "$WORK/own.corvane")
head -c $((HEAD_END + 1000)) "$WORK/own.corvane" > "$WORK/cut1.corvane"
expect "$WRONG" "$(open_it --password-file "$WORK/pw" "$WORK/cut1.corvane")"
head -c $((HEAD_END + 2 * (65536 + 16) + 1000)) "$WORK/own.corvane" > "$WORK/cut3.corvane"
expect '{"code":"corrupt_file","message":"The file was modified or is damaged: part of its content fails verification. Nothing was imported."}' \
  "$(open_it --password-file "$WORK/pw" "$WORK/cut3.corvane")"
expect '{"code":"wrong_password","message":"The file is password-protected. Enter the password chosen at export."}' \
  "$(open_it "$WORK/own.corvane")"
printf 'CORVANE' > "$WORK/seven.corvane"
expect '{"code":"corrupt_file","message":"This isn'"'"'t a Corvane backup file."}' "$(open_it "$WORK/seven.corvane")"
echo "export through corvane-cmd: ok"
