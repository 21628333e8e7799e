#!/usr/bin/env python3
"""Every real-world GPX file of the shared corpus through gpxwkt, checked against an independent
reading of the same file with Python's own XML parser (expat, through xml.etree's pull parser).

For every file gpxwkt must end cleanly: status 0 with the line and nothing on standard error,
status 1 with the refusal, or status 2 with one "Fatal error: exception ...\\n" line and nothing on
standard output. The Python reading walks gpx/trk/trkseg/trkpt by local name, takes the first lat
and lon attribute of each trkpt, converts them as strtod does and writes them as printf("%f")
does; the two must agree on the outcome and, when there is a line, on every byte of it, so every
point of every segment.

Where the two XML parsers disagree on whether a file is well-formed, the file is listed in
EXPECTED_DIFFERENCES with the reason; a listed file that has come to agree is reported too, so the
list stays true."""

import argparse
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

REFUSAL = b"You need at least 2 points track!\n"
REPORT = re.compile(rb"Fatal error: exception [^\n]*\n")

# File name -> why Python's parser and gpxwkt's reader disagree on accepting it. Each entry says
# which side refuses; the test checks that it still does. Empty: on every file of the corpus the
# two parsers agree. Files that would belong here: an entity declared in the document type
# declaration (expat expands it, the reader refuses it), an encoding beyond UTF-8, UTF-16,
# ISO-8859-1 and US-ASCII (Python's codecs accept many), a gpx element nested in another root
# followed by malformed input (the reader's look-ahead parses one signal beyond the gpx end).
EXPECTED_DIFFERENCES = {
}


class not_a_number(Exception):
    pass


DECIMAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
HEXADECIMAL = re.compile(r"[+-]?0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?")
INFINITY = re.compile(r"[+-]?(inf|infinity)", re.IGNORECASE)
NAN = re.compile(r"([+-]?)nan(\([0-9A-Za-z_]*\))?", re.IGNORECASE)


def coordinate(text):
    """strtod in the "C" locale on the text without underscores, the whole of it consumed."""
    copy = text.replace("_", "").lstrip(" \t\n\v\f\r")
    if DECIMAL.fullmatch(copy):
        return float(copy)
    if HEXADECIMAL.fullmatch(copy):
        sign = -1.0 if copy.startswith("-") else 1.0
        body = copy.lstrip("+-")
        if "p" not in body.lower():
            body += "p0"
        return math.copysign(float.fromhex(body), sign)
    if INFINITY.fullmatch(copy):
        return float("-inf") if copy.startswith("-") else float("inf")
    m = NAN.fullmatch(copy)
    if m:
        return math.copysign(math.nan, -1.0 if m.group(1) == "-" else 1.0)
    raise not_a_number(text)


def percent_f(x):
    """printf("%f") in the "C" locale. Python's "%f" rounds the exact binary value half to even
    as glibc does; it leaves out the sign of a NaN, which glibc writes."""
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    if math.isinf(x):
        return "-inf" if x < 0 else "inf"
    return "%f" % x


def local(name):
    return name.rsplit("}", 1)[-1]


def attribute_value(value):
    # The reader trims white space around an attribute value and collapses inner runs; expat
    # leaves both.
    return re.sub(r"[ \t\n\r]+", " ", value).strip(" ")


class python_reading:
    """The outcome by Python's parser: ("line", bytes) or ("refusal",) or ("failure", name) or
    ("xml_error", message)."""

    def __init__(self, path):
        self.path = path
        # Namespace declarations of prefix lat or lon take part in the choice of the attribute in
        # gpxwkt; xml.etree does not list them among the attributes, so such a file is noted.
        self.declares_lat_or_lon = False
        self.points = 0

    def outcome(self):
        parser = ET.XMLPullParser(events=("start", "end", "start-ns"))
        roles = []  # for each open element: "gpx", "trk", "trkseg", "trkpt" or "other"
        tracks = []
        pending_point = None
        found = False
        with open(self.path, "rb") as f:
            while True:
                chunk = f.read(65536)
                if chunk:
                    parser.feed(chunk)
                else:
                    try:
                        parser.close()
                    except ET.ParseError as e:
                        if not found or roles:
                            return ("xml_error", str(e))
                        # The gpx element is complete: what follows it is never read.
                        return self.finish(tracks)
                try:
                    for event, item in parser.read_events():
                        if event == "start-ns":
                            if item[0] in ("lat", "lon"):
                                self.declares_lat_or_lon = True
                            continue
                        if event == "start":
                            name = local(item.tag)
                            parent = roles[-1] if roles else None
                            if not found:
                                role = "gpx" if name == "gpx" else "search"
                                found = role == "gpx"
                                if found:
                                    roles = []  # only the gpx element's own subtree counts
                            elif parent == "gpx" and name == "trk":
                                role = "trk"
                                tracks.append([])
                            elif parent == "trk" and name == "trkseg":
                                role = "trkseg"
                                tracks[-1].append([])
                            elif parent == "trkseg" and name == "trkpt":
                                role = "trkpt"
                                pending_point = self.attributes(item)
                                if pending_point is None:
                                    return ("failure", "Not_found")
                            else:
                                role = "other"
                            roles.append(role)
                        else:  # end
                            if not found:
                                return ("failure", "xml_handlers.Root_not_found")
                            role = roles.pop()
                            if role == "trkpt":
                                lat_text, lon_text = pending_point
                                try:
                                    lon = coordinate(lon_text)
                                    lat = coordinate(lat_text)
                                except not_a_number:
                                    return ("failure", 'Failure("float_of_string")')
                                tracks[-1][-1].append((lat, lon))
                            if role == "gpx":
                                return self.finish(tracks)
                            item.clear()
                except ET.ParseError as e:
                    return ("xml_error", str(e))
                if not chunk:
                    return ("xml_error", "the document ends early")

    @staticmethod
    def attributes(element):
        lat = lon = None
        for key, value in element.attrib.items():  # in document order
            name = local(key)
            if name == "lat" and lat is None:
                lat = attribute_value(value)
            elif name == "lon" and lon is None:
                lon = attribute_value(value)
        if lat is None or lon is None:
            return None
        return (lat, lon)

    def finish(self, tracks):
        segments = [s for t in tracks for s in t]
        self.points = sum(len(s) for s in segments)
        if self.points < 2:
            return ("refusal",)
        body = ", ".join(
            "(" + ", ".join(percent_f(lon) + " " + percent_f(lat) for lat, lon in s) + ")"
            for s in segments)
        return ("line", ("MULTILINESTRING (" + body + ")\n").encode("ascii"))


