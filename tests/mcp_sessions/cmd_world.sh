# Sourced by the corvane-cmd checks of MCP servers, after CMD, DEV and WORK
# are set: a fresh data folder D with a file vault, the helpers the checks
# share, and test agents whose model is the scripted chat peer.
. "$(dirname "${BASH_SOURCE[0]}")/../common/waits.sh"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR
mkdir -p "$HOME"
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
json_get() {  # TEXT EXPR -> the Python expression over the JSON `v`
  /usr/bin/python3 -c 'import json, sys; v = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"local_openai","model":"m1","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
put_agent() {  # NAME MCP-LINKS -> the new agent's id
  echo "{$STAGE,\"name\":\"$1\",\"prompt\":\"Ești recepționera.\",\"first_message\":\"Bună ziua!\",\"advanced\":{\"opening\":\"fixed\"},\"mcp_servers\":$2}" |
    "$DEV" agents "$D" put 2>/dev/null | sed -n 's/^{"id":"\([^"]*\)".*/\1/p'
}
link() { echo '[{"server_id":"'"$1"'","enabled":true,"allowed_tools":["echo"],"preamble":{"mode":"flexible","phrases":[]}}]'; }
