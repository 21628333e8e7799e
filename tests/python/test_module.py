"""The gpxwkt module against the gpxwkt program: the same line, the same points, the same
failures with the same texts, from every kind of source, on several threads at once."""
import bz2
import concurrent.futures
import errno
import gzip
import io
import itertools
import mmap
import os
import pathlib
import pickle
import re
import resource
import signal
import subprocess
import sys
import threading
import time
import zipfile

import numpy
import pytest

import gpxwkt
from conftest import SOURCE

RIDE = os.path.join(SOURCE, "examples", "ride.gpx")
PREFIX = b"Fatal error: exception "

# The class of each description the program reports, by the description's start.
CLASSES = [
    ("You need at least 2 points track!", gpxwkt.TooFewPointsError),
    ("Xml_error(", gpxwkt.XmlError),
    ("xml_handlers.Root_not_found(", gpxwkt.RootNotFoundError),
    ("xml_handlers.Bad_tree", gpxwkt.BadTreeError),
    ("Not_found", gpxwkt.NotFoundError),
    ("Failure(", gpxwkt.NumberError),
    ("Bad_value(", gpxwkt.BadValueError),
    ("Sys_error(", gpxwkt.ReadError),
    ("Out_of_memory", gpxwkt.OutOfMemoryError),
]


def run_program(program, document):
    """(status, line or description) of the program on `document` (bytes)."""
    p = subprocess.run([program], input=document, capture_output=True, timeout=120)
    if p.returncode == 0:
        assert p.stdout.endswith(b"\n") and not p.stderr
        return 0, p.stdout[:-1].decode("ascii")
    assert p.stdout == b""
    text = p.stderr.rstrip(b"\n")
    if p.returncode == 2:
        assert text.startswith(PREFIX)
        text = text[len(PREFIX):]
    return p.returncode, text.decode("utf-8")


def class_of(description):
    return next(c for start, c in CLASSES if description.startswith(start))


def formatted(segments):
    """The program's line, written from the arrays with "%f"."""
    return "MULTILINESTRING (" + ", ".join(
        "(" + ", ".join("%f %f" % (lon, lat) for lon, lat in s) + ")" for s in segments) + ")"


def outcome(convert, source):
    try:
        return ("ok", convert(source))
    except gpxwkt.Error as e:
        return (type(e), str(e))


def check_agrees(program, document, what):
    status, text = run_program(program, document)
    if status == 0:
        assert gpxwkt.wkt(document) == text, what
        segs = gpxwkt.segments(document)
        assert all(s.dtype == numpy.float64 and s.ndim == 2 and s.shape[1] == 2 for s in segs)
        assert formatted(segs) == text, what
        return
    with pytest.raises(class_of(text)) as wkt_error:
        gpxwkt.wkt(document)
    assert str(wkt_error.value) == text, what
    if status == 1:
        # segments gives what there is: fewer than two points, never the refusal.
        assert sum(len(s) for s in gpxwkt.segments(document)) < 2, what
    else:
        with pytest.raises(class_of(text)) as segments_error:
            gpxwkt.segments(document)
        assert str(segments_error.value) == text, what


def test_corpus_agrees_with_program(program, corpus):
    seen = set()
    for path in corpus:
        with open(path, "rb") as f:
            document = f.read()
        check_agrees(program, document, path)
        seen.add(run_program(program, document)[0])
    assert 0 in seen  # the corpus is converted, not only refused


@pytest.mark.parametrize("shape", [["compact", "3000"], ["attrs", "500"], ["skipped", "200"],
                                   ["tiny"]])
def test_bench_shapes_agree_with_program(program, shape):
    document = subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "gen_shapes.py")] +
                              shape, capture_output=True, check=True).stdout
    check_agrees(program, document, shape)
    for encoding in ["latin1", "utf16le"] if shape != ["tiny"] else []:
        other = subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "gen_shapes.py"),
                                encoding], input=document, capture_output=True, check=True).stdout
        check_agrees(program, other, (shape, encoding))


def gpx(points):
    return ('<gpx version="1.1"><trk><trkseg>%s</trkseg></trk></gpx>' % points).encode()


# One row per kind of failure a document can give. Bad_tree is raised by strict combinators the
# extraction does not use, so no document reaches it; Out_of_memory has its own test below.
FAILURES = [
    (gpxwkt.TooFewPointsError, gpx('<trkpt lat="1" lon="2"/>')),
    (gpxwkt.TooFewPointsError, b'<gpx/>'),
    (gpxwkt.XmlError, b'<gpx><trk>\n<trkseg></trk></gpx>'),
    (gpxwkt.XmlError, b''),
    (gpxwkt.XmlError, b'<gpx>&nbsp;</gpx>'),
    (gpxwkt.XmlError, b'\xff\xfe<\x00'),
    (gpxwkt.RootNotFoundError, b'<trk><trkseg/></trk>'),
    (gpxwkt.NotFoundError, gpx('<trkpt lat="1" lon="2"/><trkpt lat="3"/>')),
    (gpxwkt.NumberError, gpx('<trkpt lat="1" lon="2"/><trkpt lat="north" lon="3"/>')),
    (gpxwkt.NumberError, gpx('<trkpt lat="1" lon="2"/><trkpt lat="45,5" lon="3"/>')),
]


