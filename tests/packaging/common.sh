# Shared by the packaging tests (sourced).

failures=0
check() {  # check DESCRIPTION COMMAND...: one line, ok or FAILED (then 1)
  local what=$1; shift
  if "$@"; then echo "ok: $what"; return 0; fi
  echo "FAILED: $what"
  failures=$((failures + 1))
  return 1
}
contains() { grep -qF -- "$2" <<<"$1"; }

# start_reader EMULATOR CARD WORK: the reader emulator on a copy of CARD, its
# pseudo-terminal in $reader_device; stopped when the test exits.
start_reader() {
  cp "$2" "$3/card.txt"
  "$1" --card "$3/card.txt" >"$3/reader.out" 2>"$3/reader.err" &
  reader_pid=$!
  trap 'kill "$reader_pid" 2>/dev/null; wait 2>/dev/null' EXIT
  for _ in $(seq 200); do [ -s "$3/reader.out" ] && break; sleep 0.05; done
  reader_device=$(head -n 1 "$3/reader.out")
  [ -c "$reader_device" ] || { echo "FAILED: the reader emulator gave no pseudo-terminal"; cat "$3/reader.err"; exit 1; }
}

# What an installed tree holds, relative to its prefix, one path a line,
# sorted: the files and links that cmake --install and the .deb put there.
#   installed_files SOURCE_DIR CONFIG    CONFIG: the build type, lower case
installed_files() {
  local source=$1 config=$2
  {
    printf '%s\n' \
      bin/velmorandix \
      bin/velmorandix-terminal \
      include/velmorandix.h \
      lib/libvelmorandix.so \
      lib/libvelmorandix.so.1 \
      lib/libvelmorandix.so.1.0.2 \
      lib/pkgconfig/velmorandix.pc \
      lib/cmake/velmorandix/velmorandix-config.cmake \
      lib/cmake/velmorandix/velmorandix-config-version.cmake \
      lib/cmake/velmorandix/velmorandix-targets.cmake \
      "lib/cmake/velmorandix/velmorandix-targets-$config.cmake" \
      lib/velmorandix/velmorandix-terminal \
      lib/velmorandix/libstm4xw32.so \
      share/doc/velmorandix/README.md
    [ -f "$source/CHANGELOG.md" ] && echo share/doc/velmorandix/CHANGELOG.md
    if [ -d "$source/bindings" ]; then
      (cd "$source/bindings" && find . -type f \( -name '*.cs' -o -name '*.pas' -o -name '*.dpr' \)) |
        sed 's|^\./|share/doc/velmorandix/bindings/|'
    fi
  } | LC_ALL=C sort
}
