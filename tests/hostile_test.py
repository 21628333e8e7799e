#!/usr/bin/env python3
"""gpxwkt against hostile and broken input.

  sizes       adversarial documents at two sizes, 1x and 4x, streamed through a pipe: deep
              nesting inside skipped content, inside gpx and before it; a million attributes;
              100,000 namespace declarations on one element and on nested elements; distinct
              prefixes on sibling elements; hundreds of megabytes of white space; a long
              segment. Each must give its exact outcome; memory must stay flat, or grow by no
              more than a stated number of bytes per added unit (an open element, an attribute,
              a point: ten times what they take). CPU times and their ratio are printed; with --time-ratio R a ratio over R
              also fails (by hand: timings are not a pass condition here).
  limits      a name, an attribute value, a text and a document type declaration at the item
              limit of 16,777,211 bytes of UTF-8 are accepted, one byte more is refused.
  pieces      input from a pipe that delivers one byte per read gives the same outcome as the
              whole input at once.
  io          I/O faults not covered by cli_test.py: standard input unreadable, standard error
              closed, a long line into a full device or a pipe whose reader goes away early.
  regressions inputs that once went wrong (found by fuzzing or by hand).
  differential the reader against expat, and the points against an extraction over expat, on a
              few hundred generated documents (tests/fuzz/differential.py).
  valgrind    memcheck over a sample of cli_test.py's documents: no error, no leak (on
              gpxwkt-dynamic, the same program linked dynamically, when it is built)

--full runs the by-hand sizes (ten million nested elements, a gigabyte of white space, ten
million points); --only NAME[,NAME] runs some sections.
"""
import argparse
import array
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "fuzz"))

LIMIT = 16_777_211
MB = 1 << 20
XML_ERROR = re.compile(rb'Fatal error: exception Xml_error\(_, "line \d+, column \d+: [^\n]+"\)\n')
# A refusal whose message holds no control byte: one line, whatever the input held.
CLEAN_XML_ERROR = re.compile(
    rb'Fatal error: exception Xml_error\(_, "line \d+, column \d+: [^\x00-\x1f\x7f]+"\)\n')
# The same, maybe cut at the description's 255 characters.
CUT_XML_ERROR = re.compile(
    rb'Fatal error: exception Xml_error\(_, "line \d+, column \d+: [^\x00-\x1f\x7f]+\n')
REFUSAL = b"You need at least 2 points track!\n"


def fatal(description):
    return b"Fatal error: exception " + description + b"\n"


def too_long(what):
    return re.compile(rb'Fatal error: exception Xml_error\(_, "line \d+, column \d+: '
                      + re.escape(what) + rb' is longer than 16777211 bytes"\)\n')


PT1 = b'<trkpt lat="47.5" lon="8.25"/>'
PT2 = b'<trkpt lat="-33.75" lon="151.125"/>'
LINE2 = b"MULTILINESTRING ((8.250000 47.500000, 151.125000 -33.750000))\n"
TRACK = b"<trk><trkseg>" + PT1 + PT2 + b"</trkseg></trk>"


# ---------------------------------------------------------------------------- running

class result:
    def __init__(self, out, err, status, cpu, rss_kb, timed_out):
        self.out, self.err, self.status = out, err, status
        self.cpu, self.rss_kb, self.timed_out = cpu, rss_kb, timed_out


def chunks_of(feed):
    """Byte chunks from bytes, or from an iterable of bytes."""
    if feed is None:
        return
    if isinstance(feed, (bytes, bytearray)):
        for i in range(0, len(feed), MB):
            yield feed[i:i + MB]
    else:
        yield from feed


