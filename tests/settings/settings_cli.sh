#!/usr/bin/env bash
# A settings table filled by the sqlite3 command-line tool with bad rows
# loads with defaults for exactly the bad fields and every good row kept;
# `corvane-dev db settings` prints the record with its fields in order.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

defaults='{"theme":"light","language":"ro","timezone":"auto","autostart":false,"keep_in_tray":true,"notify_transfer":true,"notify_error":true,"notify_new_call":false,"audio_input_device":null,"audio_output_device":null,"record_calls":true,"mask_numbers":false,"retention_days":30,"test_retention":"day","server_port":8787,"public_url":null,"local_llm_endpoint":"http://127.0.0.1:11434/v1","pricing":[],"auto_answer":true,"monitor_calls":true,"monitor_auto_listen":false,"alert_phone":null}'

# A new database: no language row (the first start chooses it), defaults.
"$tool" db open "$dir/new.sqlite" 2>/dev/null >/dev/null
[[ "$(sqlite3 "$dir/new.sqlite" "SELECT count(*) FROM settings")" == 0 ]] || { echo "new database has settings rows"; exit 1; }
out=$("$tool" db settings "$dir/new.sqlite")
[[ "$out" == "$defaults" ]] || { echo "defaults: $out"; exit 1; }

# One file per bad port value; every other row is the same.
for port in "70000" '"x"'; do
  db="$dir/bad-$RANDOM.sqlite"
  "$tool" db open "$db" 2>/dev/null >/dev/null
  sqlite3 "$db" <<SQL
INSERT INTO settings (key, value) VALUES
  ('server_port', '$port'),
  ('retention_days', '30.0'),
  ('autostart', 'null'),
  ('theme', 'dark'),
  ('mask_numbers', 'true'),
  ('language', '"en"'),
  ('public_url', '"https://calls.example.com"'),
  ('notify_error', 'false'),
  ('pricing', '[{"provider":"openai","model":"gpt","stage":"llm","unit":"input_mtok","usd":2.5}]'),
  ('colour', '"blue"'),
  ('twilio.tunnel_url', '"https://t.example"'),
  ('alert_phone', 'null');
SQL
  out=$("$tool" db settings "$db")
  want='{"theme":"light","language":"en","timezone":"auto","autostart":false,"keep_in_tray":true,"notify_transfer":true,"notify_error":false,"notify_new_call":false,"audio_input_device":null,"audio_output_device":null,"record_calls":true,"mask_numbers":true,"retention_days":30,"test_retention":"day","server_port":8787,"public_url":"https://calls.example.com","local_llm_endpoint":"http://127.0.0.1:11434/v1","pricing":[{"provider":"openai","model":"gpt","stage":"llm","unit":"input_mtok","usd":2.5}],"auto_answer":true,"monitor_calls":true,"monitor_auto_listen":false,"alert_phone":null}'
  [[ "$out" == "$want" ]] || { printf 'port %s:\n got  %s\n want %s\n' "$port" "$out" "$want"; exit 1; }
done

# A missing file is an error, not a default record.
if "$tool" db settings "$dir/missing.sqlite" >/dev/null 2>&1; then echo "missing file loaded"; exit 1; fi
echo ok
