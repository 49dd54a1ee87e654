#!/usr/bin/env bash
# The installed library as an integrator meets it: cmake --install into a
# fresh prefix, the tree's files and links, what the programs load and from
# where, and a small C program built on the prefix twice (pkg-config, then
# find_package) that reads the sample card through the reader emulator.
#   install_consumer_test.sh BUILD_DIR SOURCE_DIR CONFIG WORK_DIR EMULATOR
set -uo pipefail
build=$1 source=$2 config=$3 work=$4 emulator=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

rm -rf "$work" && mkdir -p "$work" || exit 1
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }

listed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
expected=$(installed_files "$source" "$config")
check "the prefix holds exactly the installed files" test "$listed" = "$expected"
[ "$listed" = "$expected" ] || diff <(echo "$expected") <(echo "$listed")

# dynamic_entry FILE TAG: the value of one entry of FILE's dynamic section.
dynamic_entry() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]$/\1/p"; }
check "the library's SONAME is libvelmorandix.so.1" \
  test "$(dynamic_entry "$prefix/lib/libvelmorandix.so.1.0.2" SONAME)" = libvelmorandix.so.1
check "libvelmorandix.so.1 and .so link to the versioned file" test \
  "$(readlink "$prefix/lib/libvelmorandix.so.1"),$(readlink "$prefix/lib/libvelmorandix.so")" = \
  "libvelmorandix.so.1.0.2,libvelmorandix.so.1"
check "the tool needs libvelmorandix.so.1" \
  contains "$(dynamic_entry "$prefix/bin/velmorandix" NEEDED)" libvelmorandix.so.1
check "the tool finds it in the prefix's lib, wherever the prefix is" \
  test "$(dynamic_entry "$prefix/bin/velmorandix" RUNPATH)" = '$ORIGIN/../lib'
for file in lib/libvelmorandix.so.1.0.2 lib/velmorandix/velmorandix-terminal lib/velmorandix/libstm4xw32.so \
  bin/velmorandix-terminal-conf; do
  check "$file carries no RPATH or RUNPATH" \
    test -z "$(dynamic_entry "$prefix/$file" RUNPATH)$(dynamic_entry "$prefix/$file" RPATH)"
done
check "the CMake package and the .pc file name no path of the build tree" \
  test -z "$(grep -rlF "$build" "$prefix/lib/cmake" "$prefix/lib/pkgconfig")"
check "bin/velmorandix-terminal is a relative link to the launcher" \
  test "$(readlink "$prefix/bin/velmorandix-terminal")" = ../lib/velmorandix/velmorandix-terminal

# The terminal started through its link loads the DES library from the
# private folder: the loader's own account of what it opens. Without
# terminal.conf it shows the first settings and, its input closed, ends (66).
mkdir -p "$work/terminal"
(cd "$work/terminal" && LD_DEBUG=files VELMORANDIX_NO_PAUSE=1 timeout 20 \
  "$prefix/bin/velmorandix-terminal" </dev/null >terminal.out 2>terminal.err)
check "the installed terminal starts and ends on its closed input (66)" test $? -eq 66
check "it looks for libstm4xw32.so in its own folder, through the link" \
  grep -qE "file=$prefix/lib/velmorandix/libstm4xw32.so \[0\]; +dynamically loaded by $prefix/bin/velmorandix-terminal" \
  "$work/terminal/terminal.err"
check "and loads it from there" \
  grep -qF "calling init: $prefix/lib/velmorandix/libstm4xw32.so" "$work/terminal/terminal.err"

# The installed settings writer makes a terminal's one record.
mkdir -p "$work/terminal-conf"
(cd "$work/terminal-conf" && "$prefix/bin/velmorandix-terminal-conf" --terminal 1 --port 50081 >/dev/null)
check "the installed velmorandix-terminal-conf writes ./terminal.conf (156 bytes)" \
  test "$(stat -c %s "$work/terminal-conf/terminal.conf" 2>/dev/null)" = 156

start_reader "$emulator" "$source/emulator/cards/sample-card.txt" "$work"
export VELMORANDIX_COM1=$device VELMORANDIX_NO_PAUSE=1

# run_consumer NAME PROGRAM [ENV...]: the consumer's read of the sample card.
run_consumer() {
  local name=$1 program=$2; shift 2
  local out
  out=$(env "$@" "$program" 2>&1)
  check "$name: the consumer runs" test $? -eq 0
  check "$name: it shows the version" contains "$out" "version: Quorvane Ver. 1.0.2 - Producao"
  check "$name: it reads R$ 15,50 from the sample card" contains "$out" "purse 1: R$ 15,50"
  [ "$failures" -eq 0 ] || echo "$out"
}

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
check "pkg-config knows velmorandix 1.0.2" test "$(pkg-config --modversion velmorandix)" = 1.0.2
cc -Wall -Wextra -Werror -o "$work/consumer-pkg-config" "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs velmorandix) >"$work/pkg-config.log" 2>&1
check "the consumer builds with pkg-config" test $? -eq 0 || cat "$work/pkg-config.log"
run_consumer pkg-config "$work/consumer-pkg-config" "LD_LIBRARY_PATH=$prefix/lib"

cmake_consumer() {  # cmake_consumer DIR [ARGS...]: configure and build
  local dir=$1; shift
  cmake -S "$here/consumer" -B "$dir" -G Ninja "-DCMAKE_PREFIX_PATH=$prefix" "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" >>"$dir.log" 2>&1
}
cmake_consumer "$work/consumer-cmake"
check "the consumer builds with find_package(velmorandix 1.0)" test $? -eq 0 || cat "$work/consumer-cmake.log"
check "and runs the prefix's library" \
  contains "$(dynamic_entry "$work/consumer-cmake/consumer" RUNPATH)" "$prefix/lib"
run_consumer find_package "$work/consumer-cmake/consumer"
cmake_consumer "$work/consumer-two" -DVMX_WANTED_VERSION=2.0
check "find_package(velmorandix 2.0) is refused" test $? -ne 0
check "for its version, 1.0.2" grep -qF "version: 1.0.2" "$work/consumer-two.log"

exit $((failures > 0))
