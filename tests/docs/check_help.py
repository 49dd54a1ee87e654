#!/usr/bin/env python3
"""Every program's --help, and the installed programs' manual pages.

  check_help.py --source DIR --build DIR

For each program the tree builds for people to run (cli/, emulator/,
bench/): --help exits 0 and its first line says what the program
is for (a sentence, not the usage line); every option its main source
compares an argument with is in --help. For each installed program: its
manual page (build/man/NAME.1.gz) holds every option --help lists, so that
a page made from an older --help, or an option left out of both, fails.
"""
import argparse
import gzip
import re
import subprocess
import sys
from pathlib import Path

from check_docs import report

# (the program in the build tree, its main source, whether it is installed)
PROGRAMS = [
    ("cli/velmorandix", "cli/main.cpp", True),
    ("cli/velmorandix-terminal", "cli/terminal_main.cpp", True),
    ("cli/velmorandix-terminal-conf", "cli/terminal_conf_main.cpp", True),
    ("emulator/vmx-reader-emu", "emulator/vmx_reader_emu_main.cpp", False),
    ("emulator/vmx-issuer", "emulator/vmx_issuer_main.cpp", False),
    ("emulator/vmx-benefit-issuer", "emulator/benefit/vmx_benefit_issuer_main.cpp", False),
    ("emulator/host/vmx-host-emu", "emulator/host/vmx_host_emu_main.cpp", False),
    ("bench/vmx-bench", "bench/vmx_bench.cpp", False),
    ("bench/vmx-terminal-bench", "bench/vmx_terminal_bench.cpp", False),
    ("bench/vmx-transit-bench", "bench/vmx_transit_bench.cpp", False),
]
OPTION = re.compile(r"--[a-z][a-z0-9-]*")
# --help and -h are how the text is asked for, not options the page explains.
ASKING_FOR_HELP = {"--help"}


# The folders whose programs people run; the tests' own tools stay out.
PROGRAM_FOLDERS = ["cli", "emulator", "emulator/host", "bench"]


def built_programs(source):
    """The names of the programs the folders' CMake files build."""
    names = set()
    for folder in PROGRAM_FOLDERS:
        files = [source / folder / "CMakeLists.txt", *sorted((source / folder).glob("*.cmake"))]
        text = "".join(path.read_text() for path in files)
        renamed = dict(re.findall(r"set_target_properties\((\S+) PROPERTIES OUTPUT_NAME (\S+)\)", text))
        names.update(renamed.get(target, target) for target in re.findall(r"add_executable\((\S+)", text))
    return names


def source_options(path):
    return set(re.findall(r'"(--[a-z][a-z0-9-]*)"', path.read_text())) - ASKING_FOR_HELP


def page_text(path):
    """The page's words, roff's escapes and fonts taken out."""
    text = gzip.decompress(path.read_bytes()).decode()
    text = re.sub(r"\\f[A-Z]|\\f\(..|\\[,/&]", "", text)
    return text.replace("\\-", "-")


def check(source, build):
    faults = [f"{name} is built and not in this check's list"
              for name in sorted(built_programs(source) - {Path(p).name for p, _, _ in PROGRAMS})]
    for program, main_source, installed in PROGRAMS:
        name = Path(program).name
        try:
            run = subprocess.run([str(build / program), "--help"], capture_output=True, text=True,
                                 timeout=20, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            faults.append(f"{name} --help does not end within 20 s")
            continue
        if run.returncode != 0:
            faults.append(f"{name} --help exits {run.returncode}")
            continue
        lines = run.stdout.splitlines()
        first = lines[0] if lines else ""
        if first.lower().startswith("usage") or not first.endswith("."):
            faults.append(f"{name} --help: the first line does not say what it is for: {first!r}")
        listed = set(OPTION.findall(run.stdout))
        for option in sorted(source_options(source / main_source) - listed):
            faults.append(f"{name} takes {option}, which --help does not list")
        if not installed:
            continue
        page = build / "man" / f"{name}.1.gz"
        if not page.is_file():
            faults.append(f"{name}: no manual page {page}")
            continue
        text = page_text(page)
        for option in sorted(listed - set(OPTION.findall(text))):
            faults.append(f"{name}: {option} is in --help and not in its manual page")
        if not re.search(rf"^{re.escape(name)} - {re.escape(first[0].lower() + first[1:-1])}$", text,
                         re.MULTILINE):
            faults.append(f"{name}: the manual page's NAME line is not the first line of --help")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    args = parser.parse_args()
    return report(check(args.source, args.build), f"{len(PROGRAMS)} programs")


if __name__ == "__main__":
    sys.exit(main())
