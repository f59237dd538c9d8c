#!/usr/bin/env bash
# corvane-dev record: the reader's answers as a person sees them in a shell.
set -u
DEV=$1
fail=0
check() {  # check EXPECTED COMMAND...
  local want=$1; shift
  local got
  got=$("$@" 2>&1)
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: $*"; echo "  want: $want"; echo "  got:  $got"; fail=1
  fi
}
rt() { printf '%s' "$2" | "$DEV" record "$1" "$3"; }
check 'expected value at line 1 column 1' rt read-text '5' CallStatus
check 'invalid type: integer `5`, expected string or map' rt read-value '5' CallStatus
check '"live"' rt read-text ' {"live":null} ' CallStatus
check '{"kind":"cloud","provider":"p","model":"m","voice":null}' \
  rt read-text '{"provider":"p","model":"m","kind":"cloud"}' StageConfig
check 'missing field `model` at line 2 column 16' \
  rt read-text $'{"provider":"p",\n "kind":"cloud"}\n' StageConfig
check '{"kind":"cloud","model":"m","provider":"p","voice":null}' \
  rt to-value '["cloud","p","m"]' StageConfig
check '1e16' "$DEV" record fmt f64 1e16
check '0.6' "$DEV" record fmt f32 0.6
check '0.6000000238418579' "$DEV" record fmt f64-of-f32 0.6
check '1.0' "$DEV" record fmt f64 1
deep=$(printf '%*s' 200 '' | tr ' ' '[')
check 'recursion limit exceeded at line 1 column 129' rt read-value "$deep" StageConfig
printf '5' | "$DEV" record read-text CallStatus >/dev/null
[[ $? -eq 1 ]] || { echo "FAIL: a refused read must exit with 1"; fail=1; }
exit $fail
