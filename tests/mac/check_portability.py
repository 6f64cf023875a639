#!/usr/bin/env python3
"""Fails when a Linux-only call, field or path appears in code a Mac compiles.

    check_portability.py SOURCE_ROOT     scan src/, tests/, bench/ and fuzz/
    check_portability.py --self-test     check the checker on its table of cases

Files named *_linux.cpp are built on Linux only (cmake/FolderSources.cmake),
and so are the few files in LINUX_ONLY_FILES. Elsewhere a Linux-only name may
stand only where the preprocessor keeps it from a Mac: inside
`#if defined(__linux__)`, inside `#ifdef NAME` for the Linux-only macro NAME
itself (a capability test), or in the `#else` of `#if defined(__APPLE__)`.
Comments are ignored; strings are not (a "/proc/..." path is code).
"""
import pathlib
import re
import sys

# Each pattern: what it finds, and why a Mac does not have it.
LINUX_ONLY = [
    (r"\bpipe2\b", "pipe2: macOS has pipe() and fcntl(FD_CLOEXEC)"),
    (r"\baccept4\b", "accept4: macOS has accept() and fcntl(FD_CLOEXEC)"),
    (r"\bdup3\b", "dup3"),
    (r"\bSOCK_(CLOEXEC|NONBLOCK)\b", "SOCK_CLOEXEC / SOCK_NONBLOCK socket type flags"),
    (r"\bst_[amc]tim\b", "st_mtim / st_atim / st_ctim: macOS names them st_*timespec"),
    (r"\bcrc32_combine64\b|\bz_off64_t\b", "crc32_combine64: zlib declares it only with large-file macros"),
    (r"\b(u?mount|umount2)\s*\(", "mount / umount2"),
    (r"\bMNT_DETACH\b", "MNT_DETACH"),
    (r"/proc/", "/proc: no such file system on macOS"),
    (r"\bcopy_file_range\b", "copy_file_range"),
    (r"\bO_TMPFILE\b|\bO_PATH\b|\bAT_EMPTY_PATH\b|\bO_NOATIME\b", "Linux-only open flags"),
    (r"\bCLOCK_BOOTTIME\b", "CLOCK_BOOTTIME"),
    (r"\bMAP_POPULATE\b", "MAP_POPULATE"),
    (r"\bTCP_KEEPIDLE\b", "TCP_KEEPIDLE: macOS calls it TCP_KEEPALIVE"),
    (r"\b(epoll|inotify|eventfd|timerfd|signalfd|memfd_create|getrandom|prctl)\w*\s*\(",
     "Linux-only system call"),
    (r"\b(posix_fadvise|fallocate|sendfile|renameat2|sched_getaffinity|gettid|malloc_trim)\s*\(",
     "Linux-only or differently shaped call"),
    (r"#\s*include\s*<(linux/|sys/(epoll|inotify|prctl|sendfile|vfs|sysmacros)\.h|mntent\.h)",
     "Linux-only header"),
    (r"\b(off64_t|lseek64|stat64|TEMP_FAILURE_RETRY|program_invocation_name)\b", "glibc-only name"),
]
LINUX_ONLY_RE = [(re.compile(p), why) for p, why in LINUX_ONLY]
# Macros whose own #ifdef is a capability test.
GUARD_MACROS = {"__linux__", "__gnu_linux__", "O_TMPFILE", "MAP_POPULATE", "TCP_KEEPIDLE",
                "CLOCK_BOOTTIME", "SOCK_CLOEXEC", "SOCK_NONBLOCK", "O_PATH", "AT_EMPTY_PATH",
                "MNT_DETACH", "O_NOATIME"}

# Built only on Linux although not named *_linux: (path, reason).
LINUX_ONLY_FILES = {
    "tests/discovery/dnssd": "the dns_sd suite against Avahi's compatibility library (src/CMakeLists.txt)",
    "tests/support/DiscoveryTestSupport.hpp": "the private avahi namespace, included by Linux-only suites",
}

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".mm"}
SCANNED = ["src", "tests", "bench", "fuzz"]


def strip_comments(text):
    """Blanks out comments, keeping strings, line breaks and column positions."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def condition_kind(directive, condition):
    """'linux' when the branch that follows is kept from a Mac, 'apple' when
    only the #else branch is, otherwise None."""
    condition = condition.strip()
    if directive == "ifdef":
        names, negated = [condition], False
    elif directive == "ifndef":
        names, negated = [condition], True
    else:
        if "||" in condition:
            return None
        names = re.findall(r"defined\s*\(?\s*(\w+)", condition)
        negated = bool(re.match(r"!\s*defined", condition))
    if not negated and any(n in GUARD_MACROS for n in names):
        return "linux"
    if "__APPLE__" in names:
        return "linux" if negated else "apple"
    return None


