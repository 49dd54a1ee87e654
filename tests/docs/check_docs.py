#!/usr/bin/env python3
"""The links of the README and the guides, and their runnable blocks.

  check_docs.py --source DIR links
  check_docs.py --source DIR runnable --build DIR [--timeout SECONDS]

links: every relative link and image in README.md and docs/**/*.md leads to
a file or folder of the tree, and every #anchor to a heading of the page it
names (as GitHub makes them: lower case, punctuation dropped, spaces as
hyphens, -1, -2 after a repeated heading), or to a line of a source file
(#L12, #L12-L20). The links the sources under include/ and src/ (code and
CMake files) make into the guides (README.md#..., docs/NAME.md#...) are
held to the same.

runnable: every fenced sh block whose fence follows the line
<!-- runnable --> runs to success under bash -euo pipefail, within the time
limit, from a scratch copy of the tree's top (its entries linked, build/ the
build named), with a scratch HOME; what the block leaves running is stopped
after it.

Each fault is one line, FILE:LINE: what; the exit status is 1 when there
is any.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

RUNNABLE_MARK = "<!-- runnable -->"
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})\s*([^`\s]*)")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)\s*$")
# [text](target "title") and ![alt](target); the target may be in <...>.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:[ \t]*(<[^>]*>|\S+)", re.MULTILINE)
HTML_LINK = re.compile(r"<(?:a|img)\s[^>]*?(?:href|src)=\"([^\"]*)\"", re.IGNORECASE)
HTML_ANCHOR = re.compile(r"<a\s[^>]*?(?:name|id)=\"([^\"]*)\"", re.IGNORECASE)
# `code`, within a paragraph (no blank line in it).
CODE_SPAN = re.compile(r"(`+)((?:(?!\n[ \t]*\n)[^`])(?:(?!\n[ \t]*\n).)*?)\1(?!`)", re.DOTALL)
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
LINE_ANCHOR = re.compile(r"^L(\d+)(?:-L(\d+))?$")
# What a source's comment names of the guides: README.md or docs/NAME.md,
# from the tree's top, with or without an anchor.
SOURCE_REFERENCE = re.compile(r"(?<![\w/.-])((?:README|docs/[\w.-]+)\.md)(?:#([\w-]+))?")
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp", ".cmake", ".in"}


def pages(source):
    found = [source / "README.md"] if (source / "README.md").is_file() else []
    return found + sorted((source / "docs").rglob("*.md"))


def lines_outside_code(text):
    """(line number, line) of the lines outside fenced blocks."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)
        elif fence is not None and match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                and not match.group(2):
            fence = None
        elif fence is None:
            yield number, line


def slug(heading):
    """GitHub's anchor of a heading's text."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link: its text
    text = re.sub(r"<[^>]+>", "", text)  # HTML tags
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors_of(page):
    anchors, seen = set(), {}
    previous = None
    for _, line in lines_outside_code(page.read_text()):
        text = None
        atx = ATX_HEADING.match(line)
        underline = SETEXT_UNDERLINE.match(line)
        if atx:
            text = atx.group(2)
        elif underline and previous and previous.strip() and not previous.lstrip().startswith(("|", "-", "*", ">")) \
                and not ATX_HEADING.match(previous):
            text = previous.strip()
        if text is not None:
            base = slug(text)
            count = seen.get(base, 0)
            seen[base] = count + 1
            anchors.add(base if count == 0 else f"{base}-{count}")
        anchors.update(HTML_ANCHOR.findall(line))
        previous = line
    return anchors


class LinkChecker:
    def __init__(self, source):
        self.source = source.resolve()
        self.anchor_cache = {}
        self.faults = []

    def fault(self, where, number, what):
        self.faults.append(f"{where.relative_to(self.source)}:{number}: {what}")

    def anchors(self, page):
        if page not in self.anchor_cache:
            self.anchor_cache[page] = anchors_of(page)
        return self.anchor_cache[page]

    def check_target(self, where, number, base, target):
        """A link's target, relative to the folder base."""
        target = target.strip("<>")
        if not target or EXTERNAL.match(target):
            return
        path_part, _, anchor = target.partition("#")
        path = (base / path_part).resolve() if path_part else where
        if not path.is_relative_to(self.source):
            self.fault(where, number, f"{target}: leads out of the tree")
            return
        if not path.exists():
            self.fault(where, number, f"{target}: no such file")
            return
        if not anchor:
            return
        if path.suffix == ".md":
            if anchor not in self.anchors(path):
                self.fault(where, number, f"{target}: no heading makes #{anchor}")
            return
        line = LINE_ANCHOR.match(anchor)
        if path.is_file() and line:
            count = len(path.read_bytes().splitlines())
            if max(int(n) for n in line.groups() if n) > count:
                self.fault(where, number, f"{target}: {path.name} has {count} lines")
            return
        self.fault(where, number, f"{target}: #{anchor} is no heading or line anchor")

    def check_page(self, page):
        # The whole page at once, so that a link whose text is wrapped over
        # lines is found; fenced blocks and code spans blanked out in place,
        # so that offsets still give line numbers.
        kept = dict(lines_outside_code(page.read_text()))
        lines = page.read_text().splitlines()
        text = "\n".join(kept.get(number, "") for number in range(1, len(lines) + 1))
        text = CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
        for pattern in (INLINE_LINK, HTML_LINK, REFERENCE_DEFINITION):
            for match in pattern.finditer(text):
                number = text.count("\n", 0, match.start(1)) + 1
                self.check_target(page, number, page.parent, match.group(1))

    def check_sources(self):
        for folder in ("include", "src"):
            for path in sorted((self.source / folder).rglob("*")):
                if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                    continue
                for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                    for reference in SOURCE_REFERENCE.finditer(line):
                        self.check_target(path, number, self.source, reference.group(0))


