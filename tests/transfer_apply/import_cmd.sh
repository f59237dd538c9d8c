#!/usr/bin/env bash
# An import from one data folder into another as the programs run it: the
# bundle exported by corvane-cmd on A (agents Alpha and Beta, a pdf with its
# file, a call with its recording, two secrets) imported on B (agent Local,
# document Old with its file, English) through corvane-cmd's script mode;
# then, on copies of B, imports cut by a crash at each point, settled by
# `corvane-dev transfer recover`, by corvane's own start-up and by corvane-cmd.
# usage: import_cmd.sh CORVANE-CMD CORVANE-DEV CORVANE
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
CMD=$1
DEV=$2
CORVANE=$3
WORK=$(mktemp -d)
CORVANE_PID=
trap '[[ -n $CORVANE_PID ]] && kill "$CORVANE_PID" 2>/dev/null; rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/xdg
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES DISPLAY WAYLAND_DISPLAY
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # WANT GOT
  [[ "$1" == "$2" ]] || fail "expected [$1], got [$2]"
}
py() { /usr/bin/python3 -c "$@"; }
# Each computer: its data folder and its own secret store.
on() {  # COMPUTER PROGRAM ARGS...
  local c=$1; shift
  CORVANE_SECRET_STORE=file:$c/secrets "$@"
}
put() { on "$1" "$DEV" vault --data-dir "$1/data" set "$2" "$3" > /dev/null; }
vault_text() { cat "$1/secrets/vault"; }
dump() {  # the database without the vault's own masked index
  sqlite3 "$1/data/corvane.sqlite" .dump | grep -v "'secrets.index'"
}

A=$WORK/a
on "$A" "$CMD" --data-dir "$A/data" settings_update '{"patch":{"language":"en"}}' > /dev/null
head -c 1234 /dev/urandom > "$A/data/documents/00000000-0000-4000-8000-0000000000d1.pdf"
head -c 5000 /dev/urandom > "$A/data/recordings/c0000001.wav"
"$DEV" db exec "$A/data/corvane.sqlite" "
  INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES
    ('00000000-0000-4000-8000-0000000000a1', 'Alpha', '{}', '{}', '{}', 1, 1), ('00000000-0000-4000-8000-0000000000a2', 'Beta', '{}', '{}', '{}', 2, 2);
  INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES
    ('00000000-0000-4000-8000-0000000000d1', 'Prices', 'pdf', '/home/ana/p.pdf', 1, 1);
  INSERT INTO calls (id, source, status, started_at, recording_path) VALUES
    ('c0000001', 'sip', 'resolved', 1000, '$A/data/recordings/c0000001.wav');"
put "$A" provider:openai sk-bundle
put "$A" alerts:telegram_token tg-bundle
FILE=$WORK/x.corvane
on "$A" "$CMD" --data-dir "$A/data" transfer_export \
  "{\"path\":\"$FILE\",\"options\":{\"with_secrets\":true,\"password\":\"parolă12\",\"with_calls\":true,\"with_recordings\":true}}" > /dev/null
printf '%s' parolă12 > "$WORK/pw"

B=$WORK/b
on "$B" "$CMD" --data-dir "$B/data" settings_update '{"patch":{"language":"en"}}' > /dev/null
head -c 300 /dev/urandom > "$B/data/documents/old1.pdf"
"$DEV" db exec "$B/data/corvane.sqlite" "
  INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('l1', 'Local', '{}', '{}', '{}', 1, 1);
  INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('old1', 'Old', 'pdf', 'o.pdf', 1, 1);"
put "$B" provider:openai sk-local
for copy in tables commit vault start cmd; do cp -a "$B" "$WORK/b-$copy"; done
DUMP_BEFORE=$(dump "$B")
VAULT_BEFORE=$(vault_text "$B")

