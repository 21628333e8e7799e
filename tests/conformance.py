#!/usr/bin/env python3
"""Runs the W3C XML Conformance Test Suite through build/xmlsignals.

Every TEST of ../shared/xmlconf/xmlconf.xml (its sub-suites included) is run with the test
document's bytes on standard input; external entities are never read. The verdict:

  not-wf          must be refused (exit status 2 and the failure report line)
  valid, invalid  must be accepted (exit status 0 and a well-formed signal stream)
  error           either

An accepted test with an OUTPUT must also give the content of its canonical output file: a
document accepted with other content counts as a difference. A crash, a time-out, any other exit
status, a malformed report line or a malformed signal stream is always a failure. Where the verdict differs from the expected one, the test's id must be listed
in conformance_expectations.txt with the rule of this reader that explains the difference; a listed
test that no longer differs is a failure too, so the list stays exact.

Tests written for other editions of XML 1.0 and for XML 1.1 are run as well, so that every
document is checked for crashes and for a well-formed signal stream: the reader follows the fifth
edition and reads 1.1 documents by the 1.0 rules, and where that alone changes the verdict the
test is listed under the rule "edition" or "xml11".

Options: --print-differences lists every difference (listed or not) in the expectations file's
format, with the reader's message, for maintaining that file.
"""
import argparse
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTATIONS = os.path.join(HERE, "conformance_expectations.txt")
RULES = {
    "dtd", "entity", "external", "repeated-attribute", "after-root", "encoding", "namespaces",
    "xml11", "pi-in-root", "pi-target", "xml-declaration", "edition",
}
REPORT_PREFIX = b"Fatal error: exception "
TIMEOUT_SECONDS = 60
BATCH = 100
XML_BASE = "{http://www.w3.org/XML/1998/namespace}base"
INCLUDE = "conformance-include"


class SuiteError(Exception):
    pass


class Test:
    def __init__(self, elem, base, listed_in):
        self.id = elem.get("ID")
        self.type = elem.get("TYPE")
        self.uri = elem.get("URI")
        self.version = elem.get("VERSION", "")
        self.edition = elem.get("EDITION", "")
        self.recommendation = elem.get("RECOMMENDATION", "XML1.0")
        self.namespace = elem.get("NAMESPACE", "yes")
        self.entities = elem.get("ENTITIES", "none")
        self.listed_in = listed_in
        self.description = " ".join("".join(elem.itertext()).split())
        self.path = url_to_path(urllib.parse.urljoin(base, self.uri))
        output = elem.get("OUTPUT")
        self.output = url_to_path(urllib.parse.urljoin(base, output)) if output else None


def url_to_path(url):
    return urllib.request.url2pathname(urllib.parse.urlparse(url).path)


# The index declares its sub-suites as external entities in its internal subset and includes
# them by reference. ElementTree does not read external entities, so the declarations are taken
# out here and each reference replaced by an element that names the file; the walk below then
# reads that file in its place, as an external parsed entity (text declaration and several
# top-level elements allowed).
DOCTYPE_RE = re.compile(rb"<!DOCTYPE\s[^\[>]*(\[(.*?)\])?\s*>", re.S)
ENTITY_RE = re.compile(rb'<!ENTITY\s+([^\s%]+)\s+SYSTEM\s+(?:"([^"]*)"|\'([^\']*)\')\s*>')
TEXT_DECL_RE = re.compile(rb"^(\xef\xbb\xbf)?<\?xml\s[^?]*\?>")


def load(url, entity):
    """The elements of the file at `url`: its root, or, for an external entity, a wrapper
    element holding its content."""
    with open(url_to_path(url), "rb") as f:
        data = f.read()
    if entity:
        # The wrapper element carries no declaration, so the entity is given to the parser in
        # UTF-8 whatever its text declaration names.
        m = TEXT_DECL_RE.match(data)
        declared = re.search(rb"encoding\s*=\s*[\"']([^\"']+)", m.group(0)) if m else None
        codec = declared.group(1).decode("ascii") if declared else "utf-8"
        body = data[m.end() :] if m else data
        if body.startswith(b"\xef\xbb\xbf"):
            body = body[3:]
        body = body.decode(codec).encode("utf-8")
        data = b"<wrapper>" + body + b"</wrapper>"
    else:
        m = DOCTYPE_RE.search(data)
        if m:
            subset = m.group(2) or b""
            data = data[: m.start()] + data[m.end() :]
            for em in ENTITY_RE.finditer(subset):
                name, system = em.group(1), em.group(2) or em.group(3)
                href = urllib.parse.urljoin(url, system.decode("utf-8"))
                data = data.replace(
                    b"&" + name + b";",
                    b'<%s href="%s"/>' % (INCLUDE.encode(), href.encode("utf-8")),
                )
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise SuiteError("cannot read %s: %s" % (url_to_path(url), e))


