#!/usr/bin/env python3
"""Reads an export of quorin with Python's own csv and json modules, or a
SQLite export with the sqlite3 command, and holds every value to what the
stored record says, decoded here from the file format alone.

    read_export.py csv|json|sqlite EXPORT RECORDS [YEARS_BEHIND]

YEARS_BEHIND is the board's clock.years_behind (0 when not given): every
date is the stored one that many years later. RECORDS is JSON: {"layout":
{"name", "record_bytes", "key_field", "fields": [{"name", "type", "offset",
"size"}]}, "records": [{"position", "key", "bytes"}]}, key and bytes in
hexadecimal, the records in index order.
Prints what differs and exits 1, or exits 0 when everything matches.
"""
import csv
import datetime
import json
import subprocess
import sys

LAST_DAY = 65535  # 4 June 2079, the last a 16-bit day number holds
KEY_CHARS = 31
YEARS_BEHIND = 0


def iso_date(day):
    # The host's calendar counts 1900 as a leap year: day 60 is 29 February.
    # A clock whole leap cycles behind keeps the month and the day.
    if day == 60:
        year, month, of_month = 1900, 2, 29
    else:
        date = (datetime.date(1900, 1, 1) + datetime.timedelta(days=day - 1) if day < 60 else
                datetime.date(1900, 3, 1) + datetime.timedelta(days=day - 61))
        year, month, of_month = date.year, date.month, date.day
    return "%04d-%02d-%02d" % (year + YEARS_BEHIND, month, of_month)


def text_bytes(stored):
    end = stored.find(0)
    return stored if end < 0 else stored[:end], end


