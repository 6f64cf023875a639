#!/usr/bin/env python3
"""The units of a Darwin-configured tree, for scripts/darwin-check.

    darwin_units.py plan BUILD [--full]       the syntax checks, as BUILD/darwin-syntax/check.ninja
    darwin_units.py second ARM64-STAMP        (from the plan) a unit's x86_64 check
    darwin_units.py headers BUILD ALLOWED...  fail on a header outside the allowed folders
    darwin_units.py --self-test

`plan` reads BUILD/compile_commands.json (configured for arm64 with
cmake/DarwinCheck.cmake), prints the units that cannot be compiled here with
the reason of each, and writes a ninja file that checks every other unit for
syntax with its own build flags for arm64, and for x86_64 too where the unit's
own code reads differently there: both are preprocessed, and when the project's
part of the two (everything outside the SDK's, libc++'s and the libraries'
headers) is the same, the x86_64 check ends there; the headers of the x86_64
SDK have still been found. `--full` checks every unit for both. `headers` reads the
headers that ninja recorded and fails when one comes from anywhere else than
the allowed folders (the SDK's C library, libc++, the third-party folders):
a glibc header must never stand in for Darwin's.
"""
import json
import pathlib
import re
import shlex
import subprocess
import sys

# Apple's frameworks: no cross compiler carries their headers.
FRAMEWORKS = {
    "AppKit", "ApplicationServices", "Carbon", "Cocoa", "CoreFoundation", "CoreGraphics",
    "CoreServices", "DiskArbitration", "Foundation", "IOKit", "Network", "Security",
    "ServiceManagement", "SystemConfiguration", "UniformTypeIdentifiers", "UserNotifications",
}
INCLUDE_RE = re.compile(r'^\s*#\s*(?:include|import)\s*<(\w+)/', re.M)
# The configured architecture and what each architecture is called in a command.
TARGET_RE = re.compile(r"--target=arm64-apple-")
TARGETS = {"arm64": "--target=arm64-apple-", "x86_64": "--target=x86_64-apple-"}


def reason_left_out(path, text):
    """Why a unit cannot be compiled here, or None."""
    if path.suffix in (".m", ".mm"):
        return "Objective-C++: no Objective-C runtime or Foundation here"
    frameworks = sorted({m for m in INCLUDE_RE.findall(text) if m in FRAMEWORKS})
    if frameworks:
        return "includes Apple framework headers: " + ", ".join(frameworks)
    return None


def syntax_command(command, stamp):
    """The build command turned into a syntax check that lists its headers."""
    words = shlex.split(command)
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        out.append(word)
    if "-c" not in out:
        raise ValueError("not a compile command: " + command)
    out[out.index("-c"):out.index("-c")] = ["-fsyntax-only", "-MD", "-MF", stamp + ".d", "-MT", stamp]
    return " ".join(shlex.quote(w) for w in out)


def plan(build, full):
    build = pathlib.Path(build).resolve()
    units = json.loads((build / "compile_commands.json").read_text())
    stamps = build / "darwin-syntax"
    left_out = []
    checks = {}
    for unit in units:
        path = pathlib.Path(unit["file"])
        if not path.is_file():
            sys.exit(f"{path} is missing: its generator did not run")
        reason = reason_left_out(path, path.read_text(errors="replace"))
        if reason:
            left_out.append((path, reason))
            continue
        if not TARGET_RE.search(unit["command"]):
            sys.exit(f"{path}: no arm64 Darwin target in its command")
        stamp = str(stamps / "arm64" / re.sub(r"\W", "_", str(path))) + ".ok"
        checks[stamp] = {"file": str(path), "dir": unit["directory"], "command": unit["command"]}
    (stamps / "arm64").mkdir(parents=True, exist_ok=True)
    (stamps / "x86_64").mkdir(parents=True, exist_ok=True)
    (stamps / "units.json").write_text(json.dumps(checks))
    me = shlex.quote(str(pathlib.Path(__file__).resolve()))
    lines = [f"# Written by {pathlib.Path(__file__).name}", f"builddir = {stamps}",
             "rule check", "  command = cd $dir && $cmd && touch $out", "  description = arm64 $in",
             "  depfile = $out.d", "  deps = gcc",
             "rule second", f"  command = python3 {me} second $stamp{' --full' if full else ''} && touch $out",
             "  description = x86_64 $in", ""]
    for stamp, check in checks.items():
        second = stamp.replace("/arm64/", "/x86_64/")
        command = syntax_command(check["command"], stamp)
        lines += [f"build {ninja_escape(stamp)}: check {ninja_escape(check['file'])}",
                  f"  dir = {check['dir']}", f"  cmd = {command.replace('$', '$$')}",
                  f"build {ninja_escape(second)}: second {ninja_escape(check['file'])} | {ninja_escape(stamp)}",
                  f"  stamp = {stamp}"]
    (stamps / "check.ninja").write_text("\n".join(lines) + "\n")
    print(f"Darwin compile: {len(checks)} of {len(units)} units, for arm64 and x86_64")
    if left_out:
        print(f"Left out, {len(left_out)} (a Mac compiles them; no Linux compiler can):")
        for path, reason in left_out:
            print(f"  {path}: {reason}")


