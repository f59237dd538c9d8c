#!/usr/bin/env bash
# corvane-cmd from a shell: the name list, settings, the autostart entry.
set -euo pipefail
CMD=$1
GOLDEN=$2
WORK=$(mktemp -d)
trap 'chmod -R u+w "$WORK"; rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
unset CORVANE_DATA_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

diff <("$CMD" --list) "$GOLDEN" || fail "--list differs from the golden file"

D=$WORK/d
out=$("$CMD" --data-dir "$D" settings_get)
[[ $out == '{"theme":'* ]] || fail "settings_get: $out"
[[ $out == *'"autostart":false'* ]] || fail "autostart not false: $out"
[[ -f $D/corvane.sqlite && -d $D/models && -d $D/bin ]] || fail "data folder layout"

# Unknown names and bad arguments give the error record and status 1.
if out=$("$CMD" --data-dir "$D" Settings_get); then fail "wrong case accepted"; fi
[[ $out == '{"code":"not_found","message":"Command Settings_get not found"}' ]] || fail "not found: $out"
if out=$("$CMD" --data-dir "$D" settings_update '{}'); then fail "missing patch accepted"; fi
[[ $out == *'invalid args `patch` for command `settings_update`'* ]] || fail "missing arg: $out"

ENTRY=$XDG_CONFIG_HOME/autostart/ro.corvane.app.desktop
out=$("$CMD" --data-dir "$D" settings_update '{"patch":{"autostart":true}}')
[[ $out == *'"autostart":true'* ]] || fail "autostart on: $out"
[[ -f $ENTRY ]] || fail "no autostart entry"
desktop-file-validate "$ENTRY" || fail "entry not valid"
grep -q -- '--autostart' "$ENTRY" || fail "no --autostart in Exec"
"$CMD" --data-dir "$D" settings_get | grep -q '"autostart":true' || fail "not saved"

"$CMD" --data-dir "$D" settings_update '{"patch":{"autostart":false}}' >/dev/null
[[ ! -e $ENTRY ]] || fail "entry not removed"

# An autostart folder that can't be written: the service error, nothing saved.
rm -rf "$XDG_CONFIG_HOME/autostart"
if [[ $(id -u) -eq 0 ]]; then
  # root writes into read-only folders; a file in place of the folder.
  mkdir -p "$XDG_CONFIG_HOME" && : > "$XDG_CONFIG_HOME/autostart"
else
  mkdir -p "$XDG_CONFIG_HOME/autostart" && chmod a-w "$XDG_CONFIG_HOME/autostart"
fi
if out=$("$CMD" --data-dir "$D" settings_update '{"patch":{"autostart":true}}'); then fail "blocked folder accepted"; fi
[[ $out == '{"code":"internal","message":"Nu am putut schimba pornirea automată: '* ]] || fail "autostart error: $out"
"$CMD" --data-dir "$D" settings_get | grep -q '"autostart":false' || fail "autostart saved despite the error"
echo ok
