"""What the two accessibility checks share: waiting, and walking the
application's accessible tree as a screen reader does."""
import sys
import time

import pyatspi

BOUND = 60  # seconds; only keeps a broken build from hanging


def wait_for(what, predicate):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"FAIL: {what} never came")


def walk(node):
    try:
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from walk(child)
    except Exception:
        return


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and "tessavox" in (app.name or "").lower():
            return app
    return None
