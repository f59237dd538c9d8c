#!/usr/bin/env bash
# corvane-dev turn: the word tests of call lines from the command line.
set -euo pipefail
dev=$1
fail() { echo "FAIL: $*"; exit 1; }
check() {
  local want=$1; shift
  local got
  got=$("$dev" turn "$@")
  [[ "$got" == "$want" ]] || fail "turn $*: got '$got', want '$want'"
}
check 1 expectation 'Îmi puteți spune numărul de telefon?'
check 2 expectation 'Doriți să continuăm?'
check 0 expectation 'Vreți luni sau marți?'
check true dictating '0722 123'
check false dictating 'am spus opt'
check true backchannel 'Da, da.'
check false backchannel 'Sărut mâna'
check true ack 'Sărut mâna'
check false goodbye 'papagal'
check false stop 'Cred că nu'
check true invites 'Let me know when you are ready'
if "$dev" turn nonsense 'x' >/dev/null 2>&1; then fail "an unknown test succeeded"; fi
if "$dev" turn stop >/dev/null 2>&1; then fail "a missing text succeeded"; fi
echo ok
