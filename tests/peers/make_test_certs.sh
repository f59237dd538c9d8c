#!/usr/bin/env bash
# Makes a test certificate authority and a server certificate signed by it,
# for the fake servers' TLS: DIR/ca.pem, DIR/ca.key, DIR/server.pem and
# DIR/server.key. The server certificate names every NAME given (host names,
# or IP addresses), by default localhost and 127.0.0.1. Nothing is made
# when DIR/ca.pem already exists.
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: make_test_certs.sh DIR [NAME...]" >&2
  exit 2
fi
dir=$1
shift
names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then names=(localhost 127.0.0.1); fi
mkdir -p "$dir"
if [[ -f "$dir/ca.pem" ]]; then exit 0; fi

work=$(mktemp -d "$dir/.certs.XXXXXX")
trap 'rm -rf "$work"' EXIT

san=""
for n in "${names[@]}"; do
  if [[ $n =~ ^[0-9.]+$ || $n == *:* ]]; then san+="IP:$n,"; else san+="DNS:$n,"; fi
done
san=${san%,}

openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key" 2>/dev/null
openssl req -x509 -new -key "$work/ca.key" -sha256 -days 3650 -subj "/CN=Corvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem" 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$work/server.key" 2>/dev/null
openssl req -new -key "$work/server.key" -subj "/CN=${names[0]}" -out "$work/server.csr" 2>/dev/null
cat >"$work/ext.cnf" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 3650 -sha256 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

chmod 600 "$work/ca.key" "$work/server.key"
mv "$work/server.key" "$work/server.pem" "$work/ca.key" "$dir/"
# ca.pem last: its presence means the set is complete.
mv "$work/ca.pem" "$dir/ca.pem"
