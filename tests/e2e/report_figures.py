#!/usr/bin/env python3
"""quorin report's figures held to what Python works out on its own from
quorin export's JSON Lines, over a sample board with a few accounts
changed by hand (through quorin import) into the cases a real board has: a
total below zero, no creation date, two callers tied for the most logons.

    report_figures.py QUORIN

Prints what differs and exits 1, or exits 0 when everything matches.
"""
import json
import os
import subprocess
import sys
import tempfile

QUORIN = os.path.realpath(sys.argv[1])
failures = []


def run(args, cwd, stdin=None):
    done = subprocess.run([QUORIN] + args, cwd=cwd, input=stdin, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"quorin {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode("utf-8")


def export(board, database):
    return [json.loads(line) for line in run(["export", database], board).splitlines()]


def size_text(count):
    """Bytes as the manual page says: 1024 to the KB, one decimal, half up."""
    if count < 1024:
        return f"{count} byte" + ("" if count == 1 else "s")
    units = ["KB", "MB", "GB", "TB"]
    unit, at = 1024, 0
    while at < 3 and count >= unit * 1024:
        unit, at = unit * 1024, at + 1
    tenths = (count * 10 * 2 + unit) // (2 * unit)  # round half up
    whole, tenth = divmod(tenths, 10)
    if whole == 1024 and at < 3:
        whole, at = 1, at + 1
    return f"{whole}.{tenth} {units[at]}"


def hours(minutes):
    return f"{minutes // 60}:{minutes % 60:02d}"


def name_order(name):
    """Letters A to Z alike in either case, then the stored bytes."""
    stored = name.encode("cp437")
    folded = bytes(b + 32 if 65 <= b <= 90 else b for b in stored)
    return (folded, stored)


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r}, not {wanted!r}")


with tempfile.TemporaryDirectory() as board:
    run(["sample", "--records", "300", "--seed", "11"], board)
    accounts = export(board, "account")
    # The cases by hand: the first account's totals below zero, the second
    # without a creation date, the third and fourth tied above every other
    # for logons.
    most = max(a["total_logons"] for a in accounts) + 100
    accounts[0]["total_logons"], accounts[0]["total_time"] = -7, -30
    accounts[1]["creation_date"] = None
    accounts[2]["total_logons"] = accounts[3]["total_logons"] = most
    lines = "".join(json.dumps(a) + "\n" for a in accounts).encode()
    run(["import", "account", "--from", "-", "--replace"], board, stdin=lines)
    accounts = export(board, "account")
    files = export(board, "dload")

    summary = json.loads(run(["report", "--json"], board).splitlines()[-1])
    text = run(["report"], board)

    # Files and the busiest library.
    size = sum(max(f["file_size"], 0) for f in files)
    downloads = sum(max(f["downloads"], 0) for f in files)
    expect("files.count", summary["files"]["count"], len(files))
    expect("files.bytes", summary["files"]["bytes"], size)
    expect("files.downloads", summary["files"]["downloads"], downloads)
    libraries = {}
    for f in files:
        tally = libraries.setdefault(f["library"], [0, 0, 0])
        tally[0] += max(f["downloads"], 0)
        tally[1] += 1
        tally[2] += max(f["file_size"], 0)
    number = min(libraries, key=lambda n: (-libraries[n][0], n))
    expect("files.busiest_library", summary["files"]["busiest_library"],
           {"number": number, "name": f"Library {number}", "downloads": libraries[number][0],
            "files": libraries[number][1], "bytes": libraries[number][2]})
    expect("the summary's files line", [l for l in text.splitlines() if l.startswith("files: ")][0]
           .split(", ")[:3], [f"files: {len(files)}", size_text(size), f"{downloads} downloads"])
    expect("the summary's busiest library",
           f"busiest library: Library {number}, {libraries[number][0]} downloads of "
           f"{libraries[number][1]} files" in text.splitlines(), True)

    # Accounts: totals, creation dates, the top callers.
    logons = sum(max(a["total_logons"], 0) for a in accounts)
    minutes = sum(max(a["total_time"], 0) for a in accounts)
    created = sorted(a["creation_date"] for a in accounts if a["creation_date"])
    got = summary["accounts"]
    expect("accounts.count", got["count"], len(accounts))
    expect("accounts.logons", got["logons"], logons)
    expect("accounts.minutes_on_line", got["minutes_on_line"], minutes)
    expect("accounts.no_creation_date", got["no_creation_date"],
           sum(1 for a in accounts if not a["creation_date"]))
    expect("accounts.first_created", got["first_created"], created[0])
    expect("accounts.last_created", got["last_created"], created[-1])
    by_logons = min((a for a in accounts if a["total_logons"] > 0),
                    key=lambda a: (-a["total_logons"], name_order(a["user_name"])))
    by_time = min((a for a in accounts if a["total_time"] > 0),
                  key=lambda a: (-a["total_time"], name_order(a["user_name"])))
    expect("the summary's callers line",
           [l for l in text.splitlines() if l.startswith("callers: ")][0],
           f"callers: {logons} logons, {hours(minutes)} hours on line; most logons: "
           f"{by_logons['user_name']} ({by_logons['total_logons']}); most time on line: "
           f"{by_time['user_name']} ({hours(by_time['total_time'])})")
    expect("the tie", by_logons["user_name"] in (accounts[2]["user_name"], accounts[3]["user_name"]),
           True)

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("PASS: report_figures")
sys.exit(1 if failures else 0)
