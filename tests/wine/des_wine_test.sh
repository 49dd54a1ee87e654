#!/usr/bin/env bash
# vmx-des-check.exe under Wine, beside stm4xw32.dll, in the shared prefix. It
# runs in a folder of its own that holds a working DES library under another
# name, also put on PATH: the binding must load only from beside the program.
#   des_wine_test.sh [--require] (--bin DIR | --no-mingw) --work WORK
set -u
source "$(dirname "$0")/wine_prefix.sh"
start_wine_check "$@" || exit 1
planted=$work/des-planted
mkdir -p "$planted" && cp "$bin/stm4xw32.dll" "$planted/vmx-planted-des.dll" || exit 1
cd "$planted" && WINEPATH="Z:${planted//\//\\}" timeout 120 wine "$bin/vmx-des-check.exe" vmx-planted-des.dll
