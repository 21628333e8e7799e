"""gpxwkt.read and gpxwkt.read_dataframe over many sources: a list, a directory, a glob; the
rows of each document as its own call gives them, in the sources' order whatever the threads;
failures raised with their file or left out and listed."""
import os
import pickle
import shutil
import subprocess
import sys

import numpy
import pytest

import gpxwkt

LAYERS = ["track_points", "tracks", "waypoints", "route_points", "routes"]
FAILURE_COLUMNS = ["file", "kind", "description", "line", "column", "element", "hint", "kept"]

GOOD = b"""<gpx><trk><trkseg>
<trkpt lat="47.1" lon="8.1"><ele>400</ele><time>2024-05-01T10:00:00Z</time></trkpt>
<trkpt lat="47.2" lon="8.2"><ele>410</ele></trkpt>
</trkseg></trk></gpx>"""
BAD = b"<gpx><trk><trkseg><trkpt lat='1' lon='2'></trkseg></gpx>"


def same_values(a, b):
    """Equal arrays, a column of one document against the same column of a batch, where the
    batch may hold integers as float64 (another document lacking one) and NaN/NaT/None alike."""
    assert len(a) == len(b)
    if a.dtype == object or b.dtype == object:
        for x, y in zip(a, b):
            if isinstance(x, list):  # the lines of a track or route
                assert len(x) == len(y)
                for p, q in zip(x, y):
                    numpy.testing.assert_array_equal(p, q)
            else:
                assert x == y or (x is None and y is None), (x, y)
    elif a.dtype.kind == "M":
        numpy.testing.assert_array_equal(a.astype("datetime64[us]"), b.astype("datetime64[us]"))
    else:
        numpy.testing.assert_array_equal(a.astype(numpy.float64), b.astype(numpy.float64))


def single(path, layer):
    """One document's arrays, or the failure its own call raises."""
    try:
        return gpxwkt.read(path, layer=layer), None
    except gpxwkt.Error as e:
        return None, e


@pytest.fixture(scope="module")
def corpus_singles(corpus):
    files = [p for p in corpus if p.lower().endswith(".gpx")]
    return files, {layer: [single(p, layer) for p in files] for layer in ["track_points", "tracks"]}


@pytest.mark.parametrize("threads", [1, 2, 8])
@pytest.mark.parametrize("layer", ["track_points", "tracks"])
def test_corpus_file_by_file(corpus_singles, layer, threads):
    files, singles = corpus_singles
    batch = gpxwkt.read(files, layer=layer, threads=threads, errors="skip")
    assert list(batch)[0] == "file"
    start = 0
    failed = []
    for path, (arrays, error) in zip(files, singles[layer]):
        if error is not None:
            failed.append((path, error))
            continue
        rows = len(next(iter(arrays.values())))
        assert list(batch["file"][start:start + rows]) == [path] * rows
        assert set(batch) == {"file"} | set(arrays)
        for name, values in arrays.items():
            same_values(values, batch[name][start:start + rows])
        start += rows
    assert start == len(batch["file"])
    assert failed, "the corpus holds documents the module refuses"
    f = batch.failures
    assert list(f) == FAILURE_COLUMNS
    assert list(f["file"]) == [p for p, _ in failed]
    for i, (path, e) in enumerate(failed):
        assert (f["kind"][i], f["description"][i], f["line"][i], f["column"][i],
                f["element"][i], f["hint"][i]) == (e.kind, e.description, e.line, e.column,
                                                    e.element, e.hint), path
    assert f["kept"].dtype == numpy.int64 and not f["kept"].any()


def test_frame_is_the_same_whatever_the_threads(corpus):
    # The largest document first, so that with many threads it ends last.
    files = sorted((p for p in corpus if p.lower().endswith(".gpx")), key=os.path.getsize,
                   reverse=True)[:40]
    frames = [gpxwkt.read_dataframe(files, threads=t, errors="skip") for t in [1, 2, 8, None]]
    for frame in frames[1:]:
        assert frame.equals(frames[0])
        assert frame.attrs["failures"].equals(frames[0].attrs["failures"])
    assert list(frames[0]["file"].unique()) == [
        p for p in files if p in set(frames[0]["file"])]


