"""The example program of a binding (bindings/csharp with Mono, bindings/delphi with Free
Pascal), compiled as an integrator compiles it and run against libvelmorandix.so and the
reader emulator program: a read, the recharge that the issuer prepares from what the
example printed (R$ 400,00: a balance past 16 bits), and a read again; an empty line and no
input at all for the recharge text, where it stops after the read; a recharge text that the
library refuses; a reader that is not there. Both examples must print the same lines. Beside
it a small program of the calls the example leaves out (Calls.cs, calls.pas in Free Pascal's
default mode), against a card whose serial has its top bit set. The Pascal unit is also
compiled on its own in Free Pascal's default, Delphi and ObjFPC modes.

With --wine-exe, the Windows build of the Pascal example instead, under Wine beside
velmorandix.dll, its COM1 the Wine prefix's link --wine-link: the round, no recharge text, and
a port that does not open. The caller has checked for Wine and exported the prefix's
environment (tests/wine/pascal_wine_test.sh).

usage: binding_test.py --language csharp|delphi --source DIR --library FILE
                       --emulator PATH --issuer PATH --model PATH --work DIR [--require]
       binding_test.py --language delphi --source DIR --wine-exe EXE --wine-link LINK
                       --emulator PATH --issuer PATH --model PATH --work DIR
  --library    libvelmorandix.so as the build links with it
  --wine-exe   velmorandix-example.exe, in the folder of velmorandix.dll
  --wine-link  the link that the Wine prefix's COM1 is mapped to
  --work       a folder of the build tree; this run's own folder in it is emptied first
  --require    a missing compiler or runtime fails the test instead of skipping it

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

# The recharge of the round: R$ 400,00 on purse 1 takes the sample card's R$ 15,50 to
# R$ 415,50, 41550 centavos, past what a 16-bit Integer holds anywhere on the way (it would
# show as -23986).
AMOUNT = "40000"
BEFORE, AFTER = "15,50", "415,50"
BALANCES_AFTER = "41550 0"

# What the example prints for the sample card before it asks for the recharge text, line by
# line (each a regular expression).
READ_TRANSCRIPT = [
    r"library: Quorvane Ver\. [0-9.]+ - Producao",
    r"",
    r"== reading the card",
    rf"serial:  {SAMPLE_SERIAL} \(0x1A2B3C4D\)",
    rf"purse 1: R\$ {BEFORE}",
    r"purse 2: R\$ 0,00",
    rf"image:   {IMAGE}",
    r"",
    r"the host's recharge text for this card \(one line, or just Enter to stop here\):",
]

# Then, for the recharge: the library's own operator message ("Efetuando a Recarga") sits
# between the prompt and the recharge's report: standard output is shared, so a program that
# did not hand over its output before each call shows it out of order.
ROUND_TRANSCRIPT = READ_TRANSCRIPT + [
    r"",
    r"Efetuando a Recarga",
    rf"== recharged card {SAMPLE_SERIAL}",
    rf"purse 1: R\$ {AFTER}",
    r"purse 2: R\$ 0,00",
    r"",
    r"== reading the card again",
    rf"serial:  {SAMPLE_SERIAL} \(0x1A2B3C4D\)",
    rf"purse 1: R\$ {AFTER}",
    r"purse 2: R\$ 0,00",
    rf"image:   {IMAGE}",
]

# Or, given no recharge text, it stops after the read.
NO_RECHARGE_TRANSCRIPT = READ_TRANSCRIPT + [
    r"no recharge text given: the card was read, nothing written",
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


def run_example(command, env, answer=None, timeout=60, cwd=None):
    """Runs the example; once it has asked for the recharge text, answer(output so far)
    gives the line to type (None closes standard input). Returns (exit code, stdout,
    stderr), the lines of a Windows program ended in LF as a Linux program's are."""
    process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = queue.Queue()

    def pump(stream, sink):
        for line in iter(stream.readline, b""):
            sink.put(line.decode(errors="replace").replace("\r\n", "\n"))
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

class Native:
    """The example as built here, against libvelmorandix.so, its COM1 the emulator's
    pseudo-terminal through VELMORANDIX_COM1."""

    def __init__(self, args, command):
        self.args, self.command, self.cwd = args, command, None

    def reader(self, card, *options):
        return Emulator(self.args.emulator, card, *options)

    def environment(self, device):
        env = dict(os.environ)
        env["VELMORANDIX_COM1"] = device
        env["VELMORANDIX_NO_PAUSE"] = "1"
        # The Pascal program finds the library through the loader's path.
        library_dir = os.path.dirname(os.path.realpath(self.args.library))
        env["LD_LIBRARY_PATH"] = library_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        return env

    def run(self, device, answer=None):
        return run_example(self.command + [PARAMS], self.environment(device), answer,
                           cwd=self.cwd)


class UnderWine(Native):
    """The Windows example under Wine, run in its own folder beside velmorandix.dll as a
    host program runs; COM1 is the Wine prefix's port link (the caller exported the
    prefix's environment), aimed at the emulator's pseudo-terminal."""

    def __init__(self, args):
        super().__init__(args, ["wine", args.wine_exe])
        self.cwd = os.path.dirname(os.path.abspath(args.wine_exe))

    def reader(self, card, *options):
        if os.path.lexists(self.args.wine_link):
            os.remove(self.args.wine_link)
        return Emulator(self.args.emulator, card, "--link", self.args.wine_link, *options)

    def environment(self, device):
        if os.path.realpath(self.args.wine_link) != os.path.realpath(device):
            if os.path.lexists(self.args.wine_link):
                os.remove(self.args.wine_link)
            os.symlink(device, self.args.wine_link)
        env = dict(os.environ)
        env["VELMORANDIX_NO_PAUSE"] = "1"
        return env


