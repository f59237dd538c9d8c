#!/usr/bin/env bash
# The interface's type check, build and tests on Debian 12's own Node.js
# (18.20), whatever Node.js the machine runs: Debian's nodejs and libnode108
# packages are fetched with apt-get download and unpacked into a temporary
# folder, and that node goes first on PATH. The built-ins Debian's Node.js
# keeps in /usr/share/nodejs come from the packages scripts/deps installs.
#   node18_check.sh UI_DIR
set -euo pipefail
UI=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Debian's 18.x of each package (not another repository's build).
debian_version() {
  apt-cache madison "$1" | awk -F'|' '$2 ~ /^ *18\./ && $3 ~ /debian/ { gsub(/ /, "", $2); print $2; exit }'
}
node_version=$(debian_version nodejs)
lib_version=$(debian_version libnode108)
[[ -n $node_version && -n $lib_version ]] || fail "Debian's Node.js 18 packages aren't known to apt (apt-get update?)"
(cd "$WORK" && apt-get download -qq "nodejs=$node_version" "libnode108=$lib_version" 2>/dev/null) ||
  fail "apt-get download nodejs=$node_version libnode108=$lib_version"
for deb in "$WORK"/*.deb; do dpkg-deb -x "$deb" "$WORK/root"; done
mkdir -p "$WORK/bin"
cat >"$WORK/bin/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH="$WORK/root/usr/lib/x86_64-linux-gnu" exec "$WORK/root/usr/bin/node" "\$@"
EOF
chmod +x "$WORK/bin/node"
export PATH="$WORK/bin:$PATH"
version=$(node --version) || fail "Debian's node doesn't start (are node-acorn, node-cjs-module-lexer and node-undici installed?)"
[[ $version == v18.* ]] || fail "the node on PATH is $version, not Debian's 18"
echo "# $version"

cd "$UI"
node node_modules/typescript/bin/tsc --noEmit -p tsconfig.json || fail "type check on $version"
node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$WORK/dist" . || fail "build on $version"
[[ -f $WORK/dist/index.html ]] || fail "the build wrote no index.html"
node node_modules/vitest/vitest.mjs run || fail "tests on $version"
echo ok
