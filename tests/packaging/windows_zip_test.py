"""The Windows zip as an integrator unpacks it: exactly its files, the
DLL's export table (its eight names and nothing else), the DES library's two
entry points, the ready-built Pascal example (the very .exe that the Wine
test runs), and README.txt's advice, with the sample secrets' warning at its
top when the build carries them.

  windows_zip_test.py --packages DIR --source DIR (--example EXE | --no-example)
                      [--sample-secrets] [--require]
  windows_zip_test.py --no-mingw [--require]

--example: velmorandix-example.exe as the cross build made it; --no-example:
there was no Free Pascal for Windows, so the zip has none, which fails the
test under --require. Exits 77 (skipped) without the Windows build, unless
--require.
"""
import argparse
import pathlib
import struct
import sys
import zipfile

SKIPPED = 77
VERSION = "1.0.2"
EIGHT_EXPORTS = sorted([
    "ascToHexa", "closeApplication", "getVersionInfo", "hasCard", "hexaToAsc",
    "initApplication", "readCardSPTrans", "writeCardSPTrans"])
# What each library of the zip exports, by name.
EXPORTS = {
    "velmorandix.dll": EIGHT_EXPORTS,
    "stm4xw32.dll": ["STM_SingleDES", "STM_TripleDES"],
}
# What README.txt must tell, each as it stands there.
README_ADVICE = [
    "32-bit (x86) process",
    "initApplication(\"0;0;0;1:9600,8,0,0\")",
    "from one thread and one call at a time",
    "COM10 and\r\nabove included",
    "Latency Timer (msec) = 1",
    "VELMORANDIX_TRACE",
    "VELMORANDIX_NO_PAUSE=1",
    "lib /def:velmorandix.def /machine:x86",
    "velmorandix-example.exe \"0;0;0;1:9600,8,0,0\"",
    "press Enter",
]
EXAMPLE = "velmorandix-example.exe"


def expected_files(source, top, example):
    files = ["velmorandix.dll", "velmorandix.dll.a", "velmorandix.def",
             "velmorandix-terminal.exe", "stm4xw32.dll", "README.txt",
             "include/velmorandix.h"]
    if example:
        files.append(EXAMPLE)
    if (source / "CHANGELOG.md").is_file():
        files.append("CHANGELOG.md")
    bindings = source / "bindings"
    for pattern in ("*.cs", "*.pas", "*.dpr"):
        files += ["bindings/" + path.relative_to(bindings).as_posix()
                  for path in bindings.rglob(pattern) if path.is_file()]
    return sorted(top + "/" + name for name in files)


def pe_export_names(image):
    """The names in a PE32 image's export table, and its count of functions."""
    if image[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", image, pe + 4)
    if machine != 0x14C:
        raise ValueError(f"machine {machine:#x}, not i386")
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        raise ValueError("not PE32")
    export_rva, export_size = struct.unpack_from("<II", image, optional + 96)
    if export_rva == 0:
        return [], 0
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", image, table + 40 * i)
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} in no section")

    directory = offset(export_rva)
    functions, names, _, names_rva, _ = struct.unpack_from("<IIIII", image, directory + 20)
    result = []
    for i in range(names):
        name_at = offset(struct.unpack_from("<I", image, offset(names_rva) + 4 * i)[0])
        result.append(image[name_at:image.index(b"\0", name_at)].decode("ascii"))
    return sorted(result), functions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", type=pathlib.Path)
    parser.add_argument("--source", type=pathlib.Path)
    parser.add_argument("--sample-secrets", action="store_true")
    parser.add_argument("--example", type=pathlib.Path)
    parser.add_argument("--no-example", action="store_true")
    parser.add_argument("--no-mingw", action="store_true")
    parser.add_argument("--require", action="store_true")
    args = parser.parse_args()
    if args.no_mingw:
        print("no Windows build (mingw-w64 missing): no zip to check")
        return 1 if args.require else SKIPPED

    if (args.example is None) == (not args.no_example):
        parser.error("either --example or --no-example")

    failures = []

    def check(what, condition, detail=""):
        print(("ok: " if condition else "FAILED: ") + what + ("" if condition else f" {detail}"))
        if not condition:
            failures.append(what)

    top = f"velmorandix-{VERSION}-win32" + ("-SAMPLE-SECRETS" if args.sample_secrets else "")
    path = args.packages / (top + ".zip")
    zips = sorted(p.name for p in args.packages.glob("*.zip"))
    check(f"the zip is named {path.name}, alone in its folder", zips == [path.name], zips)
    if not path.is_file():
        return 1
    with zipfile.ZipFile(path) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        if args.no_example:
            print(f"no Free Pascal for Windows in this build: the zip has no {EXAMPLE}")
            check(f"the zip holds the ready-built {EXAMPLE}", not args.require,
                  "(fp-compiler and fpc-source must be installed here)")
        expected = expected_files(args.source, top, not args.no_example)
        check("the zip holds exactly what it should", names == expected,
              f"\n  extra: {sorted(set(names) - set(expected))}"
              f"\n  missing: {sorted(set(expected) - set(names))}")

        def member(name):
            return archive.read(f"{top}/{name}") if f"{top}/{name}" in names else b""

        for program, wanted in EXPORTS.items():
            try:
                exported, functions = pe_export_names(member(program))
            except (ValueError, struct.error) as error:
                check(f"{program} is a 32-bit PE image", False, error)
                continue
            check(f"{program} exports exactly {len(wanted)} names", exported == wanted, exported)
            check(f"{program} has no export without a name", functions == len(wanted), functions)

        if args.example:
            shipped = member(EXAMPLE)
            check(f"{EXAMPLE} is the one the Wine test runs",
                  shipped and shipped == args.example.read_bytes())
            try:
                exported, _ = pe_export_names(shipped)
                check(f"{EXAMPLE} is a 32-bit PE program that exports nothing", exported == [],
                      exported)
            except (ValueError, struct.error) as error:
                check(f"{EXAMPLE} is a 32-bit PE image", False, error)

        for name, original in (("include/velmorandix.h", "include/velmorandix.h"),
                               ("velmorandix.def", "windows/velmorandix.def")):
            check(f"{name} is the tree's {original}",
                  member(name) == (args.source / original).read_bytes())

        readme = member("README.txt").decode("ascii", "replace")
        warned = readme.startswith("WARNING: SAMPLE SECRETS.")
        if args.sample_secrets:
            check("README.txt begins with the sample secrets' warning", warned, readme[:80])
        else:
            check("README.txt warns of nothing", "SAMPLE" not in readme, readme[:80])
        check("README.txt is a Windows text file (CR LF)",
              "\n" in readme and readme.count("\n") == readme.count("\r\n"))
        check("README.txt has no unfilled field", "@" not in readme)
        check(f"README.txt names version {VERSION}", f"velmorandix {VERSION} for Windows" in readme)
        for advice in README_ADVICE:
            check(f"README.txt tells {advice!r}", advice in readme)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
