#!/usr/bin/env bash
# tests/peers/kamailio/run.sh DIR: a kamailio registrar on 127.0.0.1 with
# its files in DIR (never the system service), UDP, TCP and TLS on free
# ports (the TLS certificate names 127.0.0.1 and localhost and is signed by
# DIR/certs/ca.pem). Prints "READY udp=P tcp=P tls=P" once it answers;
# SIGTERM stops it.
set -euo pipefail
dir="$1"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
# Three distinct numbers, each free on both UDP and TCP (kamailio listens
# on each with both: see kamailio.cfg.in), chosen while the others are held.
# They are free again once chosen, as kamailio cannot bind port 0: another
# program may take one before kamailio binds it. kamailio then stops at
# start with "Address already in use", and starts again on other ports.
pick_ports() {
  /usr/bin/python3 -c 'import socket
held = []
def pick():
    while True:
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", 0))
        n = u.getsockname()[1]
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            t.bind(("127.0.0.1", n))
        except OSError:
            u.close()
            t.close()
            continue
        held.extend((u, t))
        return n
print(pick(), pick(), pick())'
}
"$here/../make_test_certs.sh" "$dir/certs" 127.0.0.1 localhost
cat >"$dir/tls.cfg" <<EOF
[server:default]
method = TLSv1.2+
verify_certificate = no
require_certificate = no
private_key = $dir/certs/server.key
certificate = $dir/certs/server.pem

[client:default]
method = TLSv1.2+
verify_certificate = no
require_certificate = no
EOF
modules=/usr/lib/x86_64-linux-gnu/kamailio/modules
pid=
trap '[ -z "$pid" ] || { kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; }; exit 0' TERM INT
for attempt in 1 2 3 4 5; do
  read -r udp tcp tls < <(pick_ports)
  sed -e "s|@MODULES@|$modules|" -e "s|@UDP@|$udp|" -e "s|@TCP@|$tcp|" -e "s|@TLS@|$tls|" \
    -e "s|@TLSCFG@|$dir/tls.cfg|" "$here/kamailio.cfg.in" >"$dir/kamailio.cfg"
  /usr/sbin/kamailio -f "$dir/kamailio.cfg" -DD -E -P "$dir/kamailio.pid" -Y "$dir" -m 32 -M 8 >"$dir/kamailio.log" 2>&1 &
  pid=$!
  # Ready once it answers an OPTIONS over UDP. Each probe waits a second for
  # the answer and the whole wait is bounded by time, not by a count of
  # probes: on a loaded machine a start and an answer both take longer.
  end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    if /usr/bin/python3 - "$udp" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(1.0)
msg = ("OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKready\r\n"
       "From: <sip:ready@127.0.0.1>;tag=r\r\nTo: <sip:127.0.0.1>\r\nCall-ID: ready\r\nCSeq: 1 OPTIONS\r\n"
       "Content-Length: 0\r\n\r\n")
s.sendto(msg.encode(), ("127.0.0.1", int(sys.argv[1])))
try:
    s.recvfrom(4096); sys.exit(0)
except OSError:
    sys.exit(1)
PY
    then
      echo "READY udp=$udp tcp=$tcp tls=$tls"
      wait $pid
      exit 0
    fi
    if ! kill -0 $pid 2>/dev/null; then
      wait $pid 2>/dev/null || true
      pid=
      if grep -q "Address already in use" "$dir/kamailio.log"; then continue 2; fi
      cat "$dir/kamailio.log" >&2
      exit 1
    fi
  done
  break
done
echo "kamailio did not answer" >&2
cat "$dir/kamailio.log" >&2
[ -z "$pid" ] || kill -TERM $pid
exit 1