def test_directory_recursive_any_case_sorted(tmp_path):
    for name in ["b.gpx", "A.GPX", "sub/c.Gpx", "sub/deeper/d.gpx", "z/e.gpx"]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(GOOD)
    (tmp_path / "notes.txt").write_bytes(BAD)
    (tmp_path / "sub" / "ride.gpx.gz").write_bytes(BAD)
    frame = gpxwkt.read_dataframe(str(tmp_path))
    expected = [os.path.join(str(tmp_path), n) for n in
                ["A.GPX", "b.gpx", "sub/c.Gpx", "sub/deeper/d.gpx", "z/e.gpx"]]
    assert list(frame["file"]) == [p for p in expected for _ in range(2)]
    assert list(frame["track_seg_point_id"]) == [0, 1] * 5
    assert len(frame.attrs["failures"]) == 0
    # A path object names the directory too, and the file column holds its str.
    assert list(gpxwkt.read(tmp_path)["file"]) == list(frame["file"])


def test_glob_pattern(tmp_path):
    for name in ["r1.gpx", "r2.gpx", "r10.gpx", "other.gpx", "sub/r3.gpx"]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(GOOD)
    got = gpxwkt.read(str(tmp_path / "r?.gpx"))
    assert list(dict.fromkeys(got["file"])) == [str(tmp_path / "r1.gpx"), str(tmp_path / "r2.gpx")]
    got = gpxwkt.read(str(tmp_path / "**" / "r*.gpx"))
    assert sorted(set(got["file"])) == sorted(
        str(tmp_path / n) for n in ["r1.gpx", "r2.gpx", "r10.gpx", "sub/r3.gpx"])
    assert len(gpxwkt.read(str(tmp_path / "none*.gpx"))["file"]) == 0


@pytest.mark.parametrize("threads", [1, 8])
def test_errors_raise_the_first_in_order(tmp_path, threads):
    paths = []
    for i, content in enumerate([GOOD, GOOD, BAD, GOOD, b"not xml", GOOD]):
        paths.append(str(tmp_path / f"{i}.gpx"))
        (tmp_path / f"{i}.gpx").write_bytes(content)
    paths.insert(1, str(tmp_path / "missing.gpx"))
    with pytest.raises(FileNotFoundError) as caught:
        gpxwkt.read_dataframe(paths, threads=threads)
    e = caught.value
    assert isinstance(e, gpxwkt.ReadError)
    assert e.file == paths[1] and str(e).startswith(paths[1] + ": ")
    del paths[1]
    with pytest.raises(gpxwkt.Error) as caught:
        gpxwkt.read(paths, threads=threads)
    e = caught.value
    assert e.file == paths[2] and str(e).startswith(paths[2] + ": ")
    single_error = single(paths[2], "track_points")[1]
    assert (type(e), e.description, e.line, e.column) == (
        type(single_error), single_error.description, single_error.line, single_error.column)
    copy = pickle.loads(pickle.dumps(e))
    assert (type(copy), copy.file, str(copy)) == (type(e), e.file, str(e))

    frame = gpxwkt.read_dataframe(paths, threads=threads, errors="skip")
    assert list(frame["file"].unique()) == [paths[i] for i in [0, 1, 3, 5]]
    failures = frame.attrs["failures"]
    assert list(failures.columns) == FAILURE_COLUMNS
    assert list(failures["file"]) == [paths[2], paths[4]]
    assert list(failures["kind"]) == ["xml_error", "xml_error"]
    with pytest.raises(ValueError, match="errors"):
        gpxwkt.read(paths, errors="ignore")


def test_bytes_sources_are_named_by_index(tmp_path):
    path = tmp_path / "a.gpx"
    path.write_bytes(GOOD)
    frame = gpxwkt.read_dataframe([GOOD, BAD, str(path), bytearray(GOOD), memoryview(GOOD)],
                                  errors="skip", threads=3)
    assert list(frame["file"]) == [0, 0, str(path), str(path), 3, 3, 4, 4]
    assert list(frame.attrs["failures"]["file"]) == [1]
    with pytest.raises(gpxwkt.Error) as caught:
        gpxwkt.read([GOOD, BAD])
    assert caught.value.file == 1
    with pytest.raises(TypeError, match="paths .* or bytes-like"):
        gpxwkt.read([GOOD, 3])