def runnable_blocks(page):
    """(first line number, text) of each runnable sh block."""
    lines = page.read_text().splitlines()
    number = 0
    while number < len(lines):
        fence = FENCE.match(lines[number])
        if fence and number > 0 and lines[number - 1].strip() == RUNNABLE_MARK and fence.group(2) == "sh":
            end = number + 1
            while end < len(lines) and not (lines[end].lstrip().startswith(fence.group(1)) and
                                            not lines[end].strip().strip(fence.group(1)[0])):
                end += 1
            yield number + 1, "\n".join(lines[number + 1:end]) + "\n"
            number = end
        number += 1


def scratch_top(source, build, scratch):
    """A folder that stands for the tree's top: each entry linked, build/ the build."""
    top = scratch / "top"
    top.mkdir()
    for entry in source.iterdir():
        if entry.name not in ("build", ".git"):
            (top / entry.name).symlink_to(entry)
    (top / "build").symlink_to(build.resolve())
    return top


def run_block(page, number, block, top, scratch, timeout):
    """The block's fault, or None when it ran to success."""
    home = Path(tempfile.mkdtemp(dir=scratch, prefix="home-"))
    environment = dict(os.environ, HOME=str(home), TMPDIR=str(home))
    # Its output to a file, not a pipe, so that what it leaves running in the
    # background holds up nothing.
    with open(home / "output", "w+b") as output:
        process = subprocess.Popen(["bash", "-euo", "pipefail", "-c", block], cwd=top, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            process.wait(timeout=timeout)
            fault = None if process.returncode == 0 else f"the runnable block exits {process.returncode}"
        except subprocess.TimeoutExpired:
            fault = f"the runnable block is not done in {timeout} s"
        finally:
            # What the block started in the background ends with it.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        output.seek(0)
        tail = output.read().decode(errors="replace").splitlines()[-15:]
    if fault is None:
        return None
    return f"{page}:{number}: {fault}" + "".join(f"\n    | {line}" for line in tail)


def check_runnable(source, build, timeout):
    faults, count = [], 0
    scratch = Path(tempfile.mkdtemp(prefix="vmx-docs-"))
    try:
        top = scratch_top(source, build, scratch)
        for page in pages(source):
            for number, block in runnable_blocks(page):
                count += 1
                fault = run_block(page.relative_to(source), number, block, top, scratch, timeout)
                if fault:
                    faults.append(fault)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return faults, f"{count} runnable blocks"


def report(faults, what):
    """Prints the faults and a last line of what was checked; the exit status."""
    for fault in faults:
        print(fault)
    print(f"{what}: {'ok' if not faults else f'{len(faults)} faults'}")
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("what", choices=["links", "runnable"])
    parser.add_argument("--build", type=Path)
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()
    source = args.source.resolve()
    if args.what == "links":
        checker = LinkChecker(source)
        for page in pages(source):
            checker.check_page(page)
        checker.check_sources()
        faults, what = checker.faults, f"{len(pages(source))} pages"
    else:
        if args.build is None:
            parser.error("runnable needs --build")
        faults, what = check_runnable(source, args.build, args.timeout)
    return report(faults, what)


if __name__ == "__main__":
    sys.exit(main())
