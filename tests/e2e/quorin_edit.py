#!/usr/bin/env python3
"""quorin user, mail and files over a sample board: each change's status,
that it reads back through quorin export as its own arguments say it must,
that quorin check calls every database sound after it, that a refused
change and a dry run leave every board file byte for byte as it was, and
that no password reaches any output without --show-passwords. Expected
values come from the command lines themselves and from the board's export
before the change, never from an earlier run.

    quorin_edit.py QUORIN
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

QUORIN = os.path.realpath(sys.argv[1])
failures = []
BOARD = None


def run(args, stdin=b""):
    done = subprocess.run([QUORIN] + args, cwd=BOARD, input=stdin, capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")


def fail(case, why):
    failures.append(f"{' '.join(case)}: {why}")


def hashes():
    return {name: hashlib.sha256(open(os.path.join(BOARD, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(BOARD)) if os.path.isfile(os.path.join(BOARD, name))}


def export(name):
    code, out, err = run(["export", name])
    assert code == 0, err
    return [json.loads(line) for line in out.splitlines()]


def sound(case):
    for name in ("dload", "email", "account"):
        code, _, err = run(["check", name])
        if code != 0:
            fail(case, f"quorin check {name} gives {code} after it: {err.strip()}")


def change(case, status=0):
    """A change that must be done: its status, then a sound board."""
    code, out, err = run(case)
    if code != status:
        fail(case, f"status {code}, not {status}; stderr: {err.strip()}")
    sound(case)
    return out, err


def unchanged(case, status):
    """A refusal or a dry run: its status, and not a byte of the board changed."""
    before = hashes()
    code, out, err = run(case)
    if code != status:
        fail(case, f"status {code}, not {status}; stderr: {err.strip()}")
    if hashes() != before:
        fail(case, "changed the board's files")
    return out, err


def by(records, field, value):
    return [r for r in records if r[field].lower() == value.lower()]


def user_cases():
    accounts = export("account")
    name = accounts[0]["user_name"]
    other = accounts[1]["user_name"]
    level = (accounts[0]["access_level"] + 7) % 200 + 1

    # Refusals (status 2) and dry runs write nothing.
    for case in (["user", "set", name, f"access_level={level}", "--dry-run"],
                 ["user", "add", "Brand New", "--dry-run"],
                 ["user", "delete", name, other, "--dry-run"],
                 ["user", "rename", name, "Renamed One", "--dry-run"]):
        out, _ = unchanged(case, 0)
        if "would" not in out:
            fail(case, f"does not say what would change: {out!r}")
    for case in (["user", "set", name, "access_level=lots"],
                 ["user", "set", name, "no_such_field=1"],
                 ["user", "set", name, "birthday=1999-02-30"],
                 ["user", "set", name, "access_level"],
                 ["user", "set", "No Such Caller", "access_level=1"],
                 ["user", "add", name],
                 ["user", "rename", name, other],
                 ["user", "delete", name, "No Such Caller"],
                 ["user", "list", "--dry-run"],
                 ["user", "frobnicate"]):
        unchanged(case, 2)

    change(["user", "set", name, f"access_level={level}", "city=Ames"])
    got = by(export("account"), "user_name", name)
    if len(got) != 1 or got[0]["access_level"] != level or got[0]["city"] != "Ames":
        fail(["user", "set"], f"reads back as {got[:1]}")

    code, prefix, _ = run(["config", "get", "account_prefix"])
    code, new_level, _ = run(["config", "get", "new_account_time_level"])
    change(["user", "add", "Brand New", "city=Boone"])
    got = by(export("account"), "user_name", "Brand New")
    if (len(got) != 1 or got[0]["city"] != "Boone" or got[0]["total_logons"] != 0
            or got[0]["access_level"] != int(new_level.strip())
            or not got[0]["account_number"].startswith(prefix.strip())):
        fail(["user", "add"], f"reads back as {got[:1]}")

    change(["user", "rename", "Brand New", "Brand Renamed"])
    after = export("account")
    if by(after, "user_name", "Brand New") or len(by(after, "user_name", "Brand Renamed")) != 1:
        fail(["user", "rename"], "the old name stays or the new one is missing")
    elif by(after, "user_name", "Brand Renamed")[0]["city"] != "Boone":
        fail(["user", "rename"], "lost the account's other fields")

    change(["user", "delete", "Brand Renamed"])
    if by(export("account"), "user_name", "Brand Renamed"):
        fail(["user", "delete"], "the account is still there")

    # Passwords: none in any output unless asked for.
    secret = "Qz7secretX"
    out, err = change(["user", "set", name, f"password={secret}"])
    if secret in out or secret in err:
        fail(["user", "set", "password"], "shows the password it set")
    passwords = [a["password"] for a in export("account") if len(a.get("password", "")) >= 3]
    if secret not in passwords:
        fail(["user", "set", "password"], "the password does not read back")
    for case in (["user", "list"], ["user", "list", "--json"], ["user", "show", name],
                 ["user", "show", name, "--json"], ["export", "account", "--without-passwords"]):
        code, out, _ = run(case)
        shown = [p for p in passwords if p in out]
        if code != 0 or shown:
            fail(case, f"status {code}; shows passwords {shown[:3]}")
    for case in (["user", "show", name, "--show-passwords"],
                 ["user", "show", name, "--json", "--show-passwords"]):
        code, out, _ = run(case)
        if code != 0 or secret not in out:
            fail(case, "does not show the password asked for")


def mail_cases():
    messages = export("email")
    first = messages[0]["position"]
    read = [m["position"] for m in messages if m["new_mail"] == 0]
    unread = [m["position"] for m in messages if m["new_mail"] != 0]
    assert read and unread, "the sample board needs read and new mail"

    unchanged(["mail", "delete", str(first), "--dry-run"], 0)
    unchanged(["mail", "purge", "--read", "--dry-run"], 0)
    for case in (["mail", "delete", str(first), "7"], ["mail", "delete", "x"],
                 ["mail", "purge"], ["mail", "list", "--new", "--read"],
                 ["mail", "purge", "--older-than", "soon"], ["mail", "show"]):
        unchanged(case, 2)

    code, out, _ = run(["mail", "list", "--read"])
    listed = sorted(int(line.split()[0]) for line in out.splitlines())
    if code != 0 or listed != sorted(read):
        fail(["mail", "list", "--read"], f"lists {listed}, not {sorted(read)}")

    change(["mail", "delete", str(first)])
    left = [m["position"] for m in export("email")]
    if first in left or len(left) != len(messages) - 1:
        fail(["mail", "delete"], f"message {first} still there or others gone")

    out, _ = change(["mail", "purge", "--read"])
    still_read = [p for p in read if p != first]
    if f"removed {len(still_read)} messages" not in out:
        fail(["mail", "purge"], f"does not say it removed {len(still_read)}: {out!r}")
    left = export("email")
    if any(m["new_mail"] == 0 for m in left) or sorted(m["position"] for m in left) != sorted(
            p for p in unread if p != first):
        fail(["mail", "purge", "--read"], "left read mail or took new mail")


def files_cases():
    files = export("dload")
    name, library = files[0]["file_name"], files[0]["library"]
    os.mkdir(os.path.join(BOARD, "in"))
    upload = os.path.join(BOARD, "in", "new_up.zip")
    content = b"not really a zip, but a file of 37 b\n"
    open(upload, "wb").write(content)
    target = (library % 200) + 1

    unchanged(["files", "add", upload, "--library", "7", "--description", "x", "--dry-run"], 0)
    unchanged(["files", "move", name, "--library", str(target), "--dry-run"], 0)
    unchanged(["files", "remove", name, "--dry-run"], 0)
    for case in (["files", "add", upload], ["files", "add", upload, "--library", "256"],
                 ["files", "add", os.path.join(BOARD, "in", "nothere.zip"), "--library", "7"],
                 ["files", "set", name, "downloads=many"], ["files", "set", name, "nofield=1"],
                 ["files", "move", name], ["files", "remove", "NOSUCH.ZIP"],
                 ["files", "export"], ["files", "export", "--format", "csv"],
                 ["files", "list", "--dry-run"]):
        unchanged(case, 2)

    # Descriptions are kept as the host keeps them: each line ended by a CR.
    change(["files", "add", upload, "--library", "7", "--category", "3", "--uploader", "Ann Up",
            "--description", "First line\nSecond line"])
    got = [f for f in export("dload") if f["file_name"] == "NEW_UP.ZIP"]
    if (len(got) != 1 or got[0]["library"] != 7 or got[0]["category"] != 3
            or got[0]["file_size"] != len(content) or got[0]["uploader"] != "Ann Up"
            or got[0]["downloads"] != 0 or got[0]["description"] != "First line\rSecond line\r"):
        fail(["files", "add"], f"reads back as {got[:1]}")
    unchanged(["files", "add", upload, "--library", "7"], 2)

    change(["files", "set", "new_up.zip", "downloads=12"])
    change(["files", "add", upload, "--library", "7", "--replace", "--description", "Again"])
    got = [f for f in export("dload") if f["file_name"] == "NEW_UP.ZIP"]
    if len(got) != 1 or got[0]["downloads"] != 12 or got[0]["description"] != "Again\r":
        fail(["files", "add", "--replace"], f"reads back as {got[:1]}")

    change(["files", "move", "NEW_UP.ZIP", "--library", "9"])
    got = [f for f in export("dload") if f["file_name"] == "NEW_UP.ZIP"]
    if [f["library"] for f in got] != [9]:
        fail(["files", "move"], f"libraries {[f['library'] for f in got]}, not [9]")

    code, out, _ = run(["files", "list", "--library", "9", "--json"])
    listed = [json.loads(line)["file_name"] for line in out.splitlines()]
    expected = sorted(f["file_name"] for f in export("dload") if f["library"] == 9)
    if code != 0 or sorted(listed) != expected:
        fail(["files", "list", "--library", "9"], f"lists {listed}, not {expected}")

    listing = os.path.join(BOARD, "in", "FILES.BBS")
    open(listing, "wb").write(b"ONE.ZIP  12,345  01-02-95  The first\r\n"
                              b"          | and more of it\r\n"
                              b"!!! this is no entry\r\n"
                              b"TWO.ARJ  The second\r\n")
    out, err = unchanged(["files", "import", listing, "--library", "11"], 2)
    if "3" not in err:
        fail(["files", "import"], f"does not name line 3: {err!r}")
    change(["files", "import", listing, "--library", "11", "--skip-bad"])
    got = {f["file_name"]: f for f in export("dload") if f["library"] == 11}
    if (set(got) != {"ONE.ZIP", "TWO.ARJ"} or got["ONE.ZIP"]["file_size"] != 12345
            or got["ONE.ZIP"]["description"] != "The first\rand more of it\r"):
        fail(["files", "import", "--skip-bad"], f"reads back as {sorted(got)}")

    written = os.path.join(BOARD, "in", "OUT.BBS")
    change(["files", "export", "--format", "files-bbs", "--library", "11", "--output", written])
    text = open(written, "rb").read()
    if not text.startswith(b"ONE.ZIP") or b"TWO.ARJ" not in text or b"\r\n" not in text:
        fail(["files", "export"], f"writes {text[:80]!r}")
    unchanged(["files", "export", "--format", "files-bbs", "--output", "dload.dat"], 2)

    change(["files", "remove", "ONE.ZIP", "TWO.ARJ", "--library", "11"])
    if any(f["library"] == 11 for f in export("dload")):
        fail(["files", "remove"], "records of library 11 are still there")


def main():
    global BOARD
    root = tempfile.mkdtemp(prefix="quorin_edit_")
    try:
        BOARD = os.path.join(root, "board")
        os.mkdir(BOARD)
        # The even spread: 30 messages of it hold both read and new mail.
        code, _, err = run(["sample", "--records", "30", "--seed", "7", "--uniform"])
        assert code == 0, err
        code, _, err = run(["config", "set", "account_prefix=QX", "new_account_time_level=5"])
        assert code == 0, err
        user_cases()
        mail_cases()
        files_cases()
    finally:
        shutil.rmtree(root)
    for failure in failures:
        print("FAIL", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
