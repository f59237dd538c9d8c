#!/usr/bin/env bash
# The update and system commands as a person runs them: corvane-cmd on a
# build whose updates are off, and corvane-dev update-check against the
# release server over https with keys and signatures made by minisign.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
CMD=$1
DEV=$2
TESTS=$3
WORK=$(mktemp -d)
fake=""
cleanup() { [[ -n "$fake" ]] && kill "$fake" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
export CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
field() { jq -c "$1" <<<"$2"; }

run settings_update '{"patch":{"language":"en"}}' >/dev/null

# --- updates off in this build ---------------------------------------------
for c in update_status update_check; do
  s=$(run "$c")
  [[ $(field '[.phase,.current_version,.update,.progress,.install_requested,.self_install,.active_calls,.error,.checked_at]' "$s") == \
     '["disabled","1.0.0",null,null,false,false,0,null,null]' ]] || fail "$c: $s"
done
got=$(run update_install) && fail "update_install succeeded: $got"
[[ "$got" == '{"code":"invalid_input","message":"This build has no updates configured."}' ]] || fail "update_install: $got"

# --- application and system information -----------------------------------
arch=$(uname -m)
want="{\"version\":\"1.0.0\",\"data_dir\":\"$D\",\"models_dir\":\"$D/models\",\"recordings_dir\":\"$D/recordings\",\"os\":\"linux\",\"arch\":\"$arch\",\"secret_store\":\"memory\",\"secret_store_folder\":null}"
# Whether a notification service answers depends on the bus this runs on.
info=$(run app_info)
[[ $(jq -c 'del(.notifications)' <<< "$info") == "$want" ]] || fail "app_info: $info"
[[ $(jq -r .notifications <<< "$info") =~ ^(desktop|none)$ ]] || fail "app_info notifications: $info"
mem_kb=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
for _ in 1 2; do
  s=$(run system_stats)
  jq -e '.cpu.usage_pct >= 0 and .cpu.usage_pct <= 100' <<<"$s" >/dev/null || fail "usage: $s"
  [[ $(field .memory.total_bytes "$s") == $((mem_kb * 1024)) ]] || fail "memory: $s"
  [[ $(field .disk.models_dir "$s") == "\"$D/models\"" ]] || fail "models_dir: $s"
  avail=$(field .disk.available_bytes "$s")
  df_avail=$(df -B1 --output=avail "$D" | tail -1 | tr -d ' ')
  diff=$(( avail > df_avail ? avail - df_avail : df_avail - avail ))
  (( diff * 100 <= df_avail )) || fail "available $avail vs df $df_avail"
done

# --- the zone list ------------------------------------------------------------
z=$(run settings_timezone_info)
[[ $(field '.zones[-1]' "$z") == '"UTC"' ]] || fail "UTC is not last"
for name in Europe/Bucharest Europe/Kyiv Europe/Kiev America/Argentina/Buenos_Aires Antarctica/Troll Arctic/Longyearbyen; do
  jq -e --arg n "$name" '.zones | index($n)' <<<"$z" >/dev/null || fail "missing $name"
done
for name in Etc/UTC US/Eastern GMT EST5EDT Cuba; do
  jq -e --arg n "$name" '.zones | index($n) == null' <<<"$z" >/dev/null || fail "listed $name"
done

# --- corvane-dev update-check against the release server -----------------------
K=$WORK/keys
mkdir -p "$K"
minisign -G -W -p "$K/k.pub" -s "$K/k.key" >/dev/null 2>&1
head -c 200000 /dev/urandom > "$K/corvane.deb"
echo other > "$K/other.deb"
minisign -S -W -s "$K/k.key" -m "$K/corvane.deb" -t 'version:2.0.0' >/dev/null 2>&1
minisign -S -W -s "$K/k.key" -m "$K/other.deb" -t 'version:2.0.0' >/dev/null 2>&1
good_sig=$(base64 -w0 "$K/corvane.deb.minisig")
bad_sig=$(base64 -w0 "$K/other.deb.minisig")
pubkey=$(base64 -w0 "$K/k.pub")
target="linux-$arch-deb"
manifest() { # version signature [platform]
  jq -cn --arg v "$1" --arg s "$2" --arg t "${3:-$target}" \
    '{version:$v,notes:"Fixes",pub_date:"2025-06-01T10:00:00Z",platforms:{($t):{url:"{base}/corvane.deb",signature:$s}}}'
}
jq -n --argjson new "$(manifest 2.0.0 "$good_sig")" --argjson old "$(manifest 1.0.0 "$good_sig")" \
      --argjson bad "$(manifest 2.0.0 "$bad_sig")" --argjson other "$(manifest 2.0.0 "$good_sig" windows-x86_64)" \
      --arg deb "$K/corvane.deb" \
  '{settings:{release:{manifests:{"/new.json":$new,"/old.json":$old,"/bad.json":$bad,"/other.json":$other,
                                  "/broken.json":"not json {"},
                       files:{"/corvane.deb":$deb}}}}' > "$WORK/script.json"
