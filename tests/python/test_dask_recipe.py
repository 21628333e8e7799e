"""The Dask recipe of docs/use-with.md, run as written but for the scheduler's address, against
a real cluster on 127.0.0.1: a dask-scheduler and two dask-worker processes. Every file ending
in .gpx, in any case, is accounted for exactly once: its tracks in the GeoPackage, or among the
failures printed with its reason; also when one worker is killed in the middle of the run and
its tasks go to the other. gpxwkt.dask.read_dataframe gives the frame read_dataframe gives. A worker without the module
stops the run before any conversion, with the worker named. The cluster's processes end with
the process that started them, however it ends."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import gpxwkt
from conftest import BUILD, SOURCE, marked_block

pytestmark = pytest.mark.cluster

distributed = pytest.importorskip("distributed")
geopandas = pytest.importorskip("geopandas")

BIN = os.path.dirname(sys.executable)
TIMEOUT = 120

# Started in front of a command, which it then becomes (execv keeps the pid): Linux sends the
# process SIGKILL when the thread that started it ends, however that happens (the fixture's
# finally does not run when pytest is killed, and the processes are in sessions of their own,
# out of reach of a signal to pytest's process group). Checked after the prctl: a parent gone
# before it leaves the command unstarted.
TIE_TO_PARENT = """\
import ctypes, os, signal, sys
PR_SET_PDEATHSIG = 1
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL)) != 0:
    raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
if os.getppid() != int(sys.argv[1]):
    sys.exit("the process that started this one has gone")
os.execv(sys.argv[2], sys.argv[2:])
"""


def tied(command):
    """`command` (its program a path) as a process that dies with this thread."""
    if not sys.platform.startswith("linux"):
        pytest.skip("the cluster's processes are tied to their parent by Linux's prctl")
    return [sys.executable, "-c", TIE_TO_PARENT, str(os.getpid())] + command


def wait_for(what, condition, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Cluster:
    """`lacking` of the workers are started without the module on their path."""

    def __init__(self, work, lacking=0):
        self.work = work
        self.processes = []
        self.env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"),
                        DASK_DISTRIBUTED__WORKER__DAEMON="False")
        self.lacking = lacking
        self.scheduler_file = str(work / "scheduler.json")

    def spawn(self, name, args, env=None):
        log = open(self.work / f"{name}.log", "wb")
        program = os.path.join(BIN, name.split("-")[0] + "-" + name.split("-")[1])
        p = subprocess.Popen(tied([program] + args), env=env or self.env, stdout=log,
                             stderr=subprocess.STDOUT, cwd=self.work, start_new_session=True)
        self.processes.append(p)
        return p

    def start(self):
        # Without a dashboard, the scheduler still serves HTTP (health, metrics) on the dashboard's
        # address, 8787 on every interface by default: a port of the system's choosing instead.
        self.spawn("dask-scheduler", ["--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                      "--dashboard-address", "127.0.0.1:0",
                                      "--scheduler-file", self.scheduler_file])
        # The scheduler writes its file in place: it can exist and still be empty or half
        # written, so wait for a whole one.
        self.address = wait_for("the scheduler", self.scheduler_address, 180)
        assert self.address.startswith("tcp://127.0.0.1:")
        without = {k: v for k, v in self.env.items() if k != "PYTHONPATH"}
        self.workers = [
            self.spawn(f"dask-worker-{k}", ["--scheduler-file", self.scheduler_file, "--host",
                                            "127.0.0.1", "--nthreads", "1", "--no-nanny",
                                            "--no-dashboard", "--dashboard-address",
                                            "127.0.0.1:0", "--death-timeout", "60",
                                            # the workers' spill space in the test's own
                                            # directory, not the shared /tmp/dask-worker-space
                                            "--local-directory", str(self.work / f"space-{k}")],
                       without if k < self.lacking else None)
            for k in range(2)]
        # Generous: on a loaded machine, starting a worker has taken over a minute.
        self.client = distributed.Client(self.address, timeout=180)
        self.client.wait_for_workers(2, timeout=180)

    def scheduler_address(self):
        """The scheduler's address from its file, or None while the file is not whole."""
        try:
            with open(self.scheduler_file) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            return None

    def worker_pids(self):
        return self.client.run(os.getpid)

    def stop(self):
        try:
            self.client.close(timeout=10)
        except Exception:
            pass
        for p in self.processes:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=30)

    def logs(self):
        return "\n".join(f"--- {p.name}\n{p.read_text()[-3000:]}"
                         for p in self.work.glob("*.log"))


