#!/usr/bin/env python3
"""Turns store_bench's JSON (repetitions run interleaved) into the rows of
bench/run.sh's table, and the verdicts on the store's targets.

  store_table.py STORE.json SIZES TARGETS_OUT

Each figure is the median of the repetitions' processor times, with the
spread (half the range, in per cent of the median). A build's time leaves
out the processor time spent in fsync; the time in fsync itself (elapsed) is
given apart in the note. Exit status 1 when a figure is missing or a
benchmark reported an error.
"""
import json
import statistics
import sys

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def row(figure, ours, theirs, ratio, note=""):
    return "%-40s %14s %14s %7s  %s" % (figure, ours, theirs, ratio, note)


class Figure:
    def __init__(self, values, sync=None):
        self.median = statistics.median(values)
        self.spread = (max(values) - min(values)) / 2 / self.median * 100 if self.median > 0 else 0
        self.sync = statistics.median(sync) if sync else None

    def text(self):
        return "%.1f ms ±%d%%" % (self.median, round(self.spread))


def ratio(a, b):
    return "%.2f" % (a.median / b.median) if b.median > 0 else "-"


def main(path, sizes, targets_path):
    with open(path) as f:
        report = json.load(f)
    runs = {}
    failed = False
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            print("FAILED: %s: %s" % (b["name"], b.get("error_message")), file=sys.stderr)
            failed = True
            continue
        if b.get("run_type") != "iteration":
            continue
        scale = UNIT[b["time_unit"]]
        cpu = b["cpu_time"] * scale
        if "sync_cpu_ms" in b:
            cpu -= b["sync_cpu_ms"]
        entry = runs.setdefault(b["run_name"], ([], []))
        entry[0].append(cpu)
        if "sync_ms" in b:
            entry[1].append(b["sync_ms"])
    figures = {name: Figure(values, sync) for name, (values, sync) in runs.items()}

    missing = []

    def get(name):
        figure = figures.get(name)
        if figure is None:
            print("MISSING %s" % name)
            missing.append(name)
        return figure

    lines, verdicts = [], []
    for n in [int(s) for s in sizes.split(",")]:
        sqlite_build = get("build/sqlite/%d" % n)
        walk_key, walk_data = get("walk/sqlite/%d/0" % n), get("walk/sqlite/%d/1" % n)
        point = {(copy, txn): get("point/sqlite/%d/%d/%d" % (n, copy, txn))
                 for copy in (0, 1) for txn in (1, 0)}
        for pool in (20, 40, 4096):
            store = get("build/store/%d/%d" % (n, pool))
            if store and sqlite_build:
                lines.append(row("build %d (pool %d)" % (n, pool), store.text(), sqlite_build.text(),
                                 ratio(store, sqlite_build),
                                 "inserts in random key order; fsync apart: %.1f ms / %.1f ms"
                                 % (store.sync, sqlite_build.sync)))
                if pool == 4096:
                    verdicts.append(("build %d, 2 MiB pool" % n, store.median / sqlite_build.median))
        for pool in (20, 40, 4096):
            store = get("walk/store/%d/%d/1" % (n, pool))
            keyed = get("walk/store/%d/%d/0" % (n, pool))
            if store and keyed and walk_key and walk_data:
                lines.append(row("walk %d (pool %d)" % (n, pool), store.text(), walk_key.text(),
                                 ratio(store, walk_key),
                                 "every record in key order, the store's data file as the inserts"
                                 " left it; SQLite's copy in that order %s: %s"
                                 % (walk_data.text(), ratio(store, walk_data))))
                lines.append(row("  both in key order", keyed.text(), walk_key.text(),
                                 ratio(keyed, walk_key),
                                 "the store's data file in key order, as compacted"))
                verdicts.append(("walk %d, pool %d, against SQLite in key order" % (n, pool),
                                 store.median / walk_key.median))
                verdicts.append(("walk %d, pool %d, both in key order" % (n, pool),
                                 keyed.median / walk_key.median))
                verdicts.append(("walk %d, pool %d, both in arrival order" % (n, pool),
                                 store.median / walk_data.median))
        for pool in (20, 40, 4096):
            store = get("point/store/%d/%d" % (n, pool))
            if store and all(point.values()):
                lines.append(row("point %d (pool %d)" % (n, pool), store.text(), point[0, 1].text(),
                                 ratio(store, point[0, 1]),
                                 "10000 reads of random keys, SQLite in one read transaction;"
                                 " data-file order %s: %s; a transaction a select %s: %s / %s: %s"
                                 % (point[1, 1].text(), ratio(store, point[1, 1]),
                                    point[0, 0].text(), ratio(store, point[0, 0]),
                                    point[1, 0].text(), ratio(store, point[1, 0]))))
                verdicts.append(("point reads %d, pool %d" % (n, pool),
                                 store.median / min(point[0, 1].median, point[1, 1].median)))
    print("\n".join(lines))
    with open(targets_path, "w") as f:
        for what, value in verdicts:
            f.write("%s: ratio %.2f (%s)\n" % (what, value, "met" if value <= 1.0 else "NOT met"))
    return 1 if failed or missing or not lines else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
