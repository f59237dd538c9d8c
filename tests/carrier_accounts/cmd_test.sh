#!/usr/bin/env bash
# The account commands as a person runs them on a fresh data folder with
# nothing connected: corvane-cmd, the interface in English.
#   cmd_test.sh CORVANE_CMD TESTS_DIR
set -euo pipefail
cmd="$1"
tests="$2"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

mkdir -p "$D"
run settings_get '{}' >/dev/null  # lays out the data folder
setting language '"en"'

expect "telnyx_status" "$(run telnyx_status '{}')" \
  '{"connected":false,"key_masked":null,"account_id":null,"ready":false,"registrar":null,"connection_name":null,"error":null,"rejected":false}'
expect "telnyx_disconnect" "$(run telnyx_disconnect '{}')" \
  '{"ok":true,"steps":[{"key":"local","label":"App","ok":true,"detail":"the Telnyx connection and numbers were removed"}]}'
expect "zadarma_disconnect" "$(run zadarma_disconnect '{}')" \
  '{"ok":true,"steps":[{"key":"local","label":"App","ok":true,"detail":"the Zadarma connection and numbers were removed"}]}'
expect "telnyx_import_number" "$(run telnyx_import_number '{"id":"x"}')" \
  '{"code":"missing_key","message":"The Telnyx account isn'"'"'t connected. Connect it in Numbers & SIP."}'
expect "zadarma_import_number" "$(run zadarma_import_number '{"id":"x"}')" \
  '{"code":"missing_key","message":"The Zadarma account isn'"'"'t connected. Connect it in Numbers & SIP."}'
exit $fail
