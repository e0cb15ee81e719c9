#!/usr/bin/env python3
"""Writes what dloaddump, maildump and acctinfo must write, from the SQLite
copy of a database (bench_export_sqlite) alone: the formats, the word wrap,
the dates and the line ends are made here, in code that shares nothing with
the suite's, so that the benchmark can compare the programs' whole outputs
with it before it times them.

  render.py dload DB SCREEN DUMP   dloaddump's standard output and dload.dmp
  render.py email DB SCREEN        maildump's standard output for all mail
  render.py account DB EXPORT      acctinfo's export of every field, comma-separated
  render.py check-export KIND DB CSV  quorin export's CSV of dload or email, read with
                                   Python's csv module, field for field against the copy
  render.py same-export A B        two exports of the same records laid out differently:
                                   equal but for the record positions and the raw column
  render.py self-test              the fast word wrap against the rule, char by char

Texts stay the bytes stored (code page 437): the programs write them so to a
file. Rows come in key order (the key compared as the index compares it:
letters A-Z without case, then bytes; equal keys by record position).
"""
import csv
import io
import random
import sqlite3
import sys

LINE = 79
LAST_DAY = 65535  # 4 June 2079, past the host's 2018 by its rule; 1 January 1900 is day 1


def year_days(offset):
    # Every year whose offset from 1900 is a multiple of four is a leap
    # year, 1900 included, as the host's files count.
    return 366 if offset % 4 == 0 else 365


MONTHS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def civil(day):
    """(month, day, year offset) of a day number, or None for day 0."""
    if day == 0 or day > LAST_DAY:
        return None
    d = day - 1
    y = 0
    while d >= year_days(y):
        d -= year_days(y)
        y += 1
    m = 0
    while True:
        length = MONTHS[m] + (1 if m == 1 and y % 4 == 0 else 0)
        if d < length:
            return m + 1, d + 1, y
        d -= length
        m += 1


_date_cache = {}


def date_text(day):
    text = _date_cache.get(day)
    if text is None:
        c = civil(day)
        text = b"00/00/00" if c is None else b"%02d/%02d/%02d" % c
        _date_cache[day] = text
    return text


def stamp_text(day, packed):
    return date_text(day) + b" %02d:%02d" % ((packed >> 7) & 0x1F, packed & 0x3F)


def break_full_line(lines, line, brk):
    """A full line goes out: up to its last usable space (dropped), or whole
    without one. Returns what stays on the line and its break (none)."""
    if brk == 0:
        lines.append(line)
        return b"", 0
    lines.append(line[:brk])
    return line[brk + 1:], 0


def wrap_by_rule(text):
    """The wrap rule one character at a time."""
    lines, line, brk = [], b"", 0
    for c in text:
        ch = bytes([c])
        if ch == b"\r":
            if line:
                lines.append(line)
            line, brk = b"", 0
            continue
        if len(line) == LINE:
            line, brk = break_full_line(lines, line, brk)
        line += ch
        if ch == b" ":
            brk = len(line) - 1
    if line:
        lines.append(line)
    return lines


def wrap(text):
    """The same lines, a run of characters at a time."""
    lines = []
    for segment in text.split(b"\r"):
        line, brk, i, n = b"", 0, 0, len(segment)
        while i < n:
            if len(line) == LINE:
                line, brk = break_full_line(lines, line, brk)
            take = min(LINE - len(line), n - i)
            chunk = segment[i:i + take]
            space = chunk.rfind(b" ")
            if space >= 0:
                brk = len(line) + space
            line += chunk
            i += take
        if line:
            lines.append(line)
    return lines


def self_test():
    rng = random.Random(20261221)
    for _ in range(20000):
        length = rng.randrange(0, 400)
        spaces = rng.randrange(1, 40)
        returns = rng.randrange(1, 300)
        text = bytes(
            13 if rng.randrange(returns) == 0 else 32 if rng.randrange(spaces) == 0 else rng.randrange(97, 123)
            for _ in range(length))
        if wrap(text) != wrap_by_rule(text):
            sys.exit("render.py: the fast wrap differs from the rule for %r" % text)
    print("render.py: wrap agrees with the rule")


