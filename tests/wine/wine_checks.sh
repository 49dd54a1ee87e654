# What the Wine tests written in bash share: their verdicts and a reader
# emulator behind a COM port's link. Sourced; the caller sets require to 1
# when a missing tool must fail the run instead of skipping it.
#   die MESSAGE              fails the run
#   skip MESSAGE             skips it (exit 77), or fails it when require is 1
#   need_dll NO_MINGW        skips when NO_MINGW is 1: no mingw-w64, no DLL
#   need_wine                skips without wine and wineserver
#   check WHAT COMMAND...    runs the command, prints ok or FAILED, and counts
#                            it in passes or failures
#   start_reader_emulator EMULATOR CARD LINK RUN [ARG...]
#                            starts the reader emulator on the card file CARD
#                            with LINK aimed at its pseudo-terminal and its
#                            output in RUN/emulator.out and .err; sets emu_pid
#                            and device, or fails the run

readonly kSkip=77
passes=0 failures=0

die() { echo "ERROR: $*"; exit 1; }
skip() {
  ((require)) && die "$* (it must be tested here)"
  echo "SKIPPED: $*"
  exit "$kSkip"
}
need_dll() {
  (($1 == 0)) || skip "i686-w64-mingw32-g++ (mingw-w64) was not found when this build was configured, so velmorandix.dll was not built; install g++-mingw-w64-i686 and configure again"
}
need_wine() {
  command -v wine >/dev/null && command -v wineserver >/dev/null ||
    skip "Wine is not installed (dpkg --add-architecture i386; apt-get install wine wine32:i386)"
}

check() {
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passes=$((passes + 1))
  else
    echo "FAILED: $what"; failures=$((failures + 1))
  fi
}

start_reader_emulator() {
  local emulator=$1 card=$2 link=$3 run=$4
  shift 4
  rm -f "$link"
  "$emulator" --card "$card" --link "$link" "$@" >"$run/emulator.out" 2>"$run/emulator.err" &
  emu_pid=$!
  local _
  for _ in $(seq 200); do [[ -s $run/emulator.out ]] && break; sleep 0.05; done
  device=$(head -n 1 "$run/emulator.out")
  [[ -c $device ]] || { cat "$run/emulator.err"; die "the emulator printed no pseudo-terminal"; }
  [[ $(readlink "$link") == "$device" ]] || die "$link does not lead to $device"
}
