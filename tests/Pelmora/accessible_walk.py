#!/usr/bin/python3
# Walks an application's accessibility tree over AT-SPI the way a screen reader sees it.
# Argument: a JSON object
#   {"application": name,
#    "windows": [{"title": title, "texts": [texts that must be there, ...]}, ...],
#    "press": [{"window": title, "name": control, "expect": name that then shows}],
#    "describe": [{"window": title, "name": control, "description": what it must say}]}
# Several windows may share a title; each listed one must match one of them. Every shown
# window is checked for unnamed controls and buttons that cannot be pressed.
# Prints what it finds wrong and exits 1 when anything is; 2 when the tree can't be reached.
import json
import sys
import time

import pyatspi

plan = json.loads(sys.argv[1])
problems = []

# Roles a person operates: a focusable one of these needs a name.
CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_MENU, pyatspi.ROLE_LINK, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LIST_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_PROGRESS_BAR,
}


def application(name, wait=20):
    end = time.monotonic() + wait
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def frames(app, title=None):
    return [f for f in app if f is not None and (title is None or f.name == title)]


def walk(node, out):
    try:
        state = node.getState()
        if not state.contains(pyatspi.STATE_SHOWING):
            return
        out.append(node)
        for child in node:
            if child is not None:
                walk(child, out)
    except Exception as error:  # a node that went while walking
        print("note: skipped a node:", error)


def dump(node, depth=0):
    """The whole tree under a node, shown or not, for a report."""
    try:
        state = node.getState()
        flags = [n for n, st in (("showing", pyatspi.STATE_SHOWING), ("focusable", pyatspi.STATE_FOCUSABLE))
                 if state.contains(st)]
        print("  " * depth + "%s %r %s" % (node.getRoleName(), node.name, " ".join(flags)))
        for child in node:
            if child is not None:
                dump(child, depth + 1)
    except Exception as error:
        print("  " * depth + "(gone: %s)" % error)


def describe(node):
    return "%s %r" % (node.getRoleName(), node.name)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None, []
    return action, [action.getName(i) for i in range(action.nActions)]


def texts_of(nodes):
    names = set()
    for node in nodes:
        names.add(node.name)
        try:
            names.add(node.queryText().getText(0, -1))
        except NotImplementedError:
            pass
    return names


def check_controls(title, nodes):
    for node in nodes:
        state = node.getState()
        role = node.getRole()
        if role in CONTROLS and state.contains(pyatspi.STATE_FOCUSABLE) and not node.name.strip():
            if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and node.description.strip():
                continue
            # A combo box's own display of its choice: the combo box carries the name.
            parent = node.parent
            if parent is not None and parent.getRole() == pyatspi.ROLE_COMBO_BOX and parent.name.strip():
                continue
            problems.append("%s: a focusable %s has no name" % (title, node.getRoleName()))
        if role in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_MENU_ITEM):
            _, names_of_actions = actions(node)
            if "Press" not in names_of_actions and state.contains(pyatspi.STATE_ENABLED):
                problems.append("%s: %s offers no press action (%s)" % (title, describe(node), names_of_actions))


def find(app, title, name):
    """The shown node of that name, one that can be pressed first."""
    found = None
    for frame in frames(app, title):
        nodes = []
        walk(frame, nodes)
        for node in nodes:
            if node.name == name:
                if "Press" in actions(node)[1]:
                    return node
                found = found or node
    return found


app = application(plan["application"])
if app is None:
    print("the application %r is not in the accessibility tree" % plan["application"])
    sys.exit(2)

shown = {}
for frame in frames(app):
    nodes = []
    walk(frame, nodes)
    if not nodes:
        continue
    shown[frame] = nodes
    check_controls(frame.name or "(untitled window)", nodes)
    print("%s: %d nodes shown" % (frame.name or "(untitled window)", len(nodes)))

for window in plan["windows"]:
    title, texts = window["title"], window["texts"]
    candidates = [texts_of(nodes) for frame, nodes in shown.items() if frame.name == title]
    if not candidates:
        problems.append("no window %r shown (there are %s)" % (title, sorted(f.name for f in shown)))
        continue
    best = min(candidates, key=lambda names: len([t for t in texts if t not in names]))
    missing = [text for text in texts if text not in best]
    for text in missing:
        problems.append("%s: the text %r is not there" % (title or "(untitled window)", text))
    if missing:
        for frame in frames(app, title):
            dump(frame)

for press in plan.get("press", []):
    control = find(app, press["window"], press["name"])
    if control is None:
        problems.append("%s: no %r to press" % (press["window"], press["name"]))
        continue
    action, names = actions(control)
    if action is None or "Press" not in names:
        problems.append("%s: %s offers no press action" % (press["window"], describe(control)))
        continue
    if not action.doAction(names.index("Press")):
        problems.append("%s: pressing %s was refused" % (press["window"], describe(control)))
        continue
    end = time.monotonic() + 20
    while time.monotonic() < end and find(app, press["window"], press["expect"]) is None:
        time.sleep(0.2)
    if find(app, press["window"], press["expect"]) is None:
        problems.append("%s: pressing %r did not bring %r" % (press["window"], press["name"], press["expect"]))
    else:
        print("%s: pressing %r brought %r" % (press["window"], press["name"], press["expect"]))

for item in plan.get("describe", []):
    control = find(app, item["window"], item["name"])
    if control is None:
        problems.append("%s: no %r to describe" % (item["window"], item["name"]))
        continue
    said = [control.description]
    try:
        value = control.queryValue()
        said.append("%g" % value.currentValue)
    except NotImplementedError:
        pass
    if item["description"] not in said:
        problems.append("%s: %s says %r, not %r" % (item["window"], describe(control), said, item["description"]))
    else:
        print("%s: %r says %r" % (item["window"], item["name"], item["description"]))

for problem in problems:
    print("PROBLEM:", problem)
sys.exit(1 if problems else 0)
