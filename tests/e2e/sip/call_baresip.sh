#!/usr/bin/env bash
# tests/e2e/sip/call_baresip.sh OUTDIR [--codec pcmu|g722]: one SIP call end
# to end. kamailio on loopback; `corvane-dev sip-run` on OUTDIR/data with
# connection 100 (its catch-all number taken by the voice_basic agent and
# fakes); baresip as user 103 calls 100 for 12 s, speaking an espeak-ng
# sentence (aufile) and recording what it hears (sndfile). Prints one JSON
# line: registered, codec, agent_audio_dbfs, the stored call and its agent
# turns; exits 0 when the call is stored as the caller's hang-up with at
# least one agent turn and the agent's audio above -40 dBFS. The data folder
# stays in OUTDIR/data. CORVANE_DEV names the developer tool (default: the
# build folder's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
export CORVANE_DEV=${CORVANE_DEV:-$root/build/tools/corvane-dev}
exec /usr/bin/python3 "$here/call_baresip.py" "$@"