@pytest.mark.parametrize("layer", LAYERS)
def test_every_layer_and_no_fields(layer):
    docs = [GOOD, b"<gpx/>", GOOD.replace(b"trk>", b"rte>").replace(b"trkpt", b"rtept")
            .replace(b"<trkseg>", b"").replace(b"</trkseg>", b""),
            b'<gpx><wpt lat="1" lon="2"><name>w</name></wpt></gpx>', GOOD]
    whole = gpxwkt.read(docs, layer=layer, threads=2)
    for fields in [None, []]:
        batch = gpxwkt.read(docs, layer=layer, fields=fields, threads=2)
        rows = 0
        for i, d in enumerate(docs):
            one = gpxwkt.read(d, layer=layer, fields=fields)
            n = len(next(iter(one.values())))
            assert list(batch["file"][rows:rows + n]) == [i] * n
            for name, values in one.items():
                same_values(values, batch[name][rows:rows + n])
            rows += n
        assert rows == len(batch["file"])
    assert set(whole) >= set(batch)


def test_a_single_source_is_as_before(tmp_path):
    path = tmp_path / "a.gpx"
    path.write_bytes(GOOD)
    for source in [str(path), path, GOOD]:
        got = gpxwkt.read(source)
        assert type(got) is dict and "file" not in got
        frame = gpxwkt.read_dataframe(source)
        assert "file" not in frame.columns and "failures" not in frame.attrs
    with pytest.raises(gpxwkt.XmlError) as caught:
        gpxwkt.read(BAD, errors="skip")
    assert caught.value.file is None


@pytest.mark.parametrize("tqdm", [True, False])
def test_progress_on_standard_error(tmp_path, capsys, monkeypatch, tqdm):
    if not tqdm:
        monkeypatch.setitem(sys.modules, "tqdm", None)
    else:
        pytest.importorskip("tqdm")
    paths = []
    for i, content in enumerate([GOOD, BAD, GOOD]):
        paths.append(str(tmp_path / f"{i}.gpx"))
        (tmp_path / f"{i}.gpx").write_bytes(content)
    gpxwkt.read_dataframe(paths, errors="skip", progress=True)
    err = capsys.readouterr().err
    if tqdm:
        assert "3/3" in err and "points=4" in err and "failures=1" in err
    else:
        assert "3/3 files, 4 points, 1 failures" in err
    gpxwkt.read_dataframe(paths, errors="skip")
    assert capsys.readouterr().err == ""


def test_a_failing_progress_stops_the_batch(tmp_path):
    (tmp_path / "a.gpx").write_bytes(GOOD)

    class Stop(Exception):
        pass

    def stop(files, points, failures):
        raise Stop()

    with pytest.raises(Stop):
        gpxwkt._read_many([str(tmp_path / "a.gpx")] * 50, "track_points", None, 2, False, stop)




# A FIFO among the sources, fed by a Python thread of the same process: the thread gets to write
# only while the batch reads without the GIL (the worker that opened the FIFO waits for it). In a
# process of its own, so that a batch holding the GIL hangs it, not the tests.
FED = """
import sys, threading, gpxwkt
fifo, good = sys.argv[1], sys.argv[2]
def feed():
    with open(fifo, "wb") as f:
        f.write(open(good, "rb").read())
threading.Thread(target=feed, daemon=True).start()
print(list(gpxwkt.read([good, fifo, good], threads=2)["file"]))
"""


