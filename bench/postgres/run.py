#!/usr/bin/env python3
"""The PostgreSQL extension against the ways one does without it, in a running server.

Run by tools/postgres.sh (small scale, within the test command) or by hand at full scale:

    GPXWKT_PG_BENCH=full bash tools/postgres.sh build

Stored documents: 10,000 of about 20 KB and 1,000 rides of about 1 MB (../shared/tools/gen_gpx.py,
device style; 100 and 20 distinct ones, repeated), each set in a table as a bytea. Timed:

- CREATE TABLE ... AS SELECT id, gpx_geometry(gpx): serial, then with 2 parallel workers;
- (a) a psycopg2 client that selects each row, runs the gpxwkt program on it and writes the line
  back with ST_GeomFromText(line, 4326), one INSERT a row;
- (b) PL/Python with gpxpy building the same geometry (EWKT of the coordinates as read);
- (c) files on the server's disk: gpx_geometry(pg_read_binary_file(path)) against ogr_fdw (a
  server and a foreign table a file, its tracks layer; the statements that make them are timed
  apart from the reading).

Then the peak resident size of a backend converting one large document (500 MB at full scale):
its anonymous memory (RssAnon, /proc/<pid>/status) sampled every 10 ms, over what it was before.

Connection from the environment (PGHOST, PGPORT, PGUSER); GPXWKT_BUILD, GPXWKT_SHARED and
GPXWKT_SERVER_DIR as for postgres/tests. Prints Markdown tables; every answer is checked against
gpx_wkt's for a sample, and the exit status is 1 on a difference."""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

import psycopg2

BUILD = os.environ["GPXWKT_BUILD"]
SHARED = os.environ["GPXWKT_SHARED"]
SERVER_DIR = os.environ["GPXWKT_SERVER_DIR"]
GEN = os.path.join(SHARED, "tools", "gen_gpx.py")
PROGRAM = os.path.join(BUILD, "gpxwkt")
DATABASE = "gpxwkt_bench"

SCALES = {
    # name: (small documents, distinct, rides, distinct, files of each for ogr_fdw, large MB)
    "full": (10_000, 100, 1_000, 20, (500, 100), 500),
    "small": (200, 20, 10, 4, (50, 10), 50),
}
SMALL_POINTS = 70      # about 20 KB in the generator's device style
RIDE_POINTS = 3_600    # about 1 MB


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def generate(points, seed):
    return subprocess.run([sys.executable, GEN, "1", "1", str(points), str(seed)], check=True,
                          capture_output=True).stdout


def connect(database=DATABASE):
    c = psycopg2.connect(dbname=database)
    c.autocommit = True
    return c


def timed(cur, sql, args=None):
    start = time.monotonic()
    cur.execute(sql, args)
    return time.monotonic() - start


def setup():
    admin = connect("postgres")
    with admin.cursor() as cur:
        cur.execute(f"DROP DATABASE IF EXISTS {DATABASE}")
        cur.execute(f"CREATE DATABASE {DATABASE} TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'")
    admin.close()
    c = connect()
    with c.cursor() as cur:
        for e in ["postgis", "gpxwkt", "gpxwkt_postgis", "plpython3u", "ogr_fdw"]:
            cur.execute(f"CREATE EXTENSION {e}")
        # (b): gpxpy parses the document; the geometry is built from its coordinates as read.
        cur.execute("""
            CREATE FUNCTION gpxpy_geometry(gpx bytea) RETURNS geometry
            LANGUAGE plpython3u IMMUTABLE STRICT AS $$
            import gpxpy
            parsed = gpxpy.parse(bytes(gpx).decode("utf-8"))
            lines = []
            for track in parsed.tracks:
                for segment in track.segments:
                    lines.append("(" + ",".join("%r %r" % (p.longitude, p.latitude)
                                                for p in segment.points) + ")")
            return "SRID=4326;MULTILINESTRING(" + ",".join(lines) + ")"
            $$""")
    return c


def load(cur, table, documents, rows):
    cur.execute(f"CREATE TABLE {table} (id int PRIMARY KEY, gpx bytea NOT NULL)")
    for start in range(0, rows, 500):
        args = [(i, psycopg2.Binary(documents[i % len(documents)]))
                for i in range(start, min(rows, start + 500))]
        cur.executemany(f"INSERT INTO {table} VALUES (%s, %s)", args)
    cur.execute(f"VACUUM ANALYZE {table}")
    # Most of each document lives in TOAST: the main table is small, and without this the planner
    # would not think it worth parallel workers.
    cur.execute(f"ALTER TABLE {table} SET (parallel_workers = 2)")


