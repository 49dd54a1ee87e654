#!/usr/bin/env bash
# vmx-des-check.exe under Wine, beside stm4xw32.dll, in the shared prefix. It
# runs in a folder of its own that holds a working DES library under another
# name, also put on PATH: the binding must load only from beside the program.
#   des_wine_test.sh [--require] (--bin DIR | --no-mingw) --work WORK
set -u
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
skip() { echo "SKIP: $1"; if ((require)); then exit 1; fi; exit 77; }
[[ -n $bin ]] || skip "no mingw-w64 build"
command -v wine >/dev/null || skip "wine not installed"
source "$(dirname "$0")/wine_prefix.sh"
use_wine_prefix "$work" || exit 1
planted=$work/des-planted
mkdir -p "$planted" && cp "$bin/stm4xw32.dll" "$planted/vmx-planted-des.dll" || exit 1
cd "$planted" && WINEPATH="Z:${planted//\//\\}" timeout 120 wine "$bin/vmx-des-check.exe" vmx-planted-des.dll
