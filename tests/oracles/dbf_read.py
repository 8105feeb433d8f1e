#!/usr/bin/python3
"""Oracle for the dBASE reader tests: reads a table with python3-dbfread
(or, with --reader dbf, python3-dbf) and prints one JSON object:
{"ok": true, "fields": [names], "live": [[values]], "deleted": [[values]]}
or {"ok": false, "error": text} when the library cannot read it.
Values: str (memo text whole, other text without trailing blanks and
NULs), int, float, bool, null; dates "YYYY-MM-DD"; date-times
"YYYY-MM-DDTHH:MM:SS[.mmm]"; bytes as lower-case hex.
Run with /usr/bin/python3 (the Debian packages live there)."""
import argparse
import codecs
import datetime
import decimal
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


# Undecodable bytes decoded as the engine decodes them: bytes 0x80-0x9F as
# the C1 control of the same number, every other byte as U+EF00 + byte.
def stand_in(e):
    b = e.object[e.start]
    return (chr(b) if 0x80 <= b <= 0x9F else chr(0xEF00 + b), e.start + 1)


codecs.register_error("tabulon_standin", stand_in)

SYSTEM_FIELDS = {"_NULLFLAGS"}


def norm(v, whole=False):
    """`whole`: a memo's text, whose bytes are its content (trailing blanks
    and NULs kept); other text loses the padding of its field."""
    if v is None:
        return None
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, float)):
        return v
    if isinstance(v, decimal.Decimal):
        return float(v)
    if isinstance(v, datetime.datetime):
        s = v.strftime("%Y-%m-%dT%H:%M:%S")
        if v.microsecond:
            s += ".%03d" % (v.microsecond // 1000)
        return s
    if isinstance(v, datetime.date):
        return "%04d-%02d-%02d" % (v.year, v.month, v.day)
    if isinstance(v, (bytes, bytearray)):
        return bytes(v).hex()
    if isinstance(v, str):
        s = v if whole else v.rstrip(" \x00")
        return s if s else None
    return str(v)


def read_dbfread(path, encoding):
    import dbfread
    kw = dict(load=False, char_decode_errors="tabulon_standin")
    if encoding:
        kw["encoding"] = encoding
    t = dbfread.DBF(path, **kw)
    keep = [i for i, f in enumerate(t.fields) if f.name.upper() not in SYSTEM_FIELDS]
    names = [t.fields[i].name for i in keep]

    memo = [t.fields[i].type == "M" for i in range(len(t.fields))]
    # dbfread reads a dBASE IV memo 8 bytes too long (its stored length
    # counts the block's own 8-byte head): the NULs it reads past the end
    # are not the memo's.
    db4 = t.header.dbversion in (0x8B, 0xCB)

    def cell(v, i):
        if memo[i] and db4 and isinstance(v, str):
            v = v.rstrip("\x00")
        return norm(v, memo[i])

    def row(rec):
        vals = list(rec.values())
        return [cell(vals[i], i) for i in keep]
    live = [row(rec) for rec in t.records]
    deleted = [row(rec) for rec in t.deleted]
    return names, live, deleted


def read_dbf(path, encoding):
    import shutil
    import dbf
    import dbf_case
    tmp, path = dbf_case.staged_copy(path)
    try:
        return read_dbf_staged(dbf, path, encoding)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def read_dbf_staged(dbf, path, encoding):
    kw = {}
    if encoding:
        kw["codepage"] = encoding
    t = dbf.Table(path, **kw)
    t.open(dbf.READ_ONLY)
    try:
        names = [n for n in t.field_names if n.upper() not in SYSTEM_FIELDS]
        live, deleted = [], []
        for rec in t:
            vals = [norm(rec[n]) for n in names]
            (deleted if dbf.is_deleted(rec) else live).append(vals)
        return names, live, deleted
    finally:
        t.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("table")
    ap.add_argument("--reader", choices=["dbfread", "dbf"], default="dbfread")
    ap.add_argument("--encoding", default="")
    a = ap.parse_args()
    try:
        fn = read_dbfread if a.reader == "dbfread" else read_dbf
        names, live, deleted = fn(a.table, a.encoding)
        out = {"ok": True, "fields": names, "live": live, "deleted": deleted}
    except Exception as e:  # the library refused the file: the test skips it
        out = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