def round_with_the_card(args, work, example):
    card = os.path.join(work, "round-card.txt")
    shutil.copyfile(args.card, card)
    emulator = example.reader(card)
    recharge = []

    def host_answer(output):
        first = section(output, "reading the card")
        serial = re.search(r"^serial:  ([0-9]+) ", first, flags=re.M)
        image = re.search(rf"^image:   ({IMAGE})$", first, flags=re.M)
        if not (serial and image):
            return None
        made = run([args.issuer, "--serial", serial.group(1), "--image", image.group(1),
                    "--amount", AMOUNT, "--purse", "1"], check=True)
        recharge.append(made.stdout.decode().strip())
        return recharge[0]

    try:
        code, output, errors = example.run(emulator.device, host_answer)
    finally:
        emulator.stop()
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("a read, a recharge of R$ 400,00 and a read again end with exit status 0", code == 0, shown)
    check("the example prints the read, the library's message, the recharge and the read again",
          matches_transcript(output, ROUND_TRANSCRIPT), shown)
    check(f"the balances read {BEFORE}, then {AFTER}, then {AFTER} again",
          f"purse 1: R$ {BEFORE}" in section(output, "reading the card")
          and f"purse 1: R$ {AFTER}" in section(output, f"recharged card {SAMPLE_SERIAL}")
          and f"purse 1: R$ {AFTER}" in section(output, "reading the card again"), shown)
    check(f"the card itself holds R$ {AFTER} on purse 1", balances(args.model, card) == BALANCES_AFTER)
    check("the issuer made a recharge text for the card the example read",
          bool(recharge) and re.fullmatch(r"[0-9A-F]{202,2000}", recharge[0]) is not None)
    check("the recharge text (it carries a purse key) is never shown",
          bool(recharge) and recharge[0] not in output + errors)


def no_recharge_text(args, work, example):
    """Just Enter, or the end of the input, at the prompt: a read alone."""
    for case, answer in (("an empty line", lambda _: "  "), ("no input at all", None)):
        card = os.path.join(work, "read-only-card.txt")
        shutil.copyfile(args.card, card)
        emulator = example.reader(card)
        try:
            code, output, errors = example.run(emulator.device, answer)
        finally:
            emulator.stop()
        shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
        check(f"given {case} for the recharge text, the example stops after the read, exit status 0",
              code == 0 and matches_transcript(output, NO_RECHARGE_TRANSCRIPT), shown)
        check(f"and the card given {case} still holds R$ {BEFORE}",
              balances(args.model, card) == "1550 0")


def refused_recharge_text(args, work, example):
    card = os.path.join(work, "refused-card.txt")
    shutil.copyfile(args.card, card)
    emulator = example.reader(card)
    try:
        code, output, errors = example.run(emulator.device, lambda _: "00112233")
    finally:
        emulator.stop()
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("a recharge text too short is reported with its status and constant, exit status 1",
          code == 1 and output.rstrip("\n").endswith(
              "\nwriteCardSPTrans failed: status 46 (VMX_STATUS_BAD_RECHARGE_TEXT)"), shown)
    check("the card refused a recharge still holds R$ 15,50", balances(args.model, card) == "1550 0")


def no_reader(args, work, example):
    missing = os.path.join(work, "no-such-device")
    code, output, errors = example.run(missing)
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("a port that does not open is reported with its status and constant, exit status 1",
          code == 1 and output.rstrip("\n").endswith(
              "\ninitApplication failed: status 2 (VMX_STATUS_PORT_OR_READER)"), shown)


def the_other_calls(args, work, calls):
    card = os.path.join(work, "calls-card.txt")
    emulator = calls.reader(card, "--new-card", CALLS_SERIAL)
    try:
        code, output, errors = calls.run(emulator.device)
    finally:
        emulator.stop()
    shown = f"exit {code}\nstdout:\n{output}\nstderr:\n{errors}"
    check("the version, hexaToAsc, ascToHexa, hasCard and closeApplication through the binding",
          code == 0 and matches_transcript(output, CALLS_TRANSCRIPT), shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--language", choices=["csharp", "delphi"], required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    for name in ("emulator", "issuer", "model"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--library")
    parser.add_argument("--wine-exe")
    parser.add_argument("--wine-link")
    parser.add_argument("--require", action="store_true")
    args = parser.parse_args()
    args.card = os.path.join(args.source, "emulator", "cards", "sample-card.txt")
    wine = args.wine_exe is not None
    if wine != (args.wine_link is not None) or wine == (args.library is not None):
        parser.error("either --library, or --wine-exe with --wine-link")
    if wine and args.language != "delphi":
        parser.error("--wine-exe runs the Pascal example")

    work = os.path.join(args.work, args.language + ("-wine" if wine else ""))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if wine:
        # The caller checked for Wine and readied its prefix.
        example = UnderWine(args)
        round_with_the_card(args, work, example)
        no_recharge_text(args, work, example)
        no_reader(args, work, example)
    else:
        build = build_csharp if args.language == "csharp" else build_delphi
        programs, missing = build(args, work)
        if missing:
            if args.require:
                print(f"ERROR: {missing} (the bindings must be tested here)")
                return 1
            print(f"SKIPPED: {missing}")
            return SKIP
        if "example" in programs:
            example = Native(args, programs["example"])
            round_with_the_card(args, work, example)
            no_recharge_text(args, work, example)
            refused_recharge_text(args, work, example)
            no_reader(args, work, example)
        if "calls" in programs:
            the_other_calls(args, work, Native(args, programs["calls"]))
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
