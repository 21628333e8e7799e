"""A batch's memory: what gpxwkt.read holds at its peak over many large documents is the
result's and a few documents' per thread, not the inputs'. Measured in a child process of its
own (its peak resident set after the batch less its resident set before it), over documents
whose text is large and whose rows are few: a track of points each with a long desc (the
tracks layer keeps only the points' coordinates) and a waypoint."""
import json
import os
import subprocess
import sys

import pytest

# The documents: a few of different sizes (so that with several threads they end out of
# order), each named many times, so that the batch reads INPUT bytes from little on disk.
SIZES_MB = [2, 5, 3, 8, 1, 4]
INPUT_MB = 480
DESC = 2000  # characters of each point's desc: the text the tracks layer does not keep

# The bound of the peak's growth above the result's size. Measured on 15 cores (python3 -m
# pytest -s prints the figures), three runs idle and three with a busy loop on every core: at
# most 5.4 MB above the result (tracks, 8 threads; the result 3.7 MB, which the appends'
# growth holds about twice at the peak), 1.2 MB for the waypoints. The bound keeps more than
# ten times that; a batch that held every document's text (INPUT_MB) exceeds it.
BOUND_MB = 64


def document(path, megabytes, seed):
    """A track of points, each with a long desc, and one waypoint: `megabytes` of text."""
    desc = ("ride " * (DESC // 5))[:DESC]
    with open(path, "w", encoding="ascii") as f:
        f.write('<?xml version="1.0"?>\n<gpx version="1.1" creator="test">\n')
        f.write(f'<wpt lat="46.5" lon="7.{seed}"><name>start {seed}</name></wpt>\n')
        f.write("<trk><name>ride</name><trkseg>\n")
        i = 0
        while f.tell() < megabytes << 20:
            f.write(f'<trkpt lat="46.{i:06d}" lon="7.{seed}{i:05d}"><ele>{500 + i % 700}</ele>'
                    f"<time>2024-05-01T{i // 3600 % 24:02d}:{i // 60 % 60:02d}:{i % 60:02d}Z"
                    f"</time><desc>{desc}</desc></trkpt>\n")
            i += 1
        f.write("</trkseg></trk>\n</gpx>\n")


def status(name):
    """A field of /proc/self/status in bytes (VmRSS, VmHWM)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {name} in /proc/self/status")


def result_bytes(batch):
    """The bytes the batch's arrays hold: the numbers', and of the tracks' lines the vertices'."""
    total = 0
    for values in batch.values():
        total += values.nbytes
        if values.dtype == object:
            for v in values:
                if isinstance(v, list):
                    total += sum(part.nbytes for part in v)
    return total


def child(directory, layer, threads):
    """Run in the child: the batch over the documents of `directory`; prints its figures."""
    import gpxwkt

    files = sorted(os.path.join(directory, n) for n in os.listdir(directory))
    sizes = [os.path.getsize(p) for p in files]
    sources = []
    while sum(sizes[files.index(p)] for p in sources) < INPUT_MB << 20:
        sources.append(files[len(sources) % len(files)])
    total = sum(sizes[files.index(p)] for p in sources)
    # Once over the documents first, so that the code and the allocator's first arenas are in
    # place before the measure.
    gpxwkt.read(files, layer=layer, threads=threads)
    before = status("VmRSS")
    try:
        # The peak from here on: writing 5 to clear_refs sets VmHWM back to VmRSS. Where it
        # cannot, the peak is the process's, which the small read above only makes larger.
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    batch = gpxwkt.read(sources, layer=layer, threads=threads)
    peak = status("VmHWM")
    rows = len(batch["file"])
    print(json.dumps({"input": total, "growth": peak - before, "result": result_bytes(batch),
                      "rows": rows, "documents": len(sources)}))


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    directory = tmp_path_factory.mktemp("large")
    for seed, megabytes in enumerate(SIZES_MB):
        document(directory / f"{seed}.gpx", megabytes, seed)
    return directory


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="no /proc/self/status")
@pytest.mark.parametrize("threads", [1, 4, 8])
@pytest.mark.parametrize("layer", ["tracks", "waypoints"])
def test_peak_memory_is_the_results_not_the_inputs(documents, layer, threads):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, __file__, str(documents), layer, str(threads)],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    got = json.loads(run.stdout)
    mb = 1 << 20
    above = got["growth"] - got["result"]
    print(f"{layer}, {threads} threads: {got['documents']} documents, {got['input'] / mb:.0f} MB "
          f"in, {got['rows']} rows, result {got['result'] / mb:.1f} MB, peak growth "
          f"{got['growth'] / mb:.1f} MB, {above / mb:.1f} MB above the result")
    # Every document was read, and the result is small beside the input: what the bound tells
    # apart is the input held or not.
    assert got["rows"] == got["documents"]
    assert got["input"] >= 4 * (got["result"] + BOUND_MB * mb)
    assert above < BOUND_MB * mb, got


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], int(sys.argv[3]))
