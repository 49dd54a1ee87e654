#!/usr/bin/env bash
# vmx-private-files-check.exe under Wine, in a folder of its own in the shared
# prefix: the settings file and the trace file it makes there must be the
# program's user's alone. Wine keeps a new file's access list as the file's
# Unix mode, so that is what is looked at: the two give others nothing, while
# a file made with the default access, beside them, lets others read it (the
# check can tell the two apart).
#   private_files_wine_test.sh [--require] (--bin DIR | --no-mingw) --work WORK
set -u
source "$(dirname "$0")/wine_prefix.sh"
start_wine_check "$@" || exit 1
folder=$work/private-files
rm -rf "$folder" && mkdir -p "$folder" || exit 1
cd "$folder" && timeout 120 wine "$bin/vmx-private-files-check.exe" || exit 1
others() { echo $(( 0$(stat -c %a "$1") & 7 )); }
status=0
for file in terminal.conf private.trace; do
  if [[ $(others "$file") != 0 ]]; then
    echo "FAIL $file is open to others: $(stat -c %A "$file")"; status=1
  else
    echo "ok $file is its owner's alone: $(stat -c %A "$file")"
  fi
done
if [[ $(others default-access.txt) == 0 ]]; then
  echo "FAIL a file of default access is closed to others too: nothing is proved"; status=1
fi
exit $status
