"""The status constants of each binding are the header's: the same names with the same
values, none missing and none extra, and each binding's StatusName gives every constant
its own name. A code renumbered or added in include/velmorandix.h and not in a binding,
or a name mistyped in a StatusName case, fails here.

usage: status_codes_test.py SOURCE_DIR
"""

import os
import re
import sys


def read(source, path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def main():
    source = sys.argv[1]
    header = dict((name, int(value)) for name, value in
                  re.findall(r"^#define (VMX_STATUS_\w+) (\d+)$", read(source, "include/velmorandix.h"), re.M))
    bindings = {
        "bindings/csharp/Velmorandix.cs": (
            r"public const byte (VMX_STATUS_\w+) = (\d+);",
            r'case (VMX_STATUS_\w+): return "(VMX_STATUS_\w+)";'),
        "bindings/delphi/Velmorandix.pas": (
            r"^\s*(VMX_STATUS_\w+) = (\d+);",
            r"^\s*(VMX_STATUS_\w+): StatusName := '(VMX_STATUS_\w+)';"),
    }
    failures = 0
    if len(header) < 20:
        print(f"FAILED: only {len(header)} status codes found in include/velmorandix.h")
        return 1
    for path, (constant, name_case) in bindings.items():
        text = read(source, path)
        constants = dict((name, int(value)) for name, value in re.findall(constant, text, re.M))
        names = re.findall(name_case, text, re.M)
        problems = []
        for name in sorted(header.keys() - constants.keys()):
            problems.append(f"{name} ({header[name]}) is missing")
        for name in sorted(constants.keys() - header.keys()):
            problems.append(f"{name} is not in the header")
        for name in sorted(header.keys() & constants.keys()):
            if header[name] != constants[name]:
                problems.append(f"{name} is {constants[name]}, the header's is {header[name]}")
        named = {case for case, text_ in names if case == text_}
        for case, text_ in names:
            if case != text_:
                problems.append(f"StatusName gives {case} the name {text_}")
        for name in sorted(header.keys() - named):
            problems.append(f"StatusName does not name {name}")
        if problems:
            failures += 1
            print(f"FAILED: {path}:\n  " + "\n  ".join(problems))
        else:
            print(f"ok: {path} has the header's {len(header)} status codes, each named by StatusName")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
