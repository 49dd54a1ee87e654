#!/usr/bin/env python3
"""The one direction of calls, as the includes show it.

Each folder under src/ may include its own headers and those of the folders
below it:

    terminal -> sales -> {host, benefit, transit} -> state -> reader -> library
    api -> {transit, reader, library}

and only terminal/ may include the keypad or the entry routines. The
emulators beside src/ are a second reading of the peers, not the product's:
emulator/ includes no product header but the number parser its programs
share with the terminal's tools (library/number_text.h). The card
session has one owner: only its scope (reader/card_session.h) sets the
reader's state; reader/commands.* define the command. Every include or
call that breaks this is printed with its file and line; the exit code is
1 when there is one.

    check_layout.py [SOURCE_DIR]     (the tree's src/ by default)
"""
import pathlib
import re
import sys

# What each folder may include besides itself.
ALLOWED = {
    'library': set(),
    'reader': {'library'},
    'state': {'reader', 'library'},
    'transit': {'state', 'reader', 'library'},
    'benefit': {'state', 'reader', 'library'},
    'host': {'state', 'reader', 'library'},
    'sales': {'host', 'benefit', 'transit', 'state', 'reader', 'library'},
    'terminal': {'sales', 'host', 'benefit', 'transit', 'state', 'reader', 'library'},
    'api': {'transit', 'reader', 'library'},
}
KEY_HEADERS = {'terminal/keypad.h', 'terminal/entry.h'}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
READER_STATE = re.compile(r'\b(setReaderState|kCommandSetReaderState)\b')
READER_STATE_OWNERS = {'reader/card_session.h', 'reader/commands.h', 'reader/commands.cpp'}
SOURCE_SUFFIXES = {'.c', '.cpp', '.h', '.in'}
EMULATOR_MAY_INCLUDE = {'library/number_text.h'}


def faults(src):
    found = []
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in ALLOWED:
            found.append(f'src/{folder}/: a folder the layout does not name')
            continue
        for path in sorted((src / folder).rglob('*')):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            shown = path.relative_to(src.parent)
            owns_reader_state = path.relative_to(src).as_posix() in READER_STATE_OWNERS
            for number, line in enumerate(path.read_text(errors='replace').splitlines(), 1):
                if not owns_reader_state and READER_STATE.search(line.split('//', 1)[0]):
                    found.append(f'{shown}:{number}: the reader\'s state is set by its card session alone '
                                 '(reader/card_session.h)')
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                if '/' not in header:
                    continue  # beside the file, generated, or the public header
                target = header.split('/', 1)[0]
                if target == folder:
                    continue
                if header in KEY_HEADERS:
                    found.append(f'{shown}:{number}: #include "{header}": only terminal/ reads a key')
                elif target in ALLOWED and target not in ALLOWED[folder]:
                    found.append(f'{shown}:{number}: #include "{header}": {folder}/ may not include {target}/')
    return found


def emulator_faults(src):
    """Product headers that the emulators include (found under src/ and not
    the emulator's own, which the emulator's folders name alike)."""
    emulator = src.parent / 'emulator'
    found = []
    if not emulator.is_dir():
        return found
    for path in sorted(emulator.rglob('*')):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        shown = path.relative_to(src.parent)
        for number, line in enumerate(path.read_text(errors='replace').splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            own = (path.parent / header).is_file() or (emulator / header).is_file() or \
                (emulator / 'benefit' / header).is_file()
            if (src / header).is_file() and not own and header not in EMULATOR_MAY_INCLUDE:
                found.append(f'{shown}:{number}: #include "{header}": the emulator includes a product header')
    return found


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parents[2] / 'src')
    found = faults(src) + emulator_faults(src)
    for fault in found:
        print(fault)
    print(f'layout: {len(found)} include(s) or call(s) against the direction of calls')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
