#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks the Linux desktop files.

    check_linux_install.py BUILD_DIR PROJECT_VERSION

`cmake --install` must put the program, the desktop entry, the icons and the
AppStream metainfo in their standard places; desktop-file-validate and
appstreamcli must accept what it installed.
"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

APP_ID = "app.tessavox.companion"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def appstream_version():
    code, output = run(["appstreamcli", "--version"])
    numbers = output.split()[-1].split(".") if code == 0 and output else []
    return tuple(int(n) for n in numbers if n.isdigit())


def only_unknown_to_old_appstream(output):
    """AppStream before 1.0 does not know the <developer> tag that 1.0 asks for."""
    issues = [line for line in output.splitlines() if line[:2] in ("E:", "W:", "I:")]
    return (bool(issues) and appstream_version() < (1, 0)
            and all(line.endswith("unknown-tag developer") for line in issues))


def check(build, version):
    failures = []
    with tempfile.TemporaryDirectory() as prefix:
        prefix = pathlib.Path(prefix)
        code, output = run(["cmake", "--install", build, "--prefix", str(prefix)])
        if code != 0:
            return [f"cmake --install failed: {output}"]
        share = prefix / "share"
        desktop = share / "applications" / f"{APP_ID}.desktop"
        metainfo = share / "metainfo" / f"{APP_ID}.metainfo.xml"
        expected = [prefix / "bin" / "tessavox-companion", prefix / "bin" / "tessavox", desktop, metainfo,
                    share / "icons/hicolor/scalable/apps" / f"{APP_ID}.svg"]
        for path in expected:
            if not path.is_file():
                failures.append(f"not installed: {path.relative_to(prefix)}")
        for side in ICON_SIZES:
            icon = share / f"icons/hicolor/{side}x{side}/apps/{APP_ID}.png"
            if not icon.is_file():
                failures.append(f"not installed: {icon.relative_to(prefix)}")
            elif png_size(icon) != (side, side):
                failures.append(f"{icon.relative_to(prefix)} is {png_size(icon)}, not {side}x{side}")
        if failures:
            return failures

        code, output = run(["desktop-file-validate", str(desktop)])
        if code != 0 or output:
            failures.append(f"desktop-file-validate: {output}")
        code, output = run(["appstreamcli", "validate", "--no-net", "--strict", str(metainfo)])
        if code != 0 and not only_unknown_to_old_appstream(output):
            failures.append(f"appstreamcli validate: {output}")

        entry = dict(line.split("=", 1) for line in desktop.read_text().splitlines() if "=" in line)
        if entry.get("Icon") != APP_ID:
            failures.append(f"the desktop entry's icon is {entry.get('Icon')}, not {APP_ID}")
        if entry.get("Exec", "").split()[:1] != ["tessavox-companion"] or "%F" not in entry.get("Exec", ""):
            failures.append("the desktop entry must start tessavox-companion with the files opened (%F)")
        root = ET.parse(metainfo).getroot()
        if root.findtext("id") != APP_ID or root.find("launchable").text != f"{APP_ID}.desktop":
            failures.append("the metainfo's id and launchable must name the desktop entry")
        releases = [r.get("version") for r in root.iter("release")]
        if releases[:1] != [version]:
            failures.append(f"the metainfo's newest release is {releases[:1]}, not the project's {version}")
    return failures


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failures = check(argv[1], argv[2])
    for failure in failures:
        print(failure)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
