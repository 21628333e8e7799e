"""The server the extension's tests run against, started by tools/postgres.sh: its socket
directory in PGHOST, its port in PGPORT, a superuser in PGUSER. GPXWKT_BUILD is the build
directory (its gpxwkt program gives the expected answers), GPXWKT_SHARED the shared material and
GPXWKT_SERVER_DIR a directory the server's user can read, for files read on the server's side."""
import os
import subprocess
import tempfile

import psycopg2
import pytest

BUILD = os.environ["GPXWKT_BUILD"]
SHARED = os.environ["GPXWKT_SHARED"]
SERVER_DIR = os.environ["GPXWKT_SERVER_DIR"]
PROGRAM = os.path.join(BUILD, "gpxwkt")
DATABASE = "gpxwkt_test"
PREFIX = b"Fatal error: exception "


def connect(database=DATABASE, **kw):
    c = psycopg2.connect(dbname=database, **kw)
    c.autocommit = True
    return c


@pytest.fixture(scope="session")
def database():
    """A database of the tests' own with postgis, gpxwkt and gpxwkt_postgis."""
    admin = connect("postgres")
    with admin.cursor() as cur:
        cur.execute(f"DROP DATABASE IF EXISTS {DATABASE}")
        cur.execute(f"CREATE DATABASE {DATABASE} TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'")
    c = connect()
    with c.cursor() as cur:
        cur.execute("CREATE EXTENSION postgis")
        cur.execute("CREATE EXTENSION gpxwkt")
        cur.execute("CREATE EXTENSION gpxwkt_postgis")
    c.close()
    yield DATABASE
    admin.close()


@pytest.fixture
def conn(database):
    c = connect(database)
    yield c
    c.close()


def run_program(document):
    """(status, line or description) of the gpxwkt program on `document` (bytes). Standard input
    is a file, which gives the reader the pieces it asks for, as the extension does: through a
    pipe, where a read may return less, the place the reader reports an over-long name is
    where its window then ends, which varies with the pieces."""
    with tempfile.TemporaryFile() as f:
        f.write(document)
        f.seek(0)
        p = subprocess.run([PROGRAM], stdin=f, capture_output=True, timeout=300)
    if p.returncode == 0:
        assert p.stdout.endswith(b"\n") and not p.stderr
        return 0, p.stdout[:-1].decode("ascii")
    assert p.stdout == b""
    text = p.stderr.rstrip(b"\n")
    if p.returncode == 2:
        assert text.startswith(PREFIX)
        text = text[len(PREFIX):]
    return p.returncode, text.decode("utf-8")


def backend_pid(c):
    with c.cursor() as cur:
        cur.execute("SELECT pg_backend_pid()")
        return cur.fetchone()[0]


def status_field(pid, field):
    """A field of /proc/<pid>/status in kB (VmRSS, RssAnon, VmHWM ...)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)
