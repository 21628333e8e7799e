"""The gpxwkt module against the gpxwkt program: the same line, the same points, the same
failures with the same texts, from every kind of source, on several threads at once."""
import concurrent.futures
import io
import mmap
import os
import pathlib
import resource
import subprocess
import sys
import threading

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
    ("Failure(", gpxwkt.FailureError),
    ("Sys_error(", gpxwkt.SysError),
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
    (gpxwkt.RootNotFoundError, b'<kml><Document/></kml>'),
    (gpxwkt.NotFoundError, gpx('<trkpt lat="1" lon="2"/><trkpt lat="3"/>')),
    (gpxwkt.FailureError, gpx('<trkpt lat="1" lon="2"/><trkpt lat="north" lon="3"/>')),
    (gpxwkt.FailureError, gpx('<trkpt lat="1" lon="2"/><trkpt lat="45,5" lon="3"/>')),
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


def test_read_error_is_sys_error_and_oserror(program, tmp_path):
    # A directory opens, then its read fails: the program's Sys_error, as for `gpxwkt < dir`.
    directory = os.open(tmp_path, os.O_RDONLY)
    try:
        p = subprocess.run([program], stdin=directory, capture_output=True)
    finally:
        os.close(directory)
    want = p.stderr.rstrip(b"\n")[len(PREFIX):].decode()
    with pytest.raises(gpxwkt.SysError) as e:
        gpxwkt.wkt(str(tmp_path))
    assert str(e.value) == want == 'Sys_error("Is a directory")'
    assert isinstance(e.value, OSError) and isinstance(e.value, gpxwkt.Error)


def test_path_that_cannot_be_opened_raises_what_open_raises(tmp_path):
    missing = tmp_path / "ride.gpx"
    with pytest.raises(FileNotFoundError) as e:
        gpxwkt.wkt(missing)
    assert e.value.filename == str(missing) and e.value.errno == 2
    with pytest.raises(ValueError):
        gpxwkt.segments("ride\0.gpx")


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
    assert rss() - before < 4 << 20


def test_buffer_stays_exported_while_converting():
    """A bytearray cannot be resized while a thread reads it: the conversion holds its buffer."""
    data = bytearray(gpx('<trkpt lat="1.5" lon="2.5"/>' * 3_000_000))
    done = threading.Event()
    refused = []

    def resize():
        while not done.is_set():
            try:
                data.extend(b" ")
                del data[-1:]
            except BufferError:
                refused.append(True)
                return

    t = threading.Thread(target=resize)
    t.start()
    try:
        segs = gpxwkt.segments(data)
    finally:
        done.set()
        t.join()
    assert refused and len(segs[0]) == 3_000_000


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


def test_stub_names_the_module():
    import ast
    from conftest import BUILD
    with open(os.path.join(BUILD, "python", "gpxwkt.pyi")) as f:
        tree = ast.parse(f.read())
    stubbed = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    public = {n for n in dir(gpxwkt) if not n.startswith("_")}
    assert public == stubbed - {"_BinaryReader"}
    assert "segments" in gpxwkt.segments.__doc__ and "readinto" in gpxwkt.__doc__


def test_stub_type_checks(tmp_path):
    """mypy reads the stub: right uses pass --strict, a wrong source and result type do not."""
    import shutil
    if not shutil.which("mypy"):
        pytest.skip("mypy is not installed")
    from conftest import BUILD
    (tmp_path / "good.py").write_text(
        "import io\nimport pathlib\n\nimport numpy\nimport numpy.typing\n\nimport gpxwkt\n\n"
        "line: str = gpxwkt.wkt(pathlib.Path('ride.gpx'))\n"
        "arrays: list[numpy.typing.NDArray[numpy.float64]] = "
        "gpxwkt.segments(io.BytesIO(b'<gpx/>'))\n"
        "try:\n    gpxwkt.wkt(memoryview(b'<gpx/>'))\n"
        "except gpxwkt.XmlError as e:\n    where: int = e.line + e.column\n"
        "except OSError:\n    pass\n")
    (tmp_path / "bad.py").write_text("import gpxwkt\n\ncount: int = gpxwkt.wkt(42)\n")
    env = dict(os.environ, MYPYPATH=os.path.join(BUILD, "python"))
    # The cache (mostly NumPy's stubs) kept in the build: a first run takes a minute.
    mypy = ["mypy", "--cache-dir", os.path.join(BUILD, "python", ".mypy_cache")]
    good = subprocess.run(mypy + ["--strict", "good.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert good.returncode == 0, good.stdout
    bad = subprocess.run(mypy + ["bad.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert bad.returncode == 1
    assert '"wkt" has incompatible type "int"' in bad.stdout
    assert 'expression has type "str", variable has type "int"' in bad.stdout
