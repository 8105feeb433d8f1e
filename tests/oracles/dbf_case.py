"""python3-dbf finds memo files only in the letter case it expects; tables
whose companions are spelled otherwise (memotest.dbf with memotest.FPT) are
staged in a temporary folder with every companion under both spellings."""
import os
import shutil
import tempfile


def staged_copy(path):
    """Returns (temporary folder, table path inside it)."""
    d = tempfile.mkdtemp(prefix="tabulon-oracle-")
    folder, name = os.path.split(os.path.abspath(path))
    stem = os.path.splitext(name)[0].upper()
    for f in os.listdir(folder):
        s, ext = os.path.splitext(f)
        if s.upper() != stem:
            continue
        src = os.path.join(folder, f)
        if f == name:
            shutil.copyfile(src, os.path.join(d, f))
            continue
        for e in {ext, ext.lower(), ext.upper()}:
            shutil.copyfile(src, os.path.join(d, os.path.splitext(name)[0] + e))
    return d, os.path.join(d, name)


def copy_back(tmpdir, path):
    """Copies the staged table and companions back under their own names."""
    folder, name = os.path.split(os.path.abspath(path))
    stem = os.path.splitext(name)[0].upper()
    for f in os.listdir(folder):
        if os.path.splitext(f)[0].upper() != stem:
            continue
        for g in os.listdir(tmpdir):
            if g.upper() == f.upper():
                shutil.copyfile(os.path.join(tmpdir, g), os.path.join(folder, f))
                break
