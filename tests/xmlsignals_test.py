#!/usr/bin/env python3
"""Runs build/xmlsignals on a table of small documents and checks its output and exit status.

Accepted documents: the exact standard output, exit status 0, nothing on standard error.
Refused ones: exit status 2, the signals printed before the refusal on standard output, and one
report line on standard error that begins with the given prefix.

Then all of them, and a file that is no document, in one run of `xmlsignals --batch`: each
document's status and texts must be those of its run alone.
"""
import argparse
import os
import subprocess
import sys
import tempfile

XMLNS = "http://www.w3.org/2000/xmlns/"
XML = "http://www.w3.org/XML/1998/namespace"
REPORT = 'Fatal error: exception Xml_error(_, "line '

# (name, input bytes, expected standard output lines)
ACCEPTED = [
    ("empty element, no declaration", b"<a/>", ["DOCTYPE", "START {}a", "END"]),
    (
        "document type text with its comment removed, escaped",
        b'<?xml version="1.0"?>\n<!DOCTYPE a [\n<!-- gone -->\t<!ENTITY x "\\">]>\n<a></a>',
        ['DOCTYPE <!DOCTYPE a [\\n\\t<!ENTITY x "\\\\">]>', "START {}a", "END"],
    ),
    (
        "text escapes: backslash, tab, CR from a reference, CR LF, DEL; UTF-8 as is",
        b"<a>b\\c&#9;d&#13;e\r\nf\rg&#x7F;h \xc3\xa9\xe2\x82\xac</a>",
        ["DOCTYPE", "START {}a", "TEXT b\\\\c\\td\\re\\nf\\ng\\x7Fh \u00e9\u20ac", "END"],
    ),
    (
        "text merged across a comment, a PI and a CDATA section",
        b"<a>x<!--c-->y<?p q?><![CDATA[<&]]>&lt;</a>",
        ["DOCTYPE", "START {}a", "TEXT xy<&<", "END"],
    ),
    (
        "attributes in order with namespaces, declarations kept, values normalised",
        b'<p:a xmlns:p="urn:p" xmlns="urn:d" b=" 1 \t 2 " p:c="x&#10;y\\z" xml:lang="en">'
        b"<e f='&quot;&amp;'/> </p:a>",
        [
            "DOCTYPE",
            "START {urn:p}a",
            "ATTR {%s}p=urn:p" % XMLNS,
            "ATTR {%s}xmlns=urn:d" % XMLNS,
            "ATTR {}b=1 2",
            "ATTR {urn:p}c=x y\\\\z",
            "ATTR {%s}lang=en" % XML,
            "START {urn:d}e",
            'ATTR {}f="&',
            "END",
            "TEXT  ",
            "END",
        ],
    ),
    (
        "repeated attribute: both arrive",
        b'<a b="1" b="2"/>',
        ["DOCTYPE", "START {}a", "ATTR {}b=1", "ATTR {}b=2", "END"],
    ),
    (
        "nothing after the root's end is read",
        b"<a/><<<& not XML \xff",
        ["DOCTYPE", "START {}a", "END"],
    ),
    (
        "UTF-16 little-endian with its mark, delivered as UTF-8",
        b"\xff\xfe" + "<a>\u00e9\U0001F600</a>".encode("utf-16-le"),
        ["DOCTYPE", "START {}a", "TEXT \u00e9\U0001F600", "END"],
    ),
    (
        "ISO-8859-1 declared, delivered as UTF-8",
        b'<?xml version="1.0" encoding="ISO-8859-1"?><a b="\xe9">\xe9\xff</a>',
        ["DOCTYPE", "START {}a", "ATTR {}b=\u00e9", "TEXT \u00e9\u00ff", "END"],
    ),
    (
        "a text larger than the output buffer, with escapes throughout",
        b"<a>" + b"x\\\n" * 100000 + b"</a>",
        ["DOCTYPE", "START {}a", "TEXT " + "x\\\\\\n" * 100000, "END"],
    ),
]

# (name, input bytes, expected standard output lines, prefix of the report line)
REFUSED = [
    ("empty input", b"", [], REPORT + "1, column "),
    # The start of the root is returned only once the signal after it is parsed.
    ("input ends inside the root", b"<a>", ["DOCTYPE"], REPORT + "1, column "),
    # Each signal is returned once the one after it is parsed: the end of b is lost.
    ("entity beyond the predefined five", b"<a><b/>&nbsp;</a>",
     ["DOCTYPE", "START {}a", "START {}b"], REPORT),
    ("end tag naming another element", b"<a>\n<b></a>", ["DOCTYPE", "START {}a", "TEXT \\n"],
     REPORT + "2, column "),
    ("unbound prefix", b"<p:a/>", [], REPORT + "1, column "),
    ("byte E9 with neither mark nor declaration", b"<a>\xe9</a>", ["DOCTYPE"], REPORT),
]


def run(tool, data):
    return subprocess.run([tool], input=data, capture_output=True, timeout=60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--shared")
    args = ap.parse_args()
    tool = os.path.join(args.build, "xmlsignals")
    if not os.access(tool, os.X_OK):
        print("xmlsignals_test: %s is missing" % tool)
        return 1

    failures = []
    for name, data, lines in ACCEPTED:
        r = run(tool, data)
        want = "".join(line + "\n" for line in lines).encode()
        if r.returncode != 0 or r.stdout != want or r.stderr:
            failures.append((name, r, want, "exit 0, no report"))
    for name, data, lines, prefix in REFUSED:
        r = run(tool, data)
        want = "".join(line + "\n" for line in lines).encode()
        err = r.stderr.decode("utf-8", "replace")
        ok = (
            r.returncode == 2
            and r.stdout == want
            and err.startswith(prefix)
            and err.endswith('")\n')
            and err.count("\n") == 1
        )
        if not ok:
            failures.append((name, r, want, "exit 2, report starting " + repr(prefix)))

    # Every document in one batch, with an empty file among them: the same as each alone.
    documents = [data for _, data, *_ in ACCEPTED + REFUSED] + [b""]
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, data in enumerate(documents):
            paths.append(os.path.join(folder, "%d.xml" % i))
            with open(paths[-1], "wb") as f:
                f.write(data)
        b = subprocess.run([tool, "--batch"] + paths, capture_output=True, timeout=60)
    alone = b"".join(b"%d %d %d\n%s%s" % (r.returncode, len(r.stdout), len(r.stderr), r.stdout,
                                            r.stderr)
                     for r in (run(tool, data) for data in documents))
    if b.returncode != 0 or b.stderr or b.stdout != alone:
        failures.append(("batch of %d documents" % len(documents), b, alone, "exit 0"))
    for name, r, want, what in failures:
        print("FAIL: %s" % name)
        print("  expected %s; stdout %r" % (what, want[:300]))
        print("  got exit %d; stdout %r" % (r.returncode, r.stdout[:300]))
        print("  stderr %r" % r.stderr[:300])
    total = len(ACCEPTED) + len(REFUSED) + 1
    print("xmlsignals: %d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
