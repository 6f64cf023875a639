#!/usr/bin/python3
"""The whole send by keyboard alone while a real screen reader listens: Orca
runs with speech on, as its users have it, but with no synthesizer behind it,
and logs every utterance it would speak; the keys go to the window through
the X server, as a keyboard's would. Run by
run_accessibility_check.sh inside Xvfb and a private session bus.

Orca writes each utterance as a line "SPEECH OUTPUT: '…'" to its debug file,
which it flushes only now and then; here it runs with each line flushed.
Outcomes away from the focus reach Orca as announcement events where the
window's Qt has them (6.8 on; Orca says the bare text), and as a notification
item before that (Orca says "notification …"); the Qt version the window
reports on the bus tells which to expect, and on the newer Qt no outcome may
come through a notification.
Orca's --replace kills every process named "orca" of this user, machine-wide
(a developer's own screen reader, another run of this check); here it kills
none and goes by another name, so it is killed by none either.
No key is pressed before Orca has started: a key that reaches the
accessibility registry while Orca registers its key listener can hang Orca."""
import os
import re
import subprocess
import sys
import tempfile
import time

import pyatspi

from atspi_support import app_environment, find_app, qt_version, wait_for, walk


def focused(app):
    """The deepest focused object: a list that holds a focused card says it
    is focused too."""
    found = None
    for n in walk(app):
        try:
            if n.getState().contains(pyatspi.STATE_FOCUSED):
                found = n
        except Exception:
            continue
    return found


class Speech:
    """What Orca said, read from its debug log."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", text)

    def wait(self, what, pattern):
        """Waits for an utterance after the last one waited for that matches."""
        rx = re.compile(pattern)

        def found():
            lines = self.lines()
            for i in range(self.seen, len(lines)):
                if rx.search(lines[i]):
                    self.seen = i + 1
                    return lines[i]
            return None

        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = found()
            if line:
                return line
            time.sleep(0.1)
        sys.exit(f"FAIL: Orca never said {what!r}; it said:\n  " + "\n  ".join(self.lines()[self.seen:]))


def tab_until(app, what, predicate, limit):
    """Tabs until the focused object satisfies predicate; each Tab waits for
    the focus to move, so a slow machine cannot make it skip a stop."""
    for _ in range(limit):
        before = focused(app)
        key("Tab")
        node = wait_for("the focus to move", lambda: (lambda n: n if n is not None and n != before else None)(focused(app)))
        if predicate(node):
            return node
    sys.exit(f"FAIL: {limit} Tab presses never reached {what}")


ORCA_FLUSHING_ITS_LOG = """
import runpy, sys
from orca import debug
# Orca 43 writes through println, later ones through _print_text.
writer = "println" if hasattr(debug, "println") else "_print_text"
write = getattr(debug, writer)
def flushed(*args, **kwargs):
    write(*args, **kwargs)
    if debug.debugFile:
        debug.debugFile.flush()
setattr(debug, writer, flushed)
# Speech stays enabled (with it disabled, Orca 48 drops messages such as
# announcements before they reach the log), with no speech server to load.
from orca import settings
settings.speechServerFactory = None
settings.speechFactoryModules = []
sys.argv[0] = "/usr/bin/orca"
launcher = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")["main"]
setProcessName = launcher.__globals__["setProcessName"]
launcher.__globals__["setProcessName"] = lambda name: setProcessName("orca-check")
launcher.__globals__["otherOrcas"] = lambda: []
sys.exit(launcher())
"""


def announced_prefix(app):
    """How Orca says an outcome announced away from the focus, by the Qt
    version the window reports."""
    return "" if qt_version(app) >= (6, 8) else "notification "


# What Orca logs once it listens: "Starting registry" (43), "Starting Atspi
# main event loop" (48).
ORCA_LISTENING = re.compile(r"ORCA: Starting (registry|Atspi main event loop)")


def key(*names):
    for name in names:
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.25)  # pacing only, as a person types; every outcome is waited for


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="orca-check-")
    log = os.path.join(work, "orca.log")
    env = app_environment()
    app_proc = subprocess.Popen([binary, "--demo"], env=env, stdout=subprocess.PIPE, text=True)
    orca = None
    try:
        code = None
        for line in app_proc.stdout:
            m = re.search(r"type its code (\d{4})", line)
            if m:
                code = m.group(1)
                break
        if code is None:
            sys.exit("FAIL: the demo printed no code")
        app = wait_for("the application on the bus", find_app)
        announced = announced_prefix(app)
        wait_for("the list after the scan and the demo device",
                 lambda: {"Addictive Drums 2", "Demo iPad, Ready to receive"} <= {n.name for n in walk(app)})
        orca = subprocess.Popen(["/usr/bin/python3", "-c", ORCA_FLUSHING_ITS_LOG,
                                 "--replace", "--debug-file", log, "-u", os.path.join(work, "prefs")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        speech = Speech(log)
        wait_for("Orca to start", lambda: os.path.exists(log) and ORCA_LISTENING.search(
                 open(log, encoding="utf-8", errors="replace").read()))
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Tessavox Companion$"],
                                check=True, capture_output=True, text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        # Orca says nothing when it is ready: move the focus off the search
        # field and back until it speaks of it.
        for _ in range(60):
            if any("Search by plug-in or vendor" in line for line in speech.lines()):
                break
            key("shift+Tab", "Tab")
        speech.wait("the search field", r"Search by plug-in or vendor")

        # Tab into the list: the first card is spoken by its name, role and
        # state, then what the card shows.
        tab_until(app, "the first plug-in", lambda n: n.name == "Addictive Drums 2", 12)
        speech.wait("the first card", r"Addictive Drums 2 check box not checked")
        key("space")
        speech.wait("checked", r"^checked$")
        speech.wait("the summary", "^" + announced + r"1 plug-in selected\. Total size with presets: ")
        first = focused(app)
        key("Down")
        second = wait_for("the second card focused",
                          lambda: (lambda n: n if n is not None and n != first else None)(focused(app))).name
        speech.wait("the second card", re.escape(second) + r" check box not checked")
        key("space")
        speech.wait("the second summary", "^" + announced + r"2 plug-ins selected\. Total size with presets: ")

        # On to the device and the code field, then Return sends.
        tab_until(app, "the code field", lambda n: n.name == "4-digit code shown on your iPad / iPhone", 6)
        speech.wait("the code field", r"4-digit code shown on your iPad / iPhone")
        for digit in code:
            key(digit)
        key("Return")
        # On loopback the send is over before Orca reads "Connecting…": it
        # reads the newest announcement, so only the result is certain here.
        speech.wait("the result", "^" + announced + r"Sent to Demo iPad! Transferred 2 plug-ins \(\d+ files\)\. "
                                  r"Open Tessavox on your iPad or iPhone to try them\.")
        # The focus moved on to the card's next action, spoken before the
        # result so that the result is not cut short.
        if not any(re.match(r"Send More Plug-ins (push )?button", line) for line in speech.lines()):
            sys.exit("FAIL: the focus did not follow the card to Send More Plug-ins")
        if not announced:
            shown = [line for line in speech.lines() if line.startswith("notification ")]
            if shown:
                sys.exit("FAIL: outcomes came through a notification item, not announcements:\n  " +
                         "\n  ".join(shown))
        print("orca send check passed")
    finally:
        for p in (orca, app_proc):
            if p is not None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()


if __name__ == "__main__":
    main()
