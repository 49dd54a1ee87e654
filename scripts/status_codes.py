#!/usr/bin/env python3
"""The status codes are defined once, in include/velmorandix.h; every other copy is
written from the header or checked against it.

The header's status section is the source: each VMX_STATUS_* define with the comment
above it (the code's meaning), the comment "Any other status: ..." (what a code the
library does not define is), and the comment "What a host program does with a status"
(one entry a line, "statuses | what happened | what to do", a deeper indent going on).

Written from the header, between the lines
"<!-- status TABLE: written from include/velmorandix.h by scripts/status_codes.py -->"
and "<!-- end of status TABLE -->" of a markdown file (docs/integrating.md unless
files are named),
where TABLE is "codes" (code, constant, meaning) or "advice" (what to do with each).

Checked against the header: cli/status_text.cpp words every code once and no other; each
binding (C#, Pascal) has every code as a constant of the same value, none extra, and its
StatusName names each one.

  scripts/status_codes.py --check [FILE.md ...]   exit 1, saying what differs
  scripts/status_codes.py --write [FILE.md ...]   write the tables into the files
"""

import argparse
import difflib
import os
import re
import sys

HEADER = "include/velmorandix.h"
GUIDE = "docs/integrating.md"
TABLES = ("codes", "advice")
BINDINGS = {
    "bindings/csharp/Velmorandix.cs": (
        r"public const byte (VMX_STATUS_\w+) = (\d+);",
        r'case (VMX_STATUS_\w+): return "(VMX_STATUS_\w+)";'),
    "bindings/delphi/Velmorandix.pas": (
        r"^\s*(VMX_STATUS_\w+) = (\d+);",
        r"^\s*(VMX_STATUS_\w+): StatusName := '(VMX_STATUS_\w+)';"),
}
CLI_TEXTS = "cli/status_text.cpp"


def begin_marker(table):
    return f"<!-- status {table}: written from {HEADER} by scripts/status_codes.py -->"


def end_marker(table):
    return f"<!-- end of status {table} -->"


def comment_text(body):
    """A C comment's body as one line: the leading stars and the line breaks gone."""
    return " ".join(re.sub(r"^\s*\*+", "", line).strip() for line in body.split("\n")).strip()


def read_header(text):
    """(codes, other, advice, functions) from the header's text: codes a list of
    (name, value, meaning), other the meaning of any code not defined, advice a list of
    (statuses, what happened, what to do), functions the exported names."""
    defines = re.findall(r"^#define (VMX_STATUS_\w+)\b(.*)$", text, re.M)
    if not defines:
        raise SystemExit(f"{HEADER}: no status codes found")
    odd = [name for name, value in defines if not re.fullmatch(r" \d+", value)]
    if odd:
        raise SystemExit(f"{HEADER}: not '#define NAME NUMBER': " + ", ".join(odd))
    codes = [(name, int(value), comment_text(body)) for body, name, value in
             re.findall(r"/\*\*((?:(?!\*/).)*)\*/\s*\n#define (VMX_STATUS_\w+) (\d+)$", text, re.M | re.S)]
    undocumented = sorted({name for name, _ in defines} - {name for name, _, _ in codes})
    if undocumented:
        raise SystemExit(f"{HEADER}: no comment right above " + ", ".join(undocumented))
    values = [value for _, value, _ in codes]
    if len(set(values)) != len(values):
        raise SystemExit(f"{HEADER}: two status codes have the same value")

    other = re.search(r"/\*\*\s*Any other status:((?:(?!\*/).)*)\*/", text, re.S)
    if not other:
        raise SystemExit(f"{HEADER}: no comment 'Any other status: ...'")

    block = re.search(r"/\* What a host program does with a status\.((?:(?!\*/).)*)\*/", text, re.S)
    if not block:
        raise SystemExit(f"{HEADER}: no comment 'What a host program does with a status.'")
    entries = []
    for line in block.group(1).split("\n"):
        line = re.sub(r"^\s*\*", "", line)
        if line.startswith("   ") and not line.startswith("    "):
            entries.append(line.strip())
        elif line.startswith("     ") and entries:
            entries[-1] += " " + line.strip()
    advice = []
    defined = set(values)
    for entry in entries:
        fields = [field.strip() for field in entry.split(" | ")]
        if len(fields) != 3:
            raise SystemExit(f"{HEADER}: the advice '{entry}' is not 'statuses | what happened | what to do'")
        unknown = [number for number in re.findall(r"\b\d+\b", fields[0]) if int(number) not in defined]
        if unknown:
            raise SystemExit(f"{HEADER}: the advice for '{fields[0]}' names undefined codes " + ", ".join(unknown))
        advice.append(tuple(fields))
    if not advice:
        raise SystemExit(f"{HEADER}: the comment 'What a host program does with a status.' has no entries")

    functions = re.findall(r"^VMX_API \w+ VMX_CALL (\w+)\(", text, re.M)
    return codes, comment_text(other.group(1)), advice, functions