@pytest.fixture
def cluster(tmp_path):
    c = Cluster(tmp_path)
    try:
        c.start()
        yield c
    finally:
        c.stop()


def recipe(address):
    code, _ = marked_block("<!-- gpxwkt module and Dask cluster")
    line = 'SCHEDULER = "tcp://127.0.0.1:8786"\n'
    assert code.count(line) == 1
    return code.replace(line, f'SCHEDULER = "{address}"\n')


def scene(work, corpus):
    """rides/ with the corpus in two folders and a few files that fail in other ways."""
    rides = work / "scene" / "rides"
    for k, path in enumerate(corpus):
        folder = rides / ("a" if k % 2 else "b")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, folder / os.path.basename(path))
    (rides / "not-a-file.gpx").mkdir()
    (rides / "kml.gpx").write_bytes(b"<kml/>")
    (rides / "one-point.gpx").write_bytes(
        b'<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>')
    # Two points, which the program converts, but no line of two of them.
    (rides / "two-singles.gpx").write_bytes(
        b'<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg><trkseg/>'
        b'<trkseg><trkpt lat="3" lon="4"/></trkseg></trk></gpx>')
    (rides / "b" / "empty.gpx").write_bytes(b"<gpx/>")
    with open(os.path.join(SOURCE, "examples", "ride.gpx"), "rb") as f:
        document = f.read()
    (rides / "UPPER.GPX").write_bytes(document)
    (rides / "a" / "Mixed.Gpx").write_bytes(document)
    (rides / "notes.txt").write_bytes(document)  # not a .gpx: not in the batch
    (rides / "b" / "ride.gpx.bak").write_bytes(document)
    os.symlink("nowhere.gpx", rides / "dangling.gpx")
    return work / "scene"


def expected(directory):
    """What reading the tracks of each file ending in .gpx (in any case) here gives, by its path
    as the recipe names it (below `directory`): ('ok', tracks, points in lines of two or more),
    or (kind, description)."""
    want = {}
    for root, dirs, files in os.walk(directory / "rides"):
        for name in files:
            if name.lower().endswith(".gpx"):
                path = os.path.join(root, name)
                try:
                    want[os.path.relpath(path, directory)] = expected_of(path)
                except gpxwkt.Error as e:
                    want[os.path.relpath(path, directory)] = (e.kind, e.description)
    return want


def check_accounted(directory, stdout, want):
    """Every file once: its tracks in the GeoPackage, or its failure printed; a file without a
    track in neither."""
    lines = stdout.splitlines()
    got = {}
    summary = lines.pop()
    for line in lines:
        m = re.fullmatch(r"(.*?\.gpx): ([^:]+): (.*)", line, re.I)
        assert m, line
        assert m[1] not in got, f"{m[1]} reported twice"
        got[m[1]] = (m[2], m[3])
    table = geopandas.read_file(directory / "rides.gpkg", layer="rides")
    counted = {}
    for name, geometry in zip(table["file"], table.geometry):
        assert name not in got, f"{name} both converted and failed"
        tracks, points = counted.get(name, (0, 0))
        lines = [] if geometry is None or geometry.is_empty else geometry.geoms
        counted[name] = (tracks + 1, points + sum(len(g.coords) for g in lines))
    got.update({name: ("ok",) + c for name, c in counted.items()})
    assert got == {k: v for k, v in want.items() if v[0] != "ok" or v[1] > 0}
    failed = sum(1 for v in want.values() if v[0] != "ok")
    assert summary == f"{len(counted)} files with tracks, {failed} failed"
    assert len(counted) > 100
    assert {"sys_error", "root_not_found", "xml_error"} <= {v[0] for v in want.values()}


