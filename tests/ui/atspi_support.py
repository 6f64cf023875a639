"""What the two accessibility checks share: waiting, and walking the
application's accessible tree as a screen reader does."""
import os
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


def qt_version(app):
    """The window's Qt as (major, minor), as it reports itself on the bus."""
    version = app.get_toolkit_version() or "0"
    return tuple(int(p) for p in version.split(".")[:2] if p.isdigit())


def app_environment():
    """The window's environment: accessibility on, and no system bus, so the
    demo device is listed directly rather than over the machine's DNS-SD
    daemon, which other tests start and stop while this one runs."""
    return dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/tessavox-no-system-bus")
