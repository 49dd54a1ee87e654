#!/usr/bin/env bash
# velmorandix.dll under Wine, against the reader emulator, through one COM
# port: the Windows test host loads the DLL, opens the reader, reads the card,
# writes a recharge that the issuer prepared for the image it read, reads the
# card again and closes. Its output and the emulator's card dump are then
# checked against what the card holds.
#
# usage: run_wine_test.sh --bin DIR|--no-mingw --emulator PATH --issuer PATH
#                         --card PATH --work DIR --port N --purse 1|2
#                         --amount CENTS
#   --bin       the cross build's bin directory (velmorandix.dll and
#               vmx-dll-host.exe)
#   --no-mingw  mingw-w64 was not found, so there is no DLL: skip
#   --card    the card dump the emulator starts from (copied; when it is
#             missing the emulator makes a sample card)
#   --work    a directory of the build tree: the Wine prefix, the port links
#             and each run's files live there
#
# Exit status: 0 passed, 1 failed, 77 skipped (no mingw-w64 or no Wine).
set -u -o pipefail

readonly kSkip=77
bin='' emulator='' issuer='' sample='' work='' port='' purse='' amount=''
no_mingw=0
while (($#)); do
  case $1 in
    --no-mingw) no_mingw=1; shift; continue ;;
    --bin) bin=$2 ;;
    --emulator) emulator=$2 ;;
    --issuer) issuer=$2 ;;
    --card) sample=$2 ;;
    --work) work=$2 ;;
    --port) port=$2 ;;
    --purse) purse=$2 ;;
    --amount) amount=$2 ;;
    *) echo "unknown argument: $1" >&2; exit 1 ;;
  esac
  shift 2 || { echo "missing value for $1" >&2; exit 1; }
done

skip() { echo "SKIPPED: $*"; exit "$kSkip"; }
die() { echo "ERROR: $*"; exit 1; }

((no_mingw == 0)) || skip "i686-w64-mingw32-g++ (mingw-w64) was not found when this build was configured, so velmorandix.dll was not built; install g++-mingw-w64-i686 and configure again"
command -v wine >/dev/null && command -v wineserver >/dev/null ||
  skip "Wine is not installed (dpkg --add-architecture i386; apt-get install wine wine32:i386)"
for file in "$bin/velmorandix.dll" "$bin/vmx-dll-host.exe" "$emulator" "$issuer"; do
  [[ -f $file ]] || die "$file is missing: build first"
done
[[ $port =~ ^[0-9]+$ && $purse =~ ^[12]$ && $amount =~ ^[0-9]+$ && -n $work ]] ||
  die "--work, --port, --purse 1|2 and --amount are required"

failures=0 passes=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passes=$((passes + 1))
  else
    echo "FAILED: $what"; failures=$((failures + 1))
  fi
}

# --- Wine prefix -----------------------------------------------------------
# The build tree's prefix, shared with the other Wine tests.
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
use_wine_prefix "$work" || die "the Wine prefix could not be made"
ports=$wine_ports

