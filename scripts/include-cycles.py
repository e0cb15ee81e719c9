#!/usr/bin/env python3
"""Fails when the sources include each other in a circle.

usage: include-cycles.py [--allow FOLDER]... SOURCE_DIR

Two graphs are checked: files (a header and its .cpp count as one module,
foo.h with foo.cpp) and folders (the folder of each file). A test program
or a test helper may reach up into anything, so *_test.cpp files and the
testing/ folders are left out; a cycle is named with its members.

A header that a library's users include must not include a header meant
for tests only (a testing/ folder's, NAME_testing.h, NAME_test_support.h):
that fails too. A .cpp may, for the seams it implements.

--allow FOLDER names a cycle whose members all lie in FOLDER (or below it)
without failing: for a folder whose cycle is known and being taken apart.
A cycle that reaches outside it still fails.
"""
import argparse
import os
import re
import sys

TOP = ("calendar", "config", "platform", "records", "screen", "store", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    for top in TOP:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d != "testing"]
            for name in files:
                if name.endswith((".h", ".cpp")) and not name.endswith("_test.cpp"):
                    yield os.path.relpath(os.path.join(folder, name), root)


def module(path):
    return os.path.splitext(path)[0]


def for_tests_only(path):
    name = os.path.basename(path)
    return "testing" in path.split("/")[:-1] or name.endswith(("_testing.h", "_test_support.h"))


def cycles(graph):
    """The strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for next_node in graph.get(node, ()):
            if next_node not in index:
                visit(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def within(path, folder):
    folder = folder.strip("/")
    return path == folder or path.startswith(folder + "/")


def main():
    parser = argparse.ArgumentParser(
        description="Fails when the sources include each other in a circle.")
    parser.add_argument("--allow", action="append", default=[], metavar="FOLDER",
                        help="a cycle wholly inside FOLDER is named but does not fail")
    parser.add_argument("root", nargs="?", default=".", metavar="SOURCE_DIR")
    options = parser.parse_args()
    root = options.root
    files, folders, leaks = {}, {}, []
    for path in sources(root):
        text = open(os.path.join(root, path), encoding="utf-8", errors="replace").read()
        for included in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(root, included)):
                continue  # a system or generated header
            if path.endswith(".h") and not for_tests_only(path) and for_tests_only(included):
                leaks.append((path, included))
            a, b = module(path), module(included)
            if a != b:
                files.setdefault(a, set()).add(b)
            fa, fb = os.path.dirname(path), os.path.dirname(included)
            if fa != fb and not included.split("/")[-2:-1] == ["testing"]:
                folders.setdefault(fa, set()).add(fb)
    status = 0
    for path, included in leaks:
        print("header for tests included by a header of the library: %s includes %s"
              % (path, included))
        status = 1
    for kind, graph in (("files", files), ("folders", folders)):
        for component in cycles(graph):
            allowed = any(all(within(member, folder) for member in component)
                          for folder in options.allow)
            print("include cycle between %s%s: %s"
                  % (kind, " (allowed)" if allowed else "", " ".join(component)))
            if not allowed:
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
