#!/usr/bin/python3
# Walks an application's accessibility tree over AT-SPI the way a screen reader sees it.
# Argument: a JSON object
#   {"application": name,
#    "windows": {title: [texts that must be there, ...]},
#    "press": [{"window": title, "name": control, "expect": name that then shows}]}
# Prints what it finds wrong and exits 1 when anything is; 2 when the tree can't be reached.
import json
import sys
import time

import pyatspi

spec = json.loads(sys.argv[1])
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


def frames(app):
    return {f.name: f for f in app if f is not None}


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


def describe(node):
    return "%s %r" % (node.getRoleName(), node.name)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None, []
    return action, [action.getName(i) for i in range(action.nActions)]


def check_window(title, frame, texts):
    nodes = []
    walk(frame, nodes)
    names = set()
    for node in nodes:
        names.add(node.name)
        try:
            text = node.queryText()
            names.add(text.getText(0, -1))
        except NotImplementedError:
            pass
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
    for text in texts:
        if text not in names:
            problems.append("%s: the text %r is not there" % (title, text))
    print("%s: %d nodes shown" % (title, len(nodes)))
    return nodes


def find(frame, name):
    nodes = []
    walk(frame, nodes)
    for node in nodes:
        if node.name == name:
            return node
    return None


app = application(spec["application"])
if app is None:
    print("the application %r is not in the accessibility tree" % spec["application"])
    sys.exit(2)

windows = frames(app)
for title, texts in spec["windows"].items():
    if title not in windows:
        problems.append("no window %r (there are %s)" % (title, sorted(windows)))
        continue
    check_window(title, windows[title], texts)

for press in spec.get("press", []):
    frame = frames(app).get(press["window"])
    control = find(frame, press["name"]) if frame is not None else None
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
    while time.monotonic() < end and find(frames(app)[press["window"]], press["expect"]) is None:
        time.sleep(0.2)
    if find(frames(app)[press["window"]], press["expect"]) is None:
        problems.append("%s: pressing %r did not bring %r" % (press["window"], press["name"], press["expect"]))
    else:
        print("%s: pressing %r brought %r" % (press["window"], press["name"], press["expect"]))

for problem in problems:
    print("PROBLEM:", problem)
sys.exit(1 if problems else 0)
