"""The extension's recipes of docs/use-with.md, run as written with psql, in order, in a
database of their own, against a folder on the server's disk holding the rides the page's other
examples use (tests/gis_test.py makes them) and a document cut short; what each block prints is
compared with the output shown under it."""
import importlib.util
import os
import re
import shutil
import subprocess

from conftest import SERVER_DIR, connect

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
USE_WITH = os.path.join(SOURCE, "docs", "use-with.md")
MARKER = "<!-- gpxwkt extension"
DATABASE = "gpxwkt_docs"


def gis_test():
    spec = importlib.util.spec_from_file_location(
        "gis_test", os.path.join(SOURCE, "tests", "gis_test.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def recipes():
    """(line, SQL, output or None) of every block marked for the extension."""
    with open(USE_WITH, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = re.fullmatch(r"```(\w*)", lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        i += 1
        while lines[i] != "```":
            i += 1
        marked = lines[start - 2].startswith(MARKER)
        blocks.append((m.group(1), marked, "\n".join(lines[start:i]) + "\n", start))
        i += 1
    found = []
    for k, (lang, marked, text, line) in enumerate(blocks):
        if marked:
            assert lang == "sql", f"docs/use-with.md:{line}: a marked block of {lang!r}"
            output = None
            if k + 1 < len(blocks) and blocks[k + 1][0] == "text" and not blocks[k + 1][1]:
                output = blocks[k + 1][2]
            found.append((line, text, output))
    return found


def normalised(text):
    return "\n".join(l.rstrip() for l in text.strip("\n").split("\n"))


def test_recipes_print_what_the_page_shows(database):
    found = recipes()
    assert len(found) >= 5
    gis = gis_test()
    folder = os.path.join(SERVER_DIR, "use-with")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    shutil.copyfile(gis.RIDE, os.path.join(folder, "lake.gpx"))
    for name, text in [("hills.gpx", gis.HILLS), ("stub.gpx", gis.STUB),
                       ("broken.gpx", gis.HILLS[:300])]:
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o644)
    admin = connect("postgres")
    with admin.cursor() as cur:
        cur.execute(f"DROP DATABASE IF EXISTS {DATABASE}")
        cur.execute(f"CREATE DATABASE {DATABASE}")
    try:
        for line, sql, output in found:
            p = subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-v",
                                f"dir={folder}", "-d", DATABASE, "-f", "-"],
                               input=sql.encode(), capture_output=True, timeout=300)
            where = f"docs/use-with.md:{line}"
            assert p.returncode == 0, f"{where}: status {p.returncode}\n{p.stderr.decode()}"
            if output is not None:
                assert normalised(p.stdout.decode()) == normalised(output), (
                    f"{where}: printed\n{p.stdout.decode()}\nthe page shows\n{output}")
    finally:
        with admin.cursor() as cur:
            cur.execute(f"DROP DATABASE IF EXISTS {DATABASE}")
        admin.close()
        shutil.rmtree(folder, ignore_errors=True)
