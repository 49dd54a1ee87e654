"""The C and C++ sources as clang-format writes them: each file formatted with
the .clang-format that governs it (the tree's, or emulator/'s and the test
folders' own) must come out unchanged.

usage: check_format.py SOURCE_DIR [--require]

The style is clang-format 14's: another version formats some constructs
otherwise, so the check is skipped (exit 77) without clang-format 14, unless
--require is given (CI, whose scripts/install-deps installs it): then it
fails.
"""
import os
import re
import shutil
import subprocess
import sys

FOLDERS = ["bench", "cli", "emulator", "fuzz", "include", "src", "tests", "windows"]
SUFFIXES = (".c", ".cpp", ".h")
STYLE_VERSION = 14
# The public header is laid out by hand for the integrators who read it
# (its preprocessor lines indented, its declarations wrapped by argument).
LAID_OUT_BY_HAND = {
    "include/velmorandix.h",
}


def sources(root):
    for folder in FOLDERS:
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    path = os.path.join(directory, name)
                    relative = os.path.relpath(path, root).replace(os.sep, "/")
                    if relative not in LAID_OUT_BY_HAND:
                        yield path


def skip(reason, require):
    print(f"{reason}: the formatting is not checked (scripts/install-deps installs clang-format)")
    return 1 if require else 77


def main():
    root = sys.argv[1]
    require = "--require" in sys.argv[2:]
    program = shutil.which("clang-format")
    if not program:
        return skip("clang-format not found", require)
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.", version)
    if not found or int(found.group(1)) != STYLE_VERSION:
        return skip(f"clang-format {STYLE_VERSION} needed, found {version.strip()!r}", require)
    files = list(sources(root))
    run = subprocess.run([program, "--dry-run", "--Werror", *files])
    if run.returncode != 0:
        print("not formatted as .clang-format says: run clang-format -i on the files above")
        return 1
    print(f"{len(files)} files formatted as .clang-format says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