/usr/bin/python3 "$TESTS/peers/fakeprov.py" --record "$WORK/log" --tls "$WORK/certs" --script "$WORK/script.json" release \
  > "$WORK/out" 2>"$WORK/err" &
fake=$!
within 20 grep -q READY "$WORK/out" 2>/dev/null || true
base=$(sed -n 's/^READY //p' "$WORK/out")
[[ -n "$base" ]] || { cat "$WORK/err"; fail "the release server did not start"; }
updater() { jq -cn --arg e "$1" --arg k "${2:-$pubkey}" '{endpoints:[$e],pubkey:$k}' > "$WORK/updater.json"; }
check() { "$DEV" update-check --lang en --ca "$WORK/certs/ca.pem" "$@" --updater "$WORK/updater.json" "$WORK/dd" 2>/dev/null; }
deb_requests() { grep -c '"path": *"/corvane.deb"' "$WORK/log" || true; }

updater "$base/new.json"
s=$(check)
[[ $(field '[.phase,.update]' "$s") == '["available",{"version":"2.0.0","notes":"Fixes","date":"2025-06-01T10:00:00Z"}]' ]] || fail "new: $s"
[[ $(field '.checked_at|type' "$s") == '"number"' ]] || fail "checked_at: $s"
[[ $(deb_requests) == 0 ]] || fail "the package was fetched without self-install"

updater "$base/old.json"
[[ $(field .phase "$(check)") == '"up_to_date"' ]] || fail "old"
updater "$base/broken.json"
s=$(check)
[[ $(field '[.phase,.error]' "$s") == "[\"error\",\"The latest version's details weren't found on the server. Try again later.\"]" ]] || fail "broken: $s"
updater "$base/other.json"
s=$(check)
[[ $(field .error "$s") == "\"The new version doesn't have a package for this system yet.\"" ]] || fail "other: $s"

updater "$base/new.json"
s=$(check --self-install)
[[ $(field .phase "$s") == '"ready"' ]] || fail "self-install: $s"
cmp -s "$WORK/cache/ro.corvane.app/updates/corvane-2.0.0.update" "$K/corvane.deb" || fail "the saved package differs"

updater "$base/bad.json"
s=$(check --self-install --install)
[[ $(field '[.phase,.error]' "$s") == "[\"error\",\"The downloaded package doesn't have a valid signature, so it wasn't installed.\"]" ]] || fail "bad: $s"
[[ -z "$(ls -A "$WORK/cache/ro.corvane.app/updates" 2>/dev/null)" ]] || fail "an unverified package was saved"

before=$(grep -c '"method"' "$WORK/log")
updater "http://${base#https://}/new.json"
[[ $(field .phase "$(check)") == '"disabled"' ]] || fail "http endpoint"
updater "$base/new.json" "$(printf 'untrusted comment: minisign public key\nRWQshort\n' | base64 -w0)"
[[ $(field .phase "$(check)") == '"disabled"' ]] || fail "short key"
[[ $(grep -c '"method"' "$WORK/log") == "$before" ]] || fail "a disabled updater asked the server"

kill "$fake"; wait "$fake" 2>/dev/null || true; fake=""
updater "$base/new.json"
s=$(check)
[[ $(field .error "$s") == "\"The update server isn't responding or there's no internet connection. Try again later.\"" ]] || fail "stopped: $s"
echo ok
