# Sourced by test scripts that need a loopback port where a connection is
# refused. refusing_port: sets REFUSING_PORT to a port that
# tests/peers/refusing_port.py holds bound, never listening, until this shell
# ends; a port bound once and let go may be another test's server by the time
# it is used. Call it in the script's own shell, not in $(...): the holder
# ends with the shell that started it.
. "$(dirname "${BASH_SOURCE[0]}")/waits.sh"
refusing_port() {
  local out
  out=$(mktemp)
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../peers/refusing_port.py" $$ > "$out" 2>/dev/null &
  within 60 grep -q '^READY ' "$out" 2>/dev/null || true
  REFUSING_PORT=$(sed -n 's/^READY //p' "$out")
  rm -f "$out"
  [[ -n $REFUSING_PORT ]] || { echo "FAIL: no refusing port was held" >&2; exit 1; }
}