def plan_uses_workers(cur, sql):
    cur.execute("EXPLAIN " + sql)
    return any("Gather" in r[0] for r in cur.fetchall())


def bench_table(c, table, rows):
    """Seconds for each way over the table."""
    out = {}
    with c.cursor() as cur:
        query = f"SELECT id, gpx_geometry(gpx) AS geom FROM {table}"
        cur.execute("SET max_parallel_workers_per_gather = 0")
        out["gpx_geometry, serial"] = timed(cur, f"CREATE TABLE {table}_serial AS {query}")
        cur.execute("SET max_parallel_workers_per_gather = 2")
        label = "gpx_geometry, 2 workers"
        if not plan_uses_workers(cur, query):
            # Too few rows for the planner to think workers pay (the small scale).
            cur.execute("SET parallel_setup_cost = 0")
            label += " (parallel_setup_cost = 0: not planned by default)"
        assert plan_uses_workers(cur, query)
        out[label] = timed(cur, f"CREATE TABLE {table}_parallel AS {query}")
        cur.execute("RESET max_parallel_workers_per_gather")
        cur.execute("RESET parallel_setup_cost")
        cur.execute(f"""SELECT count(*) FROM {table}_serial s JOIN {table}_parallel p USING (id)
                        WHERE ST_AsEWKB(s.geom) = ST_AsEWKB(p.geom)""")
        assert cur.fetchone()[0] == rows

        # (a) the client: select, run the program, write back.
        cur.execute(f"CREATE TABLE {table}_client (id int, geom geometry)")
        start = time.monotonic()
        rows_from = psycopg2.connect(dbname=DATABASE)  # a server-side cursor needs a transaction
        reader = rows_from.cursor(name=f"{table}_rows")  # rows in batches, not all at once
        reader.itersize = 100
        reader.execute(f"SELECT id, gpx FROM {table}")
        writer = c.cursor()
        for i, gpx in reader:
            line = subprocess.run([PROGRAM], input=bytes(gpx), capture_output=True,
                                  check=True).stdout
            writer.execute(f"INSERT INTO {table}_client VALUES (%s, ST_GeomFromText(%s, 4326))",
                           (i, line.decode("ascii")))
        reader.close()
        rows_from.close()
        out["(a) psycopg2 client + gpxwkt program"] = time.monotonic() - start

        # (b) PL/Python with gpxpy, serial (PL/Python functions are not parallel safe).
        cur.execute("SET max_parallel_workers_per_gather = 0")
        out["(b) PL/Python + gpxpy"] = timed(
            cur, f"CREATE TABLE {table}_gpxpy AS SELECT id, gpxpy_geometry(gpx) AS geom "
                 f"FROM {table}")
        cur.execute("RESET max_parallel_workers_per_gather")

        # The same geometry from gpxpy; the client's within the line's rounding (looked at point
        # by point for a sample of rows).
        cur.execute(f"""
            SELECT count(*), count(*) FILTER (WHERE ST_AsEWKB(s.geom) = ST_AsEWKB(g.geom))
            FROM {table}_serial s JOIN {table}_gpxpy g USING (id)""")
        total, same = cur.fetchone()
        assert total == same == rows, (total, same)
        cur.execute(f"""
            SELECT count(*), max(greatest(abs(ST_X(p.geom) - ST_X(q.geom)),
                                          abs(ST_Y(p.geom) - ST_Y(q.geom))))
            FROM (SELECT id, (ST_DumpPoints(geom)).* FROM {table}_serial WHERE id < 20) p
            FULL JOIN (SELECT id, (ST_DumpPoints(geom)).* FROM {table}_client WHERE id < 20) q
            USING (id, path)""")
        points, worst = cur.fetchone()
        cur.execute(f"SELECT sum(ST_NPoints(geom)) FROM {table}_serial WHERE id < 20")
        assert cur.fetchone()[0] == points and worst <= 5e-7 + 1e-11, (points, worst)
        for t in ["serial", "parallel", "client", "gpxpy"]:
            cur.execute(f"DROP TABLE {table}_{t}")
    return out


