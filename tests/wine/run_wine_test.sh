#!/usr/bin/env bash
# velmorandix.dll under Wine, against the reader emulator, through one COM
# port. The Windows test host loads the DLL and takes its calls one line at
# a time; what it reports, what the library showed the operator and the
# emulator's card dump are checked against the card model (vmx-card-model).
#
# usage: run_wine_test.sh --bin DIR|--no-mingw --emulator PATH --issuer PATH
#                         --model PATH --card PATH --work DIR --port N
#                         --purse 1|2 --amount CENTS [--faults] [--require]
#   --bin       the cross build's bin directory (velmorandix.dll and
#               vmx-dll-host.exe)
#   --no-mingw  mingw-w64 was not found, so there is no DLL
#   --card      the card dump the emulator starts from (copied; when it is
#               missing the emulator makes a sample card)
#   --work      a directory of the build tree: the Wine prefix, the port links
#               and each run's files live there
#   --faults    instead of a recharge that works, a reader that goes silent
#               on a block read and a corrupted CRC on the recharge's module
#               check: the statuses and the operator's messages, and a card
#               left as it was
#   --url rfc2217|socket  the port named by URL instead: ser2net on a
#               loopback port serves the emulator's line, and VELMORANDIX_COM<n>
#               names it
#   --require   a missing mingw-w64, Wine or (with --url) ser2net fails the
#               run instead of skipping it
#
# Exit status: 0 passed, 1 failed, 77 skipped (no mingw-w64 or no Wine).
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine_checks.sh"
bin='' emulator='' issuer='' model='' sample='' work='' port='' purse='' amount='' url_scheme=''
no_mingw=0 faults=0 require=0
while (($#)); do
  case $1 in
    --no-mingw) no_mingw=1; shift; continue ;;
    --faults) faults=1; shift; continue ;;
    --require) require=1; shift; continue ;;
    --bin) bin=$2 ;;
    --emulator) emulator=$2 ;;
    --issuer) issuer=$2 ;;
    --model) model=$2 ;;
    --card) sample=$2 ;;
    --work) work=$2 ;;
    --port) port=$2 ;;
    --purse) purse=$2 ;;
    --amount) amount=$2 ;;
    --url) url_scheme=$2 ;;
    *) echo "unknown argument: $1" >&2; exit 1 ;;
  esac
  shift 2 || { echo "missing value for $1" >&2; exit 1; }
done

need_dll "$no_mingw"
need_wine
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[[ -z $url_scheme || -x $ser2net ]] || skip "ser2net is not installed (scripts/install-deps --all installs it)"
for file in "$bin/velmorandix.dll" "$bin/vmx-dll-host.exe" "$emulator" "$issuer" "$model"; do
  [[ -f $file ]] || die "$file is missing: build first"
done
[[ $port =~ ^[0-9]+$ && $purse =~ ^[12]$ && $amount =~ ^[0-9]+$ && -n $work ]] ||
  die "--work, --port, --purse 1|2 and --amount are required"

# --- Wine prefix -----------------------------------------------------------
# The build tree's prefix, shared with the other Wine tests.
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
use_wine_prefix "$work" || die "the Wine prefix could not be made"
ports=$wine_ports

# --- One run through COMn --------------------------------------------------
name=com$port
((faults)) && name+=-faults
[[ -n $url_scheme ]] && name+=-$url_scheme
run=$work/$name
rm -rf "$run"
mkdir -p "$run"
card=$run/card.txt
[[ -f $sample ]] && cp "$sample" "$card"
link=$ports/com$port

emu_pid='' host_pid='' server_pid=''
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  [[ -n $emu_pid ]] && kill "$emu_pid" 2>/dev/null
  wait 2>/dev/null
  # Our prefix's server goes once its last program has ended.
  timeout 30 wineserver -w 2>/dev/null
}
trap cleanup EXIT

# The fault run: the first read of block 20 gets no answer at all, and the
# answer to the second 'M' check (the recharge's; the first is the read's
# that follows the failed one) comes with a corrupted CRC.
fault_args=()
((faults)) && fault_args=(--fault silence:command=16,block=20 --fault corrupt-crc:letter=M,skip=1)
start_reader_on_link "$emulator" "$card" "$link" "$run" --text "${fault_args[@]}"
# Leave the line in XON/XOFF and RTS/CTS mode, as a terminal program may
# leave a real port: the library must turn both kinds of flow control off,
# or the bytes 0x11 and 0x13 of its frames are swallowed and its writes wait
# for a CTS that the reader never raises.
stty -F "$device" ixon ixoff crtscts || die "could not set flow control on $device"
cp "$card" "$run/card-before.txt"
serial=$("$model" serial "$card") || die "no card dump at $card after the emulator started"
read -r before_value1 before_value2 < <("$model" balances "$card")
echo "COM$port -> $link -> $device; card $serial, balances $before_value1 and $before_value2"