def collect(elem, base, file_url, tests):
    if elem.get(XML_BASE) is not None:
        base = urllib.parse.urljoin(base, elem.get(XML_BASE))
    if elem.tag == INCLUDE:
        href = elem.get("href")
        # The base of the elements of an external entity is the entity's own address.
        for child in load(href, entity=True):
            collect(child, href, href, tests)
        return
    if elem.tag == "TEST":
        tests.append(Test(elem, base, url_to_path(file_url)))
        return
    for child in elem:
        collect(child, base, file_url, tests)


def read_suite(index_path):
    url = pathlib.Path(os.path.abspath(index_path)).as_uri()
    tests = []
    collect(load(url, entity=False), url, url, tests)
    return tests


def read_expectations(path):
    """{test id: rule}, and the problems found in the file."""
    listed, problems = {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            where = "%s:%d" % (os.path.basename(path), number)
            if len(parts) != 2:
                problems.append("%s: expected '<test id> <rule>', got %r" % (where, line))
            elif parts[1] not in RULES:
                problems.append("%s: unknown rule %r" % (where, parts[1]))
            elif parts[0] in listed:
                problems.append("%s: %s listed twice" % (where, parts[0]))
            else:
                listed[parts[0]] = parts[1]
    return listed, problems


def stream_problem(out):
    """What is wrong with the signal lines of an accepted document, or None."""
    lines = out.split(b"\n")
    if not lines or lines[-1] != b"":
        return "output does not end with a line feed"
    lines.pop()
    if not lines or not (lines[0] == b"DOCTYPE" or lines[0].startswith(b"DOCTYPE ")):
        return "first line is not DOCTYPE"
    depth, previous = 0, b"DOCTYPE"
    for number, line in enumerate(lines[1:], 2):
        kind = line.split(b" ", 1)[0]
        if depth == 0 and previous != b"DOCTYPE":
            return "line %d: a signal after the root's end" % number
        if kind == b"START" and line.startswith(b"START {") and b"}" in line:
            depth += 1
        elif kind == b"ATTR" and line.startswith(b"ATTR {") and b"}" in line and b"=" in line:
            if previous not in (b"START", b"ATTR"):
                return "line %d: an attribute not after a start" % number
        elif line == b"END" and depth > 0:
            depth -= 1
        elif kind == b"TEXT" and len(line) > 5 and depth > 0:
            if previous == b"TEXT":
                return "line %d: two texts in a row" % number
        else:
            return "line %d: unexpected %r" % (number, line[:80])
        if previous == b"DOCTYPE" and kind != b"START":
            return "line %d: the root's start does not follow DOCTYPE" % number
        previous = kind
    if depth != 0 or previous != b"END":
        return "the stream ends inside the root"
    return None


# Canonical outputs. A test with an OUTPUT gives the document's content in James Clark's
# canonical form: elements with their attributes sorted, character data with &, <, >, ", tab,
# line feed and carriage return escaped, processing instructions kept, comments dropped, in the
# second form a DOCTYPE of notations first. Both it and the signal stream are brought to one text:
# local names only (the signals carry namespace URIs, the canonical form prefixes), attributes
# sorted and their values trimmed and collapsed as the reader delivers them, processing
# instructions left out, every character written the same way.
CANON_DOCTYPE_RE = re.compile(r"^<!DOCTYPE[^\[]*\[.*?\]>\n", re.S)
CANON_PI_RE = re.compile(r"<\?.*?\?>", re.S)
CANON_START_RE = re.compile(r"<([^\s>/!?]+)((?:\s[^\s=]+=\"[^\"]*\")*)>")
CANON_ATTR_RE = re.compile(r"\s([^\s=]+)=\"([^\"]*)\"")
CANON_END_RE = re.compile(r"</([^>]+)>")
CANON_REF_RE = re.compile(r"&(?:#(\d+)|#x([0-9a-fA-F]+)|(amp|lt|gt|quot|apos));")
SIGNAL_ESCAPE_RE = re.compile(r"\\(?:x([0-9A-F]{2})|(.))")


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("\t", "&#9;").replace("\n", "&#10;")
            .replace("\r", "&#13;"))


def unescape_canonical(text):
    named = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}
    return CANON_REF_RE.sub(
        lambda m: chr(int(m.group(1))) if m.group(1) else
        chr(int(m.group(2), 16)) if m.group(2) else named[m.group(3)], text)