def bench_files(c, documents, count, name):
    """gpx_geometry(pg_read_binary_file(path)) against ogr_fdw over `count` files."""
    paths = []
    for i in range(count):
        p = os.path.join(SERVER_DIR, f"{name}-{i}.gpx")
        with open(p, "wb") as f:
            f.write(documents[i % len(documents)])
        os.chmod(p, 0o644)
        paths.append(p)
    out = {}
    with c.cursor() as cur:
        cur.execute("CREATE TABLE paths (id int, path text)")
        cur.executemany("INSERT INTO paths VALUES (%s, %s)", list(enumerate(paths)))
        cur.execute("SET max_parallel_workers_per_gather = 0")
        out["gpx_geometry(pg_read_binary_file)"] = timed(
            cur, "CREATE TABLE from_files AS "
                 "SELECT id, gpx_geometry(pg_read_binary_file(path)) AS geom FROM paths")
        start = time.monotonic()
        for i, p in enumerate(paths):
            cur.execute(f"CREATE SERVER ogr_{i} FOREIGN DATA WRAPPER ogr_fdw "
                        "OPTIONS (datasource %s, format 'GPX')", (p,))
            cur.execute(f"CREATE FOREIGN TABLE ogr_{i} (fid bigint, "
                        "geom geometry(MultiLineString, 4326)) "
                        f"SERVER ogr_{i} OPTIONS (layer 'tracks')")
        out["ogr_fdw: a server and a foreign table a file"] = time.monotonic() - start
        start = time.monotonic()
        cur.execute("CREATE TABLE from_ogr (id int, geom geometry)")
        for i in range(count):
            cur.execute(f"INSERT INTO from_ogr SELECT {i}, geom FROM ogr_{i}")
        out["ogr_fdw: reading"] = time.monotonic() - start
        cur.execute("""SELECT count(*), count(*) FILTER (WHERE ST_AsEWKB(f.geom) = ST_AsEWKB(o.geom))
                       FROM from_files f JOIN from_ogr o USING (id)""")
        total, same = cur.fetchone()
        assert total == count, total
        out["(same geometry from both)"] = f"{same} of {total}"
        for i in range(count):
            cur.execute(f"DROP SERVER ogr_{i} CASCADE")
        cur.execute("DROP TABLE paths, from_files, from_ogr")
        cur.execute("RESET max_parallel_workers_per_gather")
    for p in paths:
        os.remove(p)
    return out


def peak_memory(megabytes):
    """Peak RssAnon of a backend over its own before, converting a document of about
    `megabytes` MB read from the server's disk."""
    path = os.path.join(SERVER_DIR, "large.gpx")
    points = megabytes * 1_000_000 // 287
    with open(path, "wb") as f:
        subprocess.run([sys.executable, GEN, "1", "1", str(points), "3"], stdout=f, check=True)
    os.chmod(path, 0o644)
    size = os.path.getsize(path)
    out = {}
    for label, sql in [("gpx_wkt", "SELECT octet_length(gpx_wkt(pg_read_binary_file(%s)))"),
                       ("gpx_geometry",
                        "SELECT octet_length(ST_AsEWKB(gpx_geometry(pg_read_binary_file(%s))))"),
                       ("pg_read_binary_file alone",
                        "SELECT octet_length(pg_read_binary_file(%s))")]:
        c = connect()
        with c.cursor() as cur:
            cur.execute("SELECT pg_backend_pid()")
            pid = cur.fetchone()[0]
            base = rss_anon(pid)
            peak = [base]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], rss_anon(pid))
                    time.sleep(0.01)

            t = threading.Thread(target=sample)
            t.start()
            start = time.monotonic()
            cur.execute(sql, (path,))
            result = cur.fetchone()[0]
            seconds = time.monotonic() - start
            done.set()
            t.join()
        c.close()
        out[label] = (seconds, (peak[0] - base) / 1024, result / 1e6)
    os.remove(path)
    return size, out


