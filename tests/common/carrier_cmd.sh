# Sourced by the carrier command scripts: a temporary folder removed at exit
# with the fakes started in it, the vault in a file store there, the data
# folder D, and the helpers below. The caller sets `cmd` (corvane-cmd) and
# `tests` (the tests/ folder) first.
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
export CORVANE_SECRET_STORE="file:$dir/vault"
D="$dir/data"
fail=0

expect() {  # expect WHAT GOT WANTED
  if [[ "$2" != "$3" ]]; then
    echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; fail=1
  else
    echo "ok - $1"
  fi
}

# start_fake PROGRAM: runs tests/peers/carriers/PROGRAM on $dir/state.json,
# recording into $dir/fake.log; sets BASE.
start_fake() {
  /usr/bin/python3 "$tests/peers/carriers/$1" --record "$dir/fake.log" --state "$dir/state.json" \
    >"$dir/fake.out" 2>"$dir/fake.err" &
  pids+=($!)
  for _ in $(seq 1 200); do grep -q '^READY ' "$dir/fake.out" 2>/dev/null && break; sleep 0.05; done
  BASE=$(sed -n 's/^READY //p' "$dir/fake.out")
  [[ -n "$BASE" ]] || { echo "the fake did not start"; cat "$dir/fake.err"; exit 1; }
}

sql() { sqlite3 "$D/corvane.sqlite" "$1"; }
setting() { sql "INSERT OR REPLACE INTO settings(key, value) VALUES('$1', '$2');"; }
run() { "$cmd" --data-dir "$D" "$@" 2>>"$dir/cmd.err" || true; }
# The fake's request lines, one JSON object a line.
requests() { /usr/bin/python3 -c 'import json,sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if "method" in e: print(json.dumps(e, ensure_ascii=False))' "$dir/fake.log"; }
