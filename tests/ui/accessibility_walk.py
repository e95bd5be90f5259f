#!/usr/bin/python3
"""The running kelvane-updater as a screen reader meets it, over AT-SPI.

Usage: accessibility_walk.py TITLE DEVICE_LINE FACTORY_VERSION IMAGE_VERSION
  Finds "Connect" and "Update" by role and name, presses Connect through
  its action, reads the log's items, presses Update, reads the progress
  bar's value and time left during the write, and the box at the end with
  its OK button; presses OK. Prints what is wrong and exits 1.
"""
import re
import sys
import time

import pyatspi


def walk(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def wait_for(what, condition, seconds=60):
    """condition's first true value, looked for until the time is up."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            got = condition()
        except Exception:  # an object that went away meanwhile
            got = None
        if got:
            return got
        time.sleep(0.05)
    sys.exit(f"FAIL: no {what} within {seconds} s")


def main(title, device_line, factory, image):
    problems = []

    def the_app():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "kelvane-updater":
                return app
        return None

    app = wait_for("kelvane-updater on the accessibility bus", the_app)

    def find(role, name, within=None):
        for accessible in walk(within or app):
            if accessible.getRole() == role and accessible.name == name:
                return accessible
        return None

    window = wait_for(f"window {title!r}", lambda: find(pyatspi.ROLE_DIALOG, title))
    connect = find(pyatspi.ROLE_PUSH_BUTTON, "Connect", window)
    update = find(pyatspi.ROLE_PUSH_BUTTON, "Update", window)
    log = find(pyatspi.ROLE_LIST, "Log", window)
    bar = find(pyatspi.ROLE_PROGRESS_BAR, "Progress", window)
    elapsed = find(pyatspi.ROLE_LABEL, "Elapsed time", window)
    missing = [name for name, found in (("Connect", connect), ("Update", update), ("Log", log),
                                        ("Progress", bar), ("Elapsed time", elapsed))
               if found is None]
    if missing:
        sys.exit(f"FAIL: not found by role and name: {missing}")

    def enabled(accessible):
        return accessible.getState().contains(pyatspi.STATE_ENABLED)

    def items():
        return [log.getChildAtIndex(i).name for i in range(log.childCount)]

    if enabled(update):
        problems.append("Update is enabled before Connect")
    if "Bin verify passed" not in items():
        problems.append(f"the log's items after start-up: {items()}")

    press = connect.queryAction()
    actions = [press.getName(i) for i in range(press.nActions)]
    if "Press" not in actions:
        sys.exit(f"FAIL: Connect's actions are {actions}")
    press.doAction(actions.index("Press"))
    wait_for("Update enabled after Connect", lambda: enabled(update))
    expected = ["", f"Current version: v{factory}", device_line]
    if items()[-3:] != expected:
        problems.append(f"the log ends {items()[-3:]} after Connect, expected {expected}")

    update_press = update.queryAction()
    update_press.doAction([update_press.getName(i) for i in range(update_press.nActions)]
                          .index("Press"))
    value = bar.queryValue()
    if value.maximumValue != 1000:
        problems.append(f"the bar's maximum is {value.maximumValue}")
    during = wait_for("a progress value during the write",
                      lambda: value.currentValue if 0 < value.currentValue < 1000 else None)
    left = wait_for("the time left in the bar's description",
                    lambda: bar.description if re.fullmatch(r"\d\d:\d\d left", bar.description)
                    else None)
    shown = elapsed.description
    if not re.fullmatch(r"\d\d:\d\d", shown):
        problems.append(f"the elapsed time's description is {shown!r}")
    print(f"during the write: progress {during:.0f} of 1000, {left}, elapsed {shown}")

    def the_box():
        for accessible in walk(app):
            if accessible.getRole() == pyatspi.ROLE_ALERT:
                return accessible
        return None

    box = wait_for("the box at the end", the_box, seconds=180)
    complete = f"Update complete, new version is FW V{image}"
    if box.name != title or find(pyatspi.ROLE_LABEL, complete, box) is None:
        problems.append(f"the box: {[(a.getRoleName(), a.name) for a in walk(box)]}")
    ok = find(pyatspi.ROLE_PUSH_BUTTON, "OK", box)
    if ok is None:
        sys.exit("FAIL: the box has no OK button")
    ok.queryAction().doAction(0)
    wait_for("the box to close", lambda: the_box() is None)
    if value.currentValue != 1000:
        problems.append(f"the bar ends at {value.currentValue}")
    ending = ["Checking the new firmware\u2026", f"Update complete, new version is FW v{image}"]
    if items()[-2:] != ending:
        problems.append(f"the log ends {items()[-2:]}, expected {ending}")

    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