def rows(db, query):
    con = sqlite3.connect(db)
    con.text_factory = bytes
    return con.execute(query)


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def render_dload(db, screen_path, dump_path):
    screen = [b"\n\n\nDownloads Dump Utility\n\n"
              b"Lib Cat File Name     Size    Date      D/Ls  Last D/L  Uploaded By\n"
              b"--- --- ------------  ------  --------  ----  --------  -----------\n"]
    dump = []
    query = ("SELECT lib, cat, name, size, uploaded_day, dls, last_dl_day, uploader, extra,"
             " description FROM dload ORDER BY name COLLATE NOCASE, pos")
    for lib, cat, name, size, up_day, dls, last_day, uploader, extra, description in rows(db, query):
        up, last = date_text(up_day), date_text(last_day)
        screen.append(b"\n%02d  %02d  %-12s  %-6d  %8s  %4d  %8s  %s\n"
                      % (lib, cat, name, size, up, dls, last, uploader))
        line = b"%02d,%02d,%s,%d,%s,%d,%s,%s" % (lib, cat, name, size, up, dls, last, uploader)
        if extra:
            line += b"," + extra
        dump.append(line + b"\n")
        for text in wrap(description):
            screen.append(text + b"\n")
            dump.append(text + b"\n")
        dump.append(b"====================\n")
    with open(screen_path, "wb") as f:
        f.write(b"".join(screen))
    with open(dump_path, "wb") as f:
        f.write(crlf(b"".join(dump)))


def render_email(db, screen_path):
    out = [b"\n\n\nEmail Dump Utility\n\nWhich user's mail to read [ENTER for all mail] ? "]
    query = ("SELECT new_mail, recipient, sender, subject, sent_day, sent_time, body FROM email"
             " ORDER BY recipient COLLATE NOCASE, pos")
    count = 0
    for new, recipient, sender, subject, day, time, body in rows(db, query):
        count += 1
        out.append(b"\n\n%s To: %s\nFrom: %s\nSubject: %s\nTime: %s\n"
                   % (b"New Mail" if new else b"Old Mail", recipient, sender, subject,
                      stamp_text(day, time)))
        lines = body.split(b"\r")
        for text in lines[:-1]:
            out.append(text + b"\n")
        if lines[-1]:
            out.append(lines[-1] + b"\n")
    if count == 0:
        out.append(b"\nNo email found.")
    with open(screen_path, "wb") as f:
        f.write(b"".join(out))


COMPUTER_TYPES = [b"IBM PC and Compatibles", b"Commodore 64/128", b"Commodore Amiga",
                  b"Atari 520/1040 ST", b"Atari 8-bit Computers", b"Apple Macintosh",
                  b"Apple II", b"CP/M Computers", b"Other"]


def render_account(db, export_path):
    out = []
    query = ("SELECT user_name, real_name, street_address, city, state, zip_code, phone_number,"
             " password, last_logon_day, last_logon_time, created_day, logons_this_month,"
             " total_logons, time_this_month, total_time, access_level, tlcf, work_phone,"
             " expiry_day, computer_type_byte, downloads, birthday_day, account_number, comment"
             " FROM account ORDER BY user_name COLLATE NOCASE, pos")
    for (name, real, street, city, state, zip_code, phone, password, logon_day, logon_time,
         created, logons_month, logons_total, time_month, time_total, level, tlcf, work,
         expiry, computer, downloads, birthday, number, comment) in rows(db, query):
        if logons_total == 0:
            continue  # accounts that never logged on are not exported
        fields = [name, real, street, b"%s, %s, %s" % (city, state, zip_code), city, state,
                  zip_code, phone, password, stamp_text(logon_day, logon_time),
                  date_text(created), b"%d" % logons_month, b"%d" % logons_total,
                  b"%d" % time_month, b"%d" % time_total, b"%d" % level, b"%d" % tlcf, work,
                  date_text(expiry), COMPUTER_TYPES[min(computer & 0x0F, 8)],
                  b"%d" % downloads, date_text(birthday), number, comment]
        out.append(b",".join(fields) + b"\n")
    with open(export_path, "wb") as f:
        f.write(crlf(b"".join(out)))


