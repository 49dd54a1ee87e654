#!/usr/bin/env bash
# Builds a Free Pascal compiler for 32-bit Windows (i386-win32) from Debian's
# packages: the native compiler (fp-compiler) compiles the cross compiler
# ppcross386 from the compiler's sources (fpc-source), and ppcross386 then
# compiles the Windows run-time library (system, sysutils, classes, windows
# and the rest of the RTL) from the same sources. Free Pascal assembles and
# links Windows programs itself, so no other tool is needed. A Pascal program
# that declares velmorandix.dll's functions (external 'velmorandix.dll',
# cdecl) then builds into a 32-bit .exe that Windows or Wine runs beside the
# DLL.
#
# usage: fpc-win32.sh OUTDIR
#   Builds into OUTDIR once (some 25 seconds on one core); when OUTDIR holds
#   a build from the same compiler, sources and script, it is reused at once.
#   Prints how to call the compiler. Runs that share OUTDIR take turns.
#
# OUTDIR afterwards:
#   bin/ppcross386          the cross compiler
#   bin/fpc-win32           ppcross386 with fpc.cfg and no other configuration
#   fpc.cfg                 target and unit path
#   units/i386-win32/rtl/   the Windows RTL's units
#   logs/                   what the compilers said
set -euo pipefail

[[ $# -eq 1 && -n $1 ]] || { echo "usage: fpc-win32.sh OUTDIR" >&2; exit 2; }
die() { echo "fpc-win32: $*" >&2; exit 1; }

command -v fpc >/dev/null ||
  die "fpc is not installed (apt-get install fp-compiler fpc-source, or scripts/install-deps --all)"
version=$(fpc -iV)
source_dir=/usr/share/fpcsrc/$version
[[ -f $source_dir/compiler/pp.pas && -f $source_dir/rtl/win32/system.pp ]] ||
  die "no Free Pascal $version sources in $source_dir (apt-get install fpc-source-$version)"
# The native compiler's own directory holds its messages and, under units/,
# its run-time library; the host compilations name it, so that no fpc.cfg of
# the machine or the user changes them.
native=$(readlink -f "$(fpc -PB)")
native_dir=$(dirname "$native")
messages=$native_dir/msg/errore.msg
host_rtl=$native_dir/units/$(fpc -iSP)-$(fpc -iSO)/rtl
[[ -f $messages ]] || die "no compiler messages at $messages (fp-compiler-$version)"
[[ -f $host_rtl/system.ppu ]] || die "no native run-time library in $host_rtl (fp-units-rtl-$version)"

mkdir -p "$1"
out=$(cd "$1" && pwd)
script=$(readlink -f "${BASH_SOURCE[0]}")
# What the build is made of: a different compiler, source package or recipe
# rebuilds it.
source_package=$(dpkg-query -W -f='${Version}' "fpc-source-$version" 2>/dev/null || echo unknown)
key="fpc $version ($native $(stat -c %Y "$native")), sources $source_package, recipe $(sha256sum <"$script" | cut -c 1-16)"

usage() {
  cat <<EOF
Free Pascal $version for i386-win32 in $out:
  $out/bin/fpc-win32 [-Mdelphi] -FUUNITDIR -FEOUTDIR PROGRAM.pas
or, the same,
  $out/bin/ppcross386 -n @$out/fpc.cfg [-Mdelphi] -FUUNITDIR -FEOUTDIR PROGRAM.pas
(-FU and -FE: where the units and the .exe go, directories that must exist)
EOF
}

exec {lock}>"$out/.lock"
flock "$lock"

if [[ -f $out/build-key && $(<"$out/build-key") == "$key" && -x $out/bin/ppcross386 &&
      -f $out/units/i386-win32/rtl/system.ppu && -f $out/units/i386-win32/rtl/sysutils.ppu ]]; then
  usage
  exit 0
fi

started=$SECONDS
rm -rf "$out/build-key" "$out/bin" "$out/units" "$out/logs" "$out/fpc.cfg" "$out/work"
mkdir -p "$out/bin" "$out/units/i386-win32/rtl" "$out/logs" "$out/work/msg" "$out/work/compiler"
logs=$out/logs work=$out/work

run() {  # run LOG COMMAND...: the command's output to LOG, its tail on failure
  local log=$1; shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "failed: $* (the whole output is in $log)"
  fi
}

# The compiler's message texts are generated from the message file, as
# Free Pascal's own build does; the Debian sources leave them out.
compiler=$source_dir/compiler
echo "fpc-win32: building ppcross386 from $compiler"
run "$logs/compiler.log" fpc -n -O2 -Xs "-Fu$host_rtl" "-FU$work/compiler" "-FE$work" \
  "$compiler/utils/msg2inc.pp"
run "$logs/compiler.log" "$work/msg2inc" "$messages" "$work/msg/msg" msg

# The compiler itself, for i386, with the defines of Free Pascal's release
# build; the generated texts come first on the include path.
run "$logs/compiler.log" fpc -n -O2 -Xs "-Fu$host_rtl" -di386 -dGDB -dBROWSERLOG \
  "-Fi$work/msg" "-Fu$compiler" "-Fu$compiler/i386" "-Fu$compiler/x86" "-Fu$compiler/systems" \
  "-Fi$compiler" "-Fi$compiler/i386" "-Fi$compiler/x86" \
  "-FU$work/compiler" "-FE$out/bin" -oppcross386 "$compiler/pp.pas"

# The Windows RTL: the system unit, objpas (the Delphi and objfpc modes),
# then buildrtl, the RTL's own unit that uses every other unit of it.
rtl=$source_dir/rtl
units=$out/units/i386-win32/rtl
rtl_compile=("$out/bin/ppcross386" -n -Twin32 -Pi386 -O2 -Ur -Xs "-FU$units" "-Fu$units"
  "-Fi$rtl/inc" "-Fi$rtl/i386" "-Fi$rtl/x86" "-Fi$rtl/win" "-Fi$rtl/win32"
  "-Fu$rtl/inc" "-Fu$rtl/i386" "-Fu$rtl/x86" "-Fu$rtl/win" "-Fu$rtl/win32")
echo "fpc-win32: building the i386-win32 run-time library from $rtl"
run "$logs/rtl.log" "${rtl_compile[@]}" -Us -Sg "$rtl/win32/system.pp"
run "$logs/rtl.log" "${rtl_compile[@]}" "-Fi$rtl/objpas" "$rtl/objpas/objpas.pp"
run "$logs/rtl.log" "${rtl_compile[@]}" "-Fi$rtl/objpas" "-Fi$rtl/objpas/sysutils" \
  "-Fi$rtl/objpas/classes" "-Fu$rtl/objpas" "-Fi$rtl/win/wininc" "-Fu$rtl/win/wininc" \
  "$rtl/win32/buildrtl.pp"

cat >"$out/fpc.cfg" <<EOF
# Free Pascal $version for 32-bit Windows, built by fpc-win32.sh from
# Debian's fpc-source-$version ($source_package).
-Twin32
-Pi386
-Fu$units
EOF
cat >"$out/bin/fpc-win32" <<EOF
#!/bin/sh
# ppcross386 with its own fpc.cfg only: no machine's or user's configuration.
exec "$out/bin/ppcross386" -n @"$out/fpc.cfg" "\$@"
EOF
chmod +x "$out/bin/fpc-win32"
rm -rf "$work"
printf '%s\n' "$key" >"$out/build-key"
echo "fpc-win32: built in $((SECONDS - started)) s, $(du -sh "$out" | cut -f 1) in $out"
usage
