"""The example program of a binding (bindings/csharp with Mono, bindings/delphi with Free
Pascal), compiled as an integrator compiles it and run against libvelmorandix.so and the
reader emulator program: a read, the recharge that the issuer prepares from what the
example printed, and a read again; a recharge text that the library refuses; a reader that
is not there. Beside it a small program of the calls the example leaves out (Calls.cs,
calls.pas in Free Pascal's default mode), against a card whose serial has its top bit
set. The Pascal unit is also compiled on its own in Free Pascal's default, Delphi and
ObjFPC modes.

usage: binding_test.py --language csharp|delphi --source DIR --library FILE
                       --emulator PATH --issuer PATH --model PATH --work DIR [--require]
  --library  libvelmorandix.so as the build links with it
  --work     this test's own folder of the build tree (emptied first)
  --require  a missing compiler or runtime fails the test instead of skipping it

Exit status: 0 passed, 1 failed, 77 skipped (the compiler or runtime is not installed).
"""

import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
PARAMS = "0;0;0;1:9600,8,0,0"
SAMPLE_SERIAL = "439041101"  # 0x1A2B3C4D, the sample card's
IMAGE = r"[0-9A-F]{332}"

# What the example prints for the sample card and a recharge of R$ 10,00 on purse 1, line
# by line (each a regular expression). The library's own operator message ("Efetuando a
# Recarga") sits between the prompt and the recharge's report: standard output is shared,
# so a program that did not hand over its output before each call shows it out of order.
ROUND_TRANSCRIPT = [
    r"library: Quorvane Ver\. [0-9.]+ - Producao",
    r"",
    r"== reading the card",
    rf"serial:  {SAMPLE_SERIAL} \(0x1A2B3C4D\)",
    r"purse 1: R\$ 15,50",
    r"purse 2: R\$ 0,00",
    rf"image:   {IMAGE}",
    r"",
    r"the host's recharge text for this card \(one line\):",
    r"",
    r"Efetuando a Recarga",
    rf"== recharged card {SAMPLE_SERIAL}",
    r"purse 1: R\$ 25,50",
    r"purse 2: R\$ 0,00",
    r"",
    r"== reading the card again",
    rf"serial:  {SAMPLE_SERIAL} \(0x1A2B3C4D\)",
    r"purse 1: R\$ 25,50",
    r"purse 2: R\$ 0,00",
    rf"image:   {IMAGE}",
]

# What the calls program prints against a card with the serial 0xC1D2E3F4: a serial read
# through a signed 32-bit value would show as -1043143692.
CALLS_SERIAL = "0xC1D2E3F4"
CALLS_TRANSCRIPT = [
    r"version: Quorvane Ver\. [0-9.]+ - Producao",
    r"hexaToAsc: 4 001AFF80",
    r"ascToHexa: 3 7F-01-C3",
    r"initApplication: 0",
    r"hasCard: 0 3251823604",
    r"closeApplication: 0",
]

failures = []


def check(what, condition, detail=""):
    if condition:
        print(f"ok: {what}")
    else:
        print(f"FAILED: {what}" + (f"\n{detail}" if detail else ""))
        failures.append(what)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180,
                          **kwargs)


