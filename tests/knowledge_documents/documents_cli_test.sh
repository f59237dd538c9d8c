#!/usr/bin/env bash
# The document and Trash commands through corvane-cmd on a fresh data
# folder: the list, content, save refusals and limit, manual versions,
# restore, conversion, reindex, Trash modes, purges and the expiry sweep.
set -euo pipefail
CMD="$1"
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
export CORVANE_SECRET_STORE=memory
fail() { echo "FAIL: $*"; exit 1; }
run() { "$CMD" --data-dir "$D" "$@" 2>/dev/null; }
ev() { "$CMD" --data-dir "$D" --events "$@" 2>/dev/null; }
try() { set +e; out=$(run "$@"); rc=$?; set -e; }
id_of() { sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$1"; }
db() { sqlite3 "$D/corvane.sqlite" "$@"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

[[ $(run doc_list) == '[]' ]] || fail "empty list"

m=$(id_of "$(run doc_create '{"name":"Note","folder_id":null,"content":"text"}')")
rm "$D/documents/$m.md"
out=$(run doc_content "{\"id\":\"$m\"}")
[[ $out == "{\"doc\":{\"id\":\"$m\""*'"text":"","editable":true}' ]] || fail "content of a deleted file: $out"

db "INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at)
    VALUES ('pdf1', 'Oferta.pdf', 'pdf', '/x.pdf', 1, 1, 1);"
only='{"code":"invalid_input","message":"Doar documentele Markdown se pot edita. Folosește „Transformă în document editabil”."}'
try doc_save '{"id":"pdf1","content":"x","manual":false}'
[[ $rc == 1 && $out == "$only" ]] || fail "pdf save: $out"
db "UPDATE documents SET deleted_at = 5 WHERE id = 'pdf1'"
try doc_save '{"id":"pdf1","content":"x","manual":false}'
[[ $out == "$only" ]] || fail "trashed pdf save: $out"

t=$(id_of "$(run doc_create '{"name":"T","folder_id":null,"content":"a"}')")
db "UPDATE documents SET deleted_at = 5 WHERE id = '$t'"
try doc_save "{\"id\":\"$t\",\"content\":\"x\",\"manual\":false}"
[[ $out == *'"Documentul e în Coș. Restaurează-l ca să-l poți edita."'* ]] || fail "trashed md save: $out"
try doc_reindex "{\"id\":\"$t\"}"
[[ $out == *'"Documentul e în Coș. Restaurează-l întâi."'* ]] || fail "trashed reindex: $out"

big=$(id_of "$(run doc_create '{"name":"Big","folder_id":null,"content":"small"}')")
# 5 MB does not fit on a command line: one script line per save.
printf 'doc_save {"id":"%s","content":"%s","manual":false}\n' "$big" "$(head -c 5242881 /dev/zero | tr '\0' a)" >"$D/save.txt"
set +e; out=$(run --script "$D/save.txt"); set -e
[[ $out == *'"Documentul este prea mare (peste 5 MB)."'* ]] || fail "too large: ${out:0:200}"
[[ $(cat "$D/documents/$big.md") == small ]] || fail "the refused save changed the file"
printf 'doc_save {"id":"%s","content":"%s","manual":false}\n' "$big" "$(head -c 5242880 /dev/zero | tr '\0' a)" >"$D/save.txt"
run --script "$D/save.txt" | grep -q '"size_bytes":5242880' || fail "5 MB save"
[[ $(stat -c %s "$D/documents/$big.md") == 5242880 ]] || fail "5 MB file"

long=$(printf 'x%.0s' $(seq 150))
v=$(id_of "$(run doc_create "{\"name\":\"V\",\"folder_id\":null,\"content\":\"$long\"}")")
out=$(ev doc_save "{\"id\":\"$v\",\"content\":\"$long\",\"manual\":true}")
grep -qx "event data:changed {\"entity\":\"documents\",\"id\":\"$v\"}" <<<"$out" || fail "first manual save event: $out"
out=$(ev doc_save "{\"id\":\"$v\",\"content\":\"$long\",\"manual\":true}")
grep -q '^event' <<<"$out" && fail "second manual save sent: $out"
[[ $(db "SELECT count(*) FROM doc_versions WHERE doc_id = '$v'") == 1 ]] || fail "one version"
run doc_save "{\"id\":\"$v\",\"content\":\"new text\",\"manual\":true}" >/dev/null
list=$(run doc_versions "{\"id\":\"$v\"}")
[[ $(grep -o '"preview":"[^"]*"' <<<"$list" | head -1) == "\"preview\":\"$(printf 'x%.0s' $(seq 140))…\"" ]] ||
  fail "preview: $list"
try doc_version_content '{"version_id":"nope"}'
[[ $rc == 1 && $out == '{"code":"not_found","message":"Versiunea nu există."}' ]] || fail "unknown version: $out"

old=$(db "SELECT id FROM doc_versions WHERE doc_id = '$v' ORDER BY created_at, rowid LIMIT 1")
out=$(run doc_version_restore "{\"version_id\":\"$old\"}")
[[ $(cat "$D/documents/$v.md") == "$long" ]] || fail "restored file"
[[ $out == *'"size_bytes":150,'*'"status":"pending","progress":0'*',"error":null,'* ]] || fail "restore answer: $out"
[[ $(db "SELECT content FROM doc_versions WHERE doc_id = '$v' ORDER BY created_at DESC, rowid DESC LIMIT 1") == "new text" ]] ||
  fail "the replaced text is not the newest version"

db "INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('ag', 'A', '{}', '{}', '{}', 1, 1);
    INSERT INTO documents (id, name, kind, source, status, chunk_count, description, tags, all_agents,
                           created_at, updated_at, modified_at)
    VALUES ('page', 'https://x.ro/a/', 'url', 'https://x.ro/a/', 'indexed', 2, 'descriere', '[\"preț\"]', 1, 2, 2, 2),
           ('bare', 'https://y.ro', 'url', 'https://y.ro', 'indexed', 0, '', '[]', 0, 3, 3, 3);
    INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('page', 0, 'Unu', x''), ('page', 1, 'Doi', x'');
    INSERT INTO knowledge_access (id, agent_id, folder_id, doc_id, allow) VALUES ('r', 'ag', NULL, 'page', 0);"
out=$(ev doc_convert '{"id":"page"}')
answer=$(grep -v '^event' <<<"$out")
c=$(id_of "$answer")
[[ $answer == *'"name":"x.ro/a","kind":"md"'*'"description":"descriere","tags":["preț"]'*'"all_agents":true'* ]] ||
  fail "converted: $answer"
[[ $(printf '%s' "$(cat "$D/documents/$c.md")") == $'Unu\n\nDoi' ]] || fail "converted text"
[[ $(db "SELECT agent_id || allow FROM knowledge_access WHERE doc_id = '$c'") == ag0 ]] || fail "rule copied"
# Its own two events, then the agents' (the new document's indexing may add
# one of its own later).
mine=$(grep '^event data:changed' <<<"$out" | grep -e "\"$c\"" -e agents)
[[ $(head -2 <<<"$mine") == "$(printf 'event data:changed {"entity":"documents","id":"%s"}\nevent data:changed {"entity":"documents","id":"%s"}' "$c" "$c")" ]] ||
  fail "convert events: $out"
grep -qx 'event data:changed {"entity":"agents","id":null}' <<<"$mine" || fail "convert agents event: $out"
try doc_convert "{\"id\":\"$v\"}"
[[ $out == *'"Documentul este deja editabil."'* ]] || fail "convert md: $out"
try doc_convert '{"id":"bare"}'
[[ $out == *'"Pagina nu a fost indexată încă; textul ei nu e disponibil."'* ]] || fail "convert bare page: $out"

db "UPDATE documents SET status = 'error', error = 'x' WHERE id = '$v'"
out=$(ev doc_reindex "{\"id\":\"$v\"}")
p=$(grep -n "^event knowledge:progress .*\"$v\".*\"status\":\"pending\"" <<<"$out" | head -1 | cut -d: -f1)
c2=$(grep -n "^event data:changed {\"entity\":\"documents\",\"id\":\"$v\"}" <<<"$out" | head -1 | cut -d: -f1)
[[ -n $p && -n $c2 && $p -lt $c2 ]] || fail "reindex events: $out"
grep "^event knowledge:progress .*\"$v\".*\"status\":\"pending\"" <<<"$out" | head -1 | grep -q '"progress":0' ||
  fail "reindex progress: $out"

A=$(id_of "$(run folder_create '{"name":"A","parent_id":null}')")
run folder_create "{\"name\":\"a\",\"parent_id\":\"$A\"}" >/dev/null
run trash_purge '{}' >/dev/null
[[ $(run knowledge_trash "{\"nodes\":[{\"kind\":\"folder\",\"id\":\"$A\"}],\"mode\":\"move_to_parent\"}") == null ]] ||
  fail "trash A"
[[ $(db "SELECT name FROM knowledge_folders WHERE deleted_at IS NULL") == "a (2)" ]] || fail "lifted subfolder"
list=$(run trash_list)
deleted=$(db "SELECT deleted_at FROM knowledge_folders WHERE id = '$A'")
[[ $list == "[{\"kind\":\"folder\",\"id\":\"$A\",\"name\":\"A\",\"doc_kind\":null,\"location\":\"\",\"deleted_at\":$deleted,\"documents\":0,\"purge_at\":$((deleted + 2592000000))}]" ]] ||
  fail "trash list: $list"

x=$(id_of "$(run doc_create '{"name":"X","folder_id":null,"content":"x"}')")
try trash_purge "{\"nodes\":[{\"kind\":\"folder\",\"id\":\"$A\"},{\"kind\":\"doc\",\"id\":\"$x\"}]}"
[[ $rc == 1 && $out == '{"code":"invalid_input","message":"„X” nu e în Coș."}' ]] || fail "purge live: $out"
[[ $(db "SELECT count(*) FROM knowledge_folders WHERE id = '$A'") == 1 ]] || fail "the refused purge purged"
run trash_purge '{}' >/dev/null
out=$(ev trash_purge '{}')
[[ $out == $'event data:changed {"entity":"documents","id":null}\nnull' ]] || fail "empty purge: $out"

o=$(id_of "$(run doc_create '{"name":"Old","folder_id":null,"content":"o"}')")
y=$(id_of "$(run doc_create '{"name":"Young","folder_id":null,"content":"y"}')")
db "INSERT OR REPLACE INTO settings (key, value) VALUES ('knowledge.doc_models', '{\"$o\":\"e5\",\"$y\":\"e5\"}')"
now=$(now_ms)
db "UPDATE documents SET deleted_at = $((now - 2592000000 - 1000)) WHERE id = '$o';
    UPDATE documents SET deleted_at = $((now - 2592000000 + 60000)) WHERE id = '$y';"
list=$(run trash_list)
[[ $list == *"\"id\":\"$y\""* && $list != *"\"id\":\"$o\""* ]] || fail "expiry: $list"
[[ ! -e "$D/documents/$o.md" && -e "$D/documents/$y.md" ]] || fail "expired file"
models=$(db "SELECT value FROM settings WHERE key = 'knowledge.doc_models'")
[[ $models != *"$o"* && $models == *"$y"* ]] || fail "models entry: $models"
echo ok
