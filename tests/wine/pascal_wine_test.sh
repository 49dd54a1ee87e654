#!/usr/bin/env bash
# The Pascal binding under Wine, beside velmorandix.dll, against the reader
# emulator through COM1, with programs built by the Free Pascal cross
# compiler of bindings/delphi/fpc-win32.sh through the unit
# bindings/delphi/Velmorandix.pas:
#   - pascal_read.exe: the version text, hasCard, the card's serial, both
#     balances and the image, each checked against the card model
#     (vmx-card-model), and the image buffer's bound;
#   - velmorandix-example.exe, the example the zip carries: the whole round
#     of binding_test.py (a read, the issuer's recharge text of R$ 400,00 on
#     its standard input, a read again; a read alone when it is given no
#     text; a port that does not open), the balances and the card checked.
#
# usage: pascal_wine_test.sh (--exe PATH --example PATH | --no-fpc)
#                            (--bin DIR | --no-mingw) --python PATH
#                            --round binding_test.py --source DIR
#                            --emulator PATH --issuer PATH --model PATH
#                            --card PATH --work DIR [--require]
#   --exe       pascal_read.exe
#   --example   velmorandix-example.exe in the cross build's bin directory
#   --no-fpc    Free Pascal or its sources were not found, so there is none
#   --bin       the cross build's bin directory (velmorandix.dll); the
#               programs run there, as a host program runs beside the DLL
#   --no-mingw  mingw-w64 was not found, so there is no DLL
#   --work      a directory of the build tree: the Wine prefix and the port
#               links (shared with the other Wine tests) and this run's files
#   --require   a missing tool fails the run instead of skipping it
#
# Exit status: 0 passed, 1 failed, 77 skipped.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine_checks.sh"
exe='' example='' bin='' python='' round='' source='' emulator='' issuer='' model='' sample=''
work=''
no_fpc=0 no_mingw=0 require=0
while (($#)); do
  case $1 in
    --no-fpc) no_fpc=1; shift; continue ;;
    --no-mingw) no_mingw=1; shift; continue ;;
    --require) require=1; shift; continue ;;
    --exe) exe=$2 ;;
    --example) example=$2 ;;
    --bin) bin=$2 ;;
    --python) python=$2 ;;
    --round) round=$2 ;;
    --source) source=$2 ;;
    --emulator) emulator=$2 ;;
    --issuer) issuer=$2 ;;
    --model) model=$2 ;;
    --card) sample=$2 ;;
    --work) work=$2 ;;
    *) echo "unknown argument: $1" >&2; exit 1 ;;
  esac
  shift 2 || { echo "missing value for $1" >&2; exit 1; }
done

need_dll "$no_mingw"
((no_fpc == 0)) || skip "Free Pascal (fp-compiler) or its sources (fpc-source) were not found when this build was configured; install them (scripts/install-deps --all) and configure again"
need_wine
[[ -n $python ]] || skip "python3 was not found when this build was configured"
for file in "$exe" "$example" "$bin/velmorandix.dll" "$round" "$emulator" "$issuer" "$model" \
  "$sample"; do
  [[ -f $file ]] || die "$file is missing: build first"
done
[[ -n $work ]] || die "--work is required"

source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
use_wine_prefix "$work" || die "the Wine prefix could not be made"

run=$work/pascal-com1
rm -rf "$run"
mkdir -p "$run"
card=$run/card.txt
cp "$sample" "$card"
link=$wine_ports/com1

emu_pid=''
cleanup() {
  [[ -n $emu_pid ]] && kill "$emu_pid" 2>/dev/null
  wait 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
}
trap cleanup EXIT

start_reader_on_link "$emulator" "$card" "$link" "$run"

serial=$("$model" serial "$card") || die "no card dump at $card"
read -r value1 value2 < <("$model" balances "$card")
image=$("$model" image "$card")
echo "COM1 -> $link -> $device; card $serial, balances $value1 and $value2"

started=$SECONDS
(
  cd "$bin" || exit 1
  export VELMORANDIX_NO_PAUSE=1
  exec timeout 120 wine "$exe" "0;0;0;1:9600,8,0,0" </dev/null >"$run/program.out" 2>"$run/program.err"
)
status=$?
tr -d '\r' <"$run/program.out" >"$run/report.txt"
echo "--- pascal_read.exe ($((SECONDS - started)) s)"
cat "$run/report.txt"
echo "---"

report() {  # report NAME: the program's report line for NAME
  grep -E "^$1( |\$)" "$run/report.txt" | head -n 1
}
check "the program ran to its end" test "$status" -eq 0
check "getVersionInfo gives the version text" test \
  "$(report version)" = "version 0 Quorvane Ver. 1.0.2 - Producao"
check "initApplication opens COM1" test "$(report init)" = "init 0"
check "hasCard finds the card and its serial" test "$(report has-card)" = "has-card 0 serial $serial"
check "readCardSPTrans gives the serial and both balances" test \
  "$(report read)" = "read 0 serial $serial value1 $value1 value2 $value2"
check "the image is the card's blocks in the image layout" test "$(report image)" = "image $image"
check "and ends with its NUL at 332, nothing written past it" test "$(report image-end)" = "image-end OK"
check "closeApplication gives 0" test "$(report close)" = "close 0"

if ((failures)); then
  echo "--- program stderr"; tail -n 20 "$run/program.err"
  echo "--- emulator"; tail -n 20 "$run/emulator.err"
fi
kill "$emu_pid" 2>/dev/null
wait "$emu_pid" 2>/dev/null
emu_pid=''
echo "pascal_read.exe: $passes passed, $failures failed"

# The example's round, with the prefix's environment exported above.
echo "--- velmorandix-example.exe"
started=$SECONDS
"$python" "$round" --language delphi --source "$source" --work "$work" \
  --emulator "$emulator" --issuer "$issuer" --model "$model" \
  --wine-exe "$example" --wine-link "$link"
round_status=$?
echo "--- velmorandix-example.exe: exit status $round_status ($((SECONDS - started)) s)"
((failures == 0 && round_status == 0))
