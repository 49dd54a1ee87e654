# Shared by the packaging tests (sourced), beside tests/checks.sh (check,
# contains, start_reader_emulator).
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# start_reader EMULATOR CARD WORK: the reader emulator on a copy of CARD, its
# pseudo-terminal in $device; stopped when the test exits.
start_reader() {
  cp "$2" "$3/card.txt"
  start_reader_emulator "$1" "$3/card.txt" "$3"
  trap 'kill "$emu_pid" 2>/dev/null; wait 2>/dev/null' EXIT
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
      bin/velmorandix-terminal-conf \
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
      share/doc/velmorandix/README.md \
      share/man/man1/velmorandix.1.gz \
      share/man/man1/velmorandix-terminal.1.gz \
      share/man/man1/velmorandix-terminal-conf.1.gz
    [ -f "$source/CHANGELOG.md" ] && echo share/doc/velmorandix/CHANGELOG.md
    (cd "$source/docs" && find . -type f \( -name '*.md' -o -name '*.png' \)) |
      sed 's|^\./|share/doc/velmorandix/docs/|'
    if [ -d "$source/bindings" ]; then
      (cd "$source/bindings" && find . -type f \( -name '*.cs' -o -name '*.pas' -o -name '*.dpr' \)) |
        sed 's|^\./|share/doc/velmorandix/bindings/|'
    fi
  } | LC_ALL=C sort
}
