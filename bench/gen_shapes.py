#!/usr/bin/env python3
"""Writes the benchmark's GPX shapes on standard output (besides the device-style file of
../shared/tools/gen_gpx.py, which the transcoders take as input).

usage:
  gen_shapes.py compact POINTS        GPX 1.1, no white space, no extensions (~45 bytes a point)
  gen_shapes.py attrs POINTS          GPX 1.0, ten attributes on every trkpt, some before lat/lon
  gen_shapes.py skipped WAYPOINTS     bulk of waypoints with long extensions, ten track points
  gen_shapes.py tiny                  a 200-byte GPX, for start-up cost
  gen_shapes.py latin1 < in.gpx       the same document in ISO-8859-1 (declaration changed)
  gen_shapes.py utf16le < in.gpx      the same document in UTF-16LE with a byte-order mark

Every output is a well-formed document whose points the filter converts: the benchmark checks
the converted output against an independent converter.
"""
import codecs
import datetime
import random
import sys

OUT = sys.stdout


def write_chunks(parts, limit=4096):
    """Buffered writer: collects strings and writes them in large pieces."""
    buf = []

    def put(s):
        buf.append(s)
        if len(buf) >= limit:
            OUT.write("".join(buf))
            buf.clear()

    def flush():
        OUT.write("".join(buf))
        buf.clear()

    return put, flush


def compact(points):
    rnd = random.Random(11)
    put, flush = write_chunks(None)
    put('<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="gen_shapes"'
        ' xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>')
    lat, lon = -33.8567844, 151.2152967
    for i in range(points):
        if i and i % 100000 == 0:
            put("</trkseg><trkseg>")
        lat += rnd.uniform(-0.0002, 0.0002)
        lon += rnd.uniform(-0.0002, 0.0003)
        put(f'<trkpt lat="{lat:.7f}" lon="{lon:.7f}"/>')
    put("</trkseg></trk></gpx>")
    flush()


def attrs(points):
    """GPX 1.0 as loggers of that era wrote it, the point's data repeated as attributes of a
    device namespace, two of them ahead of lat and lon; one value in a hundred has a reference."""
    rnd = random.Random(13)
    put, flush = write_chunks(None)
    put('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<gpx version="1.0" creator="gen_shapes" xmlns="http://www.topografix.com/GPX/1/0"'
        ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
        ' xmlns:dev="http://example.com/device/1"'
        ' xsi:schemaLocation="http://www.topografix.com/GPX/1/0'
        ' http://www.topografix.com/GPX/1/0/gpx.xsd">\n'
        '<time>2026-06-01T06:00:00Z</time>\n<trk>\n<name>Logger</name>\n<number>1</number>\n'
        '<trkseg>\n')
    lat, lon, ele = 46.2044123, 6.1431577, 375.0
    t = datetime.datetime(2026, 6, 1, 6, 0, 0)
    one = datetime.timedelta(seconds=1)
    for i in range(points):
        if i and i % 100000 == 0:
            put("</trkseg>\n<trkseg>\n")
        lat += rnd.uniform(-0.0002, 0.0002)
        lon += rnd.uniform(-0.0002, 0.0003)
        ele += rnd.uniform(-0.4, 0.4)
        t += one
        ts = f"{t:%Y-%m-%dT%H:%M:%SZ}"
        speed = rnd.uniform(0, 12)
        course = rnd.uniform(0, 360)
        note = "pause &amp; resume" if i % 100 == 0 else "moving"
        put(f'<trkpt dev:time="{ts}" dev:ele="{ele:.1f}" lat="{lat:.7f}" lon="{lon:.7f}"'
            f' dev:speed="{speed:.2f}" dev:course="{course:.1f}" dev:hr="{rnd.randint(90, 170)}"'
            f' dev:cad="{rnd.randint(60, 100)}" dev:sat="{rnd.randint(4, 12)}"'
            f' dev:hdop="{rnd.uniform(0.6, 3):.1f}" dev:fix="3d" dev:note="{note}">'
            f'<ele>{ele:.1f}</ele><time>{ts}</time>'
            f'<course>{course:.1f}</course><speed>{speed:.2f}</speed></trkpt>\n')
    put("</trkseg>\n</trk>\n</gpx>\n")
    flush()


