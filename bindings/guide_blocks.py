#!/usr/bin/env python3
"""The integrating guide's C# and Delphi blocks are copies of the declarations in the
binding files, so that the guide shows what the files say and cannot drift from them.

In each binding file the region between the comment lines "Guide begin" and "Guide end"
is the block; in docs/integrating.md the fenced block right after the line
"<!-- FILE: written by bindings/guide_blocks.py -->" holds its copy, dedented.

  bindings/guide_blocks.py --check   exit 1, with a diff, when a guide's block differs
  bindings/guide_blocks.py --write   copy the regions into the guide
"""

import argparse
import difflib
import os
import re
import sys
import textwrap

BINDINGS = ["bindings/csharp/Velmorandix.cs", "bindings/delphi/Velmorandix.pas"]
GUIDE = "docs/integrating.md"
BEGIN = re.compile(r"^\s*(//|\{)\s*Guide begin\b")
END = re.compile(r"^\s*(//|\{)\s*Guide end\b")


def region(path):
    """The lines between the markers, dedented; an error when the markers are not there
    once each, in order."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    begins = [i for i, line in enumerate(lines) if BEGIN.match(line)]
    ends = [i for i, line in enumerate(lines) if END.match(line)]
    if len(begins) != 1 or len(ends) != 1 or begins[0] > ends[0]:
        raise SystemExit(f"{path}: expected one 'Guide begin' and, after it, one 'Guide end' line")
    return textwrap.dedent("\n".join(lines[begins[0] + 1:ends[0]])).strip("\n").split("\n")


def replace_block(guide, name, block):
    """The guide's lines with the fenced block after NAME's marker replaced by block."""
    marker = f"<!-- {name}: written by bindings/guide_blocks.py -->"
    at = [i for i, line in enumerate(guide) if line.strip() == marker]
    if len(at) != 1:
        raise SystemExit(f"{GUIDE}: expected the line '{marker}' once, found it {len(at)} times")
    opening = at[0] + 1
    if opening >= len(guide) or not guide[opening].startswith("```"):
        raise SystemExit(f"{GUIDE}: a fenced block must follow '{marker}'")
    closing = next((i for i in range(opening + 1, len(guide)) if guide[i] == "```"), None)
    if closing is None:
        raise SystemExit(f"{GUIDE}: the block after '{marker}' is not closed")
    return guide[:opening + 1] + block + guide[closing:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="fail when a guide's block differs from its file")
    mode.add_argument("--write", action="store_true", help="copy each file's region into the guide")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the source tree (default: the one this script is in)")
    args = parser.parse_args()

    guide_path = os.path.join(args.source, GUIDE)
    with open(guide_path, encoding="utf-8") as f:
        current = f.read().split("\n")
    wanted = current
    for name in BINDINGS:
        wanted = replace_block(wanted, name, region(os.path.join(args.source, name)))

    if wanted == current:
        return 0
    if args.write:
        with open(guide_path, "w", encoding="utf-8") as f:
            f.write("\n".join(wanted))
        print(f"{GUIDE}: the binding blocks were written from their files")
        return 0
    sys.stdout.writelines(difflib.unified_diff([line + "\n" for line in current],
                                               [line + "\n" for line in wanted],
                                               GUIDE, f"{GUIDE} as the binding files make it"))
    print(f"{GUIDE} differs from the binding files: run bindings/guide_blocks.py --write")
    return 1


if __name__ == "__main__":
    sys.exit(main())
