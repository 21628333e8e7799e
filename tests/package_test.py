#!/usr/bin/env python3
"""gpxwkt as it is installed and packaged.

1. `cmake --install` into a scratch prefix: the program, its man page, the reader's headers,
   archive and CMake package are where a user looks for them, and the installed program converts
   examples/ride.gpx to the line an independent reading of the file gives.
2. The man page renders with man(1) and groff without a warning, and names every diagnostic the
   program really gives: each row of DIAGNOSED is run and its message looked up in the page.
3. examples/consumer, built with find_package(gpxwkt) against that prefix, counts the elements of
   documents as Python's own parser counts them, and refuses a malformed one.
4. `cpack -G DEB` gives the program's package and the development package. Both install with
   dpkg into a scratch root whose package database is a copy of this machine's, so their
   dependencies are checked as `dpkg -i` would check them, without forcing; no file of theirs
   belongs to a package of the machine; the program installed there runs, and the consumer builds
   against the development package's files.

Nothing is installed on the machine itself. Exit 77 (skipped) when cmake, cpack or dpkg is
missing."""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RIDE = os.path.join(SOURCE, "examples", "ride.gpx")
CONSUMER = os.path.join(SOURCE, "examples", "consumer")

REFUSAL = "You need at least 2 points track!"

# A document per diagnostic the program gives, with the part of the message the man page must
# show (the message itself, or the description's fixed part).
DIAGNOSED = [
    ("one point", b'<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>', 1,
     REFUSAL),
    ("no lon", b'<gpx><trk><trkseg><trkpt lat="1"/></trkseg></trk></gpx>', 2, "Not_found"),
    ("lat not a number", b'<gpx><trk><trkseg><trkpt lat="north" lon="2"/></trkseg></trk></gpx>',
     2, 'Failure("float_of_string")'),
    ("empty input", b"", 2, "Xml_error(_,"),
    ("unclosed gpx", b"<gpx>", 2, "Xml_error(_,"),
    ("unknown entity", b"<gpx>&nbsp;</gpx>", 2, "Xml_error(_,"),
    ("KML", b"<kml><Document/></kml>", 2, 'xml_handlers.Root_not_found("gpx",'),
]
# Failures of input and output, made by redirection rather than by a document.
SYS_ERROR = 'Sys_error("'
OUT_OF_MEMORY = "Out_of_memory"  # not provoked here: exhausting memory has its own tests


class failed(Exception):
    pass


def run(cmd, timeout=300, **kw):
    """Runs a command, returns the completed process; fails with its output when it fails."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    p = subprocess.run(cmd, timeout=timeout, **kw)
    if p.returncode != 0:
        out = (p.stdout or b"")[-3000:].decode(errors="replace")
        err = (p.stderr or b"")[-3000:].decode(errors="replace")
        raise failed(f"{' '.join(map(str, cmd))}: status {p.returncode}\n{out}\n{err}")
    return p


def check(condition, message):
    if not condition:
        raise failed(message)


def local(name):
    return name.rsplit("}", 1)[-1]


def expected_line(path):
    """The WKT line of a GPX file by Python's parser: gpx/trk/trkseg/trkpt by local name."""
    root = ET.parse(path).getroot()
    segments = []
    for trk in root:
        if local(trk.tag) != "trk":
            continue
        for seg in trk:
            if local(seg.tag) != "trkseg":
                continue
            points = [pt for pt in seg if local(pt.tag) == "trkpt"]
            segments.append(", ".join("%f %f" % (float(p.get("lon")), float(p.get("lat")))
                                      for p in points))
    return "MULTILINESTRING (" + ", ".join("(" + s + ")" for s in segments) + ")\n"


