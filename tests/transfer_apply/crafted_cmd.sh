#!/usr/bin/env bash
# A crafted bundle whose document id climbs out of the documents folder,
# imported by `corvane-dev transfer import` into a data folder made by
# corvane-cmd: refused with the damaged-data text, exit 1, and the data
# folder byte for byte as it was.
# usage: crafted_cmd.sh CORVANE-CMD CORVANE-DEV
set -euo pipefail
CMD=$1
DEV=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/xdg
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES DISPLAY WAYLAND_DISPLAY
fail() { echo "FAIL: $*" >&2; exit 1; }
TOOL=$(dirname "$0")/../peers/bundle_tool.py

DIR=$WORK/data
"$CMD" --data-dir "$DIR" settings_update '{"patch":{"language":"en"}}' > /dev/null
printf 'precious' > "$WORK/x.txt"
mkdir -p "$DIR/documents"
printf 'kept' > "$DIR/documents/0f8fad5b-d9cb-469f-a165-70867728950e.txt"

# Every path with its kind, and the bytes of every file.
state() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

/usr/bin/python3 - "$WORK/spec.json" <<'PY'
import json, sys
row = {"id": "../../x", "name": "X", "kind": "txt", "source": "x.txt", "created_at": 1, "updated_at": 1}
manifest = {"schema": 0, "app_version": "1.0.0", "created_at": 1700000000000, "source_os": "linux",
            "tables": {"documents": [row]}, "settings": {}, "secrets": None, "secret_accounts": [],
            "local_models": [], "chatgpt_connected": False, "with_calls": False, "with_recordings": False}
spec = {"header": {"format": 1, "schema": 0, "app_version": "1.0.0", "created_at": 1700000000000,
                   "compression": "gzip", "encryption": None},
        "entries": [{"name": "data.json", "text": ""}, {"name": "files/documents/x.txt", "text": "overwritten"}]}
json.dump({"manifest": manifest, "spec": spec}, open(sys.argv[1], "w"))
PY
# The schema of this build, so the bundle needs no migration.
SCHEMA=$(sqlite3 "$DIR/corvane.sqlite" 'PRAGMA user_version')
/usr/bin/python3 - "$WORK/spec.json" "$SCHEMA" <<'PY'
import json, sys
both = json.load(open(sys.argv[1])); schema = int(sys.argv[2])
both["manifest"]["schema"] = schema
both["spec"]["header"]["schema"] = schema
both["spec"]["entries"][0]["text"] = json.dumps(both["manifest"], separators=(",", ":"))
json.dump(both["spec"], open(sys.argv[1], "w"))
PY
/usr/bin/python3 "$TOOL" write "$WORK/x.corvane" < "$WORK/spec.json" > /dev/null

BEFORE=$(state "$DIR")
set +e
OUT=$("$DEV" transfer import --lang en --mode replace "$WORK/x.corvane" "$DIR")
RC=$?
set -e
[[ $RC -eq 1 ]] || fail "exit $RC: $OUT"
[[ $OUT == '{"code":"corrupt_file","message":"The data in the file is damaged."}' ]] || fail "answer $OUT"
AFTER=$(state "$DIR")
[[ "$BEFORE" == "$AFTER" ]] || fail "the data folder changed: $(diff <(echo "$BEFORE") <(echo "$AFTER"))"
[[ $(cat "$WORK/x.txt") == precious ]] || fail "the file outside changed"
echo "crafted bundle refused: ok"
