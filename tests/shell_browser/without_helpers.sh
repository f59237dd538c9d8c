#!/bin/sh
# The child-process tests on a machine where util-linux's prlimit and setpriv
# can't be run: each is covered by /dev/null in a mount namespace of this run
# alone. The children still start, with the starting descriptor limit, the
# parent-death signal and a group of their own.
#   without_helpers.sh <test_shell_browser>
set -eu
tests=$1
if ! unshare --mount true 2>/dev/null; then
  echo "skipped: no mount namespace here (it needs root)"
  exit 0
fi
exec unshare --mount sh -c '
  for helper in /usr/bin/prlimit /usr/bin/setpriv; do
    mount --bind /dev/null "$helper"
    if "$helper" --version >/dev/null 2>&1; then echo "$helper still runs"; exit 1; fi
  done
  exec "$0" --gtest_filter="ChildHandles.*"' "$tests"
