#!/usr/bin/env python3
"""Every change of quorin user, mail and files read back through the DOS
programs: after each, dloaddump's dload.dmp, maildump's listing of all mail
and acctinfo's export of all 24 fields differ from what they gave before
exactly by the change asked for, and quorin check calls every database
sound. The rows expected are made here from the command's own arguments
and the board's settings, in the forms the DOS programs' manual pages give
(dates month/day/year with the year counted from 1900, CR LF lines), and
set into the previous output by this script's own code. A dry run and a
refused change of each command leave every board file byte for byte as it
was. All of it on a board whose files have lower-case names and on one
whose files have the upper-case names of a DOS disk.

    quorin_edit_dos.py BUILD_DIR
"""
import bisect
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.realpath(sys.argv[1])
QUORIN = os.path.join(BUILD, "quorin")
failures = []
BOARD = None
SCRATCH = None

NEW_LEVEL = 5        # new_account_time_level, set on the board below
PREFIX = "QX"        # account_prefix, likewise
DMP_RULE = b"=" * 20
NO_DATE = "00/00/00"


def run(args, cwd=None, stdin=b""):
    done = subprocess.run(args, cwd=cwd or BOARD, input=stdin, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def quorin(args):
    code, out, err = run([QUORIN] + args)
    return code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def fail(case, why):
    failures.append(f"[{os.path.basename(BOARD)}] {' '.join(case)}: {why}")


def hashes():
    return {name: hashlib.sha256(open(os.path.join(BOARD, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(BOARD)) if os.path.isfile(os.path.join(BOARD, name))}


# --- The host's forms --------------------------------------------------------

def day_number(day):
    """The stored day: 1 January 1900 is day 1, and 1900 counts a 29 February."""
    return (day - datetime.date(1900, 1, 1)).days + 1 + (day >= datetime.date(1900, 3, 1))


def date_text(day):
    """month/day/year as the DOS programs print a date, the year from 1900."""
    return f"{day.month:02d}/{day.day:02d}/{day.year - 1900:02d}"


def fold(name):
    """A key as the index orders it: A-Z folded, bytes compared unsigned."""
    if isinstance(name, str):
        name = name.encode("cp437")
    return name.lower()


# --- What the DOS programs give ----------------------------------------------

def dump_name():
    return "DLOAD.DMP" if os.path.exists(os.path.join(BOARD, "DLOAD.IDX")) else "dload.dmp"


def dloaddump():
    """dload.dmp as a list of records, each its lines (bytes, no CR LF)."""
    code, _, err = run([os.path.join(BUILD, "dloaddump")])
    assert code == 0, err
    text = open(os.path.join(BOARD, dump_name()), "rb").read()
    assert text.endswith(DMP_RULE + b"\r\n") or text == b"", text[-40:]
    lines = text.split(b"\r\n")[:-1]
    records, current = [], []
    for line in lines:
        if line == DMP_RULE:
            records.append(current)
            current = []
        else:
            current.append(line)
    assert not current
    return records


def maildump():
    """maildump's listing of all mail: the lines before the first message,
    then each message's lines, in the listing's order. The blank lines that
    part one message from the next are the listing's layout, not the
    message's: they are left out of both."""
    code, out, err = run([os.path.join(BUILD, "maildump")], stdin=b"\n")
    assert code == 0, err
    head, messages = [], []
    for line in out.split(b"\n"):
        if line.startswith(b"Old Mail To: ") or line.startswith(b"New Mail To: "):
            messages.append([line])
        elif messages:
            messages[-1].append(line)
        else:
            head.append(line)
    for message in messages:
        while message and message[-1] == b"":
            message.pop()
    return head, messages


def acctinfo():
    """acctinfo's export of fields 1 to 24, pipe-separated: a list of rows,
    each its 24 fields (bytes)."""
    path = os.path.join(SCRATCH, "accounts.txt")
    answers = f"{path}\nP\n" + "".join(f"{n}\n" for n in range(1, 25)) + "0\nn\n"
    code, _, err = run([os.path.join(BUILD, "acctinfo")], stdin=answers.encode())
    assert code == 0, err
    text = open(path, "rb").read()
    rows = [line.split(b"|") for line in text.split(b"\r\n")[:-1]]
    assert all(len(row) == 24 for row in rows), "a field holds the separator"
    return rows


def dos_outputs():
    return {"dload": dloaddump(), "mail": maildump(), "accounts": acctinfo()}


def export(name):
    code, out, err = quorin(["export", name])
    assert code == 0, err
    return [json.loads(line) for line in out.splitlines()]


# --- Running changes ---------------------------------------------------------

def sound(case):
    for name in ("dload", "email", "account"):
        code, _, err = quorin(["check", name])
        if code != 0:
            fail(case, f"quorin check {name} gives {code}: {err.strip()}")


def untouched(case, status):
    """A dry run (status 0) or a refusal (2): not a byte of the board changes."""
    before = hashes()
    code, out, err = quorin(case)
    if code != status:
        fail(case, f"status {code}, not {status}; stderr: {err.strip()}")
    if hashes() != before:
        fail(case, "changed the board's files")
    if status == 0 and "would" not in out:
        fail(case, f"does not say what would change: {out!r}")


def changed(case, expect, dry_run=True, refused=None):
    """The dry run of `case` and the refused `refused` write nothing; `case`
    is done, the board is sound, and the DOS programs give what `expect`
    makes of what they gave before."""
    before = dos_outputs()
    if dry_run:
        untouched(case + ["--dry-run"], 0)
    if refused is not None:
        untouched(refused, 2)
    today = datetime.date.today()
    code, _, err = quorin(case)
    if code != 0:
        fail(case, f"status {code}; stderr: {err.strip()}")
        return
    sound(case)
    after = dos_outputs()
    wanted = expect(before, today)
    if datetime.date.today() != today and after != wanted:  # run across midnight
        wanted = expect(before, datetime.date.today())
    for program in ("dload", "mail", "accounts"):
        if after[program] != wanted[program]:
            fail(case, f"{program} differs from the change asked for: " +
                 describe(wanted[program], after[program]))


def describe(wanted, got):
    if isinstance(wanted, tuple):
        wanted, got = wanted[1], got[1]
    for i, (w, g) in enumerate(zip(wanted, got)):
        if w != g:
            return f"record {i}: wanted {w!r}, got {g!r}"
    return f"{len(wanted)} records wanted, {len(got)} given"


def copy_outputs(outputs):
    return {"dload": [list(r) for r in outputs["dload"]],
            "mail": (list(outputs["mail"][0]), [list(m) for m in outputs["mail"][1]]),
            "accounts": [list(r) for r in outputs["accounts"]]}


# --- The rows of a change ----------------------------------------------------

def account_row(outputs, name):
    rows = [r for r in outputs["accounts"] if fold(r[0]) == fold(name)]
    assert len(rows) == 1, name
    return rows[0]


def insert_sorted(rows, row, key):
    keys = [key(r) for r in rows]
    rows.insert(bisect.bisect_right(keys, key(row)), row)


def dump_head(record):
    # Library, category, name, size, upload date, downloads, last download,
    # then the uploader (who may have a comma) and the extra field.
    return record[0].split(b",", 7)


def set_dump_head(record, head):
    record[0] = b",".join(head)


def dump_named(outputs, name):
    found = [r for r in outputs["dload"] if fold(dump_head(r)[2]) == fold(name)]
    assert len(found) == 1, name
    return found[0]


def new_dump_record(library, category, name, size, uploaded, uploader, lines):
    head = (f"{library:02d},{category:02d},{name},{size},{date_text(uploaded)},0,{NO_DATE},"
            f"{uploader}").encode("cp437")
    return [head] + [line.encode("cp437") for line in lines]


def user_cases():
    accounts = export("account")
    logged_on = [a["user_name"] for a in accounts if a["total_logons"] != 0]
    folded = [fold(a["user_name"]) for a in accounts]
    unique = [n for n in logged_on if folded.count(fold(n)) == 1]
    assert len(unique) >= 2, "the sample needs two accounts that have logged on"
    name, other = unique[0], unique[1]
    level = (next(a for a in accounts if a["user_name"] == name)["access_level"] + 7) % 200 + 1

    def set_expected(before, today):
        out = copy_outputs(before)
        row = account_row(out, name)
        row[15] = str(level).encode()
        row[4] = b"Ames"
        row[3] = b"Ames, " + row[5] + b", " + row[6]
        return out
    changed(["user", "set", name, f"access_level={level}", "city=Ames"], set_expected,
            refused=["user", "set", name, "city=Ames", "access_level=32768"])

    def add_expected(before, today):
        out = copy_outputs(before)
        row = [b"Brand New", b"", b"", b"Boone, , ", b"Boone", b"", b"", b"", b"",
               f"{NO_DATE} 00:00".encode(), date_text(today).encode(), b"0", b"4", b"0", b"0",
               str(NEW_LEVEL).encode(), b"0", b"", NO_DATE.encode(), b"IBM PC and Compatibles",
               b"0", NO_DATE.encode(), PREFIX.encode(), b""]
        insert_sorted(out["accounts"], row, lambda r: fold(r[0]))
        return out
    changed(["user", "add", "Brand New", "total_logons=4", "city=Boone"], add_expected,
            refused=["user", "add", name.upper()])

    def rename_expected(before, today):
        out = copy_outputs(before)
        row = account_row(out, "Brand New")
        out["accounts"].remove(row)
        row[0] = b"Brand Renamed"
        insert_sorted(out["accounts"], row, lambda r: fold(r[0]))
        return out
    changed(["user", "rename", "Brand New", "Brand Renamed"], rename_expected,
            refused=["user", "rename", "Brand New", other])

    def delete_expected(before, today):
        out = copy_outputs(before)
        out["accounts"].remove(account_row(out, "Brand Renamed"))
        out["accounts"].remove(account_row(out, other))
        return out
    changed(["user", "delete", "brand renamed", other], delete_expected,
            refused=["user", "delete", "Brand Renamed", "No Such Caller"])

    # The type by its name: bits 0 to 3 become 2, the bits above kept;
    # acctinfo names the type.
    def type_expected(before, today):
        out = copy_outputs(before)
        account_row(out, name)[19] = b"Commodore Amiga"
        return out
    changed(["user", "set", name, "computer_type=commodore amiga"], type_expected,
            refused=["user", "set", name, "computer_type=commodore"])  # the start of two

    def password_expected(before, today):
        out = copy_outputs(before)
        account_row(out, name)[8] = b"Qz7secret"
        return out
    changed(["user", "set", name, "password=Qz7secret"], password_expected,
            refused=["user", "set", name, "password=" + "x" * 13])  # its slot holds 12


def mail_cases():
    messages = export("email")
    assert any(m["new_mail"] == 0 for m in messages) and any(m["new_mail"] for m in messages)

    def remove(before, taken):
        """Takes from maildump's listing the messages `taken` chooses from
        the export, which lists them in the same (index) order."""
        out = copy_outputs(before)
        listed = out["mail"][1]
        assert len(listed) == len(messages_now), "maildump and export list the same mail"
        out["mail"] = (out["mail"][0],
                       [block for block, m in zip(listed, messages_now) if not taken(m)])
        assert out["mail"][1], "some mail is left: maildump then lists what is left"
        return out

    messages_now = export("email")
    gone = messages_now[len(messages_now) // 2]["position"]
    changed(["mail", "delete", str(gone)],
            lambda before, today: remove(before, lambda m: m["position"] == gone),
            refused=["mail", "delete", str(messages_now[0]["position"]), "7"])

    messages_now = export("email")
    changed(["mail", "purge", "--read"],
            lambda before, today: remove(before, lambda m: m["new_mail"] == 0),
            refused=["mail", "purge"])

    # The oldest half of what is left, by the day it was sent.
    messages_now = export("email")
    sent = sorted(m["date_sent"] for m in messages_now if m["date_sent"])
    cut = datetime.date.fromisoformat(sent[len(sent) // 2])
    days = (datetime.date.today() - cut).days

    def older(m, today):
        if not m["date_sent"]:
            return False
        return day_number(datetime.date.fromisoformat(m["date_sent"])) < day_number(today) - days
    changed(["mail", "purge", "--older-than", str(days)],
            lambda before, today: remove(before, lambda m: older(m, today)),
            refused=["mail", "purge", "--older-than", "soon"])


def files_cases():
    files = export("dload")
    names = [f["file_name"] for f in files]
    single = [n for n in names if names.count(n) == 1]
    upload_dir = os.path.join(BOARD, "in")
    os.mkdir(upload_dir)
    upload = os.path.join(upload_dir, "new_up.zip")
    content = b"not really a zip, but a file of 37 b\n"
    open(upload, "wb").write(content)
    assert "NEW_UP.ZIP" not in names

    def add_expected(before, today):
        out = copy_outputs(before)
        insert_sorted(out["dload"], new_dump_record(7, 3, "NEW_UP.ZIP", len(content), today,
                                                    "Ann Up", ["First line", "Second line"]),
                      lambda r: fold(dump_head(r)[2]))
        return out
    changed(["files", "add", upload, "--library", "7", "--category", "3", "--uploader",
             "Ann Up", "--description", "First line\nSecond line"], add_expected,
            refused=["files", "add", upload, "--library", "7", "--description", "x" * 900])

    def set_expected(before, today):
        out = copy_outputs(before)
        record = dump_named(out, "NEW_UP.ZIP")
        head = dump_head(record)
        head[5] = b"12"
        set_dump_head(record, head)
        return out
    changed(["files", "set", "new_up.zip", "downloads=12"], set_expected,
            refused=["files", "set", "new_up.zip", "downloads=many"])

    def move_expected(before, today):
        out = copy_outputs(before)
        record = dump_named(out, "NEW_UP.ZIP")
        head = dump_head(record)
        head[0] = b"09"
        set_dump_head(record, head)
        return out
    changed(["files", "move", "NEW_UP.ZIP", "--library", "9"], move_expected,
            refused=["files", "move", "NEW_UP.ZIP", "--library", "7"])  # already there

    # A new upload over the old: the upload's size, day, uploader and
    # description; its category (none is given), downloads and last
    # download kept.
    def replace_expected(before, today):
        out = copy_outputs(before)
        old = dump_named(out, "NEW_UP.ZIP")
        at = out["dload"].index(old)
        new = new_dump_record(9, 0, "NEW_UP.ZIP", len(content), today, "Ann Up", ["Again"])
        head = dump_head(new)
        head[1] = dump_head(old)[1]
        head[5], head[6] = dump_head(old)[5], dump_head(old)[6]
        set_dump_head(new, head)
        out["dload"][at] = new
        return out
    changed(["files", "add", upload, "--library", "9", "--replace", "--uploader", "Ann Up",
             "--description", "Again"], replace_expected,
            refused=["files", "add", upload, "--library", "9", "--uploader", "Ann Up"])

    # A new name: the record filed again under it, in its place in name order.
    def rename_expected(before, today):
        out = copy_outputs(before)
        record = dump_named(out, "NEW_UP.ZIP")
        out["dload"].remove(record)
        head = dump_head(record)
        head[2] = b"NEWER.ZIP"
        set_dump_head(record, head)
        insert_sorted(out["dload"], record, lambda r: fold(dump_head(r)[2]))
        return out
    assert "NEWER.ZIP" not in names
    changed(["files", "set", "NEW_UP.ZIP", "file_name=newer.zip"], rename_expected,
            refused=["files", "set", "NEW_UP.ZIP", "file_name=too_long_name.zip"])

    gone = single[len(single) // 2]

    def remove_expected(before, today):
        out = copy_outputs(before)
        out["dload"].remove(dump_named(out, gone))
        out["dload"].remove(dump_named(out, "NEWER.ZIP"))
        return out
    changed(["files", "remove", gone.lower(), "NEWER.ZIP"], remove_expected,
            refused=["files", "remove", gone, "NOSUCH.ZIP"])

    # A list: one file there beside it (its size and day from the disk), one
    # with the list's size and date, one with neither (size 0, today).
    listing = os.path.join(upload_dir, "FILES.BBS")
    beside = os.path.join(upload_dir, "THREE.TXT")
    open(beside, "wb").write(b"12345")
    stamp = datetime.datetime(2003, 5, 7, 12, 0).timestamp()
    os.utime(beside, (stamp, stamp))
    good = (b"ONE.ZIP  12,345  01-02-95  The first\r\n"
            b"          | and more of it\r\n"
            b"TWO.ARJ  The second\r\n"
            b"THREE.TXT  999  01-01-90  Third, on the disk\r\n")
    open(listing, "wb").write(good + b"!!! this is no entry\r\n")
    untouched(["files", "import", listing, "--library", "11"], 2)  # the bad line
    open(listing, "wb").write(good)
    for new in ("ONE.ZIP", "TWO.ARJ", "THREE.TXT"):
        assert new not in names

    def import_expected(before, today):
        out = copy_outputs(before)
        key = lambda r: fold(dump_head(r)[2])
        for record in (
                new_dump_record(11, 0, "ONE.ZIP", 12345, datetime.date(1995, 1, 2), "Imp Orter",
                                ["The first", "and more of it"]),
                new_dump_record(11, 0, "TWO.ARJ", 0, today, "Imp Orter", ["The second"]),
                new_dump_record(11, 0, "THREE.TXT", 5, datetime.date(2003, 5, 7), "Imp Orter",
                                ["Third, on the disk"])):
            insert_sorted(out["dload"], record, key)
        return out
    changed(["files", "import", listing, "--library", "11", "--uploader", "Imp Orter"],
            import_expected,
            refused=["files", "import", listing, "--library", "11", "--uploader", "x" * 40])


def one_board(name, upper):
    global BOARD
    BOARD = os.path.join(SCRATCH, name)
    os.mkdir(BOARD)
    # The even spread: the mail cases need read and unread messages among 30.
    code, _, err = quorin(["sample", "--records", "30", "--seed", "11", "--uniform"])
    assert code == 0, err
    code, _, err = quorin(["config", "set", f"account_prefix={PREFIX}",
                           f"new_account_time_level={NEW_LEVEL}"])
    assert code == 0, err
    if upper:
        for file in os.listdir(BOARD):
            os.rename(os.path.join(BOARD, file), os.path.join(BOARD, file.upper()))
    # No description line of the sample may pass for the dump's rule.
    assert all(DMP_RULE not in r for r in dloaddump()), "pick another seed"
    user_cases()
    mail_cases()
    files_cases()
    names = sorted(os.listdir(BOARD))
    stray = [n for n in names if n.lower().endswith((".jnl", ".bak", ".new"))]
    if stray:
        fail(["after every change"], f"left {stray}")


def main():
    global SCRATCH
    SCRATCH = tempfile.mkdtemp(prefix="quorin_edit_dos_")
    try:
        one_board("lower", False)
        one_board("upper", True)
    finally:
        shutil.rmtree(SCRATCH)
    for failure in failures:
        print("FAIL", failure)
    print("every change read back through the DOS programs" if not failures
          else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
