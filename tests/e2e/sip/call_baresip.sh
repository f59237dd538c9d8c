#!/usr/bin/env bash
# tests/e2e/sip/call_baresip.sh [OUTDIR] [--codec pcmu|g722] [--transport udp|tcp|tls]
#   [--call talk|hold|digits|agent_hangup|media_move]: one SIP call end to end.
# kamailio on loopback; `corvane --headless` on OUTDIR/data, set up through
# its own interface bridge (provider keys, the voice_basic agent, SIP
# connection 100 over the chosen transport and its catch-all number); fake
# providers; baresip as user 103 calls 100 through kamailio, speaking an
# espeak-ng sentence (aufile), recording what it hears (sndfile) and driven
# through its control socket:
#   talk          hangs up after 12 s;
#   hold          puts the call on hold (a=sendonly) and resumes it, then hangs up;
#   digits        types 1 2 3 # (RFC 4733) after the answer, then hangs up;
#   agent_hangup  the agent answers and ends the call with its hang-up tool;
#   media_move    no phone: a PBX leg (sipp with tests/peers/rtp_peer.py, see
#                 moving_caller.py) sends 3 s of silence from one RTP port,
#                 re-INVITEs with another and speaks the sentence from there
#                 as a new stream (new SSRC, numbered behind the first);
#                 our packets must go to the new port from the move on.
#                 PCMU over UDP only (its codec when none is named).
# Prints one JSON line (caller_turns, agent_turns, call_s, recording_s,
# agent_audio_dbfs, what the transcription fake got, and any problems);
# exits 0 when the caller's sentence is a caller turn, the agent spoke at
# least twice, the transcription service got the caller's audio, the
# recording lasts the call's time within 1 s and the phone heard the agent
# above -40 dBFS. Everything stays in OUTDIR; without one the call runs in a
# fresh temporary folder, removed at the end unless the call failed (its
# path is then printed). CORVANE names the program (default: the build
# folder's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
export CORVANE=${CORVANE:-$root/build/src/corvane}
exec /usr/bin/python3 "$here/call_baresip.py" "$@"
