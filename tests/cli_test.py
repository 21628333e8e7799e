#!/usr/bin/env python3
"""gpxwkt run as a user runs it: input bytes in; exact standard output, exact standard error and
the exit status out. Each table row is one document; the expected texts are written out by hand
from the rules of the conversion (six decimals, longitude first, ties to even, ...)."""

import argparse
import shlex
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

REFUSAL = b"You need at least 2 points track!\n"


def fatal(description):
    return b"Fatal error: exception " + description + b"\n"


# The reader's refusals: the name and the "_" of the position are fixed; the kind is the reader's
# own wording, starting with where it stopped.
XML_ERROR = re.compile(rb'Fatal error: exception Xml_error\(_, "line \d+, column \d+: [^\n]+"\)\n')
NOT_FOUND = fatal(b"Not_found")
NOT_A_NUMBER = fatal(b'Failure("float_of_string")')
NO_SPACE = fatal(b'Sys_error("No space left on device")')
BAD_FD = fatal(b'Sys_error("Bad file descriptor")')


def root_not_found(where):
    return fatal(b'xml_handlers.Root_not_found("gpx", "' + where + b'")')


def gpx(body):
    return b"<gpx>" + body + b"</gpx>"


def trk(*segments):
    return b"<trk>" + b"".join(segments) + b"</trk>"


def seg(*points):
    return b"<trkseg>" + b"".join(points) + b"</trkseg>"


def pt(lat, lon):
    return b'<trkpt lat="' + lat + b'" lon="' + lon + b'"/>'


TWO_POINTS = gpx(trk(seg(pt(b"47.5", b"8.25"), pt(b"47.75", b"8.5"))))
TWO_POINTS_LINE = b"MULTILINESTRING ((8.250000 47.500000, 8.500000 47.750000))\n"


@dataclass
class case:
    name: str
    input: bytes
    out: bytes
    err: object  # bytes, or a compiled pattern the whole of standard error must match
    status: int
    args: list = field(default_factory=list)


def ok(name, document, line, args=()):
    return case(name, document, line, b"", 0, list(args))


def refused(name, document, args=()):
    return case(name, document, b"", REFUSAL, 1, list(args))


def fails(name, document, err):
    return case(name, document, b"", err, 2)


