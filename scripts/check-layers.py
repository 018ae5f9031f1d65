#!/usr/bin/env python3
"""Checks the `#include "..."` lines under src/ against the layers of the program.

  scripts/check-layers.py [SRC]      checks SRC (default: src/ of this repository)
  scripts/check-layers.py --self-test

Three rules, each of which the build alone would let slip:
  1. An include points down only: a folder of src/ may include itself and the layers that
     ALLOWED names below it (app -> ui -> core -> platform; mouse and display beside them).
  2. No circle between folders: within platform/ the subfolders (and platform/ itself) order
     themselves, so the same rule is checked on the folders' own graph.
  3. No circle between modules: a module is a .cpp and its .h (or one of them alone); a module
     that includes, through any chain, a module that includes it back cannot be understood or
     tested apart from it.
A new folder under src/ must be given its place in ALLOWED before anything in it is checked.
"""
import os
import re
import sys
import tempfile

# What each layer may include besides itself. The platform is the only layer that calls POSIX or
# touches the terminal; the mouse driver and the display sit on it and under the menus.
ALLOWED = {
    "app": {"ui", "core", "mouse", "display", "platform"},
    "ui": {"core", "mouse", "display", "platform"},
    "core": {"platform"},
    "mouse": {"display", "platform"},
    "display": {"platform"},
    "platform": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE = (".cpp", ".h", ".c")


def SourceFiles(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if name.endswith(SOURCE):
                yield os.path.relpath(os.path.join(folder, name), root)


def Includes(root, path):
    """The files under root that `path` includes, by their path relative to root; a name that
    matches no file there is returned as None with the name."""
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.isfile(os.path.join(root, name)):
                found.append((number, os.path.normpath(name), name))
            elif os.path.isfile(os.path.join(root, beside)):
                found.append((number, beside, name))
            else:
                found.append((number, None, name))
    return found


def Layer(path):
    parts = path.split(os.sep)
    return parts[0] if len(parts) > 1 else ""


def Module(path):
    return os.path.splitext(path)[0]


def Circles(edges):
    """Each circle of the graph once, as a list of nodes: the strongly connected parts of more
    than one node (Tarjan), each shown as one path around it."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def Visit(node):
        # Iterative, so that a deep chain of includes cannot exceed Python's recursion limit.
        work = [(node, iter(sorted(edges.get(node, ()))))]
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        while work:
            current, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(edges.get(target, ())))))
                    advanced = True
                    break
                if target in on_stack:
                    low[current] = min(low[current], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[current])
            if low[current] == index[current]:
                part = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.append(member)
                    if member == current:
                        break
                if len(part) > 1:
                    parts.append(sorted(part))

    for node in sorted(edges):
        if node not in index:
            Visit(node)
    return [PathAround(part, edges) for part in sorted(parts)]


def PathAround(part, edges):
    """A path from the group's first node back to it inside the group: the circle a reader follows."""
    members, start = set(part), part[0]
    previous, queue = {start: None}, [start]
    while queue:
        node = queue.pop(0)
        for target in sorted(edges.get(node, ())):
            if target not in members:
                continue
            if target == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if target not in previous:
                previous[target] = node
                queue.append(target)
    return part + [start]


def Check(root):
    """The faults of the tree at root, one line each."""
    faults = []
    folders, modules = {}, {}
    for path in SourceFiles(root):
        layer = Layer(path)
        if layer not in ALLOWED:
            faults.append(f"{path}: the folder {layer or 'src/'} has no place among the layers "
                          "(scripts/check-layers.py ALLOWED)")
            continue
        for number, target, name in Includes(root, path):
            if target is None:
                faults.append(f"{path}:{number}: \"{name}\" names no file under src/")
                continue
            to = Layer(target)
            if to != layer and to not in ALLOWED[layer]:
                faults.append(f"{path}:{number}: {layer}/ may not include {to or 'src'}/ "
                              f"(\"{name}\"): includes point down only")
            if os.path.dirname(target) != os.path.dirname(path):
                folders.setdefault(os.path.dirname(path), set()).add(os.path.dirname(target))
            if Module(target) != Module(path):
                modules.setdefault(Module(path), set()).add(Module(target))
    for circle in Circles(folders):
        faults.append("folders include each other: " + " -> ".join(f + "/" for f in circle))
    for circle in Circles(modules):
        faults.append("modules include each other: " + " -> ".join(circle))
    return faults


def SelfTest():
    """The check passes a clean tree and names each kind of fault in a tree that has one."""
    cases = [
        ("clean", {"app/main.cpp": ["app/startup.h"], "app/startup.h": [],
                   "app/startup.cpp": ["app/startup.h", "core/plan.h", "ui/menu.h"],
                   "ui/menu.h": ["core/plan.h"], "core/plan.h": ["platform/files/sys.h"],
                   "core/plan.cpp": ["core/plan.h", "platform/process.h"],
                   "platform/files/sys.h": ["platform/process.h"], "platform/process.h": []},
         []),
        ("upward", {"core/plan.cpp": ["ui/menu.h"], "ui/menu.h": []},
         ["core/plan.cpp:1: core/ may not include ui/"]),
        ("sideways", {"core/plan.cpp": ["mouse/mouse.h"], "mouse/mouse.h": []},
         ["core/plan.cpp:1: core/ may not include mouse/"]),
        ("folder circle", {"platform/start.cpp": ["platform/terminal/backend.h"],
                           "platform/process.h": [],
                           "platform/terminal/backend.h": ["platform/process.h"]},
         ["folders include each other: platform/ -> platform/terminal/ -> platform/"]),
        ("module circle", {"app/a.cpp": ["app/b.h"], "app/a.h": [], "app/b.h": [],
                           "app/b.cpp": ["app/c.h"], "app/c.h": [], "app/c.cpp": ["app/a.h"]},
         ["modules include each other: app/a -> app/b -> app/c -> app/a"]),
        ("header beside", {"ui/menu.cpp": ["box.h"], "ui/box.h": [], "ui/box.cpp": ["menu.h"],
                           "ui/menu.h": []},
         ["modules include each other: ui/box -> ui/menu -> ui/box"]),
        ("unknown folder", {"tools/x.cpp": []}, ["tools/x.cpp: the folder tools has no place"]),
        ("missing file", {"core/plan.cpp": ["core/gone.h"]},
         ["core/plan.cpp:1: \"core/gone.h\" names no file under src/"]),
    ]
    failed = 0
    for name, tree, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, includes in tree.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.writelines(f'#include "{include}"\n' for include in includes)
            faults = Check(root)
        matched = len(faults) == len(expected) and all(
            any(fault.startswith(want) for fault in faults) for want in expected)
        if not matched:
            failed += 1
            print(f"self-test {name}: expected {expected}, found {faults}", file=sys.stderr)
    if failed:
        return 1
    print(f"check-layers self-test: {len(cases)} trees as expected")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return SelfTest()
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print("\n".join(__doc__.strip().splitlines()[2:4]), file=sys.stderr)
        return 2
    root = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = Check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("check-layers: includes point down, no circles")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
