#!/usr/bin/env bash
# Field traces played back by the reader emulator (--replay) and the
# library driven through the command-line tool against it: every trace in
# traces/ (made by record.sh) gives the statuses, balances and images that
# its session had, every request of it answered; a request that differs
# from the trace's, or one past its end, gets no answer, the library's call
# its status for that, and the emulator says where and exits with 1.
# usage: replay_test.sh CLI EMULATOR TRACES_DIR
set -uo pipefail
cli=$1 emulator=$2 traces=$3

source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

work=$(mktemp -d)
emu_pid=
trap '[ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export VELMORANDIX_NO_PAUSE=1

# Starts the emulator replaying the trace; sets emu_pid and device.
start_replay() {
  "$emulator" --replay "$1" --link "$work/reader" >"$work/emulator.out" 2>"$work/emulator.err" &
  emu_pid=$!
  for _ in $(seq 100); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
  device=$(head -n 1 "$work/emulator.out")
  if [ ! -c "$device" ]; then
    cat "$work/emulator.err"
    echo "ERROR: the replay printed no pseudo-terminal"
    exit 1
  fi
}

# The emulator's exit status once it has ended by itself (within 5 s),
# else 124.
replay_status() {
  local rc=124
  for _ in $(seq 100); do
    if ! kill -0 "$emu_pid" 2>/dev/null; then wait "$emu_pid"; rc=$?; break; fi
    sleep 0.05
  done
  emu_pid=
  return "$rc"
}

# Each command of the session through the link the emulator made, printed
# as record.sh wrote it.
play_session() {
  local line rc out
  while IFS= read -r line; do
    rc=0
    # shellcheck disable=SC2086  # the command and its arguments
    out=$("$cli" --device "$work/reader" --port 3 --baud 19200 $line 2>/dev/null) || rc=$?
    printf '$ %s\n%s\nexit %d\n' "$line" "$out" "$rc"
  done <"$1"
}

for session in "$traces"/*.session; do
  name=$(basename "$session" .session)
  trace=$traces/$name.trace
  start_replay "$trace"
  play_session "$session" >"$work/$name.played"
  check "$name: the session replays with the statuses, balances and images it had" \
    diff "$traces/$name.expected" "$work/$name.played"
  kill "$emu_pid"; wait "$emu_pid"; rc=$?; emu_pid=
  check "$name: the replay ends well" test "$rc" -eq 0
  requests=$(grep -c ' TX ' "$trace")
  check "$name: every one of its $requests requests was answered" \
    contains "$(cat "$work/emulator.err")" "$requests of the trace's $requests requests answered"
done

check "the read trace masks the keys, so masked requests and answers were replayed" \
  grep -q '^[0-9]* TX 02 08 00 0E \*\* ' "$traces/read.trace"
check "an answer dropped while the next was awaited was replayed" grep -q '\[stale\]' "$traces/recharge-late-answer.trace"
check "and one held back past its deadline" grep -q '\[late\]' "$traces/read-late-answer.trace"

# A request that differs: the trace's card request asks for another mode.
# The library gets no answer (status 1 from the read, as with no reader),
# the emulator names the line and both byte strings.
line=$(grep -n ' TX 02 03 00 0B 01 1E$' "$traces/read.trace" | head -n 1 | cut -d: -f1)
sed "${line}s/ TX 02 03 00 0B 01 1E\$/ TX 02 03 00 0B 00 1F/" "$traces/read.trace" >"$work/differs.trace"
start_replay "$work/differs.trace"
out=$("$cli" --device "$work/reader" --port 3 --baud 19200 read --json 2>/dev/null); rc=$?
check "a differing request: the read fails" test "$rc" -eq 1
check "with the library's status for no answer" contains "$out" '"status":1,'
replay_status; rc=$?
check "the replay exits with 1 by itself" test "$rc" -eq 1
err=$(cat "$work/emulator.err")
check "and names the trace's line" contains "$err" "differs from the trace's at line $line"
check "with the recorded request" contains "$err" "trace:    02 03 00 0B 00 1F"
check "and the one received" contains "$err" "received: 02 03 00 0B 01 1E"

# A trace cut short: the requests after its end get no answer.
head -n 10 "$traces/read.trace" >"$work/short.trace"
start_replay "$work/short.trace"
out=$("$cli" --device "$work/reader" --port 3 --baud 19200 read --json 2>/dev/null); rc=$?
check "a trace that ran out: the read fails" test "$rc" -eq 1
replay_status; rc=$?
check "the replay exits with 1 by itself" test "$rc" -eq 1
check "and says the trace ran out" contains "$(cat "$work/emulator.err")" "the trace ran out (5 requests, the last at line 10)"

out=$("$emulator" --replay "$traces/read.trace" --card "$work/card.txt" 2>&1); rc=$?
check "a replay refuses the options of an emulated board" test "$rc" -eq 2
check "and says why" contains "$out" "--replay answers from the trace alone"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