def skipped(waypoints):
    """Waypoints with descriptions, comments, CDATA and long extensions, one in a thousand with
    a 64 KiB note; a track of five points before them and one of five after them, so that the
    whole document is read and almost all of it passed over."""
    rnd = random.Random(17)
    put, flush = write_chunks(None, limit=512)
    put('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<gpx version="1.1" creator="gen_shapes" xmlns="http://www.topografix.com/GPX/1/1"'
        ' xmlns:wptx="http://www.garmin.com/xmlschemas/WaypointExtension/v1"'
        ' xmlns:poi="http://example.com/poi/2">\n'
        ' <metadata>\n  <name>Points of interest &amp; two short walks</name>\n'
        '  <desc>An export whose bulk is waypoints.</desc>\n </metadata>\n')

    def track(k, lat, lon):
        put(f' <trk>\n  <name>Walk {k}</name>\n  <trkseg>\n')
        for i in range(5):
            put(f'   <trkpt lat="{lat + i * 0.0001:.7f}" lon="{lon + i * 0.0001:.7f}">\n'
                f'    <ele>{500 + i}.0</ele>\n'
                '    <extensions><poi:note>' + "step " * 200 + '</poi:note></extensions>\n'
                '   </trkpt>\n')
        put('  </trkseg>\n </trk>\n')

    track(1, 45.8325, 6.8652)
    words = ("summit hut spring bridge chapel viewpoint parking shelter lake ridge pass cairn"
             " forest meadow stream ford bench fountain").split()
    blob = "".join(chr(65 + (i * 7) % 26) for i in range(64 * 1024))
    for w in range(waypoints):
        lat = 45.0 + rnd.uniform(0, 2)
        lon = 6.0 + rnd.uniform(0, 2)
        desc = " ".join(rnd.choice(words) for _ in range(60))
        note = blob if w % 1000 == 999 else "Opening hours vary; ask at the hut &amp; call ahead."
        put(f' <wpt lat="{lat:.7f}" lon="{lon:.7f}">\n'
            f'  <ele>{rnd.uniform(400, 4000):.1f}</ele>\n'
            f'  <time>2026-05-{1 + w % 28:02d}T12:00:00Z</time>\n'
            f'  <name>WP{w:07d} {rnd.choice(words)}</name>\n'
            f'  <cmt>{rnd.choice(words)} &lt;{rnd.choice(words)}&gt; &#233;t&#xE9;</cmt>\n'
            f'  <desc>{desc}</desc>\n'
            '  <!-- imported from the club database -->\n'
            '  <sym>Flag, Blue</sym>\n'
            '  <extensions>\n'
            '   <wptx:WaypointExtension>\n'
            '    <wptx:Proximity>25.0</wptx:Proximity>\n'
            '    <wptx:DisplayMode>SymbolAndName</wptx:DisplayMode>\n'
            '    <wptx:Categories>\n'
            f'     <wptx:Category>{rnd.choice(words)}</wptx:Category>\n'
            f'     <wptx:Category>{rnd.choice(words)}</wptx:Category>\n'
            '    </wptx:Categories>\n'
            '    <wptx:Address>\n'
            f'     <wptx:StreetAddress>{rnd.randint(1, 200)} Route du Col</wptx:StreetAddress>\n'
            '     <wptx:City>Chamonix-Mont-Blanc</wptx:City>\n'
            '     <wptx:PostalCode>74400</wptx:PostalCode>\n'
            '    </wptx:Address>\n'
            '   </wptx:WaypointExtension>\n'
            f'   <poi:details poi:rating="{rnd.randint(1, 5)}" poi:verified="true"'
            f' poi:source="club">\n'
            f'    <poi:note><![CDATA[{note} <b>bold</b> & more]]></poi:note>\n'
            '    <poi:trkpt lat="0" lon="0"/>\n'
            '   </poi:details>\n'
            '  </extensions>\n'
            ' </wpt>\n')
    track(2, 45.9237, 6.8694)
    put('</gpx>\n')
    flush()


def tiny():
    OUT.write('<?xml version="1.0"?>\n<gpx version="1.1" creator="t" '
              'xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>'
              '<trkpt lat="47.1" lon="8.2"/><trkpt lat="47.2" lon="8.3"/>'
              '</trkseg></trk></gpx>\n')


def transcode(target):
    """Streams standard input (UTF-8 with an encoding declaration) to standard output in
    `target`, changing the declared encoding."""
    src = sys.stdin.buffer
    dst = sys.stdout.buffer
    decoder = codecs.getincrementaldecoder("utf-8")()
    name, codec, bom = {
        "latin1": ("ISO-8859-1", "latin-1", b""),
        "utf16le": ("UTF-16", "utf-16-le", codecs.BOM_UTF16_LE),
    }[target]
    encoder = codecs.getincrementalencoder(codec)()
    head = src.read(1 << 20)
    end = head.index(b"?>")
    decl = head[:end]
    for old in (b'encoding="UTF-8"', b"encoding='UTF-8'"):
        if old in decl:
            decl = decl.replace(old, b'encoding="' + name.encode() + b'"')
            break
    else:
        sys.exit("gen_shapes.py: the input's declaration names no UTF-8 encoding")
    dst.write(bom)
    chunk = decl + head[end:]
    while chunk:
        dst.write(encoder.encode(decoder.decode(chunk)))
        chunk = src.read(1 << 20)
    dst.write(encoder.encode(decoder.decode(b"", final=True), final=True))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    kind = sys.argv[1]
    if kind in ("latin1", "utf16le"):
        transcode(kind)
    elif kind == "tiny":
        tiny()
    elif kind in ("compact", "attrs", "skipped") and len(sys.argv) == 3:
        {"compact": compact, "attrs": attrs, "skipped": skipped}[kind](int(sys.argv[2]))
    else:
        sys.exit(__doc__)
    sys.stdout.flush()


main()