def expected_counts(data):
    """xml_count's output for a document, by Python's parser."""
    counts = collections.Counter(local(e.tag) for e in ET.fromstring(data).iter())
    lines = ["%d %s" % (counts[name], name)
             for name in sorted(counts, key=lambda n: n.encode("utf-8"))]
    return "\n".join(lines + ["%d elements" % sum(counts.values())]) + "\n"


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(re.escape(name) + r":[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                return m.group(1)
    return ""


def project_build_dir(start):
    """The top of the build tree: the directory holding CMakeCache.txt and CPackConfig.cmake."""
    d = os.path.abspath(start)
    while True:
        if os.path.exists(os.path.join(d, "CMakeCache.txt")):
            return d
        parent = os.path.dirname(d)
        if parent == d:
            raise failed(f"no CMakeCache.txt at or above {start}")
        d = parent


def check_installed_program(program, label):
    check(os.access(program, os.X_OK), f"{label}: {program} is not an executable")
    with open(RIDE, "rb") as f:
        p = subprocess.run([program], stdin=f, capture_output=True, timeout=60)
    want = expected_line(RIDE)
    check(p.returncode == 0 and p.stderr == b"",
          f"{label}: status {p.returncode}, stderr {p.stderr!r}")
    check(p.stdout.decode() == want, f"{label}: line\n{p.stdout!r}\nwanted\n{want!r}")


def render_man(page):
    """The man page as plain text, as man(1) shows it; None when man is absent."""
    if not shutil.which("man"):
        return None
    env = dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    p = run(["man", "--no-hyphenation", "--no-justification", "-l", "-P", "cat", page], env=env,
            timeout=60)
    # Overstrike bold and underline, in case the pager setting is ignored.
    text = re.sub(r".\x08", "", p.stdout.decode("utf-8", errors="replace"))
    # groff shows "-" as a hyphen character; phrases are looked up across line breaks.
    return re.sub(r"\s+", " ", text.replace("\u2010", "-"))


def check_man_page(page, program):
    if shutil.which("groff"):
        p = run(["groff", "-man", "-ww", "-z", page], timeout=60)
        check(p.stderr == b"", f"groff warns about the man page:\n{p.stderr.decode()}")
    text = render_man(page)
    if text is None:
        print("man is absent: rendering not checked")
        return
    for heading in ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES",
                    "STANDARDS"]:
        check(f" {heading} " in text, f"the man page has no {heading} section")
    check("gpxwkt - convert the tracks of a GPX document" in text, "NAME line missing")
    for standard in ["GPX 1.0", "GPX 1.1", "Well-Known Text", "XML) 1.0", "Namespaces in XML"]:
        check(standard in text, f"STANDARDS does not name {standard}")
    diagnostics = text[text.index(" DIAGNOSTICS "):text.index(" EXAMPLES ")]

    # Every message the program gives, as it gives it, is in the page.
    for name, document, status, shown in DIAGNOSED:
        p = subprocess.run([program], input=document, capture_output=True, timeout=60)
        err = p.stderr.decode()
        check(p.returncode == status, f"{name}: status {p.returncode}, wanted {status}")
        check(shown in err, f"{name}: message {err!r} does not hold {shown!r}")
        check(shown in diagnostics, f"the man page does not explain {shown!r} ({name})")
    with open(RIDE, "rb") as f, open("/dev/full", "wb") as full:
        p = subprocess.run([program], stdin=f, stdout=full, stderr=subprocess.PIPE, timeout=60)
    check(p.returncode == 2 and SYS_ERROR + "No space left on device" in p.stderr.decode(),
          f"/dev/full: status {p.returncode}, {p.stderr!r}")
    for shown in [SYS_ERROR, "No space left on device", OUT_OF_MEMORY]:
        check(shown in diagnostics, f"the man page does not explain {shown!r}")
    for status in ["0", "1", "2"]:
        check(re.search(r"EXIT STATUS .*\b" + status + r" ", text), f"status {status} missing")


def build_consumer(prefix, build, work, label):
    """Builds examples/consumer against the package under `prefix`; returns the program."""
    out = os.path.join(work, "consumer-" + label)
    sanitize = ""
    if cache_value(build, "GPXWKT_SANITIZE").upper() in ("ON", "TRUE", "1", "YES"):
        # The archive was built with the sanitizers: its users link their runtimes.
        sanitize = "-fsanitize=address,undefined"
    cmd = ["cmake", "-S", CONSUMER, "-B", out, "-DCMAKE_PREFIX_PATH=" + prefix,
           "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror " + sanitize,
           "-DCMAKE_EXE_LINKER_FLAGS=" + sanitize,
           # Only the package under test may be found, not one installed on the machine.
           "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF",
           "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"]
    compiler = cache_value(build, "CMAKE_CXX_COMPILER")
    if compiler:
        cmd.append("-DCMAKE_CXX_COMPILER=" + compiler)
    generator = cache_value(build, "CMAKE_GENERATOR")
    if generator:
        cmd += ["-G", generator]
    run(cmd)
    found = cache_value(out, "gpxwkt_DIR")
    check(os.path.realpath(found).startswith(os.path.realpath(prefix) + os.sep),
          f"{label}: find_package found gpxwkt in {found}, not under {prefix}")
    run(["cmake", "--build", out, "-j2"], timeout=600)
    return os.path.join(out, "xml_count")