# --- the import through corvane-cmd -------------------------------------------------
cat > "$WORK/script" <<SCRIPT
transfer_inspect {"path":"$FILE","password":"parolă12"}
transfer_import {"token":"\${token}","options":{"mode":"replace","take_calls":false}}
transfer_import {"token":"\${token}","options":{"mode":"replace","take_calls":false}}
SCRIPT
set +e
on "$B" "$CMD" --data-dir "$B/data" --events --script "$WORK/script" > "$WORK/out"
set -e
RESULT=$(grep -v '^event ' "$WORK/out" | sed -n 2p)
py 'import json,re,sys
r = json.loads(sys.argv[1]); b = sys.argv[2]
assert re.fullmatch(re.escape(b) + r"/backup-\d{4}-\d{2}-\d{2}-\d{6}", r["backup_dir"]), r["backup_dir"]
assert r["counts"] == {"agents":2,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":1,"calls":1,"recordings":1,"secrets":2}, r["counts"]
assert r["took_calls"] is False
assert r["todo"][-1] == {"kind":"check","text":"The microphone, speaker and automatic startup stay as set on this computer (they aren'"'"'t copied).","model_id":None}, r["todo"]
' "$RESULT" "$B/data" || fail "result $RESULT"
expect '{"code":"invalid_input","message":"The file is no longer ready for import. Choose it again."}' \
  "$(grep -v '^event ' "$WORK/out" | sed -n 3p)"
expect '{"phase":"Making a safety backup and importing","progress":null}
{"phase":"Restarting the connections","progress":null}' \
  "$(sed -n 's/^event transfer:progress //p' "$WORK/out" | grep -v 'Reading')"
expect 'settings agents numbers documents providers mcp calls' \
  "$(sed -n 's/^event data:changed //p' "$WORK/out" | py 'import json,sys
want = ["settings", "agents", "numbers", "documents", "providers", "mcp", "calls"]
got = [json.loads(l)["entity"] for l in sys.stdin]
i = 0
for e in got:  # in this order, other events between
    if i < len(want) and e == want[i]: i += 1
print(" ".join(want[:i]))')"
BACKUP=$(py 'import json,sys; print(json.loads(sys.argv[1])["backup_dir"])' "$RESULT")
expect 'Alpha|Beta' "$(sqlite3 "$B/data/corvane.sqlite" "SELECT group_concat(name, '|') FROM (SELECT name FROM agents ORDER BY name)")"
expect 'Local' "$(sqlite3 "$BACKUP/corvane.sqlite" 'SELECT name FROM agents')"
cmp -s "$B/data/documents/00000000-0000-4000-8000-0000000000d1.pdf" "$A/data/documents/00000000-0000-4000-8000-0000000000d1.pdf" || fail "the pdf is not in place"
cmp -s "$B/data/recordings/c0000001.wav" "$A/data/recordings/c0000001.wav" || fail "the recording is not in place"
cmp -s "$BACKUP/documents/old1.pdf" "$WORK/b-tables/data/documents/old1.pdf" || fail "Old's file is not beside the safety copy"
expect "$B/data/recordings/c0000001.wav" "$(sqlite3 "$B/data/corvane.sqlite" 'SELECT recording_path FROM calls')"
expect 'false' "$(sqlite3 "$B/data/corvane.sqlite" "SELECT value FROM settings WHERE key = 'auto_answer'")"
py 'import json,sys; v = json.load(open(sys.argv[1]))
s = v["secrets"]; assert s["provider:openai"] == "sk-bundle" and s["alerts:telegram_token"] == "tg-bundle", s
assert "transfer:vault_before" not in s' "$B/secrets/vault" || fail "the vault: $(vault_text "$B")"
[[ ! -e $B/data/import-in-progress ]] || fail "the marker was left"

# --- imports cut short --------------------------------------------------------------
crash() {  # COPY POINT
  set +e
  on "$1" "$DEV" transfer import --lang en --password-file "$WORK/pw" --mode replace --crash-after "$2" \
    "$FILE" "$1/data" > "$WORK/crash.out" 2>&1
  local rc=$?
  set -e
  expect 137 "$rc"
  [[ -e $1/data/import-in-progress ]] || fail "no marker after a crash after $2"
}
recover() { on "$1" "$DEV" transfer recover "$1/data" 2>/dev/null; }

for point in tables vault; do
  C=$WORK/b-$point
  crash "$C" "$point"
  expect '{"recovered":"rolled_back"}' "$(recover "$C")"
  expect "$DUMP_BEFORE" "$(dump "$C")"
  expect "$VAULT_BEFORE" "$(vault_text "$C")"
  [[ ! -e $C/data/import-in-progress ]] || fail "the marker was left after $point"
done

C=$WORK/b-commit
crash "$C" commit
expect '{"recovered":"completed"}' "$(recover "$C")"
cmp -s "$C/data/documents/00000000-0000-4000-8000-0000000000d1.pdf" "$A/data/documents/00000000-0000-4000-8000-0000000000d1.pdf" || fail "the pdf is not in place after the recovery"
cmp -s "$C/data/recordings/c0000001.wav" "$A/data/recordings/c0000001.wav" || fail "the recording is not in place after the recovery"
[[ ! -e $C/data/documents/old1.pdf ]] || fail "Old's file stayed among the documents"
ls "$C"/data/backup-*/documents/old1.pdf > /dev/null || fail "Old's file is not beside the safety copy"
[[ ! -e $C/data/import-in-progress ]] || fail "the marker was left after the commit"
py 'import json,sys; s = json.load(open(sys.argv[1]))["secrets"]
assert s["provider:openai"] == "sk-bundle" and "transfer:vault_before" not in s, s' "$C/secrets/vault" \
  || fail "the vault after the recovery: $(vault_text "$C")"
expect '{"recovered":"none"}' "$(recover "$C")"

# --- corvane's own start-up settles a cut import ---------------------------------------
C=$WORK/b-start
crash "$C" tables
CORVANE_DATA_DIR=$C/data CORVANE_SECRET_STORE=file:$C/secrets "$CORVANE" --headless --ui-port 0 > "$WORK/corvane.log" 2>&1 &
CORVANE_PID=$!
started() { grep -q '^Corvane: http' "$WORK/corvane.log" || ! kill -0 "$CORVANE_PID" 2>/dev/null; }
within 60 started || true
grep -q '^Corvane: http' "$WORK/corvane.log" || fail "corvane did not start: $(cat "$WORK/corvane.log")"
kill -TERM "$CORVANE_PID"
wait "$CORVANE_PID" || true
CORVANE_PID=
grep -q 'import: importul întrerupt a fost anulat' "$WORK/corvane.log" || fail "no recovery in the log: $(cat "$WORK/corvane.log")"
[[ ! -e $C/data/import-in-progress ]] || fail "corvane's start left the marker"
expect "$VAULT_BEFORE" "$(vault_text "$C")"
expect 'Local' "$(sqlite3 "$C/data/corvane.sqlite" 'SELECT name FROM agents')"

# --- and so does corvane-cmd before its command -------------------------------------------
C=$WORK/b-cmd
crash "$C" commit
on "$C" "$CMD" --data-dir "$C/data" settings_update '{"patch":{"language":"en"}}' > /dev/null
[[ ! -e $C/data/import-in-progress ]] || fail "corvane-cmd left the marker"
cmp -s "$C/data/documents/00000000-0000-4000-8000-0000000000d1.pdf" "$A/data/documents/00000000-0000-4000-8000-0000000000d1.pdf" || fail "the pdf is not in place after corvane-cmd"
py 'import json,sys; s = json.load(open(sys.argv[1]))["secrets"]
assert s["provider:openai"] == "sk-bundle" and "transfer:vault_before" not in s, s' "$C/secrets/vault" \
  || fail "the vault after corvane-cmd: $(vault_text "$C")"
echo "import through the programs: ok"
