#!/usr/bin/env bash
# The knowledge tree and folder commands through corvane-cmd on a fresh data
# folder: the empty tree, creation and its refusals in two languages, the
# nesting limit, a refused move, patch refusals, tags, and the events.
set -euo pipefail
CMD="$1"
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
export CORVANE_SECRET_STORE=memory
fail() { echo "FAIL: $*"; exit 1; }
run() { "$CMD" --data-dir "$D" "$@" 2>/dev/null; }
# The command's answer, whatever its exit status; the status in $rc.
try() { set +e; out=$(run "$@"); rc=$?; set -e; }
id_of() { sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$1"; }
db() { sqlite3 "$D/corvane.sqlite" "$@"; }

[[ $(run knowledge_tree) == '{"folders":[],"documents":[],"trash_count":0,"pinned_max_chars":6000}' ]] || fail "empty tree"

a=$(run folder_create '{"name":" A ","parent_id":null}')
grep -q '"name":"A","description":"","tags":\[\],"active":true,"all_agents":false,"sort":0' <<<"$a" || fail "folder A: $a"
A=$(id_of "$a")
try folder_create '{"name":"a","parent_id":null}'
[[ $rc == 1 && $out == '{"code":"invalid_input","message":"Există deja un folder „a” aici."}' ]] || fail "clash: $rc $out"
try folder_create '{"name":"   ","parent_id":null}'
[[ $rc == 1 && $out == *'"Folderul trebuie să aibă un nume."'* ]] || fail "blank: $out"
long=$(printf 'x%.0s' $(seq 121))
try folder_create "{\"name\":\"$long\",\"parent_id\":null}"
[[ $rc == 1 && $out == *'"Numele poate avea cel mult 120 de caractere."'* ]] || fail "long: $out"
p=$(run folder_create '{"name":"  Prețuri/2024 ","parent_id":null}')
grep -q '"name":"Prețuri 2024"' <<<"$p" || fail "cleaned name: $p"

parent=null
for level in 1 2 3 4 5 6 7 8; do
  f=$(run folder_create "{\"name\":\"L$level\",\"parent_id\":$parent}") || fail "level $level"
  parent="\"$(id_of "$f")\""
done
try folder_create "{\"name\":\"L9\",\"parent_id\":$parent}"
[[ $rc == 1 && $out == *'"Folderele pot fi imbricate pe cel mult 8 niveluri."'* ]] || fail "nine levels: $out"

b=$(id_of "$(run folder_create "{\"name\":\"B\",\"parent_id\":\"$A\"}")")
c=$(id_of "$(run folder_create "{\"name\":\"C\",\"parent_id\":\"$b\"}")")
before=$(db "SELECT * FROM knowledge_folders ORDER BY id")
try knowledge_move "{\"nodes\":[{\"kind\":\"folder\",\"id\":\"$A\"}],\"folder_id\":\"$c\"}"
[[ $rc == 1 && $out == *'"Folderul „A” nu poate fi mutat în el însuși."'* ]] || fail "move into grandchild: $out"
[[ $(db "SELECT * FROM knowledge_folders ORDER BY id") == "$before" ]] || fail "the refused move changed rows"

try knowledge_update "{\"node\":{\"kind\":\"folder\",\"id\":\"$A\"},\"patch\":{\"description\":\"x\",\"pinned\":false}}"
[[ $rc == 1 && $out == *'"Doar documentele Markdown pot fi „mereu în context”."'* ]] || fail "folder pinned: $out"
[[ $(db "SELECT description FROM knowledge_folders WHERE id = '$A'") == "" ]] || fail "description kept"

db "INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at)
    VALUES ('pdf1', 'Oferta', 'pdf', '/x.pdf', 7, 7, 7), ('gone', 'G', 'md', '', 8, 8, 8);
    UPDATE documents SET deleted_at = 9 WHERE id = 'gone';"
try knowledge_update '{"node":{"kind":"doc","id":"pdf1"},"patch":{"pinned":true}}'
[[ $rc == 1 && $out == *'"Doar documentele Markdown pot fi „mereu în context”. Transformă-l întâi în document editabil."'* ]] ||
  fail "pdf pinned: $out"
[[ $(run knowledge_update '{"node":{"kind":"doc","id":"pdf1"},"patch":{"pinned":false,"tags":["  #Vânzări ","vanzari","","x"]}}') == null ]] ||
  fail "tags patch"
[[ $(db "SELECT tags || '|' || updated_at FROM documents WHERE id = 'pdf1'") == '["Vânzări","vanzari","x"]|7' ]] || fail "tags stored"
try knowledge_update '{"node":{"kind":"doc","id":"gone"},"patch":{"name":"x"}}'
[[ $rc == 1 && $out == *'"Documentul e în Coș."'* ]] || fail "trashed doc: $out"

ev=$("$CMD" --data-dir "$D" --events folder_create '{"name":"E","parent_id":null}' 2>/dev/null)
E=$(id_of "$(grep -v "^event" <<<"$ev")")
grep -qx "event data:changed {\"entity\":\"documents\",\"id\":\"$E\"}" <<<"$ev" || fail "create event: $ev"
ev=$("$CMD" --data-dir "$D" --events knowledge_update "{\"node\":{\"kind\":\"folder\",\"id\":\"$E\"},\"patch\":{\"active\":false}}" 2>/dev/null)
grep -qx "event data:changed {\"entity\":\"documents\",\"id\":\"$E\"}" <<<"$ev" || fail "update event: $ev"
grep -qx 'event data:changed {"entity":"agents","id":null}' <<<"$ev" || fail "agents event: $ev"
set +e
ev=$("$CMD" --data-dir "$D" --events folder_create '{"name":"e","parent_id":null}' 2>/dev/null)
set -e
grep -q '^event' <<<"$ev" && fail "an event after a refusal: $ev"

run settings_update '{"patch":{"language":"en"}}' >/dev/null
try folder_create '{"name":"a","parent_id":null}'
[[ $out == '{"code":"invalid_input","message":"There'"'"'s already a folder “a” here."}' ]] || fail "english clash: $out"
try folder_create "{\"name\":\"L9\",\"parent_id\":$parent}"
[[ $out == *'"Folders can be nested at most 8 levels deep."'* ]] || fail "english nesting: $out"
echo ok
