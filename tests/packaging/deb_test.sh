#!/usr/bin/env bash
# The .deb as a Debian user meets it: its name and control fields, its
# files, an install by dpkg into a throw-away root, the programs' manual
# pages through man, and the installed tool reading the sample card through
# the reader emulator.
#   deb_test.sh PACKAGES_DIR SOURCE_DIR CONFIG WORK_DIR EMULATOR [--sample-secrets]
set -uo pipefail
packages=$1 source=$2 config=$3 work=$4 emulator=$5 sample=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1

arch=$(dpkg --print-architecture)
marker=
[ "$sample" = --sample-secrets ] && marker=-SAMPLE-SECRETS
deb=$packages/velmorandix_1.0.2_$arch$marker.deb
check "the package is named $(basename "$deb")" test -f "$deb" || { ls "$packages"; exit 1; }
check "and is the folder's only .deb" test "$(ls "$packages"/*.deb | wc -l)" -eq 1

field() { dpkg-deb -f "$deb" "$1"; }
check "Package: velmorandix" test "$(field Package)" = velmorandix
check "Version: 1.0.2" test "$(field Version)" = 1.0.2
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
depends=$(field Depends)
for needed in libc6 libnettle8; do
  check "Depends names $needed" contains "$depends" "$needed"
done
check "Maintainer and Section are given" test -n "$(field Maintainer)" -a -n "$(field Section)"
description=$(field Description)
if [ -n "$marker" ]; then
  check "the description's summary begins with the warning" \
    test "${description:0:16}" = "SAMPLE SECRETS, "
  check "and its text names the secrets" contains "$description" "VMX_BENEFIT_MASTER_KEYS"
else
  check "the description warns of nothing" test "$(grep -c SAMPLE <<<"$description")" -eq 0
fi

# The files under ./usr, directories aside; the link kept relative.
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
expected=$(installed_files "$source" "$config")
check "the package holds exactly the installed files, under /usr" test "$listed" = "$expected" ||
  diff <(echo "$expected") <(echo "$listed")
check "the terminal's link in the package is relative" \
  contains "$(dpkg-deb -c "$deb")" "./usr/bin/velmorandix-terminal -> ../lib/velmorandix/velmorandix-terminal"

# dpkg itself unpacks it into a root of its own with an empty database; the
# configure step is left out: its only work is ldconfig, run in the root,
# which holds no shell. Without root rights, dpkg -x unpacks the files alone.
root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  dpkg --root="$root" --log=/dev/null --force-depends --unpack "$deb" >"$work/dpkg.log" 2>&1
  check "dpkg --root unpacks the package" test $? -eq 0 || cat "$work/dpkg.log"
  check "and records it" contains "$(dpkg --root="$root" -s velmorandix 2>&1)" "Status: install ok unpacked"
  check "with its files" contains "$(dpkg --root="$root" -L velmorandix)" /usr/bin/velmorandix
else
  echo "note: not root, so dpkg -x unpacks the files without dpkg's database"
  dpkg -x "$deb" "$root"
  check "dpkg -x unpacks the package" test $? -eq 0
fi

# man finds each program's page in the unpacked tree, as it does in /usr
# after an install.
for program in velmorandix velmorandix-terminal velmorandix-terminal-conf; do
  page=$(MANWIDTH=200 man -M "$root/usr/share/man" "$program" 2>&1 | tr -s ' ')
  check "man $program shows its page" contains "$page" "$program - " || echo "$page" | head -5
done
check "man velmorandix lists the tool's options" contains "$(MANWIDTH=80 man -M "$root/usr/share/man" velmorandix)" "--device PATH"

tool=$root/usr/bin/velmorandix
check "the installed tool loads the installed library" \
  contains "$(ldd "$tool")" "$root/usr/bin/../lib/libvelmorandix.so.1"
start_reader "$emulator" "$source/emulator/cards/sample-card.txt" "$work"
out=$(VELMORANDIX_NO_PAUSE=1 "$tool" --device "$device" --port 1 --baud 9600 read 2>&1)
check "the installed velmorandix read succeeds" test $? -eq 0
check "and shows the sample card's R$ 15,50" contains "$out" "purse 1: R$ 15,50" || echo "$out"
exit $((failures > 0))
