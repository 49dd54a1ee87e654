#!/usr/bin/env bash
# A build for deployment (every secret given, VMX_RELEASE=ON) packages under
# plain names, with no warning: the Linux build's .deb and the Windows
# build's zip and README.txt, each configured afresh from a cache script of
# release values (configured only: the names and texts are settled then);
# and the Linux one, built without its tests, has the Windows edition's
# cross build.
#   release_names_test.sh SOURCE_DIR WORK_DIR [--no-mingw] [--require]
set -uo pipefail
source=$1 work=$2; shift 2
mingw=1 require=0
for arg in "$@"; do
  case "$arg" in
    --no-mingw) mingw=0 ;;
    --require) require=1 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1

cat >"$work/release.cmake" <<'SECRETS'
set(VMX_BENEFIT_MASTER_KEYS "8899AABBCCDDEEFF00112233445566770F1E2D3C4B5A69788796A5B4C3D2E1F0FFEEDDCCBBAA99887766554433221100" CACHE STRING "")
set(VMX_BENEFIT_ACCESS_CODE "16180339" CACHE STRING "")
set(VMX_SERVICE_ENTRY_CODE "5077" CACHE STRING "")
set(VMX_SERVICE_PASSWORD_SECRET "a-release-of-its-own" CACHE STRING "")
SECRETS
configure() {  # configure BUILD_DIR [ARGS...]: its output in BUILD_DIR.log
  local dir=$1; shift
  cmake -C "$work/release.cmake" -DVMX_RELEASE=ON -DVMX_TESTS=OFF "$@" \
    -S "$source" -B "$dir" -G Ninja >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
}
# setting BUILD_DIR NAME: a variable of the build's CPackConfig.cmake.
setting() { sed -n "s/^set($2 \"\(.*\)\")$/\1/p" "$1/CPackConfig.cmake"; }

if check "the Linux release build configures" configure "$work/linux"; then
  arch=$(dpkg --print-architecture)
  check "its .deb is velmorandix_1.0.2_$arch.deb" \
    test "$(setting "$work/linux" CPACK_DEBIAN_FILE_NAME)" = "velmorandix_1.0.2_$arch.deb"
  check "its description warns of nothing" test -z "$(grep SAMPLE "$work/linux/CPackConfig.cmake")"
  check "and cpack is given no warning to print" \
    test -z "$(setting "$work/linux" CPACK_PROJECT_CONFIG_FILE)"
fi

if [ "$mingw" = 0 ]; then
  echo "no mingw-w64: the Windows release build is not configured"
  [ "$require" = 1 ] && exit 1
  exit $((failures > 0 ? 1 : 77))
fi
# A packager's build, without the tests, cross-builds the Windows edition
# beside the Linux one (windows/cross_build.cmake).
check "the Linux release build, without its tests, builds velmorandix.dll too" \
  grep -q '^build velmorandix_dll:' "$work/linux/build.ninja"
if check "the Windows release build configures" \
    configure "$work/windows" "-DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-w64-i686.cmake"; then
  check "its zip is velmorandix-1.0.2-win32.zip" \
    test "$(setting "$work/windows" CPACK_PACKAGE_FILE_NAME)" = velmorandix-1.0.2-win32
  check "its README.txt begins with the title, no warning" \
    test "$(head -n 1 "$work/windows/README.txt")" = $'velmorandix 1.0.2 for Windows\r'
  check "and cpack is given no warning to print" \
    test -z "$(setting "$work/windows" CPACK_PROJECT_CONFIG_FILE)"
fi
exit $((failures > 0))
