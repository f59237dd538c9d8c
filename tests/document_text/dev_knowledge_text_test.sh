#!/usr/bin/env bash
# corvane-dev knowledge-extract and knowledge-chunks print exactly the
# expected lines for the document fixtures, and leave no helper behind.
set -uo pipefail
DEV=$1
DOCS=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# expect NAME WANT_STATUS WANT_OUTPUT -- COMMAND... (stdin from $input)
check() {
  local name=$1 want_rc=$2 want=$3
  shift 3
  local got rc
  got=$("$@" <"$input")
  rc=$?
  if [[ $rc -ne $want_rc || "$got" != "$want" ]]; then
    echo "FAIL $name: exit $rc (want $want_rc)"
    echo "  got:  $got"
    echo "  want: $want"
    fail=1
  else
    echo "ok $name"
  fi
}

# This script's helpers, told apart from those of tests running beside it by
# the home folder they inherit.
export HOME=$tmp/home
helpers_left() {
  local n=0 pid
  for pid in $(pgrep -x corvane-pdftext); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && n=$((n + 1))
  done
  echo "$n"
}
before=$(helpers_left)

printf '\xba' >"$tmp/ba.txt"
input=$tmp/ba.txt check txt-ba 0 '{"page":null,"text":"ș"}' "$DEV" knowledge-extract txt
printf 'name,phone\nAna,0722 111 222\n' >"$tmp/c.csv"
input=$tmp/c.csv check csv 0 '{"page":null,"text":"name: Ana; phone: 0722 111 222"}' "$DEV" knowledge-extract csv
input=$DOCS/offer.docx check docx 0 '{"page":null,"text":"Oferta\n\nPrețuri\n\na\n\nb"}' "$DEV" knowledge-extract docx
input=$DOCS/three_pages.pdf check pdf-pages 0 '{"page":1,"text":"Prima pagina are text. Al doilea rand."}
{"page":3,"text":"Pagina a treia."}' "$DEV" knowledge-extract pdf
input=$DOCS/encrypted.pdf check pdf-encrypted 1 \
  '{"code":"invalid_input","message":"PDF-ul este protejat cu parolă. Salvează-l fără parolă și încarcă-l din nou."}' \
  "$DEV" knowledge-extract pdf
input=$DOCS/offer.docx check docx-as-pdf 1 '{"code":"invalid_input","message":"Fișierul nu este un PDF valid."}' \
  "$DEV" knowledge-extract pdf
input=$DOCS/not_a_docx.docx check text-as-docx 1 \
  '{"code":"invalid_input","message":"Fișierul DOCX este deteriorat sau nu este un document Word (.docx)."}' \
  "$DEV" knowledge-extract docx
printf '#!/bin/sh\nkill -ABRT $$\n' >"$tmp/abort.sh"
chmod +x "$tmp/abort.sh"
input=$DOCS/three_pages.pdf check pdf-abort 1 \
  '{"code":"invalid_input","message":"PDF-ul are o structură pe care nu o putem citi. Încearcă să-l salvezi din nou („Print → Save as PDF”)."}' \
  "$DEV" knowledge-extract --pdf-helper "$tmp/abort.sh" pdf
input=$DOCS/three_pages.pdf check pdf-abort-en 1 \
  '{"code":"invalid_input","message":"The PDF has a structure we can'"'"'t read. Try saving it again (“Print → Save as PDF”)."}' \
  "$DEV" knowledge-extract --lang en --pdf-helper "$tmp/abort.sh" pdf
input=$DOCS/page_script_only.html check url-script 1 \
  '{"code":"invalid_input","message":"Pagina nu conține text care să poată fi indexat (poate e generată din JavaScript)."}' \
  "$DEV" knowledge-extract url
input=$DOCS/page_script_only.html check txt-script 0 '{"page":null,"text":"<body><script>x()</script></body>"}' \
  "$DEV" knowledge-extract txt
input=$DOCS/page_latin2.html check url-latin2 0 '{"page":null,"text":"Bună ziua, științe."}' \
  "$DEV" knowledge-extract url
input=$DOCS/page_latin2.html check url-charset 0 '{"page":null,"text":"Bunã ziua, ºtiinþe."}' \
  "$DEV" knowledge-extract --charset windows-1252 url
printf '' >"$tmp/empty.txt"
input=$tmp/empty.txt check txt-empty 0 '' "$DEV" knowledge-extract txt
input=$DOCS/header_only.csv check csv-header-only 0 '' "$DEV" knowledge-extract csv
input=$tmp/empty.txt check usage 2 '' "$DEV" knowledge-extract pages

printf '# A\n\npa\n\n## B\n\npb\n\n### C\n\npc\n\n## D\n\npd\n' >"$tmp/a.md"
input=$tmp/a.md check md-chunks 0 '{"text":"pa","heading":"A","page":null}
{"text":"pb","heading":"A › B","page":null}
{"text":"pc","heading":"A › B › C","page":null}
{"text":"pd","heading":"A › D","page":null}' "$DEV" knowledge-chunks --markdown
printf '# Intro\n# Contact\n' >"$tmp/h.md"
input=$tmp/h.md check md-headings-only 0 '{"text":"Intro\nContact","heading":null,"page":null}' \
  "$DEV" knowledge-chunks --markdown
printf 'unu\n\ndoi\n' >"$tmp/p.txt"
input=$tmp/p.txt check plain-chunks 0 '{"text":"unu\ndoi","heading":null,"page":null}' "$DEV" knowledge-chunks

after=$(helpers_left)
if [[ $after -gt $before ]]; then
  echo "FAIL leftover corvane-pdftext processes: $before before, $after after"
  fail=1
fi
exit $fail
