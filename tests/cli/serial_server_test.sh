#!/usr/bin/env bash
# The reader behind a serial device server (ser2net) on a loopback port, as
# an integrator sets it up: the command-line tool's --device names the URL,
# ser2net serves the reader emulator's pseudo-terminal. The read, the
# recharge, and a reader that is silent, late, gone or never there.
# usage: serial_server_test.sh SCHEME CLI EMULATOR ISSUER SOURCE_DIR CARD_MODEL
#   SCHEME  rfc2217 (Telnet with the COM-PORT-OPTION) or socket (raw TCP)
# Without ser2net it is skipped (exit 77), unless VMX_REQUIRE_SER2NET=1.
set -uo pipefail
scheme=$1 cli=$2 emulator=$3 issuer=$4 source_dir=$5 model=$6

source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
if [[ ! -x $ser2net ]]; then
  if [[ ${VMX_REQUIRE_SER2NET:-0} == 1 ]]; then
    echo "FAILED: ser2net is not installed (scripts/install-deps --all installs it)"
    exit 1
  fi
  echo "SKIPPED: ser2net is not installed (scripts/install-deps --all installs it)"
  exit 77
fi

work=$(mktemp -d)
emu_pid='' server_pid=''
trap 'kill $emu_pid $server_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export VELMORANDIX_NO_PAUSE=1

# The reader emulator behind the fixed path $work/line, which ser2net opens
# at each connection; its transcript in $work/transcript.
start_reader() {
  cp "$source_dir/emulator/cards/sample-card.txt" "$work/card.txt"
  rm -f "$work/transcript"
  start_reader_emulator "$emulator" "$work/card.txt" "$work" --link "$work/line" \
    --transcript "$work/transcript" "$@"
}

stop_reader() {
  kill "$emu_pid"; wait "$emu_pid" 2>/dev/null; emu_pid=''
}

# The device server, in front of the line.
start_serial_server "$scheme" "$work/line" "$work"
url=$server_url

run=("$cli" --device "$url" --port 3 --baud 19200)

# ---- Read and recharge ---------------------------------------------------
start_reader
out=$(VELMORANDIX_TRACE="$work/trace" "${run[@]}" read); rc=$?
check "a read through the server succeeds" test "$rc" -eq 0
check "and shows both balances" contains "$out" "purse 1: R$ 15,50"
check "the trace's PORT line names the URL" contains "$(cat "$work/trace")" "PORT COM3 $url opened, 19200 baud"
# ser2net sets the pseudo-terminal's rate as RFC 2217 asks, and puts back
# the one it found once the connection ends; a raw connection leaves the
# server's own setting. The rate is sampled while a read runs.
"${run[@]}" read >/dev/null 2>&1 &
read_pid=$! speeds=' '
while kill -0 "$read_pid" 2>/dev/null; do
  speeds+="$(stty -F "$work/line" speed 2>/dev/null) "
  sleep 0.05
done
wait "$read_pid"
if [[ $scheme == rfc2217 ]]; then
  check "the line runs at the rate of the parameters" contains "$speeds" " 19200 "
else
  check "the line keeps the server's rate" test "${speeds/ 19200 /}" = "$speeds"
  check "which is 9600" contains "$speeds" " 9600 "
fi

json=$("${run[@]}" read --json)
serial=$(sed -nE 's/.*"serial":([0-9]+).*/\1/p' <<<"$json")
image=$(sed -nE 's/.*"image":"([0-9A-F]{332})".*/\1/p' <<<"$json")
recharge=$("$issuer" --serial "$serial" --image "$image" --amount 1000 --purse 1)
out=$("${run[@]}" write "$recharge" --serial "$serial" --json 2>/dev/null); rc=$?
check "a recharge through the server succeeds" test "$rc" -eq 0
check "and reports the new balance" contains "$out" '"value1":2550'
stop_reader
check "the saved card holds exactly what the complete recharge leaves" test \
  "$("$model" blocks "$work/card.txt")" = "$("$model" recharged "$source_dir/emulator/cards/sample-card.txt" "$recharge")"

# The reader got the very bytes a directly attached one gets: the same
# requests, in the same order (the transcript without its times).
requests() { sed -nE 's/.*cmd +[0-9]+ +-> //p' "$work/transcript"; }
through_server=$(requests)
start_reader
for _ in 1 2; do "$cli" --device "$work/line" --port 3 --baud 19200 read >/dev/null; done
"$cli" --device "$work/line" --port 3 --baud 19200 read --json >/dev/null
"$cli" --device "$work/line" --port 3 --baud 19200 write "$recharge" --serial "$serial" >/dev/null 2>&1
stop_reader
check "the reader got the requests a directly attached one gets" test "$through_server" = "$(requests)"

# ---- Faults: each the library's status, never a hang ----------------------
for fault in silence slow close-link; do
  start_reader --fault "$fault:command=16,block=20,delay=900"
  out=$("${run[@]}" read 2>&1); rc=$?
  check "a read that meets $fault fails" test "$rc" -eq 1
  check "with no valid answer from the reader (status 5)" contains "$out" "status 5"
  check "and the operator message" contains "$out" "Erro na Leitura Cartao"
  stop_reader
done
# An answer late but within the reader's deadline is waited for; the host
# named, not numbered.
start_reader --fault "slow:command=16,block=20,delay=600"
out=$("$cli" --device "${url/127.0.0.1/localhost}" --port 3 --baud 19200 read 2>&1); rc=$?
check "an answer late by 600 ms is waited for, through localhost" test "$rc" -eq 0
check "and the balances are read" contains "$out" "purse 1: R$ 15,50"
stop_reader

out=$("${run[@]}" read 2>&1); rc=$?
check "no reader behind the server fails the start-up" test "$rc" -eq 1
check "with status 2" contains "$out" "status 2"
# Over RFC 2217 the server's port is part of the open; a raw connection
# opens, and the reader does not answer.
if [[ $scheme == rfc2217 ]]; then
  check "and the message of a port that did not open" contains "$out" "Erro na inicializacao Serial"
else
  check "and no message of a port that did not open" test "${out/inicializacao/}" = "$out"
fi

kill "$server_pid"; wait "$server_pid" 2>/dev/null; server_pid=''
out=$("${run[@]}" read 2>&1); rc=$?
check "no server listening fails the start-up with status 2" contains "$out" "status 2"

out=$(VELMORANDIX_TRACE=stderr "$cli" --device "${url%:*}" --port 3 read 2>&1); rc=$?
check "a URL without a port fails with status 2" contains "$out" "status 2"
check "and the trace says why" contains "$out" "(no port) did not open"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
