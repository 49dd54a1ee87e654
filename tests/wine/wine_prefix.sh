#!/usr/bin/env bash
# The Wine prefix that the Wine tests of one build tree share, made once: a
# 32-bit prefix, headless, with COM1 and COM12 mapped in its registry to
# links in WORK/ports that each test aims at its reader emulator's
# pseudo-terminal. Wine's mount manager rewrites dosdevices/comN at every
# start, so the registry is where the mapping lives. The tests take turns with
# the prefix (ctest's RESOURCE_LOCK velmorandix_wine_prefix).
#
#   source wine_prefix.sh; use_wine_prefix WORK
#       exports the prefix's environment, makes the prefix when it is not
#       ready, and sets wine_ports to WORK/ports; non-zero when Wine fails
#   wine_prefix.sh WORK
#       the same, then prints the environment as NAME=VALUE lines (progress
#       and errors go to standard error); exit status 1 when Wine fails

use_wine_prefix() {  # use_wine_prefix WORK
  local work=$1
  export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
  # Headless, the same on a desktop as in CI: no window from wineboot.
  unset DISPLAY WAYLAND_DISPLAY
  # No Mono or Gecko installer at first start: nothing here needs them.
  export WINEDLLOVERRIDES='mscoree,mshtml='
  wine_ports=$work/ports
  mkdir -p "$wine_ports"

  [[ -f $WINEPREFIX/.vmx-ready ]] && return 0
  echo "initialising the Wine prefix $WINEPREFIX (once for this build tree)"
  rm -rf "$WINEPREFIX"
  if ! timeout 150 wineboot --init >"$work/wineboot.log" 2>&1; then
    tail -n 20 "$work/wineboot.log"
    echo "ERROR: wineboot failed"
    return 1
  fi
  local n
  for n in 1 12; do
    if ! timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$wine_ports/com$n" /f \
      >>"$work/wineboot.log" 2>&1; then
      echo "ERROR: could not map COM$n in the registry"
      return 1
    fi
  done
  # The mapping takes when Wine next starts.
  timeout 60 wineserver -w
  touch "$WINEPREFIX/.vmx-ready"
}

# The start of a check program's test: takes [--require] (--bin DIR |
# --no-mingw) --work WORK into require, bin and work, skips (exit 77, or 1
# when --require) without a mingw-w64 build or without Wine, and readies the
# prefix.
#   source wine_prefix.sh; start_wine_check "$@" || exit 1
start_wine_check() {
  require=0 bin= work=
  while (($#)); do
    case $1 in
      --require) require=1 ;;
      --no-mingw) bin= ;;
      --bin) bin=$2; shift ;;
      --work) work=$2; shift ;;
    esac
    shift
  done
  local why=
  [[ -n $bin ]] || why="no mingw-w64 build"
  [[ -z $why ]] && ! command -v wine >/dev/null && why="wine not installed"
  if [[ -n $why ]]; then
    echo "SKIP: $why"
    if ((require)); then exit 1; fi
    exit 77
  fi
  use_wine_prefix "$work"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  [[ $# -eq 1 ]] || { echo "usage: wine_prefix.sh WORK" >&2; exit 2; }
  use_wine_prefix "$1" >&2 || exit 1
  for name in WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES; do
    printf '%s=%s\n' "$name" "${!name}"
  done
fi
