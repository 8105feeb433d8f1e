#!/usr/bin/python3
"""Oracle for the pack tests: packs the table at the given path in place
with python3-dbf (Table.pack), then prints {"ok": true} or
{"ok": false, "error": text}.  Run with /usr/bin/python3."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def main():
    path = sys.argv[1]
    codepage = sys.argv[2] if len(sys.argv) > 2 else ""
    try:
        import shutil
        import dbf
        import dbf_case
        tmp, staged = dbf_case.staged_copy(path)
        try:
            kw = {"codepage": codepage} if codepage else {}
            t = dbf.Table(staged, **kw)
            t.open(dbf.READ_WRITE)
            try:
                t.pack()
            finally:
                t.close()
            dbf_case.copy_back(tmp, path)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        out = {"ok": True}
    except Exception as e:  # the library refused the file
        out = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
