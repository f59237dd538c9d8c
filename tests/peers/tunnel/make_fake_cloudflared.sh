#!/bin/sh
# Writes a fake of the tunnel program for the tests:
#   make_fake_cloudflared.sh OUT ok|err|silent|badutf8
# OUT is a shell script of more than 1,000,000 bytes (padding after its last
# command) that stays one process (it ends in `exec sleep`). When run, it
# writes its arguments, one per line, to fake-argv.txt and its pid to
# fake-pid in its own folder, then on standard error:
#   ok       the quick-tunnel address line, then the registered connection
#   err      an " ERR " line, then exits with status 1
#   silent   nothing (it never gets an address)
#   badutf8  a line that is not UTF-8 and 256 KiB of further lines (more than
#            a pipe holds), then what `ok` writes
set -eu
out=$1
mode=$2
case "$mode" in ok|err|silent|badutf8) ;; *) echo "unknown mode $mode" >&2; exit 2 ;; esac
{
  echo '#!/bin/sh'
  echo 'here=$(dirname "$0")'
  echo ': > "$here/fake-argv.txt"'
  echo 'for a in "$@"; do printf "%s\n" "$a" >> "$here/fake-argv.txt"; done'
  echo 'echo $$ > "$here/fake-pid"'
  echo 'say() { printf "%s\n" "$1" >&2; }'
  case "$mode" in
    err)
      echo 'say "2026-01-01T00:00:00Z ERR  failed to request quick Tunnel: dial tcp: no route "'
      echo 'exit 1'
      ;;
    silent)
      echo 'exec sleep 100000'
      ;;
    badutf8|ok)
      if [ "$mode" = badutf8 ]; then
        echo 'printf "bad \377\376 bytes\n" >&2'
        echo 'i=0; while [ $i -lt 4096 ]; do say "2026-01-01T00:00:00Z DBG filler line $i ................................"; i=$((i+1)); done'
      fi
      echo 'say "2026-01-01T00:00:00Z INF Requesting new quick Tunnel on trycloudflare.com..."'
      echo 'say "2026-01-01T00:00:00Z INF |  https://abc-def.trycloudflare.com                                     |"'
      echo 'say "2026-01-01T00:00:01Z INF Registered tunnel connection connIndex=0 location=otp01 protocol=quic"'
      echo 'exec sleep 100000'
      ;;
  esac
  echo 'exit 0'
  # Padding: never read by the shell, which has exec'd or exited above.
  head -c 1100000 /dev/zero | tr '\0' '#' | fold -w 100
  echo
} > "$out"
chmod 0755 "$out"