CASES = [
    # The run: count, refuse, report.
    ok("two points", TWO_POINTS, TWO_POINTS_LINE),
    ok("one point in each of two segments",
       gpx(trk(seg(pt(b"1", b"2")), seg(pt(b"3", b"4")))),
       b"MULTILINESTRING ((2.000000 1.000000), (4.000000 3.000000))\n"),
    ok("one point in each of two tracks",
       gpx(trk(seg(pt(b"1", b"2"))) + trk(seg(pt(b"3", b"4")))),
       b"MULTILINESTRING ((2.000000 1.000000), (4.000000 3.000000))\n"),
    refused("a single point", gpx(trk(seg(pt(b"1", b"2"))))),
    refused("no trk", b'<?xml version="1.0"?>\n<gpx version="1.1"><metadata/><wpt lat="1" lon="2"/>'
            b'<wpt lat="3" lon="4"/><rte><rtept lat="1" lon="2"/><rtept lat="3" lon="4"/></rte>'
            b'</gpx>\n'),
    refused("trk and trkseg without trkpt", gpx(trk(seg(), seg()) + trk())),
    refused("empty gpx element", b"<gpx/>"),
    fails("missing lon fails before the count", gpx(trk(seg(b'<trkpt lat="1"/>'))), NOT_FOUND),
    fails("missing lat", gpx(trk(seg(pt(b"1", b"2"), b'<trkpt lon="1"/>'))), NOT_FOUND),
    fails("lat north", gpx(trk(seg(pt(b"north", b"2"), pt(b"1", b"2")))), NOT_A_NUMBER),
    fails("empty input", b"", XML_ERROR),
    fails("white space only", b" \n\t\n", XML_ERROR),
    ok("arguments are ignored", TWO_POINTS, TWO_POINTS_LINE,
       args=["--help", "-o", "out.wkt", "ride.gpx"]),
    refused("arguments are ignored when refusing", gpx(b""), args=["-"]),

    # What of the document counts.
    ok("realistic GPX 1.1 with metadata, ele, time, extensions and indentation",
       b'<?xml version="1.0" encoding="UTF-8" standalone="no"?>\r\n'
       b'<!DOCTYPE gpx>\r\n'
       b'<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="x"\r\n'
       b'     xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">\r\n'
       b'  <metadata><time>2024-01-01T00:00:00Z</time></metadata>\r\n'
       b'  <trk>\r\n    <name>Run &amp; walk</name>\r\n    <trkseg>\r\n'
       b'      <trkpt lat="-33.8688" lon="151.2093"><ele>12.5</ele>'
       b'<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr>'
       b'</gpxtpx:TrackPointExtension></extensions></trkpt>\r\n'
       b'      <!-- a comment --><?pi data?>\r\n'
       b'      <trkpt lon="151.2094" lat="-33.8689"><![CDATA[<trkpt lat="0" lon="0"/>]]></trkpt>\r\n'
       b'    </trkseg>\r\n  </trk>\r\n</gpx>\r\n',
       b"MULTILINESTRING ((151.209300 -33.868800, 151.209400 -33.868900))\n"),
    ok("prefixed names match by their local part",
       b'<g:gpx xmlns:g="http://www.topografix.com/GPX/1/0"><g:trk><g:trkseg>'
       b'<g:trkpt g:lat="1" lon="2"/><trkpt xmlns="urn:other" lat="3" lon="4"/>'
       b'</g:trkseg></g:trk></g:gpx>',
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    refused("names are case-sensitive",
            b"<gpx><TRK><trkseg>" + pt(b"1", b"2") + pt(b"3", b"4") + b"</trkseg></TRK>"
            b"<trk><Trkseg>" + pt(b"1", b"2") + pt(b"3", b"4") + b"</Trkseg>"
            b'<trkseg><Trkpt lat="1" lon="2"/><TRKPT lat="1" lon="2"/></trkseg></trk></gpx>'),
    ok("only direct children are collected",
       gpx(b"<extensions>" + trk(seg(pt(b"9", b"9"), pt(b"9", b"9"))) + b"</extensions>"
           + b"<trk>" + pt(b"8", b"8") + b"<x>" + seg(pt(b"7", b"7")) + b"</x>"
           + seg(pt(b"1", b"2"), b'<trkpt lat="3" lon="4"><trkpt lat="6" lon="6"/></trkpt>')
           + b"</trk>"),
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    ok("further attributes, lon before lat, two lat attributes",
       gpx(trk(seg(b'<trkpt time="t" lon="2" ele="x" lat="1"/>',
                   b'<trkpt lat="3" lon="4" lat="north" lon=""/>'))),
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    fails("a declaration of the prefix lat comes first and is not a number",
          gpx(trk(seg(b'<trkpt xmlns:lat="urn:lat" lat="1" lon="2"/>', pt(b"3", b"4")))),
          NOT_A_NUMBER),
    ok("a declaration of the prefix lat that is a number",
       gpx(trk(seg(b'<trkpt xmlns:lat="5" lat="1" lon="2"/>', pt(b"3", b"4")))),
       b"MULTILINESTRING ((2.000000 5.000000, 4.000000 3.000000))\n"),
    fails("attribute lookups come before the content: missing lat, malformed content",
          gpx(trk(seg(pt(b"1", b"2"), b'<trkpt lon="1"><ele>1</ele><x>&nbsp;</x></trkpt>'))),
          NOT_FOUND),
    fails("the content comes before the conversions: bad lat, malformed content",
          gpx(trk(seg(pt(b"1", b"2"), b'<trkpt lat="x" lon="1"><ele>1</ele><x>&nbsp;</x></trkpt>'))),
          XML_ERROR),
    fails("lon is converted before lat, both failing alike",
          gpx(trk(seg(pt(b"north", b"east"), pt(b"1", b"2")))), NOT_A_NUMBER),
    ok("gpx as the first child of another root",
       b"<root>\n  text " + TWO_POINTS + b"\n</root>", TWO_POINTS_LINE),
    ok("gpx nested deeper, with text before it",
       b"<a>x<b>y<c>" + TWO_POINTS + b"</c></b></a>", TWO_POINTS_LINE),
    fails("an empty element before gpx",
          b"<root><empty/>" + TWO_POINTS + b"</root>",
          root_not_found(b"element empty at depth 2 ended before any gpx element started")),
    fails("no gpx element", b'<kml xmlns="http://www.opengis.net/kml/2.2"><Document/></kml>',
          root_not_found(b"element Document at depth 2 ended before any gpx element started")),
    fails("a GPX root without the local name gpx", b"<GPX>" + TWO_POINTS[5:-6] + b"</GPX>",
          root_not_found(b"element trkpt at depth 4 ended before any gpx element started")),
    ok("anything after the gpx root's end is not read", TWO_POINTS + b"\x00<</gpx>&bogus;",
       TWO_POINTS_LINE),
    fails("gpx inside a root that ends early", b"<root>" + TWO_POINTS, XML_ERROR),
    fails("input ending inside gpx", TWO_POINTS[:-6], XML_ERROR),
    fails("undeclared prefix", gpx(trk(seg(pt(b"1", b"2"), pt(b"3", b"4")))
                                   + b"<x:name>n</x:name>"), XML_ERROR),
    fails("an element name prefixed xmlns inside a point that is skipped",
          b'<gpx><trk><trkseg><trkpt lat="1" lon="2"><a><xmlns:c></xmlns:c></a></trkpt>'
          b'<trkpt lat="3" lon="4"/></trkseg></trk></gpx>', XML_ERROR),
    fails("a description is cut after 255 characters",
          b"<kml><" + b"d" * 300 + b"/></kml>",
          fatal((b'xml_handlers.Root_not_found("gpx", "element ' + b"d" * 300)[:255])),
    fails("entity beyond the predefined ones",
          b'<!DOCTYPE gpx [<!ENTITY nbsp "&#160;">]>'
          + gpx(b"<metadata>&nbsp;</metadata>" + trk(seg(pt(b"1", b"2"), pt(b"3", b"4")))),
          XML_ERROR),
    ok("UTF-16 little-endian with a byte-order mark",
       "\ufeff<?xml version='1.0' encoding='UTF-16'?><gpx><trk><trkseg><trkpt lat='1' lon='2'/>"
       "<trkpt lat='3' lon='4'><name>\u00e9\u4e2d\U0001f6b2</name></trkpt></trkseg></trk></gpx>"
       .encode("utf-16-le"),
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    # Bytes that a C runtime reading in text mode (Windows' default) would change: U+011A is the
    # byte 0x1A there, taken as the end of the input, and U+0A0D the bytes CR LF, turned into LF.
    # The line comes out only when every byte reaches the reader.
    ok("UTF-16 bytes 0x1A and CR LF reach the reader unchanged",
       "\ufeff<gpx><trk><name>\u011a\u0a0d\u011a</name><trkseg><trkpt lat='1' lon='2'/>"
       "<trkpt lat='3' lon='4'/></trkseg></trk></gpx>".encode("utf-16-le"),
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    ok("UTF-16 big-endian with a byte-order mark",
       "\ufeff<gpx><trk><trkseg><trkpt lat='1' lon='2'/><trkpt lat='3' lon='4'/></trkseg></trk>"
       "</gpx>".encode("utf-16-be"),
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    ok("declared ISO-8859-1",
       b'<?xml version="1.0" encoding="ISO-8859-1"?><gpx><trk><name>Caf\xe9</name>'
       + seg(pt(b"1", b"2"), pt(b"3", b"4")) + b"</trk></gpx>",
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))\n"),
    fails("a lone byte E9 without any declaration",
          gpx(trk(b"<name>Caf\xe9</name>", seg(pt(b"1", b"2"), pt(b"3", b"4")))), XML_ERROR),

    # Attribute white space: removed around the value by the reader, fatal inside the number.
    ok("white space around the number, from references too",
       gpx(trk(seg(pt(b" \t45.5\n ", b"&#32;8&#9;"), pt(b"1", b"2")))),
       b"MULTILINESTRING ((8.000000 45.500000, 2.000000 1.000000))\n"),
    fails("a line feed inside the number", gpx(trk(seg(pt(b"4&#10;5", b"1"), pt(b"1", b"2")))),
          NOT_A_NUMBER),

    # The line: groups, separators, empty segments.
    ok("three groups across two tracks, an empty segment, a track without segments",
       gpx(trk(seg(pt(b"1", b"2"), pt(b"3", b"4")), seg()) + trk() + trk(seg(pt(b"5", b"6")))),
       b"MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000), (), (6.000000 5.000000))\n"),
]

# Coordinate texts: each is used as a lon and as a lat, so
#   <trkpt lat="1" lon="T"/><trkpt lat="T" lon="2"/>
# gives "MULTILINESTRING ((X 1.000000, 2.000000 X))", or the failure for a text that is refused.
NUMBERS = [
    (b"1_0.5", b"10.500000"),
    (b"_1__2_", b"12.000000"),
    (b"_ 5", b"5.000000"),  # the space left in front once the underscore goes is leading space
    (b"-0", b"-0.000000"),
    (b"+1.5", b"1.500000"),
    (b".5", b"0.500000"),
    (b"5.", b"5.000000"),
    (b"1e3", b"1000.000000"),
    (b"1_e_3", b"1000.000000"),
    (b"2.5E-1", b"0.250000"),
    (b"0x1p-2", b"0.250000"),
    (b"0X1.8P1", b"3.000000"),
    (b"0x.8", b"0.500000"),
    (b"-0xA", b"-10.000000"),
    (b"inf", b"inf"),
    (b"+INF", b"inf"),
    (b"-Infinity", b"-inf"),
    (b"nan", b"nan"),
    (b"NaN", b"nan"),
    (b"nan()", b"nan"),
    (b"nan(0x7ff_x)", b"nan"),
    (b"-nan", b"-nan"),
    (b"1e999", b"inf"),
    (b"-1e999", b"-inf"),
    (b"1e-999", b"0.000000"),
    (b"-1e-999", b"-0.000000"),
    (b"4.9e-324", b"0.000000"),
    (b"95", b"95.000000"),
    (b"400", b"400.000000"),
    (b"-122.084", b"-122.084000"),
    (b"0.1", b"0.100000"),
    (b"47.3664820", b"47.366482"),
    (b"0.00000025", b"0.000000"),
    (b"-0.00000025", b"-0.000000"),
    (b"0.0000005", b"0.000000"),  # the double is just below the half
    (b"0.0000015", b"0.000002"),  # the double is just above the half
    (b"0.0078125", b"0.007812"),  # exact ties go to the even digit
    (b"0.0234375", b"0.023438"),
    (b"0.0390625", b"0.039062"),
    (b"100.0546875", b"100.054688"),
    (b"-1.0234375", b"-1.023438"),
    (b"1e20", b"100000000000000000000.000000"),
    (b"1e22", b"10000000000000000000000.000000"),
    (b"1e23", b"99999999999999991611392.000000"),
    (b"0x1p100", b"1267650600228229401496703205376.000000"),
    (b"0x1.fffffffffffffp1023",
     b"17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
     b"86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
     b"45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
     b"168738177180919299881250404026184124858368.000000"),
    (b"", None),
    (b"_", None),
    (b"___", None),
    (b"45,5", None),
    (b"12N", None),
    (b"4 5", None),
    (b"5 _", None),  # a trailing space once the underscore goes
    (b"1e", None),
    (b"1e+", None),
    (b".", None),
    (b"-", None),
    (b"0x", None),
    (b"0x1p", None),
    (b"infin", None),
    (b"nan(", None),
    (b"nan(a-b)", None),
    (b"--1", None),
    (b"+-1", None),
    (b"1.2.3", None),
    (b"1e3.5", None),
    (b"0b101", None),
    (b"\xd9\xa1", None),  # ARABIC-INDIC DIGIT ONE
    (b"\xef\xbc\x91", None),  # FULLWIDTH DIGIT ONE
]

for text, expected in NUMBERS:
    document = gpx(trk(seg(pt(b"1", text), pt(text, b"2"))))
    name = "coordinate text %r" % text.decode("utf-8")
    if expected is None:
        CASES.append(fails(name, document, NOT_A_NUMBER))
    else:
        CASES.append(ok(name, document,
                        b"MULTILINESTRING ((" + expected + b" 1.000000, 2.000000 " + expected
                        + b"))\n"))

# Long lines: many buffer fills, the last one partial.
LONG_POINTS = 1000  # 1000 * 19 bytes: well over 4096
LONG_DOCUMENT = gpx(trk(seg(*[pt(b"47.5", b"8.25")] * LONG_POINTS)))
LONG_LINE = (b"MULTILINESTRING ((" + b", ".join([b"8.250000 47.500000"] * LONG_POINTS)
             + b"))\n")
CASES.append(ok("a line of many buffers", LONG_DOCUMENT, LONG_LINE))
SEGMENTS = 700
CASES.append(ok("many groups", gpx(trk(*[seg(pt(b"-1", b"-2"))] * SEGMENTS)),
                b"MULTILINESTRING (" + b", ".join([b"(-2.000000 -1.000000)"] * SEGMENTS)
                + b")\n"))


# A command that runs the program for another processor or system (qemu-user, wine), if any.
RUNNER = []


def run(binary, stdin_bytes, args=(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None,
        preexec_fn=None, stdin=subprocess.PIPE):
    feed = {"input": stdin_bytes} if stdin == subprocess.PIPE else {"stdin": stdin}
    p = subprocess.run([*RUNNER, binary, *args], **feed, stdout=stdout, stderr=stderr, env=env,
                       preexec_fn=preexec_fn, timeout=120)
    return p.stdout if p.stdout is not None else b"", p.stderr if p.stderr is not None else b"", \
        p.returncode


def short(b):
    return repr(b if len(b) <= 300 else b[:150] + b"..." + b[-150:])


class checker:
    def __init__(self):
        self.failures = 0
        self.ran = 0

    def check(self, name, got, want):
        self.ran += 1
        (gout, gerr, gstatus), (wout, werr, wstatus) = got, want
        problems = []
        if gout != wout:
            problems.append("stdout %s\n      want %s" % (short(gout), short(wout)))
        if isinstance(werr, re.Pattern):
            if not werr.fullmatch(gerr):
                problems.append("stderr %s\n      want /%s/" % (short(gerr), werr.pattern.decode()))
        elif gerr != werr:
            problems.append("stderr %s\n      want %s" % (short(gerr), short(werr)))
        if gstatus != wstatus:
            problems.append("status %d, want %d" % (gstatus, wstatus))
        if problems:
            self.failures += 1
            print("FAIL %s\n    %s" % (name, "\n    ".join(problems)))


def close_stdout():
    os.close(1)


def close_stdin():
    os.close(0)


def output_errors(c, binary, windows=False):
    """Standard output that cannot be written ends the run with Sys_error and status 2, whether
    the error comes when a full buffer is written or at the exit flush; standard error that cannot
    be written changes nothing. With `windows`, the program is a Windows one under wine: the
    standard input rows do not apply (a Windows process is never handed a closed descriptor or a
    directory as its input), and a broken pipe is a write error like the others."""
    with open("/dev/full", "wb") as full:
        for label, document in (("short", TWO_POINTS), ("long", LONG_DOCUMENT)):
            c.check("stdout /dev/full, %s line" % label,
                    run(binary, document, stdout=full), (b"", NO_SPACE, 2))
            c.check("stdout closed, %s line" % label,
                    run(binary, document, preexec_fn=close_stdout), (b"", BAD_FD, 2))
        # Nothing for standard output: nothing fails there, and the refusal or failure stands.
        c.check("stdout /dev/full, refusal", run(binary, gpx(b""), stdout=full),
                (b"", REFUSAL, 1))
        c.check("stdout closed, refusal", run(binary, gpx(b""), preexec_fn=close_stdout),
                (b"", REFUSAL, 1))
        c.check("stdout /dev/full, failure", run(binary, gpx(trk(seg(b'<trkpt lat="1"/>'))),
                                                 stdout=full), (b"", NOT_FOUND, 2))
        # Standard error unwritable: only the status tells.
        for label, document, out, status in (
                ("success", LONG_DOCUMENT, LONG_LINE, 0), ("refusal", gpx(b""), b"", 1),
                ("failure", b"", b"", 2), ("stdout error", TWO_POINTS, None, 2)):
            got = run(binary, document, stderr=full,
                      stdout=full if out is None else subprocess.PIPE)
            c.check("stderr /dev/full, %s" % label, got, (out or b"", b"", status))

    # A reader that has gone away: the default SIGPIPE ends the filter, as for any Unix filter.
    # Windows has no such signal: the write fails, and the run ends through the report.
    for label, document in (("short", TWO_POINTS), ("long", LONG_DOCUMENT)):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            got = run(binary, document, stdout=write_end)
        finally:
            os.close(write_end)
        c.check("stdout a broken pipe, %s line" % label, got,
                (b"", fatal(b'Sys_error("Broken pipe")'), 2) if windows
                else (b"", b"", -signal.SIGPIPE))
    if windows:
        return

    # Standard input that cannot be read.
    c.check("stdin closed", run(binary, None, stdin=subprocess.DEVNULL, preexec_fn=close_stdin),
            (b"", BAD_FD, 2))
    directory = os.open("/", os.O_RDONLY)
    try:
        c.check("stdin a directory", run(binary, None, stdin=directory),
                (b"", fatal(b'Sys_error("Is a directory")'), 2))
    finally:
        os.close(directory)


def comma_locale(tmp):
    """An environment whose numeric locale writes decimals with a comma, or None."""
    env = dict(os.environ)
    for var in ("LANG", "LANGUAGE", "LC_NUMERIC"):
        env.pop(var, None)
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    wanted = [n for n in names if n.lower().replace("-", "") in ("de_de.utf8", "fr_fr.utf8")]
    if wanted:
        env["LC_ALL"] = wanted[0]
    elif shutil.which("localedef"):
        built = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                                os.path.join(tmp, "de_DE.UTF-8")], capture_output=True)
        if built.returncode not in (0, 1):  # 1: built, with warnings
            return None
        env["LOCPATH"] = tmp
        env["LC_ALL"] = "de_DE.UTF-8"
    else:
        return None
    probe = subprocess.run(
        [sys.executable, "-c",
         "import locale; locale.setlocale(locale.LC_ALL, ''); "
         "print(locale.localeconv()['decimal_point'])"],
        env=env, capture_output=True, text=True)
    return env if probe.stdout.strip() == "," else None


def locales(c, binary):
    with tempfile.TemporaryDirectory() as tmp:
        env = comma_locale(tmp)
        if env is None:
            print("skipped: no locale with a decimal comma could be found or built")
            return
        print("locale rows under LC_ALL=%s%s" % (
            env["LC_ALL"], " (LOCPATH=%s)" % env["LOCPATH"] if "LOCPATH" in env else ""))
        c.check("comma locale: same line", run(binary, TWO_POINTS, env=env),
                (TWO_POINTS_LINE, b"", 0))
        c.check("comma locale: 45,5 still refused",
                run(binary, gpx(trk(seg(pt(b"45,5", b"1"), pt(b"1", b"2")))), env=env),
                (b"", NOT_A_NUMBER, 2))


def sanitized(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            return "GPXWKT_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def memory(c, binary, build):
    """Exhausted memory ends through the report. The tracks of millions of empty trk elements
    outgrow a small address-space limit; a small document under the same limit goes through."""
    if sanitized(build):
        print("skipped: memory limit rows (the sanitizers reserve address space)")
        return
    if RUNNER:
        # The limit would bound the runner's own address space (an emulator's code buffer).
        print("skipped: memory limit rows (the program runs under %s)" % RUNNER[0])
        return
    # The small document takes 6 MB of address space (it fails under 5 MB), the long one more
    # than 200 MB: a limit ten times the first.
    limit = 64 << 20

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    c.check("memory: small document under the limit",
            run(binary, TWO_POINTS, preexec_fn=limited), (TWO_POINTS_LINE, b"", 0))
    c.check("memory: exhausted", run(binary, gpx(b"<trk/>" * 8_000_000), preexec_fn=limited),
            (b"", fatal(b"Out_of_memory"), 2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--shared")
    parser.add_argument("--exe", help="the program to test (default: gpxwkt in --build)")
    parser.add_argument("--runner", default="",
                        help="a command that runs it, e.g. 'qemu-aarch64 -L /usr/aarch64-linux-gnu'")
    parser.add_argument("--windows", action="store_true",
                        help="the program is a Windows one (run under wine): the table and the"
                        " stream checks that apply to Windows (see output_errors)")
    args = parser.parse_args()
    RUNNER[:] = shlex.split(args.runner)
    binary = args.exe or os.path.join(args.build, "gpxwkt")
    c = checker()
    for k in CASES:
        c.check(k.name, run(binary, k.input, k.args), (k.out, k.err, k.status))
    if args.windows:
        # The locale rows set LC_ALL, which a Windows program does not read; the memory rows
        # limit the address space of the process, which under wine is wine's own.
        output_errors(c, binary, windows=True)
    else:
        output_errors(c, binary)
        locales(c, binary)
        memory(c, binary, args.build)
    print("%d of %d checks failed" % (c.failures, c.ran))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
