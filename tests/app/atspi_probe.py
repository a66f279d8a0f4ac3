#!/usr/bin/python3
"""Reads the client's accessibility tree over AT-SPI, as a screen reader would.

Usage: atspi_probe.py <pid> <seconds>
Waits up to <seconds> for the application with process id <pid> to appear on the accessibility
bus, then prints one JSON object per line for every object that is showing:
{"role", "name", "labelledBy" (the name of the label naming it, if any), "x", "y", "width",
"height", "focused"}.
Exits 1 when the application never appears.
"""
import json
import sys
import time

import pyatspi


def find_application(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:  # an application that went away meanwhile
                pass
        time.sleep(0.2)
    return None


def walk(node, out, depth=0):
    if depth > 40:
        return
    try:
        states = node.getState()
    except Exception:
        return
    if not states.contains(pyatspi.STATE_SHOWING):
        return
    entry = {"role": node.getRoleName(), "name": node.name or "",
             "focused": states.contains(pyatspi.STATE_FOCUSED), "labelledBy": ""}
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            entry["labelledBy"] = relation.getTarget(0).name or ""
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry.update({"x": box.x, "y": box.y, "width": box.width, "height": box.height})
    except NotImplementedError:
        pass
    out.append(entry)
    for child in node:
        if child is not None:
            walk(child, out, depth + 1)


def main():
    pid = int(sys.argv[1])
    app = find_application(pid, float(sys.argv[2]))
    if app is None:
        print("application %d not on the accessibility bus" % pid, file=sys.stderr)
        return 1
    found = []
    for window in app:
        if window is not None:
            walk(window, found)
    for entry in found:
        print(json.dumps(entry, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