def rep(unit, n, block=MB):
    """`unit` n times, in chunks of about `block` bytes."""
    per = max(1, block // max(1, len(unit)))
    full, rest = divmod(n, per)
    chunk = unit * per
    for _ in range(full):
        yield chunk
    if rest:
        yield unit * rest


def run(binary, feed=None, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, preexec_fn=None, one_byte=False, timeout=300, wrapper=(),
        args=(), measure=False):
    """Runs the program with `feed` written to its standard input (a pipe), or with the given
    standard input. Returns its streams, exit status (negative: killed by that signal), CPU
    time (user + system) and peak resident set in kB. With `one_byte`, every read of the
    program gets one byte: the next byte is written only once the pipe is empty.

    With `measure`, the program runs under /usr/bin/time, which forks it from a small process:
    a child forked from this one would count this interpreter's pages in its own peak, since
    Linux keeps the peak across exec."""
    pipe_in = stdin == subprocess.PIPE
    usage_file = None
    if measure and os.path.exists("/usr/bin/time"):
        fd, usage_file = tempfile.mkstemp(prefix="hostile-usage.")
        os.close(fd)
        wrapper = ("/usr/bin/time", "-f", "%M %U %S", "-o", usage_file, *wrapper)
    if one_byte:
        read_end, write_end = os.pipe()
        stdin = read_end
    p = subprocess.Popen([*wrapper, binary, *args], stdin=stdin, stdout=stdout, stderr=stderr,
                         preexec_fn=preexec_fn)
    if one_byte:
        os.close(read_end)
    out, err = [], []

    def drain(stream, into):
        while True:
            b = stream.read(MB)
            if not b:
                break
            into.append(b)

    readers = []
    for stream, into in ((p.stdout, out), (p.stderr, err)):
        if stream is not None:
            t = threading.Thread(target=drain, args=(stream, into))
            t.start()
            readers.append(t)
    timed_out = []

    def kill():
        timed_out.append(True)
        p.kill()

    timer = threading.Timer(timeout, kill)
    timer.start()
    try:
        if one_byte:
            waiting = array.array("i", [0])

            class stopped(Exception):
                pass

            try:
                for chunk in chunks_of(feed):
                    for i in range(len(chunk)):
                        os.write(write_end, chunk[i:i + 1])
                        while True:
                            fcntl.ioctl(write_end, termios.FIONREAD, waiting, True)
                            if waiting[0] == 0:
                                break
                            # Ended, not yet reaped (wait4 below collects its usage).
                            if os.waitid(os.P_PID, p.pid,
                                         os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                                raise stopped
                            time.sleep(0)
            except (BrokenPipeError, ConnectionResetError, stopped):
                pass  # the program stopped reading: it read what it needed
            os.close(write_end)
        elif pipe_in:
            try:
                for chunk in chunks_of(feed):
                    p.stdin.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            try:
                p.stdin.close()
            except (BrokenPipeError, ConnectionResetError):
                pass
        for t in readers:
            t.join()
        _, status, usage = os.wait4(p.pid, 0)
    finally:
        timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    for s in (p.stdout, p.stderr):
        if s is not None:
            s.close()
    cpu, rss_kb = usage.ru_utime + usage.ru_stime, usage.ru_maxrss
    if usage_file:
        with open(usage_file) as f:
            # A line "Command exited with non-zero status N" may come first.
            rss, user, system = f.read().split("\n")[-2].split()
        os.unlink(usage_file)
        cpu, rss_kb = float(user) + float(system), int(rss)
    return result(b"".join(out), b"".join(err), p.returncode, cpu, rss_kb, bool(timed_out))


def short(b):
    return repr(b if len(b) <= 300 else b[:150] + b"..." + b[-150:])


class checker:
    def __init__(self):
        self.failures = 0
        self.ran = 0

    def fail(self, name, problems):
        self.failures += 1
        print("FAIL %s\n    %s" % (name, "\n    ".join(problems)), flush=True)

    def outcome(self, name, got, out, err, status):
        """`out` and `err`: bytes, a compiled pattern, or None for anything."""
        self.ran += 1
        problems = []
        if got.timed_out:
            problems.append("timed out")
        for label, g, w in (("stdout", got.out, out), ("stderr", got.err, err)):
            if w is None:
                continue
            if isinstance(w, re.Pattern):
                if not w.fullmatch(g):
                    problems.append("%s %s\n      want /%s/" % (label, short(g),
                                                                 w.pattern.decode()))
            elif g != w:
                problems.append("%s %s\n      want %s" % (label, short(g), short(w)))
        if got.status != status:
            problems.append("status %d, want %d" % (got.status, status))
        if problems:
            self.fail(name, problems)
        return not problems

    def expect(self, name, ok, message):
        self.ran += 1
        if not ok:
            self.fail(name, [message])


def sanitized(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            return "GPXWKT_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


# ---------------------------------------------------------------------------- sizes

class size_case:
    """A document family over a size n. `make(n)` gives the input (bytes or chunks), `want(n)`
    the expected (stdout, stderr, status). `per_unit`: bytes of memory that each added unit may
    take (0: memory must stay flat); `slack`: bytes allowed on top."""

    def __init__(self, name, n, make, want, per_unit=0, slack=8 * MB, full_n=None):
        self.name, self.n, self.make, self.want = name, n, make, want
        self.per_unit, self.slack, self.full_n = per_unit, slack, full_n


def two_points_line(_n):
    return LINE2, b"", 0


def nested_in_trkpt(n):
    # Inside a trkpt's content, skipped by the point's reading.
    yield b'<gpx><trk><trkseg><trkpt lat="47.5" lon="8.25"><extensions>'
    yield from rep(b"<a>", n)
    yield from rep(b"</a>", n)
    yield b"</extensions></trkpt>" + PT2 + b"</trkseg></trk></gpx>"


def nested_in_gpx(n):
    # Directly inside gpx: a child that is not trk, skipped whole.
    yield b"<gpx>"
    yield from rep(b"<x>", n)
    yield from rep(b"</x>", n)
    yield TRACK + b"</gpx>"


def nested_before_gpx(n):
    # The root search descends through them; nothing after gpx's end but one end tag is read.
    yield from rep(b"<b>", n)
    yield b"<gpx>" + TRACK + b"</gpx>"
    yield from rep(b"</b>", n)


def many_attributes(n):
    # lat and lon come last, after a million others.
    yield b"<gpx><trk><trkseg><trkpt"
    for start in range(0, n, 50_000):
        yield b"".join(b' a%d="%d"' % (i, i % 10) for i in range(start, min(n, start + 50_000)))
    yield b' lat="47.5" lon="8.25"/>' + PT2 + b"</trkseg></trk></gpx>"


def declarations_on_one(n):
    yield b"<gpx"
    for start in range(0, n, 50_000):
        yield b"".join(b' xmlns:p%d="urn:%d"' % (i, i) for i in range(start, min(n, start + 50_000)))
    yield b' xmlns="urn:gpx"><p%d:trk><trkseg>' % (n - 1) + PT1 + PT2 + b"</trkseg></p%d:trk></gpx>" % (n - 1)


def declarations_nested(n):
    yield b"<gpx><x>"
    for start in range(0, n, 50_000):
        yield b"".join(b'<e xmlns:p%d="urn:%d">' % (i, i) for i in range(start, min(n, start + 50_000)))
    yield b"<p0:y/>"
    yield from rep(b"</e>", n)
    yield b"</x>" + TRACK + b"</gpx>"


def prefixes_on_siblings(n):
    # Each binding ends with its element: in scope there is never more than one.
    yield b"<gpx>"
    for start in range(0, n, 50_000):
        yield b"".join(b'<x xmlns:p%d="urn:a"/>' % i for i in range(start, min(n, start + 50_000)))
    yield TRACK + b"</gpx>"


def white_space(n):
    # n megabytes: half before the root, half between elements inside gpx in 4 MB gaps.
    half = n * MB // 2
    yield b'<?xml version="1.0"?>'
    yield from rep(b" \n\t\r\n", half // 5)
    yield b"<gpx>"
    gap = 4 * MB
    for _ in range(half // gap):
        yield from rep(b"\n ", gap // 2)
        yield b"<wpt/>"
    yield TRACK + b"</gpx>"


def long_segment(n):
    yield b"<gpx><trk><trkseg>"
    yield from rep(PT1 + PT2, n // 2)
    yield b"</trkseg></trk></gpx>"


def long_segment_want(n):
    line = b"MULTILINESTRING ((" + b", ".join([b"8.250000 47.500000", b"151.125000 -33.750000"]
                                            * (n // 2)) + b"))\n"
    return line, b"", 0


def size_cases():
    # Each budget per unit is at least ten times the growth measured (x86-64, glibc: 27, 27, 40,
    # 126, 325, 194 and 17 bytes a unit), so that no allocator or machine moves a sound build
    # past it; what it catches is memory that grows faster than the units (a copy of what came
    # before at each one), or ten times what they need. Flat cases measured 0.0 MB of growth.
    return [
        size_case("nested elements inside a trkpt's skipped content", 500_000, nested_in_trkpt,
                  two_points_line, per_unit=320, full_n=2_500_000),
        size_case("nested elements inside gpx", 500_000, nested_in_gpx, two_points_line,
                  per_unit=320, full_n=2_500_000),
        size_case("nested elements before gpx", 500_000, nested_before_gpx, two_points_line,
                  per_unit=448, full_n=2_500_000),
        size_case("attributes on one start tag", 250_000, many_attributes, two_points_line,
                  per_unit=1280),
        size_case("namespace declarations on one element", 25_000, declarations_on_one,
                  two_points_line, per_unit=3328),
        size_case("a namespace declaration on each of nested elements", 25_000,
                  declarations_nested, two_points_line, per_unit=2048),
        size_case("a distinct prefix declared on each of sibling elements", 250_000,
                  prefixes_on_siblings, two_points_line, full_n=2_500_000),
        size_case("megabytes of white space before and between elements", 50, white_space,
                  two_points_line, full_n=256),
        size_case("points in one segment", 250_000, long_segment, long_segment_want,
                  per_unit=192, full_n=2_500_000),
    ]


def sizes(c, binary, scale, time_ratio, full):
    """Each case at n and 4n: the exact outcome, memory within bounds, CPU times printed."""
    for k in size_cases():
        n = k.full_n if full and k.full_n else max(1, int(k.n * scale))
        measured = []
        for size in (n, 4 * n):
            got = run(binary, k.make(size), timeout=1200 if full else 300, measure=True)
            out, err, status = k.want(size)
            c.outcome("%s, n=%d" % (k.name, size), got, out, err, status)
            measured.append(got)
        small, large = measured
        ratio = large.cpu / small.cpu if small.cpu > 0 else float("inf")
        print("%-60s n=%-9d cpu %6.2f s -> %6.2f s (x%.1f)  peak rss %7.1f MB -> %7.1f MB"
              " (%.1f bytes a unit)"
              % (k.name, n, small.cpu, large.cpu, ratio, small.rss_kb / 1024,
                 large.rss_kb / 1024, (large.rss_kb - small.rss_kb) * 1024 / (3 * n)), flush=True)
        if scale == 1:
            grown = (large.rss_kb - small.rss_kb) * 1024
            allowed = k.per_unit * 3 * n + k.slack
            c.expect(k.name + ", memory", grown <= allowed,
                     "peak memory grew by %.1f MB from n=%d to n=%d; allowed %.1f MB"
                     % (grown / MB, n, 4 * n, allowed / MB))
        if time_ratio:
            c.expect(k.name + ", time", large.cpu <= time_ratio * small.cpu + 0.05,
                     "CPU time x%.1f for 4x the size" % ratio)


# ---------------------------------------------------------------------------- limits

def limits(c, binary):
    """Each item at the limit is accepted, one byte more is refused; the limit counts bytes of
    UTF-8, whatever the input encoding."""
    doctype_head = b"<!DOCTYPE gpx ["

    def doctype(n):
        # The whole declaration text, from "<!" through ">", is n bytes.
        return doctype_head + b"x" * (n - len(doctype_head) - 2) + b"]>" + b"<gpx>" + TRACK + b"</gpx>"

    items = [
        ("an element name", lambda n: b"<gpx><" + b"n" * n + b"/>" + TRACK + b"</gpx>", b"a name"),
        ("an attribute name", lambda n: b"<gpx><x " + b"n" * n + b'="1"/>' + TRACK + b"</gpx>",
         b"a name"),
        ("an attribute value", lambda n: b'<gpx><x v="' + b"v" * n + b'"/>' + TRACK + b"</gpx>",
         b"an attribute value"),
        ("a text", lambda n: b"<gpx><x>" + b"t" * n + b"</x>" + TRACK + b"</gpx>",
         b"a run of character data"),
        ("a text of two-byte characters",
         lambda n: b"<gpx><x>" + b"\xc3\xa9" * (n // 2) + b"t" * (n % 2) + b"</x>" + TRACK + b"</gpx>",
         b"a run of character data"),
        ("a text from ISO-8859-1, two bytes of UTF-8 each",
         lambda n: b'<?xml version="1.0" encoding="ISO-8859-1"?><gpx><x>' + b"\xe9" * (n // 2)
         + b"t" * (n % 2) + b"</x>" + TRACK + b"</gpx>", b"a run of character data"),
        ("a text with CDATA and references",
         lambda n: b"<gpx><x>" + b"&amp;" + b"<![CDATA[" + b"c" * (n - 2) + b"]]>&#x3C;</x>"
         + TRACK + b"</gpx>", b"a run of character data"),
        ("a text ending in ]", lambda n: b"<gpx><x>" + b"t" * (n - 1) + b"]</x>" + TRACK + b"</gpx>",
         b"a run of character data"),
        ("a document type declaration", doctype, b"the document type declaration"),
    ]
    for name, make, what in items:
        c.outcome(name + " at the limit", run(binary, make(LIMIT)), LINE2, b"", 0)
        c.outcome(name + " one byte over the limit", run(binary, make(LIMIT + 1)), b"",
                  too_long(what), 2)


# ---------------------------------------------------------------------------- pieces

# Documents whose outcome must not depend on how the input arrives.
PIECES = [
    ("realistic GPX with a declaration, comments, CDATA and CR LF",
     b'<?xml version="1.0" encoding="UTF-8"?>\r\n<!DOCTYPE gpx [<!-- c -->]>\r\n'
     b'<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:e="urn:e"><metadata><name>a &amp; '
     b'\xc3\xa9</name></metadata>\r\n<trk><trkseg>\r\n<trkpt lat=" 1.5\t" lon="&#50;.5"><ele>'
     b'<![CDATA[x]]></ele><e:x/><?pi d?></trkpt>\r\n' + PT2 + b"</trkseg></trk></gpx>", 0),
    ("UTF-16 little-endian", "\ufeff<gpx><trk><trkseg><trkpt lat='1' lon='2'/><trkpt lat='3' "
     "lon='4'><name>\u00e9\U0001f6b2</name></trkpt></trkseg></trk></gpx>".encode("utf-16-le"), 0),
    ("ISO-8859-1", b'<?xml version="1.0" encoding="iso-8859-1"?><gpx><trk><name>\xe9</name>'
     b"<trkseg>" + PT1 + PT2 + b"</trkseg></trk></gpx>", 0),
    ("a byte E9 without a declaration", b"<gpx><trk><name>\xe9</name></trk></gpx>", 2),
    ("input ending inside a start tag", b'<gpx><trk><trkseg><trkpt lat="1" lo', 2),
    ("a truncated UTF-8 sequence at the end", b"<gpx><a>\xe4\xb8", 2),
    ("an undeclared prefix", b"<gpx><p:a/></gpx>", 2),
    ("an unknown entity", b"<gpx><a>&nbsp;</a></gpx>", 2),
    ("a bad end tag followed by a control byte", b"<gpx></gpy>\x01", 2),
    # Found by fuzzing: the wording of these refusals depended on how far the input had been
    # decoded when the reader stopped.
    ("an unsupported version followed by a control byte", b'<?xml version="9.1"\x01', 2),
    ("a reference to NUL followed by a control byte", b"<a>&#0;\x01", 2),
]


def pieces(c, binary):
    for name, doc, status in PIECES:
        whole = run(binary, doc)
        c.expect(name + ": status", whole.status == status,
                 "status %d, want %d; stderr %s" % (whole.status, status, short(whole.err)))
        c.outcome(name + ", one byte per read", run(binary, doc, one_byte=True), whole.out,
                  whole.err, whole.status)
    # Linear in the number of reads; the program's own CPU time is printed.
    doc = lambda n: b"<gpx><trk><trkseg>" + b"".join(
        b'<trkpt lat="%d.5" lon="8.25"><ele>1</ele></trkpt>\n' % (i % 90) for i in range(n)) \
        + b"</trkseg></trk></gpx>"
    small = run(binary, doc(100), one_byte=True)
    large = run(binary, doc(400), one_byte=True)
    for n, got in ((100, small), (400, large)):
        c.outcome("%d points, one byte per read" % n, got, run(binary, doc(n)).out, b"", 0)
    print("one byte per read: %d -> %d bytes, cpu %.2f s -> %.2f s" % (
        len(doc(100)), len(doc(400)), small.cpu, large.cpu), flush=True)


# ---------------------------------------------------------------------------- io

def io_faults(c, binary):
    long_doc = b"<gpx><trk><trkseg>" + (PT1 + PT2) * 50_000 + b"</trkseg></trk></gpx>"
    long_line = b"MULTILINESTRING ((" + b", ".join(
        [b"8.250000 47.500000", b"151.125000 -33.750000"] * 50_000) + b"))\n"

    # Standard input open for writing only: read fails with EBADF.
    with open(os.devnull, "wb") as write_only:
        c.outcome("stdin open for writing only", run(binary, stdin=write_only), b"",
                  fatal(b'Sys_error("Bad file descriptor")'), 2)

    # Standard error closed: nothing can be reported, the status still tells.
    def close_stderr():
        os.close(2)

    for label, doc, out, status in (("success", long_doc, long_line, 0),
                                    ("refusal", b"<gpx/>", b"", 1),
                                    ("reader failure", b"<gpx>", b"", 2),
                                    ("missing lon", b'<gpx><trk><trkseg><trkpt lat="1"/>'
                                     b"</trkseg></trk></gpx>", b"", 2)):
        got = run(binary, doc, stderr=None, preexec_fn=close_stderr)
        c.outcome("stderr closed, " + label, got, out, None, status)

    # A full device under a long line: the first full buffer fails.
    with open("/dev/full", "wb") as full:
        c.outcome("stdout /dev/full, a line of many buffers", run(binary, long_doc, stdout=full),
                  b"", fatal(b'Sys_error("No space left on device")'), 2)

    # A reader that takes a little of a long line and goes away: SIGPIPE ends the filter.
    read_end, write_end = os.pipe()
    p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=write_end,
                         stderr=subprocess.PIPE)
    os.close(write_end)
    # The whole document goes in before any output comes out: written at once, no deadlock.
    p.stdin.write(long_doc)
    p.stdin.close()
    first = os.read(read_end, 100)
    os.close(read_end)
    err = p.stderr.read()
    p.wait(timeout=120)
    p.stderr.close()
    c.expect("stdout a pipe whose reader goes away mid-line", first.startswith(
        b"MULTILINESTRING ((8.250000") and p.returncode == -signal.SIGPIPE and err == b"",
        "read %r, status %d, stderr %s" % (first[:30], p.returncode, short(err)))


# ---------------------------------------------------------------------------- regressions

REGRESSIONS = [
    # Found by fuzzing under UndefinedBehaviorSanitizer: an empty name appended to a reader
    # buffer that had never held anything passed a null pointer to memcpy.
    ("an end tag without a name", b"<gpx></>", b"", XML_ERROR, 2),
    ("a reference without a name", b"<gpx>&;</gpx>", b"", XML_ERROR, 2),
    ("a processing instruction without a target", b"<gpx><? x?></gpx>", b"", XML_ERROR, 2),
    # Found by fuzzing: the version text went into the message raw, control bytes and all.
    ("a line feed in the version text",
     b'<?xml version="1\n0"?><gpx>' + TRACK + b"</gpx>", b"", CLEAN_XML_ERROR, 2),
    ("a tab in the version text", b'<?xml version="1\t"?><gpx/>', b"", CLEAN_XML_ERROR, 2),
]


def regressions(c, binary, memory_bounds):
    for name, doc, out, err, status in REGRESSIONS:
        c.outcome(name, run(binary, doc), out, err, status)
    # Items the length limit missed. Text made only of "]" was never measured, nor the XML
    # declaration's values; memory grew with them. Where memory is bounded, the item is 32 times
    # the limit (537 MB, refused after its first 16 MB), the bound 20 times the limit: more than
    # ten times the peak measured (17 and 31 MB), less than an item held whole.
    times = 32 if memory_bounds else 4
    for name, make, what in (
            ("a text of ] characters", lambda n: [b"<gpx><x>", *rep(b"]", n), b"</x></gpx>"],
             b"a run of character data"),
            ("a version text", lambda n: [b'<?xml version="', *rep(b"1", n), b'"?><gpx/>'], None)):
        got = run(binary, make(times * LIMIT), measure=True)
        c.outcome("%s %d times the limit" % (name, times), got, b"",
                  too_long(what) if what else CUT_XML_ERROR, 2)
        print("%s %d times the limit: peak rss %.1f MB" % (name, times, got.rss_kb / 1024),
              flush=True)
        if memory_bounds:
            c.expect("%s %d times the limit, memory" % (name, times),
                     got.rss_kb * 1024 < 20 * LIMIT, "peak memory %.1f MB" % (got.rss_kb / 1024))


# ---------------------------------------------------------------------------- differential

def differential(c, build):
    import differential as d
    lines = []
    problems = d.run(build, 150, 1, log=lines.append)
    print(lines[-1], flush=True)
    c.expect("differential against expat", problems == 0, "\n    ".join(lines[:-1][:20]))


# ---------------------------------------------------------------------------- valgrind

def valgrind(c, binary, build):
    if not shutil.which("valgrind"):
        print("skipped: valgrind is not installed")
        return
    if sanitized(build):
        print("skipped: valgrind over a sanitized build")
        return
    # Memcheck watches the heap by replacing malloc in the shared C library; the filter itself is
    # linked statically, so its dynamically linked twin from the same sources is checked.
    dynamic = os.path.join(build, "gpxwkt-dynamic")
    if os.path.exists(dynamic):
        binary = dynamic
    import cli_test
    sample = cli_test.CASES[::8]
    extra = [
        ("deep nesting", b"<gpx>" + b"<a>" * 20_000 + b"</a>" * 20_000 + TRACK + b"</gpx>", 0),
        ("many attributes", b"<gpx><x " + b" ".join(b'a%d="%d"' % (i, i) for i in range(5000))
         + b"/>" + TRACK + b"</gpx>", 0),
        ("refused inside deep nesting", b"<gpx>" + b'<a xmlns:p="u">' * 5000 + b"&bad;", 2),
        ("root not found", b"<a>" * 100 + b"<b/>", 2),
    ]
    wrapper = ("valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
               "--show-leak-kinds=all", "--errors-for-leak-kinds=all")
    jobs = [(k.name, k.input, k.args, k.status, None) for k in sample]
    jobs += [(name, doc, [], status, None) for name, doc, status in extra]
    jobs.append(("stdout /dev/full", cli_test.LONG_DOCUMENT, [], 2, "/dev/full"))

    def one(job):
        name, doc, args, status, out_path = job
        if out_path:
            with open(out_path, "wb") as out:
                return name, status, run(binary, doc, stdout=out, wrapper=wrapper, args=args)
        return name, status, run(binary, doc, wrapper=wrapper, args=args)

    with ThreadPoolExecutor(max_workers=2) as pool:
        for name, status, got in pool.map(one, jobs):
            c.expect("valgrind: " + name, got.status == status and b"==" not in got.err,
                     "status %d, want %d; stderr %s" % (got.status, status, short(got.err)))
    print("valgrind: %d runs" % len(jobs), flush=True)


# ---------------------------------------------------------------------------- main

SECTIONS = ["regressions", "limits", "pieces", "io", "sizes", "differential", "valgrind"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--shared")
    ap.add_argument("--full", action="store_true", help="the by-hand sizes")
    ap.add_argument("--time-ratio", type=float, default=0,
                    help="also fail when 4x the size takes more than this many times the CPU")
    ap.add_argument("--only", default=",".join(SECTIONS))
    a = ap.parse_args()
    binary = os.path.join(a.build, "gpxwkt")
    only = a.only.split(",")
    # Under the sanitizers: smaller sizes and no memory bounds (they keep memory of their own).
    scale = 0.25 if sanitized(a.build) else 1
    c = checker()
    started = time.monotonic()
    for section in SECTIONS:
        if section not in only:
            continue
        t0 = time.monotonic()
        print("== %s" % section, flush=True)
        if section == "regressions":
            regressions(c, binary, scale == 1)
        elif section == "limits":
            limits(c, binary)
        elif section == "pieces":
            pieces(c, binary)
        elif section == "io":
            io_faults(c, binary)
        elif section == "sizes":
            sizes(c, binary, scale, a.time_ratio, a.full)
        elif section == "differential":
            differential(c, a.build)
        elif section == "valgrind":
            valgrind(c, binary, a.build)
        print("   (%.1f s)" % (time.monotonic() - t0), flush=True)
    print("%d of %d checks failed (%.0f s)" % (c.failures, c.ran, time.monotonic() - started))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
