# Sourced by test scripts: waits with a deadline in real time (never a count
# of tries, which a fast machine runs through before the state comes), so
# that what does not come fails the check with a message instead of holding
# it until ctest's time-out.

# The real time now, in microseconds.
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# within SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds (0),
# or until SECONDS have passed (1).
within() {
  local end=$(($(now_us) + $1 * 1000000))
  shift
  until "$@"; do
    (($(now_us) < end)) || return 1
    sleep 0.05
  done
}

# ended PID SECONDS: 0 or the process's status once it has ended, 124 when
# it still runs after SECONDS.
ended() {
  within "$2" eval "! kill -0 $1 2>/dev/null" || return 124
  wait "$1" 2>/dev/null
}

# ready FILE: the address a peer printed on its READY line in FILE, once it
# has (empty when it has not within a minute).
ready() {
  within 60 grep -q '^READY ' "$1" 2>/dev/null || true
  sed -n 's/^READY //p' "$1"
}

# ours PID: whether PID is still a live child of this shell. Once a process
# has ended its number is soon another's (on a busy machine numbers come
# round within a minute, and a thread's number signals its whole program):
# a cleanup signals only what this shell started and still runs.
ours() {
  local stat state ppid
  { stat=$(< "/proc/$1/stat"); } 2>/dev/null || return 1
  read -r state ppid _ <<< "${stat##*) }"
  [[ $ppid == "$$" && $state != Z ]]
}