def expected_record(layout, record):
    data = bytes.fromhex(record["bytes"])
    key = bytes.fromhex(record["key"])
    length = len(data)
    values = {"position": record["position"], "record_length": length}
    raw = {}
    key_text = b""
    for index, field in enumerate(layout["fields"]):
        name, kind, offset, size = field["name"], field["type"], field["offset"], field["size"]
        stored = data[offset:min(offset + size, length)]
        whole = stored + bytes(size - len(stored))
        if kind == "text":
            text, end = text_bytes(stored)
            values[name] = text.decode("cp437")
            if end >= 0 and stored[end + 1:].rstrip(b"\0"):
                raw[name] = stored[end + 1:].rstrip(b"\0").hex().upper()
            if index == layout["key_field"]:
                key_text = text[:KEY_CHARS]
        elif kind == "bytes":
            values[name] = whole.hex().upper()
        else:
            number = int.from_bytes(whole, "little", signed=kind in ("s16", "s32"))
            if kind == "day":
                values[name] = iso_date(number) if 1 <= number <= LAST_DAY else None
            elif kind == "time":
                values[name] = "%02d:%02d" % (number // 128, number % 128)
            else:
                values[name] = number
    if length > layout["record_bytes"]:
        beyond = data[layout["record_bytes"]:].rstrip(b"\0")
        if beyond:
            raw["beyond_layout"] = beyond.hex().upper()
    if key != key_text:
        raw["index_key"] = key.hex().upper()
    values["raw"] = raw
    return values


def columns(layout):
    return ["position", "record_length"] + [f["name"] for f in layout["fields"]] + ["raw"]


class Differences:
    def __init__(self):
        self.lines = []

    def note(self, text):
        if len(self.lines) < 20:
            self.lines.append(text)

    def compare(self, where, got, wanted):
        if got != wanted:
            self.note("%s: got %r, wanted %r" % (where, got, wanted))


def raw_text(raw):
    return " ".join("%s=%s" % (name, value) for name, value in raw.items())


def check_line_ends(data, found):
    """Outside quoted fields every line ends with CR LF."""
    quoted = False
    for at, byte in enumerate(data):
        if byte == ord('"'):
            quoted = not quoted
        elif byte == ord("\n") and not quoted and (at == 0 or data[at - 1] != ord("\r")):
            found.note("byte %d: a line that does not end with CR LF" % at)
            return
    if data and not data.endswith(b"\r\n"):
        found.note("the last line does not end with CR LF")


def check_csv(path, layout, wanted, found):
    check_line_ends(open(path, "rb").read(), found)
    with open(path, newline="", encoding="utf-8", errors="strict") as f:
        rows = list(csv.reader(f, strict=True))
    found.compare("header", rows[0] if rows else None, columns(layout))
    found.compare("rows", len(rows) - 1, len(wanted))
    for number, (row, record) in enumerate(zip(rows[1:], wanted), start=1):
        cells = []
        for name in columns(layout):
            value = record[name]
            if name == "raw":
                cells.append(raw_text(value))
            elif value is None:
                cells.append("")
            else:
                cells.append(str(value))
        for name, got, want in zip(columns(layout), row, cells):
            found.compare("record %d, %s" % (number, name), got, want)
        found.compare("record %d: cells" % number, len(row), len(cells))


def check_json(path, layout, wanted, found):
    data = open(path, "rb").read()
    if data and not data.endswith(b"\n"):
        found.note("the last line has no line end")
    lines = data.split(b"\n")[:-1] if data else []
    found.compare("lines", len(lines), len(wanted))
    for number, (line, record) in enumerate(zip(lines, wanted), start=1):
        controls = [b for b in line if b < 0x20 or b == 0x7F]
        if controls:
            found.note("line %d holds control codes unescaped: %r" % (number, controls[:5]))
        obj = json.loads(line.decode("utf-8", errors="strict"))
        want = dict(record)
        if not want["raw"]:
            del want["raw"]
        found.compare("line %d: names in order" % number, list(obj), list(want))
        for name in want:
            found.compare("line %d, %s" % (number, name), obj.get(name), want[name])


def sqlite_text(path, sql, *options):
    return subprocess.run(["sqlite3", "-readonly", *options, path, sql], check=True,
                          capture_output=True).stdout


def sqlite(path, sql):
    out = sqlite_text(path, sql, "-json")
    return json.loads(out) if out.strip() else []


def check_sqlite(path, layout, wanted, found):
    table = layout["name"]
    kinds = {"text": "TEXT", "day": "TEXT", "time": "TEXT", "bytes": "BLOB"}
    declared = [(row["name"], row["type"]) for row in sqlite(path, 'PRAGMA table_info("%s")' % table)]
    want_declared = [("position", "INTEGER"), ("record_length", "INTEGER")]
    want_declared += [(f["name"], kinds.get(f["type"], "INTEGER")) for f in layout["fields"]]
    want_declared += [("raw", "TEXT")]
    found.compare("columns", declared, want_declared)

    key = layout["fields"][layout["key_field"]]["name"]
    indexes = sqlite(path, "SELECT name FROM pragma_index_list('%s')" % table)
    found.compare("indexes", len(indexes), 1)
    for index in indexes:
        info = sqlite(path, "SELECT name, coll FROM pragma_index_xinfo('%s') WHERE key" %
                      index["name"])
        found.compare("index columns", [(i["name"], i["coll"]) for i in info], [(key, "NOCASE")])
    # The column itself compares without letter case: lower-case keys find
    # every row, through the index.
    plan = sqlite_text(path, "EXPLAIN QUERY PLAN SELECT * FROM \"%s\" WHERE \"%s\" = 'x'" %
                       (table, key)).decode()
    if "USING INDEX" not in plan:
        found.note("a search by %s does not use the index: %s" % (key, plan))
    count = sqlite(path, 'SELECT count(*) AS n FROM "%s" WHERE "%s" = lower("%s")' %
                   (table, key, key))
    found.compare("rows found by lower-case key", count[0]["n"], len(wanted))
    found.compare("integrity", sqlite(path, "PRAGMA integrity_check"), [{"integrity_check": "ok"}])

    selected = []
    for name in columns(layout):
        field = next((f for f in layout["fields"] if f["name"] == name), None)
        value = 'hex("%s")' % name if field and field["type"] == "bytes" else '"%s"' % name
        selected.append('%s AS "%s", typeof("%s") AS "%s:type"' % (value, name, name, name))
    rows = sqlite(path, 'SELECT %s FROM "%s" ORDER BY rowid' % (", ".join(selected), table))
    found.compare("rows", len(rows), len(wanted))
    for number, (row, record) in enumerate(zip(rows, wanted), start=1):
        for name in columns(layout):
            field = next((f for f in layout["fields"] if f["name"] == name), None)
            want = record[name]
            if name == "raw":
                want = raw_text(want) if want else None
            kind = field["type"] if field else "integer"
            want_type = ("null" if want is None else "blob" if kind == "bytes" else
                         "text" if kind in ("text", "day", "time") or name == "raw" else "integer")
            found.compare("row %d, %s" % (number, name), row[name], want)
            found.compare("row %d, type of %s" % (number, name), row[name + ":type"], want_type)


def main():
    global YEARS_BEHIND
    form, export, records = sys.argv[1:4]
    YEARS_BEHIND = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    given = json.load(open(records))
    layout = given["layout"]
    wanted = [expected_record(layout, r) for r in given["records"]]
    found = Differences()
    {"csv": check_csv, "json": check_json, "sqlite": check_sqlite}[form](
        export, layout, wanted, found)
    for line in found.lines:
        print(line)
    return 1 if found.lines else 0


if __name__ == "__main__":
    sys.exit(main())
