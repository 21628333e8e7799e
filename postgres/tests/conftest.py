"""The server the extension's tests run against, started by tools/postgres.sh: its socket
directory in PGHOST, its port in PGPORT, a superuser in PGUSER. GPXWKT_BUILD is the build
directory (its gpxwkt program gives the expected answers), GPXWKT_SHARED the shared material and
GPXWKT_SERVER_DIR a directory the server's user can read, for files read on the server's side."""
import os
import subprocess
import tempfile
import threading
import time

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


def timed(sql, *args):
    """The seconds a statement takes on a connection of its own."""
    c = connect()
    start = time.monotonic()
    with c.cursor() as cur:
        cur.execute(sql, args)
        cur.fetchall()
    c.close()
    return time.monotonic() - start


def stopped_call(sql, args, stop, delay):
    """Runs `sql` on a connection of its own and, `delay` seconds after its start, runs `stop`
    (SQL taking the backend's pid) on another connection opened beforehand (None: nothing, the
    statement's own timeout stops it). Returns the error (None where the call ended without
    one), the seconds from that stop to the call's end, the call's connection, still open (or
    gone, if the stop ended its backend) for the caller to try and close, and its backend's pid."""
    c = connect()
    other = connect()
    pid = backend_pid(c)
    # The extension's DEBUG1 message on a stop it noticed itself (stopped_by_the_extension).
    with c.cursor() as cur:
        cur.execute("SET client_min_messages = debug1")
    outcome = {}

    def work():
        try:
            with c.cursor() as cur:
                cur.execute(sql, args)
        except psycopg2.Error as e:
            outcome["error"] = e
        outcome["done"] = time.monotonic()

    start = time.monotonic()
    t = threading.Thread(target=work)
    t.start()
    time.sleep(max(0.0, start + delay - time.monotonic()))
    stopped = time.monotonic()
    if stop is not None:
        with other.cursor() as cur:
            cur.execute(stop, (pid,))
    else:
        stopped = start + delay
    t.join(600)
    assert not t.is_alive()
    other.close()
    return outcome.get("error"), outcome["done"] - stopped, c, pid


# Where a stop lands depends on the timings taken just before it: a burst of load elsewhere on the
# machine during one of them puts it in the wrong place (before the stage it is meant for, or
# after the call's end). So a check of a stop runs again, timed afresh, up to this many times; a
# stop the extension never notices fails every attempt alike.
ATTEMPTS = 3


def in_attempts(check):
    """`check()` until it passes, ATTEMPTS times at most; the last failure is the test's."""
    for attempt in range(1, ATTEMPTS + 1):
        try:
            return check()
        except AssertionError as e:
            print(f"\nattempt {attempt} of {ATTEMPTS}: {e!r}")
            if attempt == ATTEMPTS:
                raise


def stopped_by_the_extension(c):
    """Whether the call on connection `c` (stopped_call's, open or gone) was stopped by the
    extension's own look at a pending cancel, timeout or termination, in the middle of its
    work: then, before the error, the backend sends a DEBUG1 message saying so. A stop the
    extension never notices runs the call to its end, where PostgreSQL raises the same error,
    without that message. Load on the machine changes when the stop lands, never whether the
    message comes (the time it took is printed, and measured by bench/postgres)."""
    return any("gpxwkt: stopped for a pending interrupt" in n for n in c.notices)
