# Sourced by the carrier command scripts: a temporary folder removed at exit
# with the fakes started in it, the vault in a file store there, the data
# folder D, and the helpers below. The caller sets `cmd` (corvane-cmd) and
# `tests` (the tests/ folder) first.
. "$(dirname "${BASH_SOURCE[0]}")/waits.sh"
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
matches() {  # matches WHAT GOT REGEX
  if [[ "$2" =~ $3 ]]; then echo "ok - $1"; else echo "FAIL: $1"; echo "  got: $2"; echo "  pattern: $3"; fail=1; fi
}

# start_peer NAME PROGRAM ARGS...: runs `python3 PROGRAM ARGS...` in the
# background, its output in $dir/NAME.out and $dir/NAME.err, and waits for
# its READY line; sets BASE.
start_peer() {
  local name=$1
  shift
  # Emptied before the launch: its own redirection runs in the child, too
  # late for the wait below if NAME was used before.
  : >"$dir/$name.out"
  /usr/bin/python3 "$@" >"$dir/$name.out" 2>"$dir/$name.err" &
  pids+=($!)
  within 20 grep -q '^READY ' "$dir/$name.out" 2>/dev/null || true
  BASE=$(sed -n 's/^READY //p' "$dir/$name.out")
  [[ -n "$BASE" ]] || { echo "the fake $name did not start"; cat "$dir/$name.err"; exit 1; }
}

# start_fake PROGRAM: runs tests/peers/carriers/PROGRAM on $dir/state.json,
# recording into $dir/fake.log; sets BASE and LOG.
start_fake() {
  LOG="$dir/fake.log"
  start_peer fake "$tests/peers/carriers/$1" --record "$LOG" --state "$dir/state.json"
}

sql() { sqlite3 "$D/corvane.sqlite" "$1"; }
setting() { sql "INSERT OR REPLACE INTO settings(key, value) VALUES('$1', '$2');"; }
run() { "$cmd" --data-dir "$D" "$@" 2>>"$dir/cmd.err" || true; }
# The request lines of the fake's record (LOG), one JSON object a line.
requests() { /usr/bin/python3 -c 'import json,sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if "method" in e: print(json.dumps(e, ensure_ascii=False))' "$LOG"; }