def markdown(text, functions):
    """The header's words for a table cell: the library's names as code."""
    names = r"\b(" + "|".join(map(re.escape, functions)) + r"|VMX_\w+)\b"
    return re.sub(names, r"`\1`", text).replace("|", "\\|")


def tables(codes, other, advice, functions):
    """Each table's lines, by name."""
    cell = lambda text: markdown(text, functions)
    codes_table = ["| Code | Constant | Meaning |", "|---|---|---|"]
    codes_table += [f"| {value} | `{name}` | {cell(meaning)} |" for name, value, meaning in codes]
    codes_table.append(f"| other | | {cell(other)} |")
    advice_table = ["| Status | What happened | What to do |", "|---|---|---|"]
    advice_table += ["| " + " | ".join(map(cell, entry)) + " |" for entry in advice]
    return {"codes": codes_table, "advice": advice_table}


def with_tables(path, lines, written):
    """The markdown file's lines with each table between its markers written anew; an
    error when a file has no table, or a marker is not once and in order."""
    found = 0
    for table in TABLES:
        begins = [i for i, line in enumerate(lines) if line.strip() == begin_marker(table)]
        ends = [i for i, line in enumerate(lines) if line.strip() == end_marker(table)]
        if not begins and not ends:
            continue
        if len(begins) != 1 or len(ends) != 1 or begins[0] > ends[0]:
            raise SystemExit(f"{path}: expected the line '{begin_marker(table)}' once and, after it, "
                             f"'{end_marker(table)}' once")
        lines = lines[:begins[0] + 1] + [""] + written[table] + [""] + lines[ends[0]:]
        found += 1
    if not found:
        raise SystemExit(f"{path}: no status table's markers ('{begin_marker(TABLES[0])}'...)")
    return lines


def copy_problems(source, header_values):
    """What the CLI's words and the bindings get wrong about the header's codes, by file."""
    def read(path):
        with open(os.path.join(source, path), encoding="utf-8") as f:
            return f.read()

    problems = {}
    worded = re.findall(r"^\s*case (VMX_STATUS_\w+):", read(CLI_TEXTS), re.M)
    cli = [f"{name} is worded twice" for name in sorted({n for n in worded if worded.count(n) > 1})]
    cli += [f"{name} ({header_values[name]}) has no words" for name in sorted(header_values.keys() - set(worded))]
    cli += [f"{name} is not in the header" for name in sorted(set(worded) - header_values.keys())]
    problems[CLI_TEXTS] = cli

    for path, (constant, name_case) in BINDINGS.items():
        text = read(path)
        constants = dict((name, int(value)) for name, value in re.findall(constant, text, re.M))
        names = re.findall(name_case, text, re.M)
        found = [f"{name} ({header_values[name]}) is missing" for name in sorted(header_values.keys() - constants.keys())]
        found += [f"{name} is not in the header" for name in sorted(constants.keys() - header_values.keys())]
        found += [f"{name} is {constants[name]}, the header's is {header_values[name]}"
                  for name in sorted(header_values.keys() & constants.keys()) if header_values[name] != constants[name]]
        found += [f"StatusName gives {case} the name {text_}" for case, text_ in names if case != text_]
        named = {case for case, text_ in names if case == text_}
        found += [f"StatusName does not name {name}" for name in sorted(header_values.keys() - named)]
        problems[path] = found
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true",
                      help="fail when a table or a copy in the code differs from the header")
    mode.add_argument("--write", action="store_true", help="write the tables into the markdown files")
    parser.add_argument("--source", default=os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")),
                        help="the source tree (default: the one this script is in)")
    parser.add_argument("files", nargs="*", help=f"markdown files holding status tables (default: {GUIDE})")
    args = parser.parse_args()

    with open(os.path.join(args.source, HEADER), encoding="utf-8") as f:
        header_text = f.read()
    header = read_header(header_text)
    written = tables(*header)
    failed = False
    for path in args.files or [os.path.join(args.source, GUIDE)]:
        try:
            with open(path, encoding="utf-8") as f:
                current = f.read().split("\n")
        except OSError as error:
            raise SystemExit(f"{path}: {error.strerror}")
        wanted = with_tables(path, current, written)
        if wanted == current:
            continue
        if args.write:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(wanted))
            print(f"{path}: the status tables were written from {HEADER}")
            continue
        sys.stdout.writelines(difflib.unified_diff([line + "\n" for line in current],
                                                   [line + "\n" for line in wanted],
                                                   path, f"{path} as {HEADER} makes it"))
        print(f"FAILED: {path} differs from {HEADER}: run scripts/status_codes.py --write")
        failed = True

    if args.check:
        header_values = {name: value for name, value, _ in header[0]}
        for path, problems in copy_problems(args.source, header_values).items():
            if problems:
                print(f"FAILED: {path}:\n  " + "\n  ".join(problems))
                failed = True
            else:
                print(f"ok: {path} has the header's {len(header_values)} status codes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