def check_consumer(program, label):
    with open(RIDE, "rb") as f:
        ride = f.read()
    namespaced = b"""<?xml version="1.0" encoding="ISO-8859-1"?>
<g:gpx xmlns:g="http://www.topografix.com/GPX/1/0" xmlns:x="urn:x"><g:trk><g:name>Z\xfcrich</g:name>
<g:trkseg><g:trkpt lat="1" lon="2"><x:hr>120</x:hr></g:trkpt><![CDATA[<no-element/>]]></g:trkseg>
</g:trk><!-- <trk/> --></g:gpx>"""
    for name, data in [("ride.gpx", ride), ("namespaced ISO-8859-1", namespaced)]:
        p = subprocess.run([program], input=data, capture_output=True, timeout=60)
        want = expected_counts(data)
        check(p.returncode == 0 and p.stdout.decode() == want,
              f"{label}: xml_count on {name}: status {p.returncode}\n{p.stdout.decode()}"
              f"wanted\n{want}{p.stderr.decode()}")
    # The root search of the combinators: gpx is the root, so the counts are the same; trk is
    # not met before the first element end (of metadata's name), so the document is refused.
    p = subprocess.run([program, "gpx"], input=ride, capture_output=True, timeout=60)
    check(p.returncode == 0 and p.stdout.decode() == expected_counts(ride),
          f"{label}: xml_count gpx: {p.stdout!r} {p.stderr!r}")
    p = subprocess.run([program, "trk"], input=ride, capture_output=True, timeout=60)
    check(p.returncode == 1 and b"no trk element: element name at depth 3 ended" in p.stderr,
          f"{label}: xml_count trk: status {p.returncode}, {p.stderr!r}")
    p = subprocess.run([program], input=b"<a><b></a>", capture_output=True, timeout=60)
    check(p.returncode == 1 and p.stdout == b"" and
          re.fullmatch(rb"xml_count: line 1, column \d+: [^\n]*</a>[^\n]*\n", p.stderr),
          f"{label}: malformed: status {p.returncode}, {p.stderr!r}")


def deb_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field], timeout=60).stdout.decode().strip()


def deb_files(deb):
    listing = run(["dpkg-deb", "-c", deb], timeout=60).stdout.decode().splitlines()
    # "-rw-r--r-- root/root 7532 2024-06-01 12:00 ./usr/share/man/man1/gpxwkt.1"
    return [line.split(None, 5)[5][1:] for line in listing if not line.startswith("d")]


