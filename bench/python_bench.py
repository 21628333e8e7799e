#!/usr/bin/python3
"""The Python module against one process per file, Dask, gpxpy and shapely's WKT reader.

usage: python_bench.py [--build build] [--shared ../shared] [--data DIR] [--scale S]

The same files throughout one run: 1,000 one-hour rides of about 1 MB (3,500 points) and 10,000
short ones of about 20 KB (68 points), made by ../shared/tools/gen_gpx.py (ten of each from
different seeds, then copies); --scale 0.1 takes a tenth of each. Measured, in files per second:
(a) `xargs -P2` with one gpxwkt process per file, (b) the module in 1 and 2 threads, (c) a
2-worker Dask cluster on 127.0.0.1 (scheduler and workers as separate processes, one thread
each), (d) gpxpy building the same line (shared/tools/peers/gpxpy_wkt.py, on a sample,
extrapolated). Then: file to shapely geometry, the program plus shapely.wkt.loads against
segments plus shapely; the call cost on a tiny document against the conversion alone
(build/bench/convert_loop); the resident size over 100,000 calls; a 500 MB document as a path
and as a file object against the program's maximum resident size (/usr/bin/time -v).
Needs Debian's python3 with numpy, shapely, distributed and gpxpy; the module in build/python.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def note(text):
    print(text, file=sys.stderr, flush=True)


def generate(args):
    gen = os.path.join(args.shared, "tools", "gen_gpx.py")
    sets = {}
    for kind, points, count in [("ride", 3500, 1000), ("short", 68, 10000)]:
        n = max(2, int(count * args.scale))
        folder = os.path.join(args.data, f"{kind}-{n}")
        paths = [os.path.join(folder, f"{kind}{k:05d}.gpx") for k in range(n)]
        if not os.path.exists(paths[-1]):
            os.makedirs(folder, exist_ok=True)
            note(f"generating {n} {kind} files in {folder}")
            for k in range(min(10, n)):
                with open(paths[k], "wb") as f:
                    subprocess.run([sys.executable, gen, "1", "1", str(points), str(k + 1)],
                                   stdout=f, check=True)
            for k in range(10, n):
                shutil.copyfile(paths[k % 10], paths[k])
        sets[kind] = paths
    return sets


def best_of(runs, fn):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def xargs_rate(program, paths):
    listing = "\0".join(paths).encode()

    def run():
        subprocess.run(["xargs", "-0", "-n", "1", "-P", "2", "sh", "-c",
                        'exec "$0" < "$1" > /dev/null', program], input=listing, check=True)
    return len(paths) / best_of(2 if len(paths) <= 2000 else 1, run)


def module_rates(gpxwkt, paths, processes=False, seconds=1.0, rounds=5):
    """The module in 1 and in 2 threads, in files a second. Each thread converts its own share of
    the files, one call after another (no executor between the calls: its queue would hold the
    GIL longer than a short file's call). A measurement goes over the files as often as makes
    about `seconds` (one pass over 3,000 short files is a tenth of a second, too short to stand
    a slow spell of a shared machine); the two thread counts alternate for `rounds` rounds, so
    that a slow spell falls on both, and the best of each counts. With `processes`, two processes
    of one thread each as well, in the same rounds (their start is in their time)."""

    def run(threads, passes):
        shares = [paths[k::threads] for k in range(threads)]

        def convert(share):
            for _ in range(passes):
                for path in share:
                    gpxwkt.wkt(path)
        workers = [threading.Thread(target=convert, args=(share,)) for share in shares]
        t0 = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        return time.perf_counter() - t0

    def two_processes(passes):
        # The machine's own ceiling for two threads: two processes of one thread each, which no
        # GIL or shared allocator binds, each converting half of the files.
        code = ("import sys, gpxwkt\npaths = sys.stdin.read().split('\\0')\n"
                "for _ in range(%d):\n    for p in paths: gpxwkt.wkt(p)\n" % passes)
        env = dict(os.environ, PYTHONPATH=os.path.dirname(gpxwkt.__file__))
        t0 = time.perf_counter()
        procs = [subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, env=env)
                 for _ in range(2)]
        for k, proc in enumerate(procs):
            proc.stdin.write("\0".join(paths[k::2]).encode())
            proc.stdin.close()
        for proc in procs:
            if proc.wait() != 0:
                raise RuntimeError("a converting process failed")
        return time.perf_counter() - t0

    passes = max(1, round(seconds / run(1, 1)))
    best = {1: float("inf"), 2: float("inf"), "processes": float("inf")}
    for _ in range(rounds):
        for threads in (1, 2):
            best[threads] = min(best[threads], run(threads, passes))
        if processes:
            best["processes"] = min(best["processes"], two_processes(passes))
    return [passes * len(paths) / best[k] for k in (1, 2, "processes")]


def wkt_length(path, round_):
    import gpxwkt
    return len(gpxwkt.wkt(path))


class Cluster:
    """dask-scheduler and two dask-worker processes of one thread each, on 127.0.0.1."""

    def __init__(self, build):
        import distributed
        self.work = tempfile.mkdtemp(prefix="gpxwkt-dask-")
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
        scheduler_file = os.path.join(self.work, "scheduler.json")
        bin_dir = os.path.dirname(sys.executable)
        common = dict(env=env, cwd=self.work, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes = [subprocess.Popen(
            [os.path.join(bin_dir, "dask-scheduler"), "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--dashboard-address", "127.0.0.1:0",  # else HTTP on *:8787
             "--scheduler-file", scheduler_file], **common)]
        address = None
        for _ in range(60 * 20):  # the file is written in place: wait for a whole one
            try:
                with open(scheduler_file) as f:
                    address = json.load(f)["address"]
                break
            except (OSError, ValueError, KeyError):
                time.sleep(0.05)
        for _ in range(2):
            self.processes.append(subprocess.Popen(
                [os.path.join(bin_dir, "dask-worker"), "--scheduler-file", scheduler_file,
                 "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
                 "--dashboard-address", "127.0.0.1:0"],
                **common))
        self.client = distributed.Client(address, timeout=60)
        self.client.wait_for_workers(2, timeout=60)

    def rate(self, paths):
        import dask.bag

        rounds = iter(range(1000))

        def run():
            # A new key each round: the same graph again could be answered from results the
            # scheduler still holds.
            bag = dask.bag.from_sequence(paths, partition_size=max(1, len(paths) // 64))
            bag.map(wkt_length, next(rounds)).sum().compute()
        run()  # the workers import the module and warm up
        return len(paths) / best_of(2, run)

    def close(self):
        self.client.close()
        for p in self.processes:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def gpxpy_rate(shared, paths, sample):
    peer = os.path.join(shared, "tools", "peers", "gpxpy_wkt.py")
    chosen = paths[:sample]

    def run():
        for path in chosen:
            with open(path, "rb") as f:
                subprocess.run(["/usr/bin/python3", peer], stdin=f, stdout=subprocess.DEVNULL,
                               check=True)
    return len(chosen) / best_of(1, run)


def shapely_times(program, gpxwkt, path, runs):
    import shapely.geometry
    import shapely.wkt

    def by_program():
        with open(path, "rb") as f:
            line = subprocess.run([program], stdin=f, capture_output=True, check=True).stdout
        return shapely.wkt.loads(line.decode())

    def by_segments():
        return shapely.geometry.MultiLineString(
            [s for s in gpxwkt.segments(path) if len(s) >= 2])

    assert by_program().equals_exact(by_segments(), 1e-6)
    per = lambda fn: best_of(3, lambda: [fn() for _ in range(runs)]) / runs  # noqa: E731
    with open(path, "rb") as f:
        line = subprocess.run([program], stdin=f, capture_output=True, check=True).stdout.decode()
    loads = best_of(3, lambda: [shapely.wkt.loads(line) for _ in range(runs)]) / runs
    return per(by_program), loads, per(by_segments)


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def max_rss_kib(cmd, stdin_path=None):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    for line in p.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1])
    raise RuntimeError(p.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--shared", default=os.path.join(os.path.dirname(REPO), "shared"))
    ap.add_argument("--data", default="/tmp/gpxwkt-python-bench")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--gpxpy-sample", type=int, default=20)
    ap.add_argument("--big-mb", type=int, default=500, help="size of the big document")
    ap.add_argument("--threads-only", action="store_true",
                    help="only the module in 1 and 2 threads, beside two processes of one thread "
                         "(and the process per file)")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import gpxwkt
    program = os.path.join(args.build, "gpxwkt")
    sets = generate(args)
    rows = []

    for kind, paths in sets.items():
        note(f"{kind}: {len(paths)} files")
        a = xargs_rate(program, paths)
        b1, b2, p2 = module_rates(gpxwkt, paths, processes=args.threads_only)
        if args.threads_only:
            print(f"{kind}: {len(paths)} files; xargs -P2 {a:.0f}/s; module 1 thread {b1:.0f}/s, "
                  f"2 threads {b2:.0f}/s ({b2 / b1:.2f}x); 2 processes of 1 thread {p2:.0f}/s "
                  f"({p2 / b1:.2f}x)")
            continue
        cluster = Cluster(args.build)
        try:
            c = cluster.rate(paths)
        finally:
            cluster.close()
        d = gpxpy_rate(args.shared, paths, args.gpxpy_sample if kind == "ride"
                       else 10 * args.gpxpy_sample)
        rows.append((kind, len(paths), a, b1, b2, c, d))

    if args.threads_only:
        return
    print("\n| files | count | (a) xargs -P2 gpxwkt | (b) module, 1 thread | (b) module, 2 threads "
          "| (c) Dask, 2 workers | (d) gpxpy, 1 process* | b2/a | b2/b1 | b2/d |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for kind, n, a, b1, b2, c, d in rows:
        print(f"| {kind} | {n} | {a:.0f}/s | {b1:.0f}/s | {b2:.0f}/s | {c:.0f}/s | {d:.2f}/s "
              f"| {b2 / a:.1f}x | {b2 / b1:.2f}x | {b2 / d:.0f}x |")
    print(f"\n* gpxpy on the first {args.gpxpy_sample} rides and {10 * args.gpxpy_sample} short "
          "files, one process each, one at a time; its rate is per process, not per 2 cores.")

    print("\n| file to shapely geometry | program + shapely.wkt.loads | of which wkt.loads "
          "| segments + shapely | ratio |")
    print("|---|---|---|---|---|")
    for kind, paths in sets.items():
        runs = 30 if kind == "ride" else 300
        prog, loads, segs = shapely_times(program, gpxwkt, paths[0], runs)
        print(f"| {kind} | {prog * 1e3:.2f} ms | {loads * 1e3:.2f} ms | {segs * 1e3:.3f} ms "
              f"| {prog / segs:.1f}x |")

    tiny = subprocess.run([sys.executable, os.path.join(HERE, "gen_shapes.py"), "tiny"],
                          capture_output=True, check=True).stdout
    alone = float(subprocess.run([os.path.join(args.build, "bench", "convert_loop"), "100000"],
                                 input=tiny, capture_output=True, check=True).stdout.split()[0])
    n = 100000
    call_wkt = best_of(5, lambda: [gpxwkt.wkt(tiny) for _ in range(n)]) / n * 1e9
    call_segs = best_of(5, lambda: [gpxwkt.segments(tiny) for _ in range(n)]) / n * 1e9
    print(f"\ntiny document ({len(tiny)} bytes): conversion alone {alone:.0f} ns; "
          f"wkt(bytes) {call_wkt:.0f} ns (+{(call_wkt - alone) / 1e3:.1f} us); "
          f"segments(bytes) {call_segs:.0f} ns (+{(call_segs - alone) / 1e3:.1f} us)")

    short = sets["short"][0]
    with open(short, "rb") as f:
        short_bytes = f.read()
    samples = []
    for k in range(100000):
        gpxwkt.segments(short_bytes) if k % 2 else gpxwkt.wkt(short)
        if k % 10000 == 0:
            samples.append(rss())
    samples.append(rss())
    print("\nresident size over 100,000 calls (wkt by path and segments of bytes, alternately; "
          "every 10,000): " + ", ".join(f"{s / 2**20:.1f}" for s in samples) + " MiB")

    big = os.path.join(args.data, f"big-{args.big_mb}.gpx")
    if not os.path.exists(big):
        points = args.big_mb * 1000000 // 294
        note(f"generating {big}")
        with open(big + ".tmp", "wb") as f:
            subprocess.run([sys.executable, os.path.join(args.shared, "tools", "gen_gpx.py"), "1",
                            "1", str(points)], stdout=f, check=True)
        os.rename(big + ".tmp", big)
    size = os.path.getsize(big)
    prog = max_rss_kib([program], big)
    py = [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import gpxwkt; "
          "src = sys.argv[2]; convert = getattr(gpxwkt, sys.argv[4]); "
          "convert(open(src, 'rb') if sys.argv[3] == 'file' else src)",
          os.path.join(args.build, "python")]
    # The array functions import NumPy: their base is the module and NumPy imported.
    base, base_numpy = (max_rss_kib([sys.executable, "-c", "import sys; "
                                     f"sys.path.insert(0, sys.argv[1]); import {modules}",
                                     os.path.join(args.build, "python")])
                        for modules in ["gpxwkt", "numpy, gpxwkt"])
    print(f"\n{size / 1e6:.0f} MB document, maximum resident size: program {prog / 1024:.0f} MiB; "
          f"python3 importing the module {base / 1024:.0f} MiB, with NumPy "
          f"{base_numpy / 1024:.0f} MiB")
    for function in ["wkt", "segments", "points"]:
        for source in ["path", "file"]:
            kib = max_rss_kib(py + [big, source, function])
            above = kib - (base if function == "wkt" else base_numpy)
            print(f"  {function}({source}): {kib / 1024:.0f} MiB, {above / 1024:.0f} MiB "
                  "above the import")


if __name__ == "__main__":
    main()