class Emulator:
    """vmx-reader-emu on a copy of the sample card; its pseudo-terminal's path is the first
    line it prints."""

    def __init__(self, program, card, *options):
        self.card = card
        self.process = subprocess.Popen([program, "--card", card, *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.device = self.process.stdout.readline().decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def run_example(command, env, answer=None, timeout=60):
    """Runs the example; once it has asked for the recharge text, answer(output so far)
    gives the line to type (None closes standard input). Returns (exit code, stdout,
    stderr)."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    lines = queue.Queue()

    def pump(stream, sink):
        for line in iter(stream.readline, b""):
            sink.put(line.decode(errors="replace"))
        sink.put(None)

    errors = queue.Queue()
    threading.Thread(target=pump, args=(process.stdout, lines), daemon=True).start()
    threading.Thread(target=pump, args=(process.stderr, errors), daemon=True).start()
    output = []
    try:
        while True:
            line = lines.get(timeout=timeout)
            if line is None:
                break
            output.append(line)
            if line.startswith("the host's recharge text") and process.stdin:
                text = answer("".join(output)) if answer else None
                if text is not None:
                    process.stdin.write(text.encode() + b"\n")
                process.stdin.close()
                process.stdin = None
        code = process.wait(timeout=timeout)
        if process.stdin:
            process.stdin.close()
    except (queue.Empty, subprocess.TimeoutExpired):
        process.kill()
        process.wait()
        return None, "".join(output), "(the example did not finish in time)"
    stderr = []
    while (line := errors.get(timeout=10)) is not None:
        stderr.append(line)
    return code, "".join(output), "".join(stderr)


def section(output, heading):
    parts = re.split(r"^== (.*)$", output, flags=re.M)
    for title, text in zip(parts[1::2], parts[2::2]):
        if title == heading:
            return text
    return ""


def matches_transcript(output, transcript):
    lines = output.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(transcript):
        return False
    return all(re.fullmatch(pattern, line) for pattern, line in zip(transcript, lines))


def balances(model, card):
    return run([model, "balances", card], check=True).stdout.decode().strip()


# --- building ---------------------------------------------------------------------------

def build_csharp(args, work):
    """The example and the binding compiled into Example.exe, with the library beside it as
    an integrator drops velmorandix.dll beside the program."""
    tools = [shutil.which("mcs"), shutil.which("mono")]
    if not all(tools):
        return None, "Mono's C# compiler or runtime is not installed (apt-get install mono-mcs mono-runtime)"
    binding = os.path.join(args.source, "bindings", "csharp", "Velmorandix.cs")
    programs = {}
    for name, source in (("example", os.path.join(args.source, "bindings", "csharp", "Example.cs")),
                         ("calls", os.path.join(HERE, "Calls.cs"))):
        program = os.path.join(work, os.path.basename(source).replace(".cs", ".exe"))
        compiled = run(["mcs", "-warnaserror+", "-out:" + program, binding, source])
        check(f"{os.path.basename(source)} compiles with the binding without a warning",
              compiled.returncode == 0, compiled.stdout.decode(errors="replace"))
        if compiled.returncode == 0:
            programs[name] = ["mono", program]
    shutil.copyfile(os.path.realpath(args.library), os.path.join(work, "libvelmorandix.so"))
    return programs, None


def build_delphi(args, work):
    """The unit alone in each mode, then the example, linked with libvelmorandix.so."""
    if not shutil.which("fpc"):
        return None, "Free Pascal is not installed (apt-get install fp-compiler fp-units-rtl)"
    source = os.path.join(args.source, "bindings", "delphi")
    for mode in ("fpc", "delphi", "objfpc"):
        units = os.path.join(work, "unit-" + mode)
        os.makedirs(units)
        compiled = run(["fpc", "-M" + mode, "-Sew", "-vw", "-FU" + units,
                        os.path.join(source, "Velmorandix.pas")])
        check(f"Velmorandix.pas compiles without a warning in Free Pascal's {mode} mode",
              compiled.returncode == 0, compiled.stdout.decode(errors="replace"))
    programs = {}
    for name, program_source in (("example", os.path.join(source, "Example.dpr")),
                                 ("calls", os.path.join(HERE, "calls.pas"))):
        units = os.path.join(work, "units-" + name)
        os.makedirs(units)
        program = os.path.join(work, name)
        compiled = run(["fpc", "-Sew", "-vw", "-FU" + units, "-Fu" + source,
                        "-Fl" + os.path.dirname(args.library), "-o" + program, program_source])
        check(f"{os.path.basename(program_source)} compiles and links with the unit without a warning",
              compiled.returncode == 0, compiled.stdout.decode(errors="replace"))
        if compiled.returncode == 0:
            programs[name] = [program]
    return programs, None


# --- the runs ---------------------------------------------------------------------------

def environment(args, device):
    env = dict(os.environ)
    env["VELMORANDIX_COM1"] = device
    env["VELMORANDIX_NO_PAUSE"] = "1"
    # The Pascal program finds the library through the loader's path.
    library_dir = os.path.dirname(os.path.realpath(args.library))
    env["LD_LIBRARY_PATH"] = library_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    return env


def round_with_the_card(args, work, example):
    card = os.path.join(work, "round-card.txt")
    shutil.copyfile(args.card, card)
    emulator = Emulator(args.emulator, card)
    recharge = []

    def host_answer(output):
        first = section(output, "reading the card")
        serial = re.search(r"^serial:  ([0-9]+) ", first, flags=re.M)
        image = re.search(rf"^image:   ({IMAGE})$", first, flags=re.M)
        if not (serial and image):
            return None
        made = run([args.issuer, "--serial", serial.group(1), "--image", image.group(1),
                    "--amount", "1000", "--purse", "1"], check=True)
        recharge.append(made.stdout.decode().strip())
        return recharge[0]

    try:
        code, output, errors = run_example(example + [PARAMS], environment(args, emulator.device),
                                           host_answer)
    finally:
        emulator.stop()
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("a read, a recharge of R$ 10,00 and a read again end with exit status 0", code == 0, shown)
    check("the example prints the read, the library's message, the recharge and the read again",
          matches_transcript(output, ROUND_TRANSCRIPT), shown)
    check("the balances read 15,50, then 25,50, then 25,50 again",
          "purse 1: R$ 15,50" in section(output, "reading the card")
          and "purse 1: R$ 25,50" in section(output, f"recharged card {SAMPLE_SERIAL}")
          and "purse 1: R$ 25,50" in section(output, "reading the card again"), shown)
    check("the card itself holds R$ 25,50 on purse 1", balances(args.model, card) == "2550 0")
    check("the issuer made a recharge text for the card the example read",
          bool(recharge) and re.fullmatch(r"[0-9A-F]{202,2000}", recharge[0]) is not None)
    check("the recharge text (it carries a purse key) is never shown",
          bool(recharge) and recharge[0] not in output + errors)


def refused_recharge_text(args, work, example):
    card = os.path.join(work, "refused-card.txt")
    shutil.copyfile(args.card, card)
    emulator = Emulator(args.emulator, card)
    try:
        code, output, errors = run_example(example + [PARAMS], environment(args, emulator.device),
                                           lambda _: "00112233")
    finally:
        emulator.stop()
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("a recharge text too short is reported with its status and constant, exit status 1",
          code == 1 and output.rstrip("\n").endswith(
              "\nwriteCardSPTrans failed: status 46 (VMX_STATUS_BAD_RECHARGE_TEXT)"), shown)
    check("the card refused a recharge still holds R$ 15,50", balances(args.model, card) == "1550 0")


def no_reader(args, work, example):
    missing = os.path.join(work, "no-such-device")
    code, output, errors = run_example(example + [PARAMS], environment(args, missing))
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("a port that does not open is reported with its status and constant, exit status 1",
          code == 1 and output.rstrip("\n").endswith(
              "\ninitApplication failed: status 2 (VMX_STATUS_PORT_OR_READER)"), shown)


def the_other_calls(args, work, calls):
    card = os.path.join(work, "calls-card.txt")
    emulator = Emulator(args.emulator, card, "--new-card", CALLS_SERIAL)
    try:
        code, output, errors = run_example(calls + [PARAMS], environment(args, emulator.device))
    finally:
        emulator.stop()
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("the version, hexaToAsc, ascToHexa, hasCard and closeApplication through the binding",
          code == 0 and matches_transcript(output, CALLS_TRANSCRIPT), shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--language", choices=["csharp", "delphi"], required=True)
    for name in ("source", "library", "emulator", "issuer", "model", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--require", action="store_true")
    args = parser.parse_args()
    args.card = os.path.join(args.source, "emulator", "cards", "sample-card.txt")

    work = os.path.join(args.work, args.language)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    build = build_csharp if args.language == "csharp" else build_delphi
    programs, missing = build(args, work)
    if missing:
        if args.require:
            print(f"ERROR: {missing} (the bindings must be tested here)")
            return 1
        print(f"SKIPPED: {missing}")
        return SKIP
    if "example" in programs:
        round_with_the_card(args, work, programs["example"])
        refused_recharge_text(args, work, programs["example"])
        no_reader(args, work, programs["example"])
    if "calls" in programs:
        the_other_calls(args, work, programs["calls"])
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
