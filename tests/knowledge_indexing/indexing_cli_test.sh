#!/usr/bin/env bash
# The import commands and the indexing pass in corvane-cmd as built, against
# tests/peers/fakeprov.py with its Ollama module and page routes:
#  1. doc_create indexed with Ollama's bge-m3: the answer, the progress
#     events, the embedder record, the chunk and one embedding request;
#  2. doc_add_url: the address refusal, a JSON page and a 404 page;
#  3. doc_add_files: an unsupported third file, a file over 50 MB, a .tsv,
#     a file whose copy fails;
#  4. no embedder at all: a page fails unfetched.
set -euo pipefail
CMD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
FAKE_PID=
stop_fake() {
  if [[ -n $FAKE_PID ]]; then kill "$FAKE_PID" 2>/dev/null || true; wait "$FAKE_PID" 2>/dev/null || true; fi
  FAKE_PID=
}
cleanup() {
  stop_fake
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ "$1" == "$2" ]] || fail "expected [$1], got [$2]"; }
contains() { [[ "$2" == *"$1"* ]] || fail "expected [$1] in [$2]"; }

start_fake() {
  cat > "$WORK/script.json" <<'JSON'
{"routes":[
  {"method":"GET","path":"/json","json":{"a":1}},
  {"method":"GET","path":"/missing","status":404,"text":"no"},
  {"method":"GET","path":"/page","text":"<html><body><p>Salut</p></body></html>","headers":{"Content-Type":"text/html"}}
 ],
 "settings":{"ollama":{"models":[{"name":"bge-m3:latest","model":"bge-m3:latest","size":10,
   "details":{"family":"bert","families":["bert"]}}]}}}
JSON
  : > "$WORK/fake.log"
  /usr/bin/python3 "$PEERS/fakeprov.py" --record "$WORK/fake.log" --script "$WORK/script.json" ollama \
    > "$WORK/fake.out" 2> "$WORK/fake.err" &
  FAKE_PID=$!
  within 60 grep -q '^READY ' "$WORK/fake.out" 2>/dev/null || true
  BASE=$(sed -n 's/^READY //p' "$WORK/fake.out")
  [[ -n $BASE ]] || fail "fakeprov did not start: $(cat "$WORK/fake.err")"
}
requests_to() { grep -c "\"path\": *\"$1\"" "$WORK/fake.log" || true; }

start_fake
D=$WORK/d
mkdir -p "$D"
db() { sqlite3 "$D/corvane.sqlite" "$@"; }

