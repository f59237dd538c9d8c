#!/bin/sh
# Compiler launcher: runs the compile through ccache, with the build folder's
# paths made relative, and after a precompiled header is built writes its
# checksum file (<header>.pch.sum) from what the header is made of: the
# contents of every file it read, by content only.
#
# A precompiled header records the absolute paths of the checkout it was
# built in, so a cache keyed on the header file itself never serves a second
# checkout. With the checksum file (ccache's pch_external_checksum), every
# object compiled against the header is keyed on that content instead; the
# header itself is still built by each checkout.
set -u
# Prints the prerequisites of a make-style dependency file, one path a line.
# The compiler escapes a space or '#' in a path with a backslash (doubling
# the backslashes just before a space) and '$' as '$$', and continues lines
# with a backslash: a path is split only at an unescaped blank.
dep_paths() {
  awk '
    { sub(/\\$/, ""); text = text $0 " " }
    END {
      if (!match(text, /^([^:\\]|\\.)*:/)) exit
      text = substr(text, RLENGTH + 1)
      n = length(text); path = ""
      for (i = 1; i <= n; i++) {
        c = substr(text, i, 1); next_c = substr(text, i + 1, 1)
        if (c == "\\") {
          # A run of backslashes: before a space the path had (run - 1) / 2
          # of them, before "#" run - 1; anywhere else they are literal.
          run = 1
          while (substr(text, i + run, 1) == "\\") run++
          after = substr(text, i + run, 1)
          if (after == " ") { keep = (run - 1) / 2 } else if (after == "#") { keep = run - 1 } else { keep = run; after = "" }
          for (k = 0; k < keep; k++) path = path "\\"
          path = path after
          i += run - 1 + (after != "")
        }
        else if (c == "$" && next_c == "$") { path = path "$"; i++ }
        else if (c == " " || c == "\t") { if (path != "") print path; path = "" }
        else path = path c
      }
      if (path != "") print path
    }' "$1"
}
ccache=$1
shift
out=""
dep=""
prev=""
for a in "$@"; do
  case "$prev" in
    -o) out=$a ;;
    -MF) dep=$a ;;
  esac
  prev=$a
done
case "$out" in
  *.pch | *.gch) ;;
  *)
    # Paths below the build folder (the folder every compile runs in) are
    # made relative: CMake names the precompiled header's include by its
    # absolute path, which ccache would hash as it is, so no other checkout
    # could hit.
    n=$#
    for a in "$@"; do
      case "$a" in
        "$PWD"/*) a=${a#"$PWD"/} ;;
      esac
      set -- "$@" "$a"
    done
    shift "$n"
    exec "$ccache" "$@"
    ;;
esac
# The header itself keeps its absolute paths, and so its cache entry stays
# with its checkout: the header records the paths of the files it was made
# from, and one served to another checkout would fail every compile that
# misses once the first checkout is gone.
"$ccache" "$@" || exit $?
sum="$out.sum"
# The dependency file lists the target, then every file read. The sum is
# taken over the sorted digests of their contents (never their paths, whose
# order differs between checkouts), so it is the same in every checkout and
# new whenever a header the pch holds changes.
if [ -n "$dep" ] && [ -f "$dep" ]; then
  dep_paths "$dep" | sort -u |
    while IFS= read -r f; do [ -f "$f" ] && sha256sum < "$f"; done | sort | sha256sum > "$sum.tmp" &&
    mv "$sum.tmp" "$sum"
else
  # No dependency list: leave no stale sum behind, so ccache hashes the pch.
  rm -f "$sum"
fi
