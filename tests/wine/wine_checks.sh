# What the Wine tests written in bash share: besides tests/checks.sh (check,
# contains), the verdicts of a run that cannot go on, and a reader emulator
# behind a COM port's link. Sourced; the caller sets require to 1 when a
# missing tool must fail the run instead of skipping it.
#   die MESSAGE              fails the run
#   skip MESSAGE             skips it (exit 77), or fails it when require is 1
#   need_dll NO_MINGW        skips when NO_MINGW is 1: no mingw-w64, no DLL
#   need_wine                skips without wine and wineserver
#   start_reader_on_link EMULATOR CARD LINK RUN [ARG...]
#                            start_reader_emulator (tests/checks.sh) with LINK
#                            aimed at the emulator's pseudo-terminal

source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

readonly kSkip=77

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

start_reader_on_link() {
  local emulator=$1 card=$2 link=$3 run=$4
  shift 4
  rm -f "$link"
  start_reader_emulator "$emulator" "$card" "$run" --link "$link" "$@"
  [[ $(readlink "$link") == "$device" ]] || die "$link does not lead to $device"
}