def run_recipe(cluster, directory):
    return subprocess.Popen(tied([sys.executable, "-c", recipe(cluster.address)]), cwd=directory,
                            env=cluster.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def test_recipe_on_a_cluster(cluster, corpus, tmp_path):
    directory = scene(tmp_path, corpus)
    want = expected(directory)
    p = run_recipe(cluster, directory)
    out, err = p.communicate(timeout=TIMEOUT)
    assert p.returncode == 0, err + cluster.logs()
    check_accounted(directory, out, want)
    # Both workers took part.
    log = cluster.client.run(lambda dask_worker: len(dask_worker.log))
    assert len(log) == 2


def test_recipe_when_a_worker_is_killed(cluster, corpus, tmp_path):
    """A FIFO among the files holds up the task that reads it; once every other read is done,
    the worker holding it is killed, and the FIFO is fed only when the other worker opens it."""
    directory = scene(tmp_path, corpus)
    with open(corpus[0], "rb") as f:
        document = f.read()
    want = expected(directory)
    fifo = directory / "rides" / "zz-slow.gpx"
    os.mkfifo(fifo)
    want[os.path.relpath(fifo, directory)] = expected_of(document)

    p = run_recipe(cluster, directory)
    try:
        def only_the_slow_task_left():
            # One worker busy, and one read left: the tasks that take a group's frame and
            # failures apart wait behind it on the worker that holds their group.
            busy = {w: ks for w, ks in cluster.client.processing().items() if ks}
            reads = [k for ks in busy.values() for k in ks if str(k).startswith("_read_group")]
            return len(busy) == 1 and len(reads) == 1 and busy

        busy = wait_for("the slow task alone", only_the_slow_task_left, TIMEOUT)
        time.sleep(0.5)
        assert cluster.client.processing()[next(iter(busy))], "the slow task moved"
        pids = cluster.worker_pids()
        victim = next(iter(busy))
        os.kill(pids[victim], signal.SIGKILL)
        wait_for("the scheduler to lose the worker",
                 lambda: victim not in cluster.client.scheduler_info()["workers"])

        def feed():
            with open(fifo, "wb") as f:  # opens once the other worker opens it for reading
                f.write(document)

        threading.Thread(target=feed, daemon=True).start()
        out, err = p.communicate(timeout=TIMEOUT)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == 0, err + cluster.logs()
    check_accounted(directory, out, want)
    assert len(cluster.client.scheduler_info()["workers"]) == 1


def test_dask_frame_is_the_local_frame(cluster, corpus, tmp_path):
    import dask
    import gpxwkt.dask
    files = [p for p in corpus if p.lower().endswith(".gpx")][:60]
    frame = gpxwkt.dask.read_dataframe(files, errors="skip", files_per_partition=7,
                                       client=cluster.client)
    assert frame.npartitions == 9
    got, failures = dask.compute(frame, frame.failures)
    local = gpxwkt.read_dataframe(files, errors="skip")
    assert list(got["file"]) == list(local["file"])
    assert list(got["geometry"]) == list(local.geometry.to_wkb())
    assert got.drop(columns="geometry").reset_index(drop=True).equals(
        geopandas.pd.DataFrame(local.drop(columns="geometry")))
    assert failures.reset_index(drop=True).equals(local.attrs["failures"])
    assert len(failures) > 0
    broken = tmp_path / "broken.gpx"
    broken.write_bytes(b"<gpx><trk>")
    with pytest.raises(gpxwkt.XmlError) as caught:
        gpxwkt.dask.read_dataframe(files[:3] + [str(broken)], client=cluster.client).compute()
    assert caught.value.file == str(broken)
    # A file cut short inside its 41st point: without partial it is left out, with it its 40
    # points read whole are in the frame, counted in the failures' kept.
    whole = next(p for p in files if len(gpxwkt.read(p)["lon"]) > 100)
    data = open(whole, "rb").read()
    at = -1
    for _ in range(41):
        at = data.index(b"<trkpt", at + 1)
    cut = tmp_path / "cut.gpx"
    cut.write_bytes(data[:at + 10])
    sources = files[:5] + [str(cut)] + files[5:9]
    for partial, kept in [(False, 0), (True, 40)]:
        frame = gpxwkt.dask.read_dataframe(sources, errors="skip", partial=partial,
                                           files_per_partition=3, client=cluster.client)
        got, failures = dask.compute(frame, frame.failures)
        local = gpxwkt.read_dataframe(sources, errors="skip", partial=partial)
        assert list(got["geometry"]) == list(local.geometry.to_wkb())
        assert got.drop(columns="geometry").reset_index(drop=True).equals(
            geopandas.pd.DataFrame(local.drop(columns="geometry")))
        assert failures.reset_index(drop=True).equals(local.attrs["failures"])
        mine = got[got["file"] == str(cut)]
        assert len(mine) == kept
        assert list(mine["geometry"]) == list(gpxwkt.read_dataframe(whole).geometry.to_wkb())[:kept]
        assert (list(failures["file"]), list(failures["kept"])) == ([str(cut)], [kept])


def expected_of(source):
    lines = gpxwkt.read(source, layer="tracks", fields=[])["lines"]
    return ("ok", len(lines), sum(len(p) for parts in lines for p in parts if len(p) >= 2))


def test_scene_has_what_the_recipe_must_tell_apart(corpus, tmp_path):
    """The cases the recipe is checked on are in the scene: any case of .gpx, other endings
    left out, files without a line of two points or without a track, a missing file."""
    want = expected(scene(tmp_path, corpus))
    names = {os.path.basename(p): v for p, v in want.items()}
    assert names["UPPER.GPX"][0] == names["Mixed.Gpx"][0] == "ok"
    assert "notes.txt" not in names and "ride.gpx.bak" not in names
    assert names["one-point.gpx"] == ("ok", 1, 0)
    assert names["two-singles.gpx"] == ("ok", 1, 0)
    assert names["empty.gpx"] == ("ok", 0, 0)
    assert names["dangling.gpx"][0] == "sys_error"
    # A directory is a folder, whatever its name.
    assert "not-a-file.gpx" not in names


@pytest.fixture
def cluster_lacking_the_module(tmp_path):
    c = Cluster(tmp_path, lacking=1)
    try:
        c.start()
        yield c
    finally:
        c.stop()


def test_recipe_stops_at_once_when_a_worker_lacks_the_module(cluster_lacking_the_module,
                                                             corpus, tmp_path):
    cluster = cluster_lacking_the_module
    directory = scene(tmp_path, corpus)
    pids = cluster.worker_pids()
    lacking = next(w for w, pid in pids.items() if pid == cluster.workers[0].pid)
    p = run_recipe(cluster, directory)
    out, err = p.communicate(timeout=TIMEOUT)
    assert p.returncode == 1, out + err
    assert err.strip().split("\n")[-1] == (
        f"RuntimeError: gpxwkt {gpxwkt.__version__} is needed on every worker: "
        f"{lacking}: cannot import gpxwkt: No module named 'gpxwkt'")
    assert out == "" and not (directory / "rides.gpkg").exists()
    # No task reached a worker.
    assert cluster.client.run(lambda dask_worker: len(dask_worker.state.tasks)) == \
        {w: 0 for w in pids}


# Starts a cluster as the fixture does, writes the pids of its processes, and waits to be killed.
STARTER = """\
import json, os, pathlib, sys, time
sys.path.insert(0, sys.argv[1])
from test_dask_recipe import Cluster
work = pathlib.Path(sys.argv[2])
cluster = Cluster(work)
cluster.start()
with open(work / "pids.tmp", "w") as f:
    json.dump([p.pid for p in cluster.processes], f)
os.rename(work / "pids.tmp", work / "pids.json")
time.sleep(3600)
"""


def test_cluster_dies_with_the_process_that_started_it(tmp_path):
    """The process that started a cluster is killed with SIGKILL, so that nothing of its own
    (no finally, no atexit) runs: its scheduler and workers, and anything they started, end too.
    The cluster listens on ports of the system's choosing, not Dask's defaults."""
    psutil = pytest.importorskip("psutil")
    starter = subprocess.Popen([sys.executable, "-c", STARTER, os.path.dirname(__file__),
                                str(tmp_path)], env=dict(os.environ, PYTHONPATH=os.path.join(
                                    BUILD, "python")))
    processes = []
    try:
        pids = tmp_path / "pids.json"
        wait_for("the cluster", lambda: pids.exists() or starter.poll() is not None, 400)
        assert starter.poll() is None, "the cluster did not start"
        with open(pids) as f:
            processes = [psutil.Process(pid) for pid in json.load(f)]
        processes += [c for p in processes for c in p.children(recursive=True)]
        names = [" ".join(p.cmdline()) for p in processes]
        assert sum("dask-scheduler" in n for n in names) == 1, names
        assert sum("dask-worker" in n for n in names) == 2, names
        listening = {c.laddr for p in processes for c in p.connections("tcp")
                     if c.status == psutil.CONN_LISTEN}
        assert len(listening) >= 3, listening
        assert {ip for ip, _ in listening} == {"127.0.0.1"}, listening
        assert not {port for _, port in listening} & {8786, 8787}, listening

        os.kill(starter.pid, signal.SIGKILL)
        starter.wait()
        killed = time.monotonic()

        def left():
            alive = []
            for p in processes:
                try:
                    if p.is_running() and p.status() != psutil.STATUS_ZOMBIE:
                        alive.append(p)
                except psutil.NoSuchProcess:
                    pass
            return alive

        # The pass condition is that they go; how long it took is printed (well under a second
        # on a quiet machine), the deadline only stops the wait.
        deadline = killed + 60
        while left() and time.monotonic() < deadline:
            time.sleep(0.05)
        took = time.monotonic() - killed
        assert not left(), [" ".join(p.cmdline()) for p in left()]
        print(f"{len(processes)} processes of the cluster gone {took:.3f} s after their starter")
    finally:
        if starter.poll() is None:
            starter.kill()
            starter.wait()
        for p in processes:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