def unescape_signal(text):
    simple = {"\\": "\\", "n": "\n", "r": "\r", "t": "\t"}
    return SIGNAL_ESCAPE_RE.sub(
        lambda m: chr(int(m.group(1), 16)) if m.group(1) else simple[m.group(2)], text)


def collapse(value):
    return " ".join(re.split(r"[ \t\n\r]+", value.strip(" \t\n\r")))


def local_name(qname):
    return qname.split(":", 1)[1] if ":" in qname else qname


def start_tag(name, attributes):
    return "<%s%s>" % (name, "".join(' %s="%s"' % a for a in sorted(attributes)))


def canonical_of_signals(out):
    parts, open_names, start = [], [], None
    for line in out.decode("utf-8").split("\n")[1:-1]:
        kind, _, rest = line.partition(" ")
        if kind == "ATTR":
            name, _, value = rest.split("}", 1)[1].partition("=")
            start[1].append((unescape_signal(name), escape(unescape_signal(value))))
            continue
        if start:
            parts.append(start_tag(*start))
            start = None
        if kind == "START":
            start = (unescape_signal(rest.split("}", 1)[1]), [])
            open_names.append(start[0])
        elif kind == "END":
            parts.append("</%s>" % open_names.pop())
        else:
            parts.append(escape(unescape_signal(rest)))
    return "".join(parts)


def canonical_of_output(text):
    text = CANON_PI_RE.sub("", CANON_DOCTYPE_RE.sub("", text, count=1))
    parts, at = [], 0
    tag_re = re.compile(CANON_START_RE.pattern + "|" + CANON_END_RE.pattern)
    for m in tag_re.finditer(text):
        parts.append(escape(unescape_canonical(text[at:m.start()])))
        at = m.end()
        if m.group(1) is not None:
            attributes = [(local_name(n), escape(collapse(unescape_canonical(v))))
                          for n, v in CANON_ATTR_RE.findall(m.group(2))]
            parts.append(start_tag(local_name(m.group(1)), attributes))
        else:
            parts.append("</%s>" % local_name(m.group(3)))
    parts.append(escape(unescape_canonical(text[at:])))
    return "".join(parts)


def output_difference(out, output_path):
    """Where the signals of an accepted document differ from the canonical output, or None."""
    with open(output_path, "rb") as f:
        want = canonical_of_output(f.read().decode("utf-8"))
    got = canonical_of_signals(out)
    if got == want:
        return None
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return "content differs from %s at character %d: signals %r, canonical %r" % (
        os.path.basename(output_path), at, got[max(0, at - 20):at + 40],
        want[max(0, at - 20):at + 40])


def judge(test, returncode, stdout, stderr):
    """("accepted" | "accepted, other content" | "refused" | "broken", message) of a run of the
    tool on the test's document."""
    err = stderr.decode("utf-8", "replace")
    if returncode == 0:
        if stderr:
            return "broken", "exit 0 with %r on standard error" % err[:200]
        problem = stream_problem(stdout)
        if problem:
            return "broken", "bad signal stream: " + problem
        if test.output and os.path.isfile(test.output):
            difference = output_difference(stdout, test.output)
            if difference:
                return "accepted, other content", difference
        return "accepted", ""
    if returncode == 2:
        if stderr.startswith(REPORT_PREFIX) and stderr.count(b"\n") == 1 and err.endswith("\n"):
            return "refused", err[len(REPORT_PREFIX) :].strip()
        return "broken", "exit 2 with a malformed report %r" % err[:300]
    # A sanitizer's report begins with what went wrong and where.
    if returncode < 0:
        return "broken", "killed by signal %d; stderr %r" % (-returncode, err[:600])
    return "broken", "exit status %d; stderr %r" % (returncode, err[:600])


def run(tool, test):
    """The verdict of a run of the tool with the test's document on standard input."""
    try:
        with open(test.path, "rb") as f:
            r = subprocess.run(
                [tool], stdin=f, capture_output=True, timeout=TIMEOUT_SECONDS
            )
    except subprocess.TimeoutExpired:
        return "broken", "no answer in %d s" % TIMEOUT_SECONDS
    return judge(test, r.returncode, r.stdout, r.stderr)


def run_batch(tool, tests):
    """The verdicts of `tests`, their documents read by one process (`xmlsignals --batch`),
    which gives each document's exit status, standard output and standard error as a run on it
    alone would. Anything but a clean end of that process (a crash, a sanitizer's report, a
    time-out) runs each of the tests alone instead, so that the fault is pinned on its document
    and judged as before."""
    try:
        r = subprocess.run([tool, "--batch"] + [t.path for t in tests], capture_output=True,
                           timeout=TIMEOUT_SECONDS)
        results, at = [], 0
        if r.returncode == 0 and not r.stderr:
            for test in tests:
                end = r.stdout.index(b"\n", at)
                status, out_size, err_size = (int(n) for n in r.stdout[at:end].split(b" "))
                out = r.stdout[end + 1 : end + 1 + out_size]
                err = r.stdout[end + 1 + out_size : end + 1 + out_size + err_size]
                at = end + 1 + out_size + err_size
                results.append(judge(test, status, out, err))
            if at == len(r.stdout):
                return results
    except (subprocess.TimeoutExpired, ValueError):
        pass
    return [run(tool, t) for t in tests]


