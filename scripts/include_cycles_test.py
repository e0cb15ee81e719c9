#!/usr/bin/env python3
"""include-cycles.py over small source trees laid out here: what it names,
and when it fails."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include-cycles.py")


def run(tree, *options):
    """Writes `tree` ({path: [included paths]}) into a fresh directory and
    runs the script over it: (exit status, output lines)."""
    with tempfile.TemporaryDirectory() as root:
        for path, included in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as source:
                source.write("#include <cstdint>\n")
                for name in included:
                    source.write('#include "%s"\n' % name)
        done = subprocess.run([sys.executable, SCRIPT, *options, root],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout.splitlines()


# Two modules of one folder calling each other, and two folders that do.
FILE_CYCLE = {
    "config/a.h": [],
    "config/a.cpp": ["config/a.h", "config/b.h"],
    "config/b.h": [],
    "config/b.cpp": ["config/b.h", "config/a.h"],
}
FOLDER_CYCLE = {
    "config/a.h": [],
    "config/a.cpp": ["config/a.h", "screen/s.h"],
    "screen/s.h": [],
    "screen/s.cpp": ["screen/s.h", "config/c.h"],
    "config/c.h": [],
}
QUORIN_CYCLE = {
    "tools/quorin/x.h": ["tools/quorin/y.h"],
    "tools/quorin/y.h": [],
    "tools/quorin/y.cpp": ["tools/quorin/x.h"],
}


class IncludeCycles(unittest.TestCase):
    def test_what_is_named_and_when_it_fails(self):
        cases = [
            ("a layered tree",
             {"store/cache/cache.h": [], "store/cache/cache.cpp": ["store/cache/cache.h"],
              "store/index/index.h": ["store/cache/cache.h"],
              "store/index/node.cpp": ["store/index/index.h", "platform/platform.h"],
              "platform/platform.h": []},
             [], 0, []),
            ("a header and its source are one module, not a cycle",
             {"calendar/day.h": [], "calendar/day.cpp": ["calendar/day.h"]}, [], 0, []),
            ("modules of one folder in a circle", FILE_CYCLE, [], 1,
             ["include cycle between files: config/a config/b"]),
            ("a circle of three through the headers",
             {"records/a.h": ["records/b.h"], "records/b.h": ["records/c.h"],
              "records/c.h": ["records/a.h"]},
             [], 1, ["include cycle between files: records/a records/b records/c"]),
            ("folders in a circle with no circle of files", FOLDER_CYCLE, [], 1,
             ["include cycle between folders: config screen"]),
            ("tests and testing helpers may reach up into anything",
             {"store/cache/cache.h": [],
              "store/cache/cache.cpp": ["store/cache/cache.h"],
              "store/cache/cache_test.cpp": ["store/cache/cache.h", "store/index/testing/f.h"],
              "store/index/testing/f.h": ["store/cache/cache.h", "store/index/index.h"],
              "store/index/index.h": ["store/cache/cache.h"]},
             [], 0, []),
            ("a folder allowed its own cycle", QUORIN_CYCLE, ["--allow", "tools/quorin"], 0,
             ["include cycle between files (allowed): tools/quorin/x tools/quorin/y"]),
            ("an allowance names a folder, not a prefix of a name", QUORIN_CYCLE,
             ["--allow", "tools/quor"], 1,
             ["include cycle between files: tools/quorin/x tools/quorin/y"]),
            ("an allowed folder does not excuse another's cycle",
             dict(QUORIN_CYCLE, **FILE_CYCLE), ["--allow", "tools/quorin"], 1,
             ["include cycle between files: config/a config/b",
              "include cycle between files (allowed): tools/quorin/x tools/quorin/y"]),
            ("nor a cycle that reaches out of it",
             {"tools/quorin/q.cpp": ["config/a.h"], "config/a.h": [],
              "config/a.cpp": ["config/a.h", "tools/quorin/r.h"], "tools/quorin/r.h": []},
             ["--allow", "tools/quorin"], 1,
             ["include cycle between folders: config tools/quorin"]),
            ("a library's header that brings in its test seams",
             {"store/cache/cache.h": ["store/cache/cache_testing.h"],
              "store/cache/cache_testing.h": []},
             [], 1, ["header for tests included by a header of the library: "
                     "store/cache/cache.h includes store/cache/cache_testing.h"]),
            ("or a testing folder's helper",
             {"records/records.h": ["records/testing/fixture.h"],
              "records/testing/fixture.h": []},
             [], 1, ["header for tests included by a header of the library: "
                     "records/records.h includes records/testing/fixture.h"]),
            ("the library's sources may include the seams they implement, and test "
             "headers each other",
             {"store/cache/cache.h": [],
              "store/cache/cache.cpp": ["store/cache/cache.h", "store/cache/cache_testing.h"],
              "store/cache/cache_testing.h": [],
              "store/index/write_test_support.h": ["store/cache/cache_testing.h",
                                                   "store/index/testing/f.h"],
              "store/index/testing/f.h": []},
             [], 0, []),
        ]
        for what, tree, options, status, lines in cases:
            with self.subTest(what):
                got_status, got_lines = run(tree, *options)
                self.assertEqual(sorted(got_lines), sorted(lines))
                self.assertEqual(got_status, status)


if __name__ == "__main__":
    unittest.main()
