#!/usr/bin/env bash
# The command-line tool and the shared library as an integrator meets them:
# the library's export list, and read, recharge and failures against the
# reader emulator program.
# usage: cli_test.sh CLI EMULATOR ISSUER LIBRARY SOURCE_DIR CARD_MODEL
set -uo pipefail
cli=$1 emulator=$2 issuer=$3 library=$4 source_dir=$5 model=$6

source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# Exactly the eight functions leave the library: every symbol it defines for
# the dynamic linker, of any kind (code, data, weak, ...), with its kind.
exports=$(nm -D --defined-only "$library" | awk '{ print $NF ":" $(NF - 1) }' | sort | tr '\n' ' ')
check "the library exports exactly the eight functions, and nothing else" \
  test "$exports" = "ascToHexa:T closeApplication:T getVersionInfo:T hasCard:T hexaToAsc:T initApplication:T readCardSPTrans:T writeCardSPTrans:T "

work=$(mktemp -d)
trap 'kill "$emu_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cp "$source_dir/emulator/cards/sample-card.txt" "$work/card.txt"
start_reader_emulator "$emulator" "$work/card.txt" "$work"

export VELMORANDIX_NO_PAUSE=1
run=("$cli" --device "$device" --port 3 --baud 19200)

check "version" test "$("$cli" version)" = "Quorvane Ver. 1.0.2 - Producao"

out=$("${run[@]}" read); rc=$?
check "read succeeds" test "$rc" -eq 0
check "read shows both balances" contains "$out" "purse 1: R$ 15,50"
check "read shows purse 2" contains "$out" "purse 2: R$ 0,00"

json=$("${run[@]}" read --json)
check "read --json is one JSON object" test "$(wc -l <<<"$json")" -eq 1
serial=$(sed -nE 's/.*"serial":([0-9]+).*/\1/p' <<<"$json")
image=$(sed -nE 's/.*"image":"([0-9A-F]{332})".*/\1/p' <<<"$json")
check "read --json carries the serial and the 332-digit image" test -n "$serial" -a -n "$image"

recharge=$("$issuer" --serial "$serial" --image "$image" --amount 1000 --purse 1)
out=$("${run[@]}" write "$recharge" --serial "$serial" --json 2>"$work/write.err"); rc=$?
check "write succeeds" test "$rc" -eq 0
check "write reports the new balance" contains "$out" '"value1":2550'
check "the library's messages go to stderr in --json mode" contains "$(cat "$work/write.err")" "Efetuando a Recarga"

out=$("${run[@]}" read)
check "a new read shows the recharge" contains "$out" "purse 1: R$ 25,50"

out=$("${run[@]}" write "ABCD" --serial "$serial" 2>&1); rc=$?
check "a short recharge text fails with its status" test "$rc" -eq 1
check "and says why" contains "$out" "status 46"

out=$("${run[@]}" write "$recharge" --serial 12345 2>&1); rc=$?
check "a recharge for another card is refused" test "$rc" -eq 1
check "with status 20" contains "$out" "status 20"

out=$("$cli" --device /nonexistent/tty read 2>&1); rc=$?
check "a missing device fails" test "$rc" -eq 1
check "with the library's message and status 2" contains "$out" "status 2"
check "and the operator message" contains "$out" "Erro na inicializacao Serial"

"$cli" frobnicate >/dev/null 2>&1; rc=$?
check "an unknown command is a usage error" test "$rc" -eq 2

kill "$emu_pid"; wait "$emu_pid" 2>/dev/null
check "the saved card holds the new balances" test "$("$model" balances "$work/card.txt")" = "2550 0"
check "and exactly what the complete recharge leaves" test \
  "$("$model" blocks "$work/card.txt")" = "$("$model" recharged "$source_dir/emulator/cards/sample-card.txt" "$recharge")"

# The emulator behind a USB adapter: each answer comes in 8-byte packets,
# its tail held by the latency timer; the library takes them whole. (What
# the timer costs is the bench's to say.)
for bad in "--latency-timer 0" "--latency-timer 256" "--adapter-packet 8"; do
  # shellcheck disable=SC2086  # the option and its value, two words
  out=$("$emulator" $bad 2>&1); rc=$?
  check "the emulator refuses $bad" test "$rc" -eq 2
  check "and says why" contains "$out" "${bad%% *}"
done
"$emulator" --card "$work/card.txt" --latency-timer 16 --adapter-packet 8 \
  >"$work/emu-adapter.out" 2>"$work/emu-adapter.err" &
emu_pid=$!
for _ in $(seq 100); do [ -s "$work/emu-adapter.out" ] && break; sleep 0.05; done
adapter_device=$(head -n 1 "$work/emu-adapter.out")
out=$("$cli" --device "$adapter_device" --port 3 --baud 19200 read); rc=$?
check "a read through the adapter succeeds" test "$rc" -eq 0
check "and shows the recharged balance" contains "$out" "purse 1: R$ 25,50"
kill "$emu_pid"; wait "$emu_pid" 2>/dev/null

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