def expected_outcomes(test):
    return {
        "not-wf": {"refused"},
        "valid": {"accepted"},
        "invalid": {"accepted"},
        "error": {"accepted", "refused"},
    }[test.type]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--shared", required=True)
    ap.add_argument("--print-differences", action="store_true")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--one-per-process", action="store_true",
                    help="run each document in a process of its own, as a user would")
    args = ap.parse_args()

    index = os.path.join(args.shared, "xmlconf", "xmlconf.xml")
    if not os.path.isfile(index):
        print("conformance: skipped, %s is absent" % index)
        return 77
    tool = os.path.abspath(os.path.join(args.build, "xmlsignals"))
    if not os.access(tool, os.X_OK):
        print("conformance: %s is missing" % tool)
        return 1

    tests = read_suite(index)
    listed, problems = read_expectations(EXPECTATIONS)
    ids = {}
    for t in tests:
        if t.type not in ("valid", "invalid", "not-wf", "error") or not t.id or not t.uri:
            problems.append("%s: malformed TEST %s (TYPE %r)" % (t.listed_in, t.id, t.type))
        elif t.id in ids:
            problems.append("%s: test id %s also in %s" % (t.listed_in, t.id, ids[t.id].listed_in))
        elif not os.path.isfile(t.path):
            problems.append("%s: test %s: no file %s" % (t.listed_in, t.id, t.path))
        ids.setdefault(t.id, t)
    for test_id in listed:
        if test_id not in ids:
            problems.append("conformance_expectations.txt: no test %s in the suite" % test_id)
    runnable = [t for t in tests if t.type in ("valid", "invalid", "not-wf", "error")
                and os.path.isfile(t.path) and ids.get(t.id) is t]

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        if args.one_per_process:
            results = list(pool.map(lambda t: run(tool, t), runnable))
        else:
            # A few hundred documents a process: one process each would spend most of the time
            # starting processes (and, in a sanitizer build, the sanitizer).
            batches = [runnable[i : i + BATCH] for i in range(0, len(runnable), BATCH)]
            results = [r for rs in pool.map(lambda b: run_batch(tool, b), batches) for r in rs]

    failed = []  # (test, outcome, message, why)
    differences = []  # (test, outcome, message)
    explained = {}
    for test, (outcome, message) in zip(runnable, results):
        if outcome == "broken":
            failed.append((test, outcome, message, "broken"))
            continue
        differs = outcome not in expected_outcomes(test)
        if differs:
            differences.append((test, outcome, message))
        rule = listed.get(test.id)
        if differs and rule is None:
            failed.append((test, outcome, message, "unexpected difference"))
        elif not differs and rule is not None:
            failed.append((test, outcome, message,
                           "listed as '%s' but no longer differs" % rule))
        elif differs:
            explained[rule] = explained.get(rule, 0) + 1

    if args.print_differences:
        for test, outcome, message in differences:
            print("%s %s  # %s %s: %s" % (test.id, listed.get(test.id, "?"), test.type, outcome,
                                          message))

    root = os.path.dirname(os.path.abspath(index))
    for test, outcome, message, why in sorted(failed, key=lambda f: f[0].id):
        print("FAIL %s (%s, %s): %s" % (test.id, test.type, why, outcome))
        print("     uri %s" % os.path.relpath(test.path, root))
        if message:
            print("     %s" % message)
        print("     about: %s" % test.description[:150])
    for p in problems:
        print("PROBLEM %s" % p)
    compared = sum(1 for test, (outcome, _) in zip(runnable, results)
                   if outcome.startswith("accepted") and test.output
                   and os.path.isfile(test.output))
    broken = sum(1 for f in failed if f[1] == "broken")
    print("conformance: %d tests (%d contents compared with canonical outputs); %d as XML 1.0 "
          "says, %d differ as listed (%s)" % (
        len(runnable), compared, len(runnable) - len(differences) - broken,
        sum(explained.values()),
        ", ".join("%s %d" % kv for kv in sorted(explained.items())) or "none"))
    print("conformance: %d passed, %d failed" % (len(runnable) - len(failed), len(failed)))
    return 1 if failed or problems else 0


if __name__ == "__main__":
    sys.exit(main())
