#!/usr/bin/python3
"""Oracle for the pack tests: packs the table at the given path in place
with python3-dbf (Table.pack), then prints {"ok": true} or
{"ok": false, "error": text}.  Run with /usr/bin/python3."""
import json
import sys


def main():
    path = sys.argv[1]
    codepage = sys.argv[2] if len(sys.argv) > 2 else ""
    try:
        import dbf
        kw = {"codepage": codepage} if codepage else {}
        t = dbf.Table(path, **kw)
        t.open(dbf.READ_WRITE)
        try:
            t.pack()
        finally:
            t.close()
        out = {"ok": True}
    except Exception as e:  # the library refused the file
        out = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
