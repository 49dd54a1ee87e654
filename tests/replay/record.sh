#!/usr/bin/env bash
# Records the field traces that replay_test.sh plays back: each session's
# commands run through the command-line tool against the reader emulator
# (with the session's faults) and VELMORANDIX_TRACE set, as a terminal in
# the field would record them. For each session NAME, traces/ receives
#   NAME.trace     the field trace
#   NAME.session   the tool's commands, one a line (after --device/--port)
#   NAME.expected  what each printed on stdout and its exit status
# usage: record.sh BUILD_DIR [NAME...]   (all sessions when none is named)
set -euo pipefail
build=$1; shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cli=$build/cli/velmorandix emulator=$build/emulator/vmx-reader-emu issuer=$build/emulator/vmx-issuer
source_dir=$(cd "$here/../.." && pwd)

# NAME, what it does and the emulator's fault options: every session reads
# the card; a recharge also recharges it by R$ 10,00 and reads it again.
sessions=(
  "read read"
  "read-late-answer read --fault slow:command=11,delay=900"
  "reader-silent read --fault slow:command=9,delay=900"
  "recharge recharge"
  "recharge-late-answer recharge --fault slow:command=17,delay=900"
  "recharge-power-cut recharge --fault power-cut:writes=2"
)

work=$(mktemp -d)
emu_pid=
trap '[ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; rm -rf "$work"' EXIT
export VELMORANDIX_NO_PAUSE=1

# Runs one command of the session and keeps what it printed.
run() {
  local rc=0 out
  out=$("$cli" --device "$device" --port 3 --baud 19200 "$@" 2>/dev/null) || rc=$?
  printf '%s\n' "$*" >>"$session"
  printf '$ %s\n%s\nexit %d\n' "$*" "$out" "$rc" >>"$expected"
  printf '%s\n' "$out"
}

for entry in "${sessions[@]}"; do
  read -r name kind faults <<<"$entry"
  [ $# -gt 0 ] && [[ " $* " != *" $name "* ]] && continue
  trace=$here/traces/$name.trace session=$here/traces/$name.session expected=$here/traces/$name.expected
  rm -f "$trace" "$session" "$expected"
  cp "$source_dir/emulator/cards/sample-card.txt" "$work/card.txt"
  # shellcheck disable=SC2086  # the faults are options and their values
  "$emulator" --card "$work/card.txt" $faults >"$work/emulator.out" 2>"$work/emulator.err" &
  emu_pid=$!
  for _ in $(seq 100); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
  device=$(head -n 1 "$work/emulator.out")
  export VELMORANDIX_TRACE=$trace
  json=$(run read --json)
  if [ "$kind" = recharge ]; then
    serial=$(sed -nE 's/.*"serial":([0-9]+).*/\1/p' <<<"$json")
    image=$(sed -nE 's/.*"image":"([0-9A-F]{332})".*/\1/p' <<<"$json")
    recharge=$("$issuer" --serial "$serial" --image "$image" --amount 1000 --purse 1)
    run write "$recharge" --serial "$serial" --json >/dev/null
    run read --json >/dev/null
  fi
  unset VELMORANDIX_TRACE
  kill "$emu_pid"; wait "$emu_pid" 2>/dev/null || true
  emu_pid=
  echo "recorded $name: $(grep -c ' TX ' "$trace") requests"
done
