# Sourced by test scripts that wait for a process they started: a wait with
# a deadline, so that a process that does not end fails the check with a
# message instead of holding it until ctest's time-out.
# ended PID SECONDS: 0 or the process's status once it has ended, 124 when
# it still runs after SECONDS.
ended() {
  for _ in $(seq $(($2 * 20))); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return; }
    sleep 0.05
  done
  return 124
}