def findings(text):
    """(line number, excerpt, reason) of every unguarded Linux-only name."""
    result = []
    stack = []  # per open #if: [kind, in_else]
    for number, line in enumerate(strip_comments(text).splitlines(), 1):
        m = re.match(r"\s*#\s*(ifdef|ifndef|if|elif|else|endif)\b(.*)", line)
        if m:
            directive, rest = m.groups()
            if directive in ("ifdef", "ifndef", "if"):
                stack.append([condition_kind(directive, rest), False])
            elif directive in ("elif", "else") and stack:
                # An #elif after a Linux-only branch is not itself Linux-only.
                stack[-1] = [stack[-1][0], True] if directive == "else" else [None, True]
            elif directive == "endif" and stack:
                stack.pop()
        guarded = any((kind == "linux" and not in_else) or (kind == "apple" and in_else)
                      for kind, in_else in stack)
        if guarded:
            continue
        for pattern, why in LINUX_ONLY_RE:
            if pattern.search(line):
                result.append((number, line.strip(), why))
    return result


def mac_compiled(root, path):
    rel = path.relative_to(root).as_posix()
    if path.stem.endswith("_linux"):
        return False
    return not any(rel == p or rel.startswith(p + "/") for p in LINUX_ONLY_FILES)


def scan(root):
    root = pathlib.Path(root)
    failures = []
    for top in SCANNED:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file() or not mac_compiled(root, path):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, excerpt, why in findings(text):
                failures.append(f"{path.relative_to(root)}:{number}: {why}: {excerpt}")
    # A header left out as Linux-only must only be included from Linux-only files.
    for name in (p for p in LINUX_ONLY_FILES if p.endswith(".hpp")):
        include = re.compile(r'#\s*include\s*"(support/)?' + re.escape(pathlib.Path(name).name) + '"')
        for top in SCANNED:
            for path in (root / top).rglob("*"):
                if (path.suffix in SOURCE_SUFFIXES and path.is_file() and mac_compiled(root, path)
                        and include.search(path.read_text(encoding="utf-8", errors="replace"))):
                    failures.append(f"{path.relative_to(root)}: includes {name}, which only Linux builds")
    return failures


SELF_TEST = [
    ("plain pipe2", "int f(int* p) { return ::pipe2(p, O_CLOEXEC); }", 1),
    ("stat field", "auto t = st.st_mtim.tv_sec;", 1),
    ("mac stat field", "auto t = st.st_mtimespec.tv_sec;", 0),
    ("proc path in a string", 'std::ifstream in("/proc/self/stat");', 1),
    ("mention in a comment", "// pipe2 and st_mtim are Linux-only\nint x;", 0),
    ("mention in a block comment", "/* accept4(fd, ...) */ int x;", 0),
    ("guarded by __linux__", "#if defined(__linux__)\n::pipe2(p, 0);\n#endif", 0),
    ("else of __linux__", "#if defined(__linux__)\nint a;\n#else\n::pipe2(p, 0);\n#endif", 1),
    ("capability test", "#ifdef O_TMPFILE\nopenat(d, \".\", O_TMPFILE);\n#endif", 0),
    ("else of __APPLE__", "#if defined(__APPLE__)\nst.st_mtimespec;\n#else\nst.st_mtim;\n#endif", 0),
    ("apple branch", "#ifdef __APPLE__\nst.st_mtim;\n#endif", 1),
    ("or-condition", "#if defined(__linux__) || defined(__APPLE__)\n::accept4(f, 0, 0, 0);\n#endif", 1),
    ("nested guard", "#ifdef __linux__\n#if X\n::umount2(p, MNT_DETACH);\n#endif\n#endif", 0),
    ("after the guard", "#ifdef __linux__\n#endif\n::mount(a, b, c, 0, d);", 1),
    ("socket flag", "::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);", 1),
    ("crc combine", "crc32_combine64(a, b, n);", 1),
    ("portable crc combine", "crc32_combine(a, b, n);", 0),
    ("word inside another", "int mount_point_count = remount_count;", 0),
]


def self_test():
    bad = 0
    for name, text, expected in SELF_TEST:
        got = len(findings(text))
        if got != expected:
            print(f"self-test '{name}': {got} findings, expected {expected}")
            bad += 1
    print(f"{len(SELF_TEST) - bad} passed, {bad} failed")
    return 1 if bad else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failures = scan(argv[1])
    for line in failures:
        print(line)
    if failures:
        print(f"{len(failures)} Linux-only uses in code a Mac compiles: move them behind "
              "src/MacCompanion/platform/SystemCalls.hpp or into a *_linux.cpp file.")
        return 1
    print("No Linux-only call in code a Mac compiles.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