def project_part(preprocessed):
    """The lines of preprocessed code that come from no system header."""
    keep = True
    out = []
    for line in preprocessed.splitlines():
        if line.startswith("# ") and len(line) > 2 and line[2].isdigit():
            keep = " 3" not in line.split('"')[-1]
            continue
        if keep and line.strip():
            out.append(line)
    return out


def second(stamp, full):
    """x86_64: a syntax check where the unit's own code differs from arm64's."""
    check = json.loads((pathlib.Path(stamp).parents[1] / "units.json").read_text())[stamp]
    x86 = TARGET_RE.sub(TARGETS["x86_64"], check["command"])
    target = stamp.replace("/arm64/", "/x86_64/")
    marker = pathlib.Path(target + ".compiled")
    marker.unlink(missing_ok=True)

    def run(command):
        return subprocess.run(command, shell=True, cwd=check["dir"], capture_output=True, text=True)

    if not full:
        texts = []
        for command in (check["command"], x86):
            result = run(preprocess_command(command))
            if result.returncode != 0:
                sys.stderr.write(result.stderr)
                sys.exit(f"x86_64: {check['file']} failed")
            texts.append(project_part(result.stdout))
        if texts[0] == texts[1]:
            return
    result = run(syntax_command(x86, target))
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit(f"x86_64: {check['file']} failed")
    marker.touch()


def preprocess_command(command):
    words = syntax_command(command, "/dev/null").replace(
        " -fsyntax-only -MD -MF /dev/null.d -MT /dev/null", " -E -o -")
    return words


def ninja_escape(text):
    return text.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")


def outside(headers, allowed):
    """The headers not under one of the allowed folders."""
    roots = [a.rstrip("/") + "/" for a in allowed]
    return sorted({h for h in headers if not any(h.startswith(r) for r in roots)})


def headers(build, allowed):
    stamps = pathlib.Path(build) / "darwin-syntax"
    deps = subprocess.run(["ninja", "-f", str(stamps / "check.ninja"), "-t", "deps"],
                          check=True, capture_output=True, text=True).stdout
    found = [line.strip() for line in deps.splitlines() if line.startswith("    ")]
    stray = outside((str(pathlib.Path(h)) for h in found), allowed)
    if stray:
        print(f"{len(stray)} headers came from outside the macOS and third-party folders:")
        for h in stray[:20]:
            print("  " + h)
        sys.exit(1)


def self_test():
    cases = [
        ("a.mm", "", "Objective-C++"),
        ("a.cpp", "#include <SystemConfiguration/SystemConfiguration.h>\n", "SystemConfiguration"),
        ("a.cpp", "  #  import <AppKit/AppKit.h>\n", "AppKit"),
        ("a.cpp", "#include <sys/socket.h>\n#include <QtCore/QObject>\n", None),
        ("a.cpp", '#include "Foundation/Mine.hpp"\n', None),
    ]
    for name, text, expected in cases:
        reason = reason_left_out(pathlib.Path(name), text)
        assert (reason is None) == (expected is None) and (expected is None or expected in reason), \
            (name, text, reason)
    # CMake writes a string definition with escaped quotes, which the compiler must still see.
    command = r'/usr/bin/clang++ --target=arm64-apple-macos14.0 -DX=\"a\ b\" -o x.o -c /s/a.cpp'
    assert syntax_command(command, "/t/s.ok") == (
        "/usr/bin/clang++ --target=arm64-apple-macos14.0 '-DX=\"a b\"' -fsyntax-only -MD -MF "
        "/t/s.ok.d -MT /t/s.ok -c /s/a.cpp"), syntax_command(command, "/t/s.ok")
    assert outside(["/z/libc/a.h", "/usr/include/stdio.h", "/src/a.hpp"], ["/z", "/src/"]) == \
        ["/usr/include/stdio.h"]
    text = '# 1 "/s/a.cpp"\nint a;\n# 1 "/sdk/stdio.h" 1 3\ntypedef int x;\n# 3 "/s/a.cpp" 2\nint b;\n'
    assert project_part(text) == ["int a;", "int b;"], project_part(text)
    print("darwin_units.py: self-test passed")


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        self_test()
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "plan":
        plan(sys.argv[2], sys.argv[3:] == ["--full"])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "second":
        second(sys.argv[2], sys.argv[3:] == ["--full"])
    elif len(sys.argv) >= 4 and sys.argv[1] == "headers":
        headers(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
