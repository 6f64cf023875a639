#!/usr/bin/python3
"""Reads the demo window through the accessibility bus, as a screen reader
does, and operates it there: names of the controls, the state of check boxes,
and actions that must reach the view model. Run by run_accessibility_check.sh
inside Xvfb and a private session bus."""
import os
import subprocess
import sys
import time

import pyatspi

from atspi_support import app_environment, find_app, qt_version, wait_for, walk


ROLE_NAMES = {"push button": {"push button", "button"}}


def find(app, name, role=None, prefix=False):
    for n in walk(app):
        try:
            matches = n.name.startswith(name) if prefix else n.name == name
            # Newer AT-SPI names a push button "button".
            if matches and (role is None or n.getRoleName() in ROLE_NAMES.get(role, {role})):
                return n
        except Exception:
            continue
    return None


def do_action(node, *wanted):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for w in wanted:
        if w in names:
            return action.doAction(names.index(w))
    sys.exit(f"FAIL: '{node.name}' offers none of {wanted}, only {names}")


def main():
    binary = sys.argv[1]
    env = app_environment()
    proc = subprocess.Popen([binary, "--demo"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        app = wait_for("the application on the bus", find_app)
        rescan = wait_for("the rescan button", lambda: find(app, "Rescan installed plug-ins", "push button"))
        wait_for("the list after the scan", lambda: find(app, "Addictive Drums 2", "check box"))
        for name in ["Clear search", "Open .dmg / .pkg / .zip", "Show preset folders for Addictive Drums 2",
                     "Search by plug-in or vendor"]:
            if find(app, name) is None:
                sys.exit(f"FAIL: no control named '{name}'")
        box = find(app, "Addictive Drums 2", "check box")
        if box.getState().contains(pyatspi.STATE_CHECKED):
            sys.exit("FAIL: the first plug-in starts selected")
        do_action(box, "Toggle", "Press")
        wait_for("the selection to reach the summary",
                 lambda: find(app, "1 plug-in selected. Total size with presets: ", prefix=True))
        box = find(app, "Addictive Drums 2", "check box")
        if not wait_for("the box checked", lambda: box.getState().contains(pyatspi.STATE_CHECKED)):
            sys.exit("FAIL: the check box does not say it is checked")
        send = wait_for("the send button", lambda: find(app, "Send 1 Plug-in Now", "push button"))
        # Qt 6.5 on reports a disabled control as such; before, the window
        # says so in the description.
        if qt_version(app) >= (6, 5):
            if send.getState().contains(pyatspi.STATE_ENABLED) or send.description == "Unavailable":
                sys.exit(f"FAIL: the disabled send button is reported enabled, or says '{send.description}'")
        elif send.description != "Unavailable":
            sys.exit(f"FAIL: the disabled send button says '{send.description}'")
        folders = find(app, "Show preset folders for Addictive Drums 2")
        do_action(folders, "Press")
        wait_for("the folder list", lambda: find(app, "Hide preset folders for Addictive Drums 2"))
        device = find(app, "Demo iPad, Ready to receive", prefix=True)
        if device is None or device.getRoleName() != "radio button" or \
                not device.getState().contains(pyatspi.STATE_CHECKED):
            sys.exit("FAIL: the selected device row is not a checked radio button")
        do_action(rescan, "Press")
        wait_for("the rescan to run", lambda: find(app, "Rescan installed plug-ins", "push button"))
        print("accessibility check passed")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    main()