# Through a serial device server: ser2net serves the link, and the
# variable names it for the DLL.
port_url=''
if [[ -n $url_scheme ]]; then
  start_serial_server "$url_scheme" "$link" "$run"
  port_url=$server_url
  echo "COM$port -> $port_url -> $link"
fi

readonly trace_limit=16384

# The host talks over two FIFOs: the calls go in, its report lines come back.
mkfifo "$run/to-host" "$run/from-host"
(
  cd "$bin" || exit 1
  export VELMORANDIX_NO_PAUSE=1
  # The field trace, through the Windows twin of its file: a limit that the
  # run's frames (some 19 kB) pass once.
  export VELMORANDIX_TRACE="Z:$run/trace.txt" VELMORANDIX_TRACE_MAX_BYTES=$trace_limit
  [[ -n $port_url ]] && export "VELMORANDIX_COM$port=$port_url"
  exec wine vmx-dll-host.exe "0;0;0;$port:9600,8,0,0" \
    <"$run/to-host" >"$run/from-host" 2>"$run/host.err"
) &
host_pid=$!
exec {to_host}>"$run/to-host" {from_host}<"$run/from-host"

: >"$run/host.out"
reply='' shown=''
# call COMMAND REPORT: sends the command and reads the host's lines up to its
# report, which lands in $reply; the operator's messages on the way (the
# lines that are no report) land in $shown, one a line.
call() {
  [[ -n $1 ]] && printf '%s\n' "$1" >&"$to_host"
  reply='' shown=''
  local line deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)) && IFS= read -r -t 60 line <&"$from_host"; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$run/host.out"
    if [[ $line == "$2"* ]]; then
      reply=$line
      return 0
    fi
    [[ -n $line ]] && shown+=$line$'\n'
  done
  return 1
}
report() {  # report PREFIX [N]: the Nth report line that starts with PREFIX
  grep -E "^$1( |\$)" "$run/host.out" | sed -n "${2:-1}p"
}
# read_card: a read; its report lands in $reply, the operator's messages in
# $shown and the image, when the read succeeded, in $image.
image=''
read_card() {
  image=''
  call read read || return 1
  [[ $reply == "read 0 "* ]] || return 0
  local report=$reply messages=$shown
  call '' image && image=${reply#image }
  reply=$report shown=$messages
}

# An image against the expected one; names the first byte that differs.
same_image() {  # same_image GOTHEX EXPECTEDHEX
  local got=$1 want=$2 i
  [[ $got == "$want" ]] && return 0
  for ((i = 0; i < ${#want} / 2; i++)); do
    if [[ ${got:2*i:2} != "${want:2*i:2}" ]]; then
      echo "  image byte $i is ${got:2*i:2}, expected ${want:2*i:2}"
      return 1
    fi
  done
  echo "  image is ${#got} digits long, expected ${#want}"
  return 1
}

# The card as the emulator saved it against the blocks expected; names the
# blocks that differ.
card_is() {  # card_is EXPECTED-BLOCKS-FILE
  local -a got want
  mapfile -t got < <("$model" blocks "$card")
  mapfile -t want <"$1"
  local i differing=''
  for i in {0..63}; do
    [[ ${got[i]-} == "${want[i]-}" ]] || differing+=" $i"
  done
  [[ -z $differing ]] && return 0
  echo "  blocks that differ:$differing"
  return 1
}

call '' ready || die "the host program did not start: $(tail -n 5 "$run/host.err")"
call init init
init_reply=$reply
# The port is open and set: what is left of the flow control a terminal
# program set on it?
line_modes=$(stty -F "$device" -a 2>&1)

call has-card has-card
has_card_reply=$reply
recharge=''
if ((faults)); then
  read_card; failed_read_reply=$reply failed_read_shown=$shown
fi
read_card; read_reply=$reply first_image=$image
if [[ -n $first_image ]]; then
  recharge=$("$issuer" --serial "$serial" --image "$first_image" --amount "$amount" --purse "$purse" \
    2>"$run/issuer.err" | tr -d '\r' | grep -E '^[0-9A-F]+$' | tail -n 1)
fi
"$model" recharged "$run/card-before.txt" "$recharge" >"$run/card-expected.txt" 2>/dev/null
call "write $recharge" write; write_reply=$reply write_shown=$shown
read_card; reread_reply=$reply reimage=$image
call close close
exec {to_host}>&- {from_host}<&-
# A host that hangs is stopped rather than waited for.
for _ in $(seq 300); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
kill "$host_pid" 2>/dev/null && echo "the host program did not end by itself"
wait "$host_pid"
host_status=$?
host_pid=''

# Stop the emulator: it saves the card on SIGTERM as after every write.
kill -TERM "$emu_pid" 2>/dev/null
wait "$emu_pid" 2>/dev/null
emu_pid=''

echo "--- host output ($name)"
grep -v '^$' "$run/host.out"
echo "---"

expected_image=$("$model" image "$run/card-before.txt")
check "the host program ran to its end" test "$host_status" -eq 0
check "the DLL exports exactly the eight undecorated names" test \
  "$(report exports)" = "exports 8 ascToHexa,closeApplication,getVersionInfo,hasCard,hexaToAsc,initApplication,readCardSPTrans,writeCardSPTrans"
check "getVersionInfo gives the version text" test "$(report version)" = "version Quorvane Ver. 1.0.2 - Producao"
check "hexaToAsc writes 00 AB FF as 00ABFF" test "$(report hex)" = "hex 00ABFF 3"
check "ascToHexa ignores a final odd digit" test "$(report bytes 1)" = "bytes 0A 1"
check "ascToHexa decodes lower case as the arithmetic gives it" test "$(report bytes 2)" = "bytes CB 1"
check "hasCard(NULL) gives 22" test "$(report has-card-null)" = "has-card-null 22"
check "initApplication opens COM$port" test "$init_reply" = "init 0"
check "the open port has no RTS/CTS flow control left" grep -qw -- '-crtscts' <<<"$line_modes"
check "and no XON/XOFF either way" \
  bash -c 'grep -qw -- -ixon <<<"$1" && grep -qw -- -ixoff <<<"$1"' _ "$line_modes"
check "hasCard finds the card and its serial" test "$has_card_reply" = "has-card 0 serial $serial"
check "readCardSPTrans gives the serial and both balances" test \
  "$read_reply" = "read 0 serial $serial value1 $before_value1 value2 $before_value2"
check "the image is the card's blocks in the image layout" same_image "$first_image" "$expected_image"
check "the issuer prepared a recharge for the image" test -n "$recharge"
check "closeApplication gives 0" test "$(report close)" = "close 0"

trace=$run/trace.txt
check "the trace rotated once, to one .1 file, each within its limit" bash -c \
  '[[ -s $1.1 && ! -e $1.2 && $(stat -c %s "$1") -le $2 && $(stat -c %s "$1.1") -le $2 ]]' \
  _ "$trace" "$trace_limit"
if [[ -n $port_url ]]; then
  check "the trace's first line is the open of the URL" test \
    "$(head -n 1 "$trace.1" | cut -d ' ' -f 2-)" = "PORT COM$port $port_url opened, 9600 baud, low latency not offered"
else
  check "the trace's first line is the open, the latency left to the driver's settings" test \
    "$(head -n 1 "$trace.1" | cut -d ' ' -f 2-)" = \
    "PORT COM$port \\\\.\\COM$port opened, 9600 baud, low latency as the driver's settings have it"
fi

if ((faults == 0)); then
  read -r after_value1 after_value2 < <("$model" balances "$run/card-expected.txt")
  check "writeCardSPTrans succeeds and gives the new balances" test \
    "$write_reply" = "write 0 value1 $after_value1 value2 $after_value2"
  if ((purse == 1)); then
    check "purse 1 has grown by the amount" test "$after_value1" -eq $((before_value1 + amount))
  else
    check "purse 2 has grown by the amount" test "$after_value2" -eq $((before_value2 + amount))
  fi
  check "the card holds exactly what the complete recharge leaves" card_is "$run/card-expected.txt"
  check "a second read shows the new balances" test \
    "$reread_reply" = "read 0 serial $serial value1 $after_value1 value2 $after_value2"
  check "the second read's image is the written card" same_image "$reimage" "$("$model" image "$card")"
else
  check "a block read that gets no answer fails the read with 5" test \
    "$failed_read_reply" = "read 5 serial $serial value1 0 value2 0"
  check "and tells the operator" test "$failed_read_shown" = $'Erro na Leitura Cartao Read\n'
  check "a corrupted CRC on the recharge's module check fails it with 6" test \
    "$write_reply" = "write 6 value1 0 value2 0"
  check "and tells the operator" test "$write_shown" = $'Erro na Leitura do Cartao\n'
  check "the card was not written" card_is <("$model" blocks "$run/card-before.txt")
  check "a read afterwards gives the card as it was" test \
    "$reread_reply" = "read 0 serial $serial value1 $before_value1 value2 $before_value2"
  check "with the same image" same_image "$reimage" "$expected_image"
fi

if ((failures)); then
  echo "--- emulator"; tail -n 20 "$run/emulator.err"
  echo "--- host stderr"; tail -n 20 "$run/host.err"
  echo "--- issuer"; cat "$run/issuer.err" 2>/dev/null
fi
echo "wine $name: $passes passed, $failures failed"
((failures == 0))