def gpxwkt_outcome(binary, path):
    with open(path, "rb") as f:
        p = subprocess.run([binary], stdin=f, capture_output=True, timeout=300)
    out, err, status = p.stdout, p.stderr, p.returncode
    clean = ((status == 0 and err == b"" and out.startswith(b"MULTILINESTRING (")
              and out.endswith(b")\n") and out.count(b"\n") == 1)
             or (status == 1 and out == b"" and err == REFUSAL)
             or (status == 2 and out == b"" and REPORT.fullmatch(err)))
    if not clean:
        return ("unclean", "status %d, stdout %r, stderr %r" % (status, out[:200], err[:300]))
    if status == 0:
        return ("line", out)
    if status == 1:
        return ("refusal",)
    description = err[len(b"Fatal error: exception "):-1].decode("utf-8", "replace")
    if description.startswith("Xml_error("):
        return ("xml_error", description)
    if description.startswith("xml_handlers.Root_not_found("):
        return ("failure", "xml_handlers.Root_not_found")
    return ("failure", description)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--shared", required=True)
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    corpus = os.path.join(args.shared, "corpus", "gpx")
    if not os.path.isdir(corpus):
        print("skipped: no corpus at %s" % corpus)
        return 77
    binary = os.path.join(args.build, "gpxwkt")
    names = sorted(os.listdir(corpus))
    failures = []
    tally = {}
    points = 0
    for name in names:
        path = os.path.join(corpus, name)
        ours = gpxwkt_outcome(binary, path)
        reading = python_reading(path)
        theirs = reading.outcome()
        tally[ours[0]] = tally.get(ours[0], 0) + 1
        if args.verbose:
            print("%-45s gpxwkt %-9s python %s" % (name, ours[0], theirs[0]))
        if ours[0] == "unclean":
            failures.append("%s: gpxwkt did not end cleanly: %s" % (name, ours[1]))
            continue
        expected = EXPECTED_DIFFERENCES.get(name)
        agree = ours[0] == theirs[0] and (ours[0] == "xml_error" or ours == theirs)
        if agree and expected is None:
            points += reading.points
            continue
        if agree:
            failures.append("%s: listed as a difference (%s) but both now give %s" %
                            (name, expected, ours[0]))
            continue
        # Only a difference in what the two parsers accept can be explained; the points
        # themselves must always agree.
        accepted_by_one = (ours[0] == "xml_error") != (theirs[0] == "xml_error")
        if expected is not None and accepted_by_one:
            continue
        detail = "gpxwkt %s, python %s" % (ours[0], theirs[0])
        if ours[0] == theirs[0] == "line":
            detail = first_difference(ours[1], theirs[1])
        elif ours[0] in ("failure", "xml_error") or theirs[0] in ("failure", "xml_error"):
            detail += ": %s / %s" % (ours[-1], theirs[-1])
        if reading.declares_lat_or_lon:
            detail += " (the file declares a namespace prefix lat or lon)"
        failures.append("%s: %s" % (name, detail))

    print("%d files: %s; %d points agree" % (
        len(names), ", ".join("%s %d" % kv for kv in sorted(tally.items())), points))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "lines differ at byte %d: gpxwkt ...%r... python ...%r..." % (
                i, a[max(0, i - 60):i + 60], b[max(0, i - 60):i + 60])
    return "lines differ in length: gpxwkt %d bytes, python %d" % (len(a), len(b))


if __name__ == "__main__":
    sys.exit(main())