# 1. A Markdown document indexed with Ollama.
cat > "$WORK/create.txt" <<EOS
settings_update {"patch":{"local_llm_endpoint":"$BASE"}}
doc_create {"name":"  ","folder_id":null,"content":"# Prețuri\n\nVopsitul costă 20 lei."}
wait knowledge:progress {"doc_id":"\${id}","status":"indexed"}
EOS
out=$("$CMD" --data-dir "$D" --events --script "$WORK/create.txt")
answer=$(grep '^{"id"' <<<"$out")
contains '"name":"Document nou","kind":"md"' "$answer"
contains '"size_bytes":35,"chunk_count":0,"status":"pending"' "$answer"
ID=$(sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$answer")
progress=$(grep "^event knowledge:progress .*\"$ID\"" <<<"$out" | sed 's/^event knowledge:progress //')
expect "{\"chunks_done\":0,\"doc_id\":\"$ID\",\"error\":null,\"progress\":0.02,\"status\":\"processing\"}
{\"chunks_done\":0,\"doc_id\":\"$ID\",\"error\":null,\"progress\":0.1,\"status\":\"processing\"}
{\"chunks_done\":1,\"doc_id\":\"$ID\",\"error\":null,\"progress\":0.98,\"status\":\"processing\"}
{\"chunks_done\":1,\"doc_id\":\"$ID\",\"error\":null,\"progress\":1.0,\"status\":\"indexed\"}" "$progress"
expect "{\"$ID\":\"ollama:bge-m3\"}" "$(db "SELECT value FROM settings WHERE key = 'knowledge.doc_models'")"
expect "1|Prețuri" "$(db "SELECT count(*) || '|' || max(heading) FROM chunks WHERE doc_id = '$ID'")"
expect 1 "$(requests_to /api/embed)"
contains '"input": ["' "$(grep '"/api/embed"' "$WORK/fake.log" | head -1 | sed 's/"input":\[/"input": [/')"
inputs=$(grep '"/api/embed"' "$WORK/fake.log" | python3 -c 'import json,sys; print(len(json.loads(sys.stdin.readline())["json"]["input"]))')
expect 1 "$inputs"

# 2. Web pages.
out=$("$CMD" --data-dir "$D" doc_add_url '{"url":"ftp://x"}' 2>/dev/null) && fail "ftp accepted"
expect '{"code":"invalid_input","message":"Adresa trebuie să înceapă cu http:// sau https://."}' "$out"
page_error() {  # PATH -> the error the page's pass ended with
  cat > "$WORK/page.txt" <<EOS
doc_add_url {"url":"$BASE$1"}
wait knowledge:progress {"doc_id":"\${id}","status":"error"}
EOS
  "$CMD" --data-dir "$D" --events --script "$WORK/page.txt" | grep '"status":"error"' | tail -1 |
    python3 -c 'import json,sys; print(json.loads(sys.stdin.read().split(" ",2)[2])["error"])'
}
expect "Linkul duce la un fișier de tip „application/json”, care nu poate fi indexat." "$(page_error /json)"
expect "Pagina a răspuns cu eroarea 404." "$(page_error /missing)"

# 3. Files.
mkdir -p "$WORK/in"
printf 'a' > "$WORK/in/a.txt"
printf 'b' > "$WORK/in/b.md"
printf 'x' > "$WORK/in/c.exe"
before=$(db "SELECT count(*) FROM documents")
out=$("$CMD" --data-dir "$D" doc_add_files "{\"paths\":[\"$WORK/in/a.txt\",\"$WORK/in/b.md\",\"$WORK/in/c.exe\"]}" 2>/dev/null) &&
  fail "c.exe accepted"
expect '{"code":"invalid_input","message":"„c.exe” are un tip nesuportat. Acceptăm PDF, DOCX, TXT, CSV și Markdown."}' "$out"
expect "$before" "$(db "SELECT count(*) FROM documents")"
truncate -s 52428801 "$WORK/in/big.pdf"
printf 'a\tb\n1\t2\n' > "$WORK/in/data.tsv"
ls "$D/documents" > "$WORK/before.txt"
out=$("$CMD" --data-dir "$D" doc_add_files "{\"paths\":[\"$WORK/in/big.pdf\",\"$WORK/in/data.tsv\"]}")
contains '"name":"big.pdf","kind":"pdf"' "$out"
contains '"status":"error","progress":0.0,"error":"Fișierul are 50,0 MB; limita este 50 MB."' "$out"
BIG=$(db "SELECT id FROM documents WHERE name = 'big.pdf'")
TSV=$(db "SELECT id FROM documents WHERE name = 'data.tsv'")
[[ ! -e $D/documents/$BIG.pdf ]] || fail "the big file was copied"
[[ -f $D/documents/$TSV.csv ]] || fail "the tsv was not stored as csv"
expect csv "$(db "SELECT kind FROM documents WHERE id = '$TSV'")"
# A file that reads as regular but fails to copy (a sysfs file: its size is
# a page, its reads are shorter): the system's reason after the copy text, once.
ln -s /sys/class/net/lo/mtu "$WORK/in/mtu.txt"
out=$("$CMD" --data-dir "$D" doc_add_files "{\"paths\":[\"$WORK/in/mtu.txt\"]}")
contains '"status":"error","progress":0.0,"error":"Fișierul nu a putut fi copiat: Input/output error"' "$out"

# 4. No embedder: the endpoint on a closed port, no OpenAI key.
E=$WORK/e
mkdir -p "$E"
before=$(requests_to /page)
cat > "$WORK/none.txt" <<EOS
settings_update {"patch":{"local_llm_endpoint":"http://127.0.0.1:9"}}
doc_add_url {"url":"$BASE/page"}
wait knowledge:progress {"doc_id":"\${id}","status":"error"}
EOS
out=$("$CMD" --data-dir "$E" --events --script "$WORK/none.txt")
contains '"error":"Nu există un model pentru căutarea în documente. Descarcă „Multilingual E5 small” din Modele locale → Căutare documente (sau pornește Ollama cu un model de embeddings / adaugă o cheie API OpenAI; abonamentul ChatGPT nu oferă embeddings); documentul se indexează automat după aceea."' "$out"
expect "$before" "$(requests_to /page)"
echo "indexing cli: ok"