def rss_anon(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


# --- cancels ------------------------------------------------------------------------------------

CANCEL_POINT = b'<trkpt lat="47.1234567" lon="8.1234567"><ele>408.5</ele></trkpt>\n'


def cancel_latency(sql, args, delay, stop="SELECT pg_cancel_backend(%s)"):
    """Runs `sql` on a connection of its own, cancels it `delay` s after its start from another
    one, and returns the seconds from the cancel to the error (None: it ended without one)."""
    c = connect()
    other = connect()
    with c.cursor() as cur:
        cur.execute("SELECT pg_backend_pid()")
        pid = cur.fetchone()[0]
    done = {}

    def work():
        try:
            with c.cursor() as cur:
                cur.execute(sql, args)
        except psycopg2.Error as e:
            done["error"] = e.pgcode
        done["at"] = time.monotonic()

    start = time.monotonic()
    t = threading.Thread(target=work)
    t.start()
    time.sleep(max(0.0, start + delay - time.monotonic()))
    stopped = time.monotonic()
    with other.cursor() as cur:
        cur.execute(stop, (pid,))
    t.join()
    c.close()
    other.close()
    return done["at"] - stopped if done.get("error") == "57014" else None


def seconds_of(sql, args=None, database=DATABASE):
    c = connect(database)
    with c.cursor() as cur:
        start = time.monotonic()
        cur.execute(sql, args)
        cur.fetchall()
        seconds = time.monotonic() - start
    c.close()
    return seconds


def cancels(points, rounds):
    """The latency of a cancel in each stage of each function, on a document of `points` points
    read from the server's disk (and stored in a table, for the fetch of a stored value): each
    stage's span from the times of calls that stop after it, the cancel at the middle of the
    span, the median of `rounds` cancels. Then PostgreSQL's own part: the cancel of pg_sleep, and
    of pg_sleep while a value of the document's size is held."""
    path = os.path.join(SERVER_DIR, "cancel.gpx")
    with open(path, "wb") as f:
        f.write(b"<gpx><trk><trkseg>\n" + CANCEL_POINT * points + b"</trkseg></trk></gpx>\n")
    os.chmod(path, 0o644)
    size = os.path.getsize(path)
    c = connect()
    with c.cursor() as cur:
        cur.execute("DROP TABLE IF EXISTS stored")
        cur.execute("CREATE TABLE stored (gpx bytea)")
        cur.execute("ALTER TABLE stored ALTER gpx SET STORAGE EXTERNAL")  # not compressed
        cur.execute("INSERT INTO stored SELECT pg_read_binary_file(%s)", (path,))
    c.close()

    def median(sql, args=(path,)):
        return statistics.median(seconds_of(sql, args) for _ in range(rounds))

    f = "pg_read_binary_file(%s)"
    read = median(f"SELECT octet_length({f})")
    fetch = median("SELECT octet_length(gpx || ''::bytea) FROM stored", None)
    convert = median(f"SELECT gpx_failure({f})") - read
    convert_zm = median(f"SELECT gpx_failure({f}, true, true)") - read
    wkt = median(f"SELECT octet_length(gpx_wkt({f}))")
    geometry = median(f"SELECT ST_NPoints(gpx_geometry({f}))")
    points_call = median(f"SELECT count(*) FROM gpx_points({f})")
    c = connect()
    with c.cursor() as cur:
        cur.execute("DROP TABLE IF EXISTS hex")
        cur.execute(f"CREATE TABLE hex AS SELECT ST_AsHEXEWKB(gpx_geometry({f}))::text AS h",
                    (path,))
    c.close()
    postgis = (median("SELECT ST_NPoints(h::geometry) FROM hex", None)
               - median("SELECT octet_length(h || '') FROM hex", None))
    stages = [
        # (function, stage, whose, sql, args, start, end)
        ("any", "pg_read_binary_file of the file", "PostgreSQL's", f"SELECT gpx_failure({f})",
         (path,), 0, read),
        ("any", "fetching the stored value", "PostgreSQL's",
         "SELECT gpx_failure(gpx) FROM stored", None, 0, fetch),
        ("gpx_failure", "reading the document", "ours", f"SELECT gpx_failure({f})", (path,),
         read, read + convert),
        ("gpx_wkt", "reading the document", "ours", f"SELECT octet_length(gpx_wkt({f}))",
         (path,), read, read + convert),
        ("gpx_wkt", "writing the line", "ours", f"SELECT octet_length(gpx_wkt({f}))", (path,),
         read + convert, wkt),
        ("gpx_geometry", "reading the document", "ours",
         f"SELECT ST_NPoints(gpx_geometry({f}))", (path,), read, read + convert),
        ("gpx_geometry", "writing the EWKB", "ours", f"SELECT ST_NPoints(gpx_geometry({f}))",
         (path,), read + convert, geometry - postgis),
        ("gpx_geometry", "PostGIS reading it", "PostGIS's",
         f"SELECT ST_NPoints(gpx_geometry({f}))", (path,), geometry - postgis, geometry),
        ("gpx_points", "reading the document, ele and time", "ours",
         f"SELECT count(*) FROM gpx_points({f})", (path,), read, read + convert_zm),
        ("gpx_points", "the rows", "ours", f"SELECT count(*) FROM gpx_points({f})", (path,),
         read + convert_zm, points_call),
    ]
    out = []
    for function, stage, whose, sql, args, start, end in stages:
        delay = (start + end) / 2
        got = [cancel_latency(sql, args, delay) for _ in range(rounds)]
        late = [g for g in got if g is not None]
        out.append((function, stage, whose, end - start, delay,
                    statistics.median(late) if late else None, len(got) - len(late)))
    own = []
    for label, sql, args in [
            ("pg_sleep alone", "SELECT pg_sleep(10)", None),
            ("pg_sleep holding a value of the document's size",
             "SELECT octet_length(b), pg_sleep(10) FROM "
             "(SELECT pg_read_binary_file(%s) AS b OFFSET 0) s", (path,))]:
        delay = (read if args else 0) + 0.5
        got = [cancel_latency(sql, args, delay) for _ in range(rounds)]
        own.append((label, statistics.median(g for g in got if g is not None)))
    c = connect()
    with c.cursor() as cur:
        cur.execute("DROP TABLE stored, hex")
    c.close()
    os.remove(path)
    return size, out, own


def print_cancels(size, stages, own):
    print(f"\n### Cancels, a document of {size / 1e6:.0f} MB\n\n"
          "| function | stage | whose | stage (s) | cancelled at (s) | error after (ms) |\n"
          "|---|---|---|---:|---:|---:|")
    for function, stage, whose, span, delay, latency, missed in stages:
        shown = "—" if latency is None else f"{latency * 1000:.0f}"
        if missed:
            shown += f" ({missed} ended first)"
        print(f"| {function} | {stage} | {whose} | {span:.2f} | {delay:.2f} | {shown} |")
    print("\n| PostgreSQL's own | error after (ms) |\n|---|---:|")
    for label, latency in own:
        print(f"| {label} | {latency * 1000:.0f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", action="store_true", help="the test command's scale")
    parser.add_argument("--cancels", action="store_true", help="the cancels' latencies only")
    args = parser.parse_args()
    scale = SCALES["small" if args.small else "full"]
    cancel_points, cancel_rounds = (2_000_000, 1) if args.small else (8_000_000, 5)
    if args.cancels:
        setup().close()
        print_cancels(*cancels(cancel_points, cancel_rounds))
        return
    n_small, d_small, n_rides, d_rides, (f_small, f_rides), large_mb = scale

    log(f"generating {d_small} documents of {SMALL_POINTS} points, {d_rides} of {RIDE_POINTS}")
    small = [generate(SMALL_POINTS, s) for s in range(d_small)]
    rides = [generate(RIDE_POINTS, 1000 + s) for s in range(d_rides)]
    c = setup()
    results = []
    with c.cursor() as cur:
        for table, docs, rows in [("small", small, n_small), ("rides", rides, n_rides)]:
            log(f"loading {rows} rows into {table}")
            load(cur, table, docs, rows)
    for table, docs, rows in [("small", small, n_small), ("rides", rides, n_rides)]:
        log(f"timing {table}")
        mean = sum(map(len, docs)) / len(docs)
        results.append((f"{rows:,} stored documents of {mean / 1000:.0f} KB",
                        bench_table(c, table, rows)))
    for name, docs, count in [("small", small, f_small), ("ride", rides, f_rides)]:
        log(f"timing {count} files of the server's disk ({name})")
        mean = sum(map(len, docs)) / len(docs)
        results.append((f"{count:,} files of {mean / 1000:.0f} KB on the server's disk",
                        bench_files(c, docs, count, name)))
    c.close()
    log(f"peak memory, a {large_mb} MB document")
    size, memory = peak_memory(large_mb)
    log(f"cancels, a document of {cancel_points} points")
    cancel_results = cancels(cancel_points, cancel_rounds)

    for title, timings in results:
        print(f"\n### {title}\n\n| way | seconds | against gpx_geometry |\n|---|---:|---:|")
        ours = next(v for k, v in timings.items() if k.startswith("gpx_geometry"))
        for way, seconds in timings.items():
            if isinstance(seconds, str):
                print(f"| {way} | {seconds} | |")
            else:
                print(f"| {way} | {seconds:.2f} | {seconds / ours:.1f}x |")
    print(f"\n### One document of {size / 1e6:.0f} MB read from the server's disk\n\n"
          "| call | seconds | peak anonymous memory over the backend's own before (MB) "
          "| result (MB) |\n|---|---:|---:|---:|")
    for label, (seconds, mb, result) in memory.items():
        print(f"| {label} | {seconds:.2f} | {mb:.0f} | {result:.1f} |")
    print_cancels(*cancel_results)


if __name__ == "__main__":
    main()