def test_the_batch_reads_without_the_gil(tmp_path):
    good = tmp_path / "good.gpx"
    good.write_bytes(GOOD)
    fifo = tmp_path / "fifo.gpx"
    os.mkfifo(fifo)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        p = subprocess.run([sys.executable, "-c", FED, str(fifo), str(good)], env=env,
                           capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the batch held the GIL: the thread feeding the FIFO never wrote")
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == str([str(good)] * 2 + [str(fifo)] * 2 + [str(good)] * 2)

# Files cut short, as a writer that stopped leaves them: where the cut falls, by the first
# occurrence of a text at or after the n-th trkpt's start tag, and how far into that text.
CUTS = [
    ("in a point", "<trkpt", 5, "<ele>", 0),
    ("after an end tag", "<trkpt", 7, "</trkpt>", len("</trkpt>")),
    ("in an end tag", "<trkpt", 7, "</trkpt>", 4),
    ("in a start tag", "<trkpt", 9, " lon=", 3),
    ("in a time text", "<trkpt", 11, "<time>", len("<time>2020-02")),
    ("in the first point", "<trkpt", 0, ">", 0),
    ("before any point", "<trkseg", 0, "<trkseg", 3),
]
CUT_FILES = ["qstarz_bl-1000.gpx", "track__segmented_tracks.gpx"]


def cut_of(data, start, n, text, into):
    at = -1
    for _ in range(n + 1):
        at = data.index(start.encode(), at + 1)
    return data.index(text.encode(), at) + into


def corpus_file(corpus, name):
    return next(p for p in corpus if os.path.basename(p) == name)


@pytest.mark.parametrize("name", CUT_FILES)
@pytest.mark.parametrize("where, start, n, text, into", CUTS, ids=[c[0] for c in CUTS])
def test_partial_keeps_the_points_read_whole(corpus, tmp_path, name, where, start, n, text, into):
    path = corpus_file(corpus, name)
    data = open(path, "rb").read()
    whole = gpxwkt.read(path)
    cut = cut_of(data, start, n, text, into)
    k = data[:cut].count(b"</trkpt>")
    broken = tmp_path / "cut.gpx"
    broken.write_bytes(data[:cut])
    sources = [path, str(broken), path]
    got = gpxwkt.read(sources, errors="skip", partial=True)
    rows = len(whole["lon"])
    assert list(got["file"]) == [path] * rows + [str(broken)] * k + [path] * rows
    for column, values in whole.items():
        same_values(numpy.concatenate([values, values[:k], values]), got[column])
    f = got.failures
    assert list(f["file"]) == [str(broken)]
    assert (f["kind"][0], f["kept"][0]) == ("xml_error", k)
    # The same failure as the file's own read, where it stopped.
    with pytest.raises(gpxwkt.XmlError) as e:
        gpxwkt.read(str(broken))
    assert (f["description"][0], f["line"][0], f["column"][0]) == (
        e.value.description, e.value.line, e.value.column)
    # Without partial the file is left out.
    left_out = gpxwkt.read(sources, errors="skip")
    assert list(left_out["file"]) == [path] * (2 * rows)
    assert list(left_out.failures["kept"]) == [0]
    # The track being read is kept with the points read whole: its lines are those points.
    tracks = gpxwkt.read([str(broken)], layer="tracks", errors="skip", partial=True)
    whole_tracks = gpxwkt.read(path, layer="tracks")
    lines = [numpy.concatenate(parts) if parts else numpy.empty((0, 2))
             for parts in tracks["lines"]]
    vertices = numpy.concatenate(lines) if lines else numpy.empty((0, 2))
    numpy.testing.assert_array_equal(
        vertices, numpy.column_stack([whole["lon"][:k], whole["lat"][:k]]))
    # A track begun before the cut is kept: as many as start tags read, less one the cut falls
    # just after.
    begun = data[:cut].count(b"<trk>")
    assert len(tracks["lines"]) in (begun, begun - 1)
    same_values(whole_tracks["name"][:len(tracks["name"])], tracks["name"])
    assert tracks.failures["kept"][0] == len(tracks["lines"])


def test_partial_keeps_the_rows_before_a_bad_value(tmp_path):
    points = [f'<trkpt lat="47.{i}" lon="8.{i}"><ele>{400 + i}</ele></trkpt>' for i in range(6)]
    points[3] = '<trkpt lat="47.3" lon="8.3"><ele>high</ele></trkpt>'
    data = ("<gpx><trk><trkseg>" + "".join(points) + "</trkseg></trk></gpx>").encode()
    frame = gpxwkt.read_dataframe([data, GOOD], errors="skip", partial=True)
    assert list(frame["file"]) == [0, 0, 0, 1, 1]
    assert list(frame["ele"]) == [400, 401, 402, 400, 410]
    f = frame.attrs["failures"]
    assert list(f.columns) == FAILURE_COLUMNS
    assert (f["file"][0], f["kind"][0], f["element"][0], f["kept"][0]) == (0, "bad_value", "ele", 3)
    # errors="raise" raises the failure as before: partial keeps rows only of a batch that goes on.
    with pytest.raises(gpxwkt.BadValueError):
        gpxwkt.read([data, GOOD], partial=True)


def test_partial_keeps_nothing_without_a_root():
    got = gpxwkt.read([b"<kml><trkpt lat='1' lon='2'></trkpt></kml>", GOOD], errors="skip",
                      partial=True)
    assert list(got["file"]) == [1, 1]
    assert (got.failures["kind"][0], got.failures["kept"][0]) == ("root_not_found", 0)
