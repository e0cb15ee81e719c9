#!/usr/bin/env python3
"""quorin's command lines as a script gives them: the table of cases below,
each run against a fresh sample board, with the status, standard output and
standard error each must give. The expected values follow from the rules of
the command line (usage errors are status 2 on standard error, one line that
names the option and the subcommand's --help; --opt=VALUE is --opt VALUE;
"--" ends the options; "-" is a standard stream; --quiet says nothing on
standard output when all is well; --json is one object) and from the board
the test made (40 records of each kind), never from an earlier run.

    quorin_cli.py QUORIN
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

QUORIN = os.path.realpath(sys.argv[1])
RECORDS = 40
SUBCOMMANDS = ["config", "check", "sample", "export", "import", "repair", "compact", "report",
               "user", "mail", "files",
               "completion"]
failures = []
# quorin report stamps its outputs with the time they were made: fixed here,
# so that two runs that must give the same bytes do across a minute's end.
os.environ["SOURCE_DATE_EPOCH"] = "1767225600"


def run(args, cwd, stdin=b""):
    done = subprocess.run([QUORIN] + args, cwd=cwd, input=stdin, capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def fail(case, why):
    failures.append(f"{' '.join(case)}: {why}")


def expect(case, cwd, status, stdin=b""):
    got, out, err = run(case, cwd, stdin)
    if got != status:
        fail(case, f"status {got}, not {status}; stderr: {err.strip()}")
    return out, err


def expect_refused(case, cwd, names, sub):
    """A refused command line: status 2, nothing on standard output, one
    line on standard error that names `names` and the --help of `sub`."""
    out, err = expect(case, cwd, 2)
    if out:
        fail(case, f"refused, yet wrote to standard output: {out[:80]!r}")
    lines = err.splitlines()
    if len(lines) != 1:
        fail(case, f"{len(lines)} lines on standard error: {err!r}")
    for name in names:
        if name not in err:
            fail(case, f"the refusal does not name {name}: {err!r}")
    if f"quorin {sub} --help" not in err:
        fail(case, f"the refusal does not point at quorin {sub} --help: {err!r}")


def board(root, name):
    path = os.path.join(root, name)
    os.mkdir(path)
    code, _, err = run(["sample", "--records", str(RECORDS), "--seed", "5"], path)
    assert code == 0, err
    code, _, err = run(["config", "set", "library[1].name=Files"], path)
    assert code == 0, err
    return path


def main():
    root = tempfile.mkdtemp(prefix="quorin_cli_")
    try:
        cases(root)
    finally:
        shutil.rmtree(root)
    for failure in failures:
        print("FAIL", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


def cases(root):
    empty = os.path.join(root, "empty")
    os.mkdir(empty)
    sound = board(root, "sound")

    # Bare quorin: its usage, on standard error, status 2.
    out, err = expect([], empty, 2)
    if out or not err.startswith("usage: quorin"):
        fail(["(bare)"], f"usage not on standard error alone: out {out[:40]!r} err {err[:40]!r}")

    # Help: every subcommand, by -h, --help, help SUB and --help after operands.
    listing, _ = expect(["help"], empty, 0)
    for sub in SUBCOMMANDS:
        if f"  {sub} ".encode() not in listing:
            fail(["help"], f"does not list {sub}")
        text, _ = expect(["help", sub], empty, 0)
        if not text.startswith(b"usage: quorin " + sub.encode()):
            fail(["help", sub], f"not its usage: {text[:60]!r}")
        for form in (["--help"], ["-h"], ["dload", "--help"]) if sub != "completion" else (["--help"], ["-h"]):
            got, _ = expect([sub] + form, empty, 0)
            if got != text:
                fail([sub] + form, "not the text quorin help gives")

    # Unknown options and options without their value, for every subcommand.
    for sub in SUBCOMMANDS:
        expect_refused([sub, "--no-such-option"], sound, ["--no-such-option"], sub)
    for sub, option in [("export", "--format"), ("export", "--output"), ("import", "--from"),
                        ("report", "--top"), ("sample", "--records"), ("repair", "--index"),
                        ("compact", "--layout")]:
        expect_refused([sub, "dload", option] if sub not in ("report", "sample") else [sub, option],
                       sound, [option], sub)
    expect_refused(["check", "dload", "email", "account"], sound, ["account"], "check")
    expect_refused(["export", "dload", "--format", "xml"], sound, ["--format", "xml"], "export")
    expect_refused(["repair", "dload", "--surviving-only", "--add-lost"], sound,
                   ["--surviving-only", "--add-lost"], "repair")
    expect_refused(["completion", "tcsh"], sound, ["tcsh"], "completion")
    expect_refused(["export", "--json", "dload"], sound, ["--json"], "export")

    # --opt=VALUE is --opt VALUE.
    for spaced, joined in [
        (["export", "email", "--format", "csv"], ["export", "email", "--format=csv"]),
        (["export", "--index", "dload.idx", "--data", "dload.dat", "--layout", "dload"],
         ["export", "--index=dload.idx", "--data=dload.dat", "--layout=dload"]),
        (["config", "list", "--json"], ["config", "list", "--json"]),
    ]:
        a, _ = expect(spaced, sound, 0)
        b, _ = expect(joined, sound, 0)
        if a != b or not a:
            fail(joined, "gives other output than " + " ".join(spaced))
    csv_header = expect(["export", "email", "--format=csv"], sound, 0)[0].split(b"\r\n")[0]
    if not csv_header.startswith(b"position,record_length,"):
        fail(["export", "email", "--format=csv"], f"not CSV: {csv_header[:40]!r}")
    bulletins = []
    for args in (["report", "--top", "3", "--ansi"], ["report", "--top=3", "--ansi"]):
        expect(args, sound, 0)
        with open(os.path.join(sound, "bulletin.txt"), "rb") as f:
            bulletins.append(f.read())
    if bulletins[0] != bulletins[1] or not bulletins[0]:
        fail(["report", "--top=3"], "another bulletin than --top 3")

    # "--" ends the options: what follows is an operand, even "--format".
    a, _ = expect(["check", "dload"], sound, 0)
    b, _ = expect(["check", "--", "dload"], sound, 0)
    if a != b:
        fail(["check", "--", "dload"], "not what check dload gives")
    expect_refused(["export", "--", "--format"], sound, ["--format"], "export")
    out, _ = expect(["config", "list", "--", "*name*"], sound, 0)
    if not out or any(b"name" not in line.split(b"=")[0] for line in out.splitlines()):
        fail(["config", "list", "--", "*name*"], "the pattern after -- was not the pattern")

    # A word is an operand as it is, whatever its characters: "[]" and "{}"
    # are no empty lists. check of a database of that name finds none (2,
    # its report says so, nothing else is checked), report takes no operand
    # at all.
    for word in ("[]", "{}"):
        out, err = expect(["check", word], sound, 2)
        if b"sound" in out or word.encode() not in out:
            fail(["check", word], f"checked something else: {out[:60]!r} {err[:80]!r}")
        expect_refused(["report", word], sound, [word], "report")

    # "-" is standard output or standard input where a file is named.
    exported, _ = expect(["export", "dload"], sound, 0)
    to_dash, _ = expect(["export", "dload", "--output", "-"], sound, 0)
    if to_dash != exported:
        fail(["export", "dload", "--output", "-"], "not what export gives on standard output")
    lines = exported.count(b"\n")
    if lines != RECORDS:
        fail(["export", "dload"], f"{lines} lines for {RECORDS} records")
    out, _ = expect(["import", "--from", "-", "--layout", "dload", "--index", "copy.idx",
                     "--data", "copy.dat", "--json"], sound, 0, stdin=exported)
    summary = json.loads(out)
    if summary["records"] != RECORDS or summary["backup_index"] is not None:
        fail(["import", "--from", "-"], f"summary {summary}")
    with open(os.path.join(sound, "export.jsonl"), "wb") as f:
        f.write(exported)
    expect(["import", "--from", "export.jsonl", "--layout", "dload", "--index", "file.idx",
            "--data", "file.dat"], sound, 0)
    for suffix in ("idx", "dat"):
        with open(os.path.join(sound, "copy." + suffix), "rb") as a, \
                open(os.path.join(sound, "file." + suffix), "rb") as b:
            if a.read() != b.read():
                fail(["import", "--from", "-"], f"another .{suffix} than from the file")
    document, _ = expect(["config", "export", "-"], sound, 0)
    if json.loads(document).get("format") != "quorin config export 1":
        fail(["config", "export", "-"], "not an export document")
    with open(os.path.join(sound, "tarnex.dat"), "rb") as f:
        before = f.read()
    expect(["config", "import", "-"], sound, 0, stdin=document)
    with open(os.path.join(sound, "tarnex.dat"), "rb") as f:
        if f.read() != before:
            fail(["config", "import", "-"], "its own export changed tarnex.dat")
    if os.path.exists(os.path.join(sound, "-")):
        fail(["-"], "a file named - was written")

    # --quiet: nothing on standard output when all is well, the same status.
    quiet = board(root, "quiet")
    for args in (["check", "--quiet"], ["check", "email", "--quiet"],
                 ["sample", "--records", "5", "--only", "email", "--replace", "--quiet"],
                 ["compact", "dload", "--quiet"], ["repair", "account", "--quiet"],
                 ["report", "--quiet"], ["import", "--quiet", "dload", "--from", "-", "--replace"],
                 ["config", "set", "--quiet", "library[1].name=Games"]):
        out, err = expect(args, quiet, 0, stdin=exported)
        if out:
            fail(args, f"said on standard output: {out[:60]!r}")
    if not os.path.exists(os.path.join(quiet, "report.html")):
        fail(["report", "--quiet"], "wrote no page")
    # A failed job still says what it found, and keeps its status.
    damaged = board(root, "damaged")
    with open(os.path.join(damaged, "account.idx"), "r+b") as f:
        f.seek(1030)
        f.write(b"\xff\xff\xff\xff")
    out, _ = expect(["check", "account"], damaged, 1)
    quiet_out, _ = expect(["check", "account", "--quiet"], damaged, 1)
    if quiet_out != out or not out:
        fail(["check", "account", "--quiet"], "a damaged database's findings were kept back")

    # --json: one object, with the figures of the board the test made.
    out, _ = expect(["check", "--json"], sound, 0)
    summary = json.loads(out)
    names = [d["name"] for d in summary["databases"]]
    if summary["status"] != 0 or names != ["dload", "email", "account"]:
        fail(["check", "--json"], f"summary {summary}")
    for d in summary["databases"]:
        if d["outcome"] != "sound" or d["entries"] != RECORDS or d["records_referenced"] != RECORDS \
                or d["faults"] != 0 or d["data_bytes"] != os.path.getsize(os.path.join(sound, d["data"])):
            fail(["check", "--json"], f"database {d}")
    out, _ = expect(["check", "account", "--json"], damaged, 1)
    summary = json.loads(out)
    if summary["status"] != 1 or summary["databases"][0]["outcome"] != "damaged" \
            or summary["databases"][0]["faults"] < 1:
        fail(["check", "account", "--json"], f"summary {summary}")
    out, _ = expect(["repair", "email", "--json"], sound, 0)
    summary = json.loads(out)
    if summary != {**summary, "status": 0, "was_sound": True, "repaired": False}:
        fail(["repair", "email", "--json"], f"summary {summary}")
    data_bytes = os.path.getsize(os.path.join(sound, "email.dat"))
    out, _ = expect(["compact", "email", "--json"], sound, 0)
    summary = json.loads(out)
    if summary["records"] != RECORDS or summary["old_data_bytes"] != data_bytes \
            or summary["new_data_bytes"] != os.path.getsize(os.path.join(sound, "email.dat")):
        fail(["compact", "email", "--json"], f"summary {summary}")
    out, _ = expect(["report", "--json"], sound, 0)
    summary = json.loads(out)
    counts = [summary[k]["count"] for k in ("files", "messages", "accounts")]
    if counts != [RECORDS] * 3 or summary["page"] != "report.html":
        fail(["report", "--json"], f"summary {summary}")
    # A board of downloads alone: the other two are null.
    downloads = os.path.join(root, "downloads")
    os.mkdir(downloads)
    expect(["sample", "--only=dload", "--records=7"], downloads, 0)
    out, _ = expect(["report", "--json", "--top=3"], downloads, 0)
    summary = json.loads(out)
    if summary["files"]["count"] != 7 or summary["messages"] is not None \
            or summary["accounts"] is not None:
        fail(["report", "--json"], f"a board of downloads alone: {summary}")
    # A job that failed gives no object, only its words on standard error.
    out, err = expect(["report", "--json"], empty, 1)
    if out or not err:
        fail(["report", "--json"], f"failed, yet out {out[:40]!r}, err {err!r}")

    # -C DIR before or after the subcommand's name.
    a, _ = expect(["-C", sound, "check", "dload"], empty, 0)
    b, _ = expect(["check", "-C", sound, "dload"], empty, 0)
    if a != b or not a:
        fail(["check", "-C"], "-C after the name works otherwise")


if __name__ == "__main__":
    sys.exit(main())