@pytest.mark.parametrize("cls,document", FAILURES)
def test_failure_table(program, cls, document):
    status, text = run_program(program, document)
    assert status != 0 and class_of(text) is cls
    check_agrees(program, document, document)


def test_xml_error_carries_position(program):
    document = b'<gpx>\n  <trk>\n    <trkseg></trk></gpx>'
    with pytest.raises(gpxwkt.XmlError) as e:
        gpxwkt.wkt(document)
    status, text = run_program(program, document)
    assert str(e.value) == text
    assert f"line {e.value.line}, column {e.value.column}:" in text
    assert e.value.line == 3


def failure_table():
    """The rows of the table in docs/failures.md, as dicts by its header."""
    with open(os.path.join(SOURCE, "docs", "failures.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index(next(l for l in lines if l.startswith("| kind | Python class |")))
    header = [c.strip() for c in lines[start].strip("|").split("|")]
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        rows.append(dict(zip(header, cells)))
    return rows


TABLE = failure_table()

# A document of each kind a document can give (bad_tree is raised by strict combinators the
# extraction does not use; bad_value by the reading of ele and time; sys_error and
# out_of_memory have tests of their own).
DOCUMENT_OF_KIND = {
    "too_few_points": gpx('<trkpt lat="1" lon="2"/>'),
    "xml_error": b"<gpx><trk></gpx>",
    "root_not_found": b"<trk/>",
    "not_found": gpx('<trkpt lat="1" lon="2"/>\n  <trkpt lon="3"/>'),
    "failure": gpx('<trkpt lat="1" lon="2"/>\n  <trkpt lat="1" lon="east"/>'),
}

# Where each of them fails, (line, column, element): the start tag of the trkpt concerned.
PLACE_OF_KIND = {
    "too_few_points": (None, None, None),
    "root_not_found": (None, None, None),
    "not_found": (2, 3, "trkpt"),
    "failure": (2, 3, "trkpt"),
}


def test_table_lists_every_class_of_the_module():
    assert len(TABLE) == 9
    in_module = {name for name in dir(gpxwkt)
                 if isinstance(getattr(gpxwkt, name), type)
                 and issubclass(getattr(gpxwkt, name), gpxwkt.Error)} - {"Error"}
    assert in_module == {row["Python class"].removeprefix("gpxwkt.") for row in TABLE}
    assert [row["kind"] for row in TABLE] == sorted(
        (row["kind"] for row in TABLE), key=[r["kind"] for r in TABLE].index)  # no repeats
    assert len({row["kind"] for row in TABLE}) == len(TABLE)


@pytest.mark.parametrize("row", TABLE, ids=[row["kind"] for row in TABLE])
def test_class_of_each_kind_as_the_table_says(program, row):
    import builtins
    cls = getattr(gpxwkt, row["Python class"].removeprefix("gpxwkt."))
    assert issubclass(cls, gpxwkt.Error) and issubclass(gpxwkt.Error, Exception)
    also = row["Python, also a"]
    assert [b.__name__ for b in cls.__bases__] == ["Error"] + ([also] if also else [])
    if also:
        assert issubclass(cls, getattr(builtins, also))
    assert cls.kind == row["kind"]
    assert cls.exit_status == int(row["exit status"])
    document = DOCUMENT_OF_KIND.get(row["kind"])
    if document is None:
        return
    status, text = run_program(program, document)
    assert status == int(row["exit status"])
    with pytest.raises(cls) as e:
        gpxwkt.wkt(document)
    assert type(e.value) is cls
    assert (e.value.kind, e.value.exit_status) == (row["kind"], status)
    assert str(e.value) == e.value.description == text
    assert e.value.hint is None
    assert re.fullmatch(description_pattern(row["description"]), text), (text, row)


def description_pattern(shown):
    """A pattern of the descriptions a cell of the table shows: its alternatives, "<...>" any
    text, "line L, column C" any position."""
    alternatives = []
    for alternative in shown.split("`, `"):
        pattern = re.sub(r"<[^>]*>", ".*", re.escape(alternative))
        alternatives.append(pattern.replace(r"line\ L,\ column\ C", r"line\ \d+,\ column\ \d+"))
    return "|".join(alternatives)


@pytest.mark.parametrize("kind", sorted(DOCUMENT_OF_KIND))
def test_fields_and_pickling(kind):
    with pytest.raises(gpxwkt.Error) as e:
        gpxwkt.wkt(DOCUMENT_OF_KIND[kind])
    error = e.value
    fields = ("kind", "description", "exit_status", "line", "column", "element", "hint")
    for name in ("line", "column"):
        value = getattr(error, name)
        assert value is None or (type(value) is int and value >= 1), (name, value)
    if kind == "xml_error":
        assert f'"line {error.line}, column {error.column}: ' in error.description
        assert error.element is None
    else:
        assert (error.line, error.column, error.element) == PLACE_OF_KIND[kind]
    # Exceptions travel between processes (Dask's workers send them back): all of it arrives.
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
    assert [getattr(copy, f) for f in fields] == [getattr(error, f) for f in fields]


COMPRESSED = [
    ("gzip", gzip.compress, "the input is gzip-compressed: decompress it first"),
    ("bzip2", bz2.compress, "the input is bzip2-compressed: decompress it first"),
    ("zip", None, "the input is a zip archive: extract the GPX file from it first"),
]


@pytest.mark.parametrize("name,compress,hint", COMPRESSED, ids=[c[0] for c in COMPRESSED])
def test_compressed_input_has_a_hint(program, tmp_path, name, compress, hint):
    with open(RIDE, "rb") as f:
        ride = f.read()
    path = tmp_path / ("ride.gpx." + name)
    if compress:
        path.write_bytes(compress(ride))
    else:
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("ride.gpx", ride)
    data = path.read_bytes()
    status, text = run_program(program, data)
    assert status == 2 and text.startswith("Xml_error(") and hint not in text
    for source in [lambda: data, lambda: path, lambda: open(path, "rb"), lambda: Pieces(data, 1)]:
        for convert in [gpxwkt.wkt, gpxwkt.segments]:
            with pytest.raises(gpxwkt.XmlError) as e:
                convert(source())
            assert e.value.description == text
            assert e.value.hint == hint
            assert str(e.value) == f"{text} ({hint})"
    # Fewer of the first bytes make no hint.
    for plain in [b"BZ<gpx/>", b"PK\x03<gpx/>", b"\x1f<gpx/>"]:
        with pytest.raises(gpxwkt.XmlError) as e:
            gpxwkt.wkt(plain)
        assert e.value.hint is None


FIT_HEADER = b"\x0e\x20\x8b\x08\x10\x00\x00\x00.FIT\x00\x00"
# Files of other kinds given as GPX: (name, bytes, class, hint).
OTHER_KINDS = [
    ("jpeg", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01" + bytes(range(256)) * 4, gpxwkt.XmlError,
     "the input is a JPEG image, not a GPX file"),
    ("png", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(1000), gpxwkt.XmlError,
     "the input is a PNG image, not a GPX file"),
    ("pdf", b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", gpxwkt.XmlError,
     "the input is a PDF document, not a GPX file"),
    ("fit", FIT_HEADER + bytes(700), gpxwkt.XmlError,
     "the input is a FIT activity file, not GPX: convert it to GPX first (GPSBabel reads FIT)"),
    ("html", b"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404</title></head>"
     b"<body>Not Found</body></html>\n", gpxwkt.XmlError,
     "the input is an HTML page, not a GPX file: a download may have saved an error page"),
    ("xhtml", b"\xef\xbb\xbf<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
     b"<body><p>Gone</p></body></html>", gpxwkt.RootNotFoundError,
     "the input is an HTML page, not a GPX file: a download may have saved an error page"),
    ("tcx", b"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrainingCenterDatabase xmlns=\"http://"
     b"www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\"><Activities><Activity Sport=\"Biking\">"
     b"<Id>2017-01-22T11:11:59Z</Id></Activity></Activities></TrainingCenterDatabase>",
     gpxwkt.RootNotFoundError,
     "the input is a TCX file, not GPX: convert it to GPX first (GPSBabel reads TCX)"),
    ("kml", b"<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
     b"<name>ride</name></Document></kml>", gpxwkt.RootNotFoundError,
     "the input is a KML file, not GPX: convert it to GPX first (GPSBabel and ogr2ogr read KML)"),
]


def documented_hints():
    """The hint column of the table of files of other kinds in docs/failures.md."""
    with open(os.path.join(SOURCE, "docs", "failures.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("| what | signature | hint |")
    return {line.rsplit("|", 2)[1].strip().strip("`") for line in
            itertools.takewhile(lambda l: l.startswith("|"), lines[start + 2:])}


@pytest.mark.parametrize("name,data,cls,hint", OTHER_KINDS, ids=[k[0] for k in OTHER_KINDS])
def test_a_file_of_another_kind_has_a_hint(program, tmp_path, name, data, cls, hint):
    assert hint in documented_hints()
    status, text = run_program(program, data)
    assert status == 2 and hint not in text
    path = tmp_path / "ride.gpx"
    path.write_bytes(data)
    for source in [lambda: data, lambda: path, lambda: open(path, "rb"), lambda: Pieces(data, 1)]:
        for convert in [gpxwkt.wkt, gpxwkt.segments, gpxwkt.points]:
            with pytest.raises(cls) as e:
                convert(source())
            assert e.value.description == text
            assert e.value.hint == hint
            assert str(e.value) == f"{text} ({hint})"


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(gpxwkt VERSION (\S+)", f.read())[1]
    assert gpxwkt.__version__ == version


def test_help_shows_real_signatures():
    first = {f.__name__: f.__doc__.split("\n")[0]
             for f in (gpxwkt.wkt, gpxwkt.segments, gpxwkt.points)}
    source = "source: Union[bytes, bytearray, memoryview, mmap.mmap, str, os.PathLike, BinaryIO]"
    dims = "*, z: bool = False, m: bool = False, routes: bool = False"
    assert first == {"wkt": f"wkt({source}, {dims}) -> str",
                     "segments": f"segments({source}, {dims}) -> "
                                 "list[numpy.ndarray[numpy.float64]]",
                     "points": f"points({source}, *, routes: bool = False) -> dict"}


def test_read_error_is_sys_error_and_oserror(program, tmp_path):
    # A directory opens, then its read fails: the program's Sys_error, as for `gpxwkt < dir`.
    directory = os.open(tmp_path, os.O_RDONLY)
    try:
        p = subprocess.run([program], stdin=directory, capture_output=True)
    finally:
        os.close(directory)
    want = p.stderr.rstrip(b"\n")[len(PREFIX):].decode()
    for convert in [gpxwkt.wkt, gpxwkt.segments]:
        with pytest.raises(gpxwkt.ReadError) as e:
            convert(str(tmp_path))
        assert str(e.value) == e.value.description == want == 'Sys_error("Is a directory")'
        assert isinstance(e.value, IsADirectoryError) and isinstance(e.value, gpxwkt.Error)
        assert (e.value.errno, e.value.strerror, e.value.filename) == \
            (errno.EISDIR, os.strerror(errno.EISDIR), str(tmp_path))
        assert (e.value.kind, e.value.exit_status) == ("sys_error", 2)


def test_path_that_cannot_be_opened_is_a_read_error_and_what_open_raises(tmp_path):
    missing = tmp_path / "ride.gpx"
    with pytest.raises(FileNotFoundError) as opened:
        open(missing, "rb")
    for convert in [gpxwkt.wkt, gpxwkt.segments]:
        with pytest.raises(gpxwkt.ReadError) as e:
            convert(missing)
        assert isinstance(e.value, FileNotFoundError)
        assert (e.value.errno, e.value.strerror, e.value.filename) == \
            (opened.value.errno, opened.value.strerror, str(missing))
        assert str(e.value) == f'Sys_error("{missing}: No such file or directory")'
        assert e.value.line is None and e.value.hint is None
    unreadable = tmp_path / "locked.gpx"
    unreadable.write_bytes(b"<gpx/>")
    unreadable.chmod(0)
    if os.geteuid() != 0:  # root reads it anyway
        with pytest.raises(gpxwkt.ReadError) as e:
            gpxwkt.wkt(unreadable)
        assert isinstance(e.value, PermissionError) and e.value.errno == errno.EACCES
    with pytest.raises(ValueError):
        gpxwkt.segments("ride\0.gpx")


def test_missing_path_is_described_as_the_table_says(tmp_path):
    """One wording in every binding: the path, then the system's text for the error."""
    forms = next(r for r in TABLE if r["kind"] == "sys_error")["description"].split("`, `")
    assert 'Sys_error("<path>: <system text>")' in forms
    for missing in [tmp_path / "nope.gpx", str(tmp_path / "ünïcode ride.gpx")]:
        for convert in [gpxwkt.wkt, gpxwkt.segments, gpxwkt.points]:
            with pytest.raises(gpxwkt.ReadError) as e:
                convert(missing)
            shown = 'Sys_error("<path>: <system text>")'.replace("<path>", str(missing)).replace(
                "<system text>", os.strerror(errno.ENOENT))
            assert e.value.description == str(e.value) == shown
            assert shown == f'Sys_error("{missing}: No such file or directory")'


def test_read_error_pickles_whole(tmp_path):
    """A ReadError crosses processes (Dask's workers send it back) as what it was: the same
    OSError subclass, errno, strerror and filename, for a path that cannot be opened and for
    one whose read fails."""
    cases = [(tmp_path / "nope.gpx", FileNotFoundError, errno.ENOENT),
             (tmp_path, IsADirectoryError, errno.EISDIR)]
    for path, system, number in cases:
        with pytest.raises(gpxwkt.ReadError) as e:
            gpxwkt.wkt(path)
        copy = pickle.loads(pickle.dumps(e.value))
        assert type(copy) is type(e.value)
        assert isinstance(copy, system) and isinstance(copy, gpxwkt.ReadError)
        assert (copy.errno, copy.strerror, copy.filename) == \
            (number, os.strerror(number), str(path))
        assert (str(copy), copy.description, copy.kind) == \
            (str(e.value), e.value.description, "sys_error")


def test_out_of_memory(program):
    """Under an address-space limit, the points of a long track no longer fit: the module
    raises OutOfMemoryError (a MemoryError) where the program reports Out_of_memory."""
    script = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
import gpxwkt
document = b'<gpx><trk><trkseg>' + b'<trkpt lat="1" lon="2"/>' * 4_000_000 + b'</trkseg></trk></gpx>'
with open('/proc/self/statm') as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), resource.RLIM_INFINITY))
try:
    gpxwkt.wkt(document)
except gpxwkt.OutOfMemoryError as e:
    assert isinstance(e, MemoryError)
    print(str(e))
"""
    from conftest import BUILD
    p = subprocess.run([sys.executable, "-c", script, os.path.join(BUILD, "python")],
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    document = b'<gpx><trk><trkseg>' + b'<trkpt lat="1" lon="2"/>' * 4_000_000 + \
        b'</trkseg></trk></gpx>'
    limited = subprocess.run(["sh", "-c", 'ulimit -v 40000; exec "$0"', program],
                             input=document, capture_output=True, timeout=120)
    assert limited.stderr == PREFIX + b"Out_of_memory\n"
    assert p.stdout == "Out_of_memory\n"


def test_segments_as_they_are():
    document = gpx('<trkpt lat="1" lon="2"/>') .replace(
        b"</trk>", b"</trk><trk><trkseg/><trkseg><trkpt lat='-0.5' lon='1e3'/>"
        b"<trkpt lat='0x1p-2' lon='1_0.5'/></trkseg></trk>")
    segs = gpxwkt.segments(document)
    assert [s.shape for s in segs] == [(1, 2), (0, 2), (2, 2)]
    assert segs[2].tolist() == [[1000.0, -0.5], [10.5, 0.25]]
    assert gpxwkt.segments(b"<gpx/>") == []
    with pytest.raises(gpxwkt.TooFewPointsError):
        gpxwkt.wkt(gpx('<trkpt lat="1" lon="2"/>'))


# --- sources -------------------------------------------------------------------------------


class Pieces(io.RawIOBase):
    """A readable raw stream giving at most `piece` bytes a call, recording the sizes asked."""

    def __init__(self, data, piece=1000):
        self.data, self.at, self.piece, self.asked = data, 0, piece, []

    def readable(self):
        return True

    def readinto(self, b):
        self.asked.append(len(b))
        n = min(len(b), self.piece, len(self.data) - self.at)
        b[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


def pipe_reader(data):
    r, w = os.pipe()

    def feed():
        with os.fdopen(w, "wb") as f:
            f.write(data)

    threading.Thread(target=feed, daemon=True).start()
    return os.fdopen(r, "rb", buffering=0)


def sources(tmp_path, data):
    path = tmp_path / "ride.gpx"
    path.write_bytes(data)
    mm_file = open(path, "rb")
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(b"junk" + data + b"junk")[4:-4]
    yield "mmap", mmap.mmap(mm_file.fileno(), 0, access=mmap.ACCESS_READ)
    yield "str", str(path)
    yield "PathLike", path
    yield "bytes PathLike", type("P", (), {"__fspath__": lambda self: os.fsencode(path)})()
    yield "buffered file", open(path, "rb")
    yield "raw file", open(path, "rb", buffering=0)
    yield "BytesIO", io.BytesIO(data)
    yield "pipe", pipe_reader(data)
    yield "1-byte pieces", Pieces(data, 1)
    yield "7-byte pieces", Pieces(data, 7)
    mm_file.close()


@pytest.mark.parametrize("convert", [gpxwkt.wkt, gpxwkt.segments])
def test_each_kind_of_source(tmp_path, convert):
    with open(RIDE, "rb") as f:
        data = f.read()
    want = formatted(gpxwkt.segments(data))
    for name, source in sources(tmp_path, data):
        got = convert(source)
        assert (got if convert is gpxwkt.wkt else formatted(got)) == want, name


def test_reads_interrupted_by_a_signal_are_retried(tmp_path):
    """A FIFO opened by path and a pipe's file object, fed slowly by another thread while a
    timer's signal arrives every millisecond in the converting thread, which waits in open and
    read meanwhile: an interrupted call (EINTR) is made again, never a Sys_error."""
    data = gpx('<trkpt lat="1.5" lon="2.5"/>' * 20000)
    want = gpxwkt.wkt(data)
    fifo = tmp_path / "slow.gpx"
    os.mkfifo(fifo)

    def feed(opened):
        time.sleep(0.05)  # the converting thread waits in open() meanwhile
        try:
            with opened() as f:
                for at in range(0, len(data), 16384):
                    f.write(data[at:at + 16384])
                    f.flush()
                    time.sleep(0.005)
        except BrokenPipeError:  # the conversion failed and let go of the reading end
            pass

    def fifo_by_path():
        stop = threading.Event()

        def opened():
            # Once a reader waits in open (never, should its open have failed): a writer that
            # blocked in open instead would wait for ever.
            while not stop.is_set():
                try:
                    fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError as e:
                    if e.errno != errno.ENXIO:
                        raise
                    time.sleep(0.001)
                    continue
                os.set_blocking(fd, True)
                return os.fdopen(fd, "wb")
            raise BrokenPipeError
        return fifo, opened, stop.set

    def pipe_file_object():
        r, w = os.pipe()
        reader = os.fdopen(r, "rb", buffering=0)
        return reader, lambda: os.fdopen(w, "wb"), reader.close

    signals = []
    previous = signal.signal(signal.SIGALRM, lambda *_: signals.append(1))
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        for make in [fifo_by_path, pipe_file_object]:
            source, opened, release = make()
            before = len(signals)
            writer = threading.Thread(target=feed, args=(opened,))
            writer.start()
            try:
                assert gpxwkt.wkt(source) == want, make.__name__
            finally:
                release()
                writer.join()
            assert len(signals) > before, make.__name__
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_file_object_read_in_pieces_not_whole():
    data = gpx('<trkpt lat="1" lon="2"/>' * 20000)
    source = Pieces(data, 1 << 30)
    gpxwkt.wkt(source)
    assert len(source.asked) > 1 and max(source.asked) < len(data) // 4


def test_wrong_types_name_what_is_accepted():
    for wrong in [42, None, ["ride.gpx"], io.StringIO("<gpx/>")]:
        with pytest.raises(TypeError, match="bytes-like object.*path.*file object"):
            gpxwkt.wkt(wrong)


# --- misbehaving file objects --------------------------------------------------------------


class Misbehaving(io.RawIOBase):
    def __init__(self, data, after, result):
        self.data, self.calls, self.after, self.result, self.kept = data, 0, after, result, None

    def readable(self):
        return True

    def readinto(self, b):
        self.calls += 1
        if self.calls <= self.after:
            n = min(len(b), 4096, len(self.data))
            b[:n] = self.data[:n]
            self.data = self.data[n:]
            return n
        self.kept = b
        return self.result(b)


class Boom(Exception):
    pass


BOOM = Boom("disk went away")


def raise_boom(b):
    raise BOOM


def raise_new_boom(b):
    raise Boom("disk went away")


MISBEHAVIOURS = [
    ("raises mid-read", raise_boom, Boom, "disk went away"),
    ("raises a new exception mid-read", raise_new_boom, Boom, "disk went away"),
    ("more than asked", lambda b: len(b) + 1, ValueError, "more|bytes"),
    ("negative", lambda b: -1, ValueError, "-1"),
    ("bytes instead of a count", lambda b: b"<gpx/>", TypeError, "bytes"),
    ("None (non-blocking)", lambda b: None, TypeError, "NoneType"),
    ("a float", lambda b: 1.0, TypeError, "float"),
]


@pytest.mark.parametrize("name,result,cls,match", MISBEHAVIOURS)
def test_misbehaving_file_object(name, result, cls, match):
    data = gpx('<trkpt lat="1" lon="2"/>' * 2000)
    for convert in [gpxwkt.wkt, gpxwkt.segments]:
        source = Misbehaving(data, 2, result)
        with pytest.raises(cls, match=match) as e:
            convert(source)
        if result is raise_boom:
            assert e.value is BOOM  # the very exception, not a copy or a wrapper


class Keeper(Pieces):
    """Keeps every buffer it is given and writes into all of them at each call, and later."""

    def __init__(self, data, kept):
        super().__init__(data, 4096)
        self.kept = kept

    def readinto(self, b):
        self.kept.append(b[:])
        for old in self.kept:
            old[:] = b"x" * len(old)
        return super().readinto(b)


def test_file_object_keeping_its_buffers():
    """What readinto was given stays the object's: writing into it during later reads, or after
    the call, changes nothing of the conversion."""
    data = gpx('<trkpt lat="1" lon="2"/>' * 20000)
    kept = []
    want = gpxwkt.wkt(data)
    assert gpxwkt.wkt(Keeper(data, kept)) == want
    assert gpxwkt.wkt(Keeper(data, kept)) == want
    for old in kept:
        old[:] = b"y" * len(old)
    assert gpxwkt.wkt(data) == want


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def test_misbehaving_and_failing_calls_leak_nothing():
    data = gpx('<trkpt lat="1" lon="2"/>' * 200)
    # Not the one BOOM raised again and again: its traceback would grow by each raise.
    cases = [(Misbehaving, r) for _, r, _, _ in MISBEHAVIOURS if r is not raise_boom]

    def round_():
        for _, result in cases:
            source = Misbehaving(data, 1, result)
            try:
                gpxwkt.segments(source)
            except Exception:
                pass
        for _, document in FAILURES:
            try:
                gpxwkt.wkt(memoryview(document))
            except gpxwkt.Error:
                pass
        gpxwkt.segments(bytearray(data))

    for _ in range(200):
        round_()
    refs = sys.getrefcount(BOOM), sys.getrefcount(data), sys.getrefcount(gpxwkt.XmlError)
    before = rss()
    for _ in range(3000):
        round_()
    assert (sys.getrefcount(BOOM), sys.getrefcount(data), sys.getrefcount(gpxwkt.XmlError)) == refs
    # 51,000 conversions: the resident size grew by 0 to 4 KiB, alone or inside the whole run,
    # so 1 MiB keeps over 250 times that; a small str leaked at every readinto still fails.
    grown = rss() - before
    print(f"resident size grown by {grown >> 10} KiB over 3000 rounds")
    assert grown < 1 << 20


def test_buffer_stays_exported_while_converting():
    """A bytearray cannot be resized while a thread reads it: the conversion holds its buffer."""
    data = bytearray(gpx('<trkpt lat="1.5" lon="2.5"/>' * 3_000_000))
    started = threading.Event()
    done = threading.Event()
    refused = []

    def resize():
        while not done.is_set():
            started.set()
            try:
                data.extend(b" ")
                del data[-1:]
            except BufferError:
                refused.append(True)
                return

    t = threading.Thread(target=resize)
    t.start()
    conversions = 0
    try:
        started.wait()
        # Idle, the resize is refused during the first conversion; on a loaded machine the
        # resizing thread may not run while one lasts, so up to 20 are tried.
        while not refused and conversions < 20:
            segs = gpxwkt.segments(data)
            conversions += 1
            assert len(segs) == 1 and len(segs[0]) == 3_000_000
    finally:
        done.set()
        t.join()
    print(f"resize refused during conversion {conversions}")
    assert refused


def test_threads_agree_with_one(corpus):
    def both(path):
        with open(path, "rb") as f:
            data = f.read()
        result = outcome(gpxwkt.wkt, data), outcome(gpxwkt.wkt, path)
        segs = outcome(gpxwkt.segments, open(path, "rb"))
        if segs[0] == "ok":
            segs = ("ok", [s.tobytes() for s in segs[1]])
        return result + (segs,)

    one = [both(p) for p in corpus]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(both, corpus)) == one


# --- long documents: the line written into its str piece by piece, the store given back -----

# Segment sizes across the store's blocks of 131,072 points, empty and one-point segments among
# them; coordinates, elevations and times with long texts, so that the line outgrows the
# module's estimate of its length several times over and crosses thousands of output buffers.
LONG_SEGMENTS = [1, 140_000, 0, 2, 129_997]
LONG_START = 1485083519


def long_document(segments=LONG_SEGMENTS, lon_base=-12345678.5):
    """The document and the (lon, lat, ele, seconds) of each point, by segment."""
    parts, points, k = [b"<gpx><trk>"], [], 0
    for size in segments:
        seg = [(lon_base - k - i * 0.25, -89.123456 + (k + i) % 178, 123456.25 + (k + i) % 7,
                LONG_START + k + i) for i in range(size)]
        k += size
        points.append(seg)
        parts.append(b"<trkseg>")
        parts.extend(("<trkpt lat='%r' lon='%r'><ele>%r</ele><time>%s</time></trkpt>" % (
            lat, lon, ele, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t)))).encode()
            for lon, lat, ele, t in seg)
        parts.append(b"</trkseg>")
    parts.append(b"</trk></gpx>")
    return b"".join(parts), points


@pytest.fixture(scope="module")
def long_doc():
    return long_document()


def test_long_line_is_the_programs_byte_for_byte(program, long_doc, tmp_path):
    document, points = long_doc
    status, line = run_program(program, document)
    assert status == 0 and len(line) > 300_000 * 22 + (1 << 20)  # well past the estimate
    path = tmp_path / "long.gpx"
    path.write_bytes(document)
    assert gpxwkt.wkt(document) == line
    with open(path, "rb") as f:
        assert gpxwkt.wkt(f) == line
    zm = "MULTILINESTRING ZM (" + ", ".join(
        "(" + ", ".join("%f %f %f %d.000000" % p for p in seg) + ")" for seg in points) + ")"
    assert gpxwkt.wkt(path, z=True, m=True) == zm


def test_lines_about_one_and_two_buffers_long(program):
    """Lines (with their line end) of 4,090 to 4,105 and 8,185 to 8,200 bytes: the str made at
    the end from what the buffer holds, or by the first full buffer, then cut."""
    lengths = set()
    for n, widths in [(213, range(5, 21)), (428, range(15, 31))]:
        for w in widths:
            last = '<trkpt lat="1" lon="1%s"/>' % ("0" * w)
            document = gpx('<trkpt lat="1" lon="2"/>' * n + last)
            status, line = run_program(program, document)
            assert status == 0
            assert gpxwkt.wkt(document) == line
            lengths.add(len(line) + 1)
    assert {4095, 4096, 4097, 8191, 8192, 8193} <= lengths


def test_long_arrays_are_the_points_read(long_doc):
    document, points = long_doc
    segs = gpxwkt.segments(document, z=True)
    assert [s.shape for s in segs] == [(n, 3) for n in LONG_SEGMENTS]
    assert [s.tolist() for s in segs] == [[[lon, lat, ele] for lon, lat, ele, _ in seg]
                                          for seg in points]
    p = gpxwkt.points(document)
    flat = [q for seg in points for q in seg]
    assert p["lon"].tolist() == [q[0] for q in flat]
    assert p["lat"].tolist() == [q[1] for q in flat]
    assert p["ele"].tolist() == [q[2] for q in flat]
    assert (p["time"].astype("int64") // 10**9).tolist() == [q[3] for q in flat]
    assert p["segment"].tolist() == [g for g, n in enumerate(LONG_SEGMENTS) for _ in range(n)]
    p["ele"][:3] = 0  # the arrays are the caller's to change
    assert p["ele"][:4].tolist() == [0, 0, 0, flat[3][2]]


class Nesting(Pieces):
    """Converts another long document from inside its third readinto, on the same thread."""

    def __init__(self, data, inner):
        super().__init__(data, 1 << 20)
        self.inner, self.inner_results = inner, []

    def readinto(self, b):
        if len(self.asked) == 2:
            self.inner_results = [gpxwkt.segments(self.inner), gpxwkt.points(self.inner)]
        return super().readinto(b)


def test_conversion_inside_readinto_leaves_the_outer_points_alone(long_doc):
    """The inner conversion shares the thread's store with the outer one, which has read part of
    its points: what the inner one gives back must not be the outer one's."""
    document, _ = long_doc
    inner, inner_points = long_document([200_000, 3], lon_base=7.25)
    for convert in [gpxwkt.segments, gpxwkt.points]:
        want = convert(document)
        source = Nesting(document, inner)
        got = convert(source)
        if convert is gpxwkt.segments:
            assert [a.tolist() for a in got] == [a.tolist() for a in want]
        else:
            assert list(got) == list(want)
            assert all(got[k].tolist() == want[k].tolist() for k in want)
        segs, pts = source.inner_results
        assert [s[-1].tolist() for s in segs] == [list(seg[-1][:2]) for seg in inner_points]
        assert pts["lon"][-1] == inner_points[-1][-1][0]


def test_stub_names_the_module():
    import ast
    from conftest import BUILD
    import types
    with open(os.path.join(BUILD, "python", "gpxwkt", "__init__.pyi")) as f:
        tree = ast.parse(f.read())
    stubbed = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    # The package's submodules (gpxwkt.dask, once imported) aside.
    public = {n for n in dir(gpxwkt) if not n.startswith("_")
              and not isinstance(getattr(gpxwkt, n), types.ModuleType)}
    assert public == stubbed - {"_BinaryReader"}
    assert "segments" in gpxwkt.segments.__doc__ and "readinto" in gpxwkt.__doc__


def test_stub_type_checks(tmp_path):
    """mypy reads the stub: right uses pass --strict, a wrong source and result type do not."""
    from conftest import mypy_checks
    report = mypy_checks(
        tmp_path,
        "import io\nimport pathlib\n\nimport numpy\nimport numpy.typing\n\nimport gpxwkt\n\n"
        "line: str = gpxwkt.wkt(pathlib.Path('ride.gpx'))\n"
        "arrays: list[numpy.typing.NDArray[numpy.float64]] = "
        "gpxwkt.segments(io.BytesIO(b'<gpx/>'))\n"
        "try:\n    gpxwkt.wkt(memoryview(b'<gpx/>'))\n"
        "except gpxwkt.XmlError as e:\n"
        "    if e.line is not None and e.column is not None:\n"
        "        where: int = e.line + e.column\n"
        "    shown: str = e.description + (e.hint or '') + (e.element or '')\n"
        "    status: int = e.exit_status\n"
        "except gpxwkt.ReadError as e:\n    number: int | None = e.errno\n"
        "except OSError:\n    pass\n"
        "version: str = gpxwkt.__version__\n",
        "import gpxwkt\n\ncount: int = gpxwkt.wkt(42)\n\n\n"
        "def where(e: gpxwkt.XmlError) -> int:\n    return e.line\n")
    assert '"wkt" has incompatible type "int"' in report
    assert 'expression has type "str", variable has type "int"' in report
    assert 'Incompatible return value type (got "Optional[int]", expected "int")' in report