def check_packages(build, work):
    pkg = os.path.join(work, "pkg")
    run(["cpack", "-G", "DEB", "-B", pkg, "--config", os.path.join(build, "CPackConfig.cmake")],
        cwd=build, timeout=900)
    debs = {deb_field(os.path.join(pkg, f), "Package"): os.path.join(pkg, f)
            for f in os.listdir(pkg) if f.endswith(".deb")}
    check(set(debs) == {"gpxwkt", "gpxwkt-dev"}, f"packages made: {sorted(debs)}")
    program_files = deb_files(debs["gpxwkt"])
    dev_files = deb_files(debs["gpxwkt-dev"])
    check(sorted(program_files) == ["/usr/bin/gpxwkt", "/usr/share/doc/gpxwkt/copyright",
                                    "/usr/share/man/man1/gpxwkt.1"],
          f"gpxwkt package holds {program_files}")
    check("/usr/share/doc/gpxwkt-dev/copyright" in dev_files,
          f"gpxwkt-dev lacks its copyright file: {dev_files}")
    for path in ["/usr/include/xml_reader/xml_reader.hpp",
                 "/usr/include/xml_handlers/xml_handlers.hpp",
                 "/usr/lib/cmake/gpxwkt/gpxwktConfig.cmake",
                 "/usr/lib/cmake/gpxwkt/gpxwktConfigVersion.cmake"]:
        check(path in dev_files, f"gpxwkt-dev lacks {path}: {dev_files}")
    check(any(re.fullmatch(r"/usr/lib/.*libgpxwkt_xml_reader\.a", f) for f in dev_files),
          f"gpxwkt-dev lacks the reader's archive: {dev_files}")
    # A statically linked program needs no other package; a dynamically linked one names its
    # runtime.
    ldd = subprocess.run(["ldd", os.path.join(build, "gpxwkt")], capture_output=True)
    static = ldd.returncode != 0 and b"not a dynamic executable" in ldd.stdout + ldd.stderr
    depends = deb_field(debs["gpxwkt"], "Depends")
    if static:
        check(not depends, f"the static gpxwkt package depends on {depends}")
    else:
        check(depends, "the gpxwkt package names no dependency")

    # No package of this machine owns a path of ours, so `dpkg -i` meets no file conflict.
    for path in program_files + dev_files:
        p = subprocess.run(["dpkg-query", "-S", path], capture_output=True, timeout=60)
        owners = p.stdout.decode().split(":")[0] if p.returncode == 0 else ""
        check(p.returncode != 0 or owners in ("gpxwkt", "gpxwkt-dev"),
              f"{path} already belongs to {owners}")

    # Installed with dpkg into a scratch root whose database is this machine's: the dependencies
    # are checked against what is installed here, as `dpkg -i` would.
    root = os.path.join(work, "root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for d in ["info", "updates", "triggers"]:
        os.makedirs(os.path.join(admin, d))
    shutil.copyfile("/var/lib/dpkg/status", os.path.join(admin, "status"))
    cmd = ["dpkg", "--root=" + root, "--log=" + os.path.join(work, "dpkg.log"),
           "--force-script-chrootless", "-i", debs["gpxwkt"], debs["gpxwkt-dev"]]
    if os.geteuid() != 0:
        cmd.insert(1, "--force-not-root")
    p = subprocess.run(cmd, capture_output=True, timeout=300)
    # The scratch database lacks the other packages' file lists: dpkg says so once for each.
    noise = re.compile(r"files list file for package '[^']*' missing")
    err = "\n".join(l for l in p.stderr.decode().splitlines() if not noise.search(l))
    check(p.returncode == 0 and "dependency problems" not in err,
          f"dpkg -i into a scratch root: status {p.returncode}\n{err}")
    status = run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Package} ${Status}\n",
                  "gpxwkt", "gpxwkt-dev"], timeout=60).stdout.decode()
    check(status == "gpxwkt install ok installed\ngpxwkt-dev install ok installed\n",
          f"packages in the scratch root: {status!r}")
    return root


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--shared", required=True)
    args = ap.parse_args()

    missing = [t for t in ["cmake", "cpack", "dpkg", "dpkg-deb", "dpkg-query"]
               if not shutil.which(t)]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    build = project_build_dir(args.build)
    work = tempfile.mkdtemp(prefix="gpxwkt-package-")
    try:
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix])
        for path in ["bin/gpxwkt", "share/man/man1/gpxwkt.1", "share/doc/gpxwkt/copyright",
                     "include/xml_reader/xml_reader.hpp", "include/xml_handlers/xml_handlers.hpp",
                     "lib/cmake/gpxwkt/gpxwktConfig.cmake"]:
            check(os.path.isfile(os.path.join(prefix, path)), f"cmake --install left no {path}")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE"),
                  "rb") as f:
            licence = f.read()
        with open(os.path.join(prefix, "share", "doc", "gpxwkt", "copyright"), "rb") as f:
            check(f.read() == licence, "cmake --install: share/doc/gpxwkt/copyright is not LICENSE")
        check_installed_program(os.path.join(prefix, "bin", "gpxwkt"), "installed")
        check_man_page(os.path.join(prefix, "share", "man", "man1", "gpxwkt.1"),
                       os.path.join(prefix, "bin", "gpxwkt"))
        print("ok: cmake --install, the program and its man page")

        check_consumer(build_consumer(prefix, build, work, "prefix"), "against the prefix")
        print("ok: examples/consumer against the installed package")

        root = check_packages(build, work)
        for package in ["gpxwkt", "gpxwkt-dev"]:
            with open(os.path.join(root, "usr", "share", "doc", package, "copyright"), "rb") as f:
                check(f.read() == licence, f"the {package} package's copyright is not LICENSE")
        check_installed_program(os.path.join(root, "usr", "bin", "gpxwkt"), "from the .deb")
        if render_man(os.path.join(root, "usr", "share", "man", "man1", "gpxwkt.1")) is not None:
            print("ok: the packaged man page renders")
        check_consumer(build_consumer(os.path.join(root, "usr"), build, work, "deb"),
                       "against gpxwkt-dev")
        print("ok: the Debian packages install into a scratch root, run, and build the consumer")
    except failed as e:
        print("FAILED: " + str(e))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