# --- Card dumps ------------------------------------------------------------
# A dump is raw (1,024 bytes) or text (64 lines of 32 hexadecimal digits); it
# is read into an array of 64 blocks, each 32 upper-case digits.
load_dump() {  # load_dump FILE ARRAY
  local file=$1
  local -n dump_blocks=$2
  if [[ $(stat -c %s "$file") -eq 1024 ]] && ! grep -qaE '^[0-9A-Fa-f]{32}' "$file"; then
    mapfile -t dump_blocks < <(od -An -v -tx1 -w16 "$file" | tr -d ' ' | tr a-f A-F)
  else
    mapfile -t dump_blocks < <(sed -E 's/#.*//; s/[[:space:]]//g' "$file" | grep -E '^[0-9A-Fa-f]{32}$' | tr a-f A-F)
  fi
  [[ ${#dump_blocks[@]} -eq 64 ]]
}

byte_of() {  # byte_of BLOCKHEX INDEX: the byte's value
  echo $((16#${1:$((2 * $2)):2}))
}

# The 32-bit value of a value block (bytes 0 to 3, least significant first),
# as a signed number.
value_of() {
  local hex=$1 v
  v=$((16#${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}))
  ((v >= 2 ** 31)) && v=$((v - 2 ** 32))
  echo "$v"
}

signed_sum() {  # 32-bit signed sum, as the library adds the two value blocks
  local s=$(($1 + $2))
  s=$(((s + 2 ** 32) % 2 ** 32))
  ((s >= 2 ** 31)) && s=$((s - 2 ** 32))
  echo "$s"
}

# The 166-byte card image as hexadecimal text, from the card's blocks:
# block 8 | the 'U' data (58) | the 'V' data (28) | blocks 20, 24, 28, 32.
expected_image() {  # expected_image ARRAY
  local -n image_blocks=$1
  local -a u b12 b13 b14
  local i
  for i in {0..15}; do
    b12[i]=$(byte_of "${image_blocks[12]}" "$i")
    b13[i]=$(byte_of "${image_blocks[13]}" "$i")
    b14[i]=$(byte_of "${image_blocks[14]}" "$i")
  done
  for i in {0..57}; do u[i]=0; done
  # Block 14's first bytes, then block 13 moved two bits right, then block
  # 12 moved one bit left; each shift taken modulo 256.
  for i in {0..3}; do u[i]=${b14[i]}; done
  u[4]=$(((b14[4] & 0xC0) | (b13[0] >> 2)))
  for i in {0..11}; do u[5 + i]=$((((b13[i] << 6) | (b13[i + 1] >> 2)) & 0xFF)); done
  u[16]=$((u[16] | (b12[0] >> 7)))
  for i in {0..6}; do u[17 + i]=$((((b12[i] << 1) | (b12[i + 1] >> 7)) & 0xFF)); done
  u[24]=$(((b12[7] << 1) & 0xFC))
  # The four values, most significant byte first, each behind two zeros.
  local at=26 block
  for block in 21 25 29 33; do
    for i in 3 2 1 0; do u[at]=$(byte_of "${image_blocks[block]}" "$i"); at=$((at + 1)); done
    at=$((at + 2))
  done
  for i in {8..15}; do u[42 + i]=${b12[i]}; done

  local image=${image_blocks[8]}
  for i in {0..57}; do image+=$(printf '%02X' "${u[i]}"); done
  image+=${image_blocks[9]:0:16}${image_blocks[36]:0:24}${image_blocks[9]:16:16}
  image+=${image_blocks[20]}${image_blocks[24]}${image_blocks[28]}${image_blocks[32]}
  echo "$image"
}

# CRC-16/ARC (reflected 0xA001, initial 0) over blocks 12, 13 and block 14
# bytes 0 to 13, as block 14 bytes 14 and 15 must hold it (low byte first).
main_record_crc_ok() {  # main_record_crc_ok ARRAY
  local -n crc_blocks=$1
  local data=${crc_blocks[12]}${crc_blocks[13]}${crc_blocks[14]:0:28} crc=0 i bit
  for ((i = 0; i < 46; i++)); do
    crc=$((crc ^ 16#${data:$((2 * i)):2}))
    for bit in {1..8}; do
      if ((crc & 1)); then crc=$(((crc >> 1) ^ 0xA001)); else crc=$((crc >> 1)); fi
    done
  done
  [[ ${crc_blocks[14]:28:4} == "$(printf '%02X%02X' $((crc & 0xFF)) $((crc >> 8)))" ]]
}

# A value block in the standard layout: value, inverted value, value, then
# the address bytes.
value_block_ok() {  # value_block_ok BLOCKHEX VALUE
  local hex=$1 value=$2 v inverted
  v=$(((value + 2 ** 32) % 2 ** 32))
  inverted=$((v ^ 0xFFFFFFFF))
  local le le_inverted
  le=$(printf '%08X' "$v"); le=${le:6:2}${le:4:2}${le:2:2}${le:0:2}
  le_inverted=$(printf '%08X' "$inverted")
  le_inverted=${le_inverted:6:2}${le_inverted:4:2}${le_inverted:2:2}${le_inverted:0:2}
  [[ ${hex:0:8} == "$le" && ${hex:8:8} == "$le_inverted" && ${hex:16:8} == "$le" ]]
}

# An image report line against the expected image; names the first byte
# that differs.
same_image() {  # same_image REPORTLINE EXPECTEDHEX
  local got=${1#image } want=$2 i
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

# --- One run through COMn --------------------------------------------------
run=$work/com$port
rm -rf "$run"
mkdir -p "$run"
card=$run/card.txt
[[ -f $sample ]] && cp "$sample" "$card"
link=$ports/com$port
rm -f "$link"

emu_pid='' host_pid=''
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  [[ -n $emu_pid ]] && kill "$emu_pid" 2>/dev/null
  wait 2>/dev/null
  # Our prefix's server goes once its last program has ended.
  timeout 30 wineserver -w 2>/dev/null
}
trap cleanup EXIT

"$emulator" --text --card "$card" --link "$link" >"$run/emulator.out" 2>"$run/emulator.err" &
emu_pid=$!
for _ in $(seq 200); do [[ -s $run/emulator.out ]] && break; sleep 0.05; done
device=$(head -n 1 "$run/emulator.out")
[[ -c $device ]] || { cat "$run/emulator.err"; die "the emulator printed no pseudo-terminal"; }
[[ $(readlink "$link") == "$device" ]] || die "$link does not lead to $device"
# Leave the line in XON/XOFF mode, as a terminal program may leave a real
# port: the library must turn software flow control off, or the bytes 0x11
# and 0x13 of its frames are swallowed and a stray XOFF stalls its writes.
stty -F "$device" ixon ixoff || die "could not set XON/XOFF on $device"
load_dump "$card" before || die "no card dump at $card (64 blocks) after the emulator started"
serial=$(( 16#${before[0]:6:2}${before[0]:4:2}${before[0]:2:2}${before[0]:0:2} ))
before_value1=$(signed_sum "$(value_of "${before[21]}")" "$(value_of "${before[25]}")")
before_value2=$(signed_sum "$(value_of "${before[29]}")" "$(value_of "${before[33]}")")
echo "COM$port -> $link -> $device; card $serial, balances $before_value1 and $before_value2"

# The host talks over two FIFOs: its report lines come back, and the recharge
# text goes in once the host has read the card.
mkfifo "$run/to-host" "$run/from-host"
(
  cd "$bin" || exit 1
  export VELMORANDIX_NO_PAUSE=1
  exec wine vmx-dll-host.exe "0;0;0;$port:9600,8,0,0" \
    <"$run/to-host" >"$run/from-host" 2>"$run/host.err"
) &
host_pid=$!
exec {to_host}>"$run/to-host" {from_host}<"$run/from-host"

: >"$run/host.out"
read_until() {  # read_until PREFIX: reads report lines up to one that starts so
  local line deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)) && IFS= read -r -t 60 line <&"$from_host"; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$run/host.out"
    [[ $line == "$1"* ]] && return 0
  done
  return 1
}
report() {  # report PREFIX [N]: the Nth report line that starts with PREFIX
  grep -E "^$1( |\$)" "$run/host.out" | sed -n "${2:-1}p"
}

recharge=''
if read_until 'recharge?'; then
  image=$(report image | cut -d' ' -f2)
  if [[ -n $image ]]; then
    recharge=$("$issuer" --serial "$serial" --image "$image" --amount "$amount" --purse "$purse" 2>"$run/issuer.err" |
      tr -d '\r' | grep -E '^[0-9A-F]+$' | tail -n 1)
  fi
  printf '%s\n' "$recharge" >&"$to_host"
  read_until 'close '
fi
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

echo "--- host output (COM$port)"
grep -v '^$' "$run/host.out"
echo "---"

check "the host program ran to its end" test "$host_status" -eq 0
check "the DLL exports exactly the eight undecorated names" test \
  "$(report exports)" = "exports 8 ascToHexa,closeApplication,getVersionInfo,hasCard,hexaToAsc,initApplication,readCardSPTrans,writeCardSPTrans"
check "getVersionInfo gives the version text" test "$(report version)" = "version Quorvane Ver. 1.0.2 - Producao"
check "hexaToAsc writes 00 AB FF as 00ABFF" test "$(report hex)" = "hex 00ABFF 3"
check "ascToHexa ignores a final odd digit" test "$(report bytes 1)" = "bytes 0A 1"
check "ascToHexa decodes lower case as the arithmetic gives it" test "$(report bytes 2)" = "bytes CB 1"
check "hasCard(NULL) gives 22" test "$(report has-card-null)" = "has-card-null 22"
check "initApplication opens COM$port" test "$(report init)" = "init 0"
check "hasCard finds the card and its serial" test "$(report has-card)" = "has-card 0 serial $serial"
check "readCardSPTrans gives the serial and both balances" test \
  "$(report read 1)" = "read 0 serial $serial value1 $before_value1 value2 $before_value2"
check "the image is the card's blocks in the image layout" \
  same_image "$(report image 1)" "$(expected_image before)"
check "the issuer prepared a recharge for the image" test -n "$recharge"

after_value1=$before_value1 after_value2=$before_value2
if ((purse == 1)); then
  after_value1=$(signed_sum "$before_value1" "$amount")
  data_block=24 value_block=25 copy_block=26
else
  after_value2=$(signed_sum "$before_value2" "$amount")
  data_block=32 value_block=33 copy_block=34
fi
check "writeCardSPTrans succeeds and gives the new balances" test \
  "$(report write)" = "write 0 value1 $after_value1 value2 $after_value2"
check "a second read shows the new balances" test \
  "$(report read 2)" = "read 0 serial $serial value1 $after_value1 value2 $after_value2"
check "closeApplication gives 0" test "$(report close)" = "close 0"

if load_dump "$card" after; then
  check "the card's balances are the new ones" test \
    "$(signed_sum "$(value_of "${after[21]}")" "$(value_of "${after[25]}")") $(signed_sum "$(value_of "${after[29]}")" "$(value_of "${after[33]}")")" \
    = "$after_value1 $after_value2"
  check "the second read's image is the written card" \
    same_image "$(report image 2)" "$(expected_image after)"
  check "sector 4 holds a copy of the main record" test \
    "${after[16]}${after[17]}${after[18]}" = "${after[12]}${after[13]}${after[14]}"
  check "block 14 ends with the main record's CRC-16" main_record_crc_ok after
  check "block $value_block holds the new value in value-block layout" \
    value_block_ok "${after[value_block]}" "$(value_of "${after[value_block]}")"
  check "block $value_block keeps its address bytes" test "${after[value_block]:24:8}" = "${before[value_block]:24:8}"
  check "block $copy_block is a copy of block $value_block" test "${after[copy_block]}" = "${after[value_block]}"
  check "block $data_block holds the recharge's purse data" test "${after[data_block]}" = "${recharge:146:32}"
  unexpected=''
  for i in {0..63}; do
    case " 12 13 14 16 17 18 $data_block $value_block $copy_block " in
      *" $i "*) ;;
      *) [[ ${after[i]} == "${before[i]}" ]] || unexpected+=" $i" ;;
    esac
  done
  check "no other block was written${unexpected:+ (changed:$unexpected)}" test -z "$unexpected"
else
  check "the emulator saved the card dump" false
fi

if ((failures)); then
  echo "--- emulator"; tail -n 20 "$run/emulator.err"
  echo "--- host stderr"; tail -n 20 "$run/host.err"
  echo "--- issuer"; cat "$run/issuer.err" 2>/dev/null
fi
echo "wine COM$port: $passes passed, $failures failed"
((failures == 0))
