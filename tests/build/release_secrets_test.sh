#!/usr/bin/env bash
# A build for deployment (VMX_RELEASE=ON) as a packager meets it: configured
# with the sample secrets, it refuses and names each one; given a release
# value for each (a cache script, as docs/deploying.md shows), it configures, and
# the terminal's build settings hold those values and no sample.
#   release_secrets_test.sh SOURCE_DIR WORK_DIR
set -u
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
status=0
fail() { echo "FAIL $1"; status=1; }
configure() {  # configure BUILD_DIR [ARGS...]: its output in BUILD_DIR.log
  local dir=$1; shift
  cmake "$@" -S "$source" -B "$dir" -G Ninja -DVMX_TESTS=OFF -DVMX_RELEASE=ON >"$dir.log" 2>&1
}

if configure "$work/samples"; then
  fail "a release build with the sample secrets was configured"
else
  message=$(tr -s ' \n' ' ' <"$work/samples.log")
  for name in VMX_BENEFIT_MASTER_KEYS VMX_BENEFIT_ACCESS_CODE VMX_SERVICE_ENTRY_CODE VMX_SERVICE_PASSWORD_SECRET; do
    [[ $message == *"$name"* ]] || fail "the refusal does not name $name: $message"
  done
  echo "ok the sample secrets are refused, each named"
fi

# One secret left at its sample: still refused, and that one alone named.
cat >"$work/three.cmake" <<'SECRETS'
set(VMX_BENEFIT_MASTER_KEYS "00112233445566778899AABBCCDDEEFF102132435465768798A9BACBDCEDFE0F2233445566778899AABBCCDDEEFF0011" CACHE STRING "")
set(VMX_BENEFIT_ACCESS_CODE "31415926" CACHE STRING "")
set(VMX_SERVICE_ENTRY_CODE "4821" CACHE STRING "")
SECRETS
if configure "$work/three" -C "$work/three.cmake"; then
  fail "a release build with the sample service-password secret was configured"
else
  message=$(tr -s ' \n' ' ' <"$work/three.log")
  [[ $message == *"sample values: VMX_SERVICE_PASSWORD_SECRET."* ]] || fail "the refusal names others: $message"
  echo "ok one sample secret left is refused, and named alone"
fi

cp "$work/three.cmake" "$work/release.cmake"
echo 'set(VMX_SERVICE_PASSWORD_SECRET "only-the-network-knows" CACHE STRING "")' >>"$work/release.cmake"
if ! configure "$work/release" -C "$work/release.cmake"; then
  tail -n 20 "$work/release.log"
  fail "a release build with every secret given was refused"
else
  header=$work/release/src/generated/state/build_settings.h
  for value in 00112233445566778899AABBCCDDEEFF 31415926 4821 only-the-network-knows; do
    grep -q "\"$value" "$header" || fail "the build settings do not hold $value"
  done
  for sample in 27182818 9753 velmorandix-service 0123456789ABCDEFFEDCBA9876543210; do
    grep -q "$sample" "$header" && fail "the build settings still hold the sample $sample"
  done
  echo "ok with every secret given, the build takes them and no sample"
fi
exit $status