EXPORT_HEADER = {
    "dload": ["position", "record_length", "library", "category", "file_name", "file_size",
              "uploader", "upload_date", "last_download_date", "downloads", "extra",
              "description", "raw"],
    "email": ["position", "record_length", "recipient", "sender", "subject", "date_sent",
              "time_sent", "new_mail", "body", "raw"],
}


def iso_date(day):
    c = civil(day)
    return "" if c is None else "%04d-%02d-%02d" % (1900 + c[2], c[0], c[1])


def expected_export_rows(kind, db):
    text = lambda b: b.decode("cp437")
    if kind == "dload":
        query = ("SELECT pos, length, lib, cat, name, size, uploader, uploaded_day, last_dl_day, dls,"
                 " extra, description FROM dload ORDER BY name COLLATE NOCASE, pos")
        for pos, length, lib, cat, name, size, uploader, up, last, dls, extra, desc in rows(db, query):
            yield [str(pos), str(length), str(lib), str(cat), text(name), str(size), text(uploader),
                   iso_date(up), iso_date(last), str(dls), text(extra), text(desc)]
    else:
        query = ("SELECT pos, length, recipient, sender, subject, sent_day, sent_time, new_mail, body"
                 " FROM email ORDER BY recipient COLLATE NOCASE, pos")
        for pos, length, recipient, sender, subject, day, time, new, body in rows(db, query):
            yield [str(pos), str(length), text(recipient), text(sender), text(subject), iso_date(day),
                   "%02d:%02d" % (time // 128, time % 128), str(new), text(body)]


def check_export(kind, db, csv_path):
    """Every row of the export against the copy; the raw column is left out
    (it holds what the copy does not: bytes after a text's end)."""
    with open(csv_path, newline="", encoding="utf-8") as f:
        data = f.read()
    if data and not data.endswith("\r\n"):
        sys.exit("render.py: %s does not end with CR LF" % csv_path)
    got = list(csv.reader(io.StringIO(data, newline="")))
    if not got or got[0] != EXPORT_HEADER[kind]:
        sys.exit("render.py: %s: header %r" % (csv_path, got[:1]))
    expected = list(expected_export_rows(kind, db))
    if len(got) - 1 != len(expected):
        sys.exit("render.py: %s: %d rows, the copy has %d" % (csv_path, len(got) - 1, len(expected)))
    for number, (row, want) in enumerate(zip(got[1:], expected), 1):
        if row[:-1] != want:
            sys.exit("render.py: %s: row %d differs:\n  %r\n  %r" % (csv_path, number, row[:-1], want))


def same_export(path_a, path_b):
    # The raw column may name an index key of other letter case: keys that
    # compare equal share their stored bytes in the index, so an entry reads
    # back spelt as the one its neighbours were stored with.
    tables = []
    for path in (path_a, path_b):
        with open(path, newline="", encoding="utf-8") as f:
            tables.append([row[1:-1] for row in csv.reader(f)])
    if tables[0] != tables[1]:
        sys.exit("render.py: %s and %s differ in more than the record positions" % (path_a, path_b))


def main(argv):
    if argv[1:2] == ["self-test"]:
        self_test()
    elif argv[1:2] == ["dload"] and len(argv) == 5:
        render_dload(argv[2], argv[3], argv[4])
    elif argv[1:2] == ["email"] and len(argv) == 4:
        render_email(argv[2], argv[3])
    elif argv[1:2] == ["check-export"] and len(argv) == 5 and argv[2] in EXPORT_HEADER:
        check_export(argv[2], argv[3], argv[4])
    elif argv[1:2] == ["same-export"] and len(argv) == 4:
        same_export(argv[2], argv[3])
    elif argv[1:2] == ["account"] and len(argv) == 4:
        render_account(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
