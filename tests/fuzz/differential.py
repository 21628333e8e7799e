#!/usr/bin/env python3
"""Differential check of the XML reader against expat (Python's pyexpat), and of gpxwkt's points
against an extraction over expat.

Documents are generated where both readers follow the same rules: no document type declaration,
only the five predefined entities, namespace-well-formed, UTF-8, nothing after the root, names
of ASCII and a few letters both name rules accept, no repeated attribute. Some are then broken by
a small mutation (a byte deleted, inserted, replaced, or the document cut short); a mutation that
leaves those rules (say by making two attributes of the same name, or text after the root) is
left out rather than compared.

  reader: `xmlsignals` against expat: the same verdict; when both accept, the same elements
          (namespace URI and local name), namespace declarations, other attributes (values
          trimmed and collapsed as the reader does for every attribute), and text, merged
          between tags as the reader merges it.
  points: `gpxwkt` on generated GPX documents against the track points picked out of expat's
          events by the same rules, each written with "%f".

Run alone: differential.py --build DIR [--count N] [--seed S]; exit status 1 on a disagreement,
each shown with its document.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import xml.parsers.expat as expat

XMLNS = "http://www.w3.org/2000/xmlns/"
XML = "http://www.w3.org/XML/1998/namespace"
SEP = "\x01"

# Name characters both expat and the reader accept.
NAME_START = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_\u00e9\u4e2d"
NAME_MORE = NAME_START + "0123456789.-\u00b7"
TEXT_CHARS = ["a", "b", " ", "\n", "\t", "\r\n", "\r", "]", ">", "\"", "'", "\u00e9", "\u20ac",
              "\U0001f6b2", "\ufffd", "&amp;", "&lt;", "&gt;", "&apos;", "&quot;", "&#10;",
              "&#13;", "&#x9;", "&#32;", "&#xE9;", "&#x1F6B2;", "&#60;", "]]", "x"]


def escape(s):
    """The escaping of xmlsignals: backslash, LF, CR, tab by name, other controls and DEL hex."""
    out = []
    for ch in s:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif c < 0x20 or c == 0x7F:
            out.append("\\x%02X" % c)
        else:
            out.append(ch)
    return "".join(out)


def normalise_value(v):
    """Attribute white space as the reader leaves it: trimmed, inner runs one space."""
    return " ".join(re.split(r"[ \t\n\r]+", v.strip(" \t\n\r"))) if v.strip(" \t\n\r") else ""


class generator:
    def __init__(self, rnd):
        self.r = rnd

    def name(self, short=False):
        r = self.r
        n = r.choice(NAME_START)
        for _ in range(r.randrange(0 if short else 1, 4 if short else 8)):
            n += r.choice(NAME_MORE)
        return n

    def text(self):
        r = self.r
        parts = []
        for _ in range(r.randrange(0, 6)):
            k = r.random()
            if k < 0.1:
                parts.append("<!--%s-->" % r.choice(["", " c ", "a-b", "\u00e9"]))
            elif k < 0.17:
                parts.append("<?%s %s?>" % (self.name(True).replace("\u4e2d", "p"),
                                            r.choice(["", "d", "?", "a b"])))
            elif k < 0.27:
                parts.append("<![CDATA[%s]]>" % r.choice(["", "<&>", "]]", "a]b", "x\r\ny"]))
            else:
                t = "".join(r.choice(TEXT_CHARS) for _ in range(r.randrange(1, 6)))
                parts.append(t.replace("]]>", "]]&gt;"))
        return "".join(parts)

    def value(self, quote):
        r = self.r
        chars = ["a", "1", " ", "  ", "\t", "\n", "\r\n", "&#10;", "&#9;", "&#32;", "&amp;",
                 "&lt;", "&quot;", "&apos;", "\u00e9", ">", "\U0001f6b2"]
        chars.append("'" if quote == '"' else '"')
        return "".join(r.choice(chars) for _ in range(r.randrange(0, 6)))

    def element(self, depth, scope):
        """An element: its start tag declares some prefixes; names use prefixes in scope."""
        r = self.r
        scope = dict(scope)
        decls = []
        for _ in range(r.choice([0, 0, 0, 1, 2])):
            prefix = r.choice(["", "p", "q", "ns1", "x"])
            uri = r.choice(["urn:a", "urn:b", "http://example.com/n", "urn:\u00e9"])
            if any(p == prefix for p, _ in decls):
                continue
            decls.append((prefix, uri))
            scope[prefix] = uri
        prefixes = [p for p in scope if p] + ["", "", ""]
        el_prefix = r.choice(prefixes)
        el = (el_prefix + ":" if el_prefix else "") + self.name()
        attrs = []
        seen = set()
        for prefix, uri in decls:
            attrs.append(("xmlns" + (":" + prefix if prefix else ""), uri))
        for _ in range(r.choice([0, 0, 1, 2, 3])):
            prefix = r.choice(prefixes + ["xml"])
            local = self.name(True)
            expanded = (scope.get(prefix, XML) if prefix else "", local)
            if expanded in seen or (not prefix and local == "xmlns"):
                continue
            seen.add(expanded)
            attrs.append(((prefix + ":" if prefix else "") + local, None))
        tag = "<" + el
        for n, v in attrs:
            q = r.choice(['"', "'"])
            v = self.value(q) if v is None else v
            tag += r.choice([" ", "\n", "\t ", "  "]) + n + r.choice(["=", " = ", "\n="]) + q + v + q
        tag += r.choice(["", "", " ", "\n"])
        if depth > 4 or r.random() < 0.25:
            return tag + "/>"
        body = [self.text()]
        for _ in range(r.randrange(0, 4)):
            body.append(self.element(depth + 1, scope))
            body.append(self.text())
        return tag + ">" + "".join(body) + "</" + el + r.choice(["", " ", "\n"]) + ">"

    def document(self):
        r = self.r
        head = r.choice(["", "", '<?xml version="1.0"?>', "<?xml version='1.0' encoding='UTF-8'?>",
                         '<?xml version="1.0" encoding="utf-8" standalone="yes"?>\n',
                         "\ufeff"])
        misc = r.choice(["", "\n", "<!-- c -->\n", "<?pi x?>", " \r\n "])
        return (head + misc + self.element(0, {}) + r.choice(["", "\n", "<!--end-->"])).encode()


def mutate(rnd, doc):
    k = rnd.random()
    if not doc:
        return doc
    i = rnd.randrange(len(doc))
    if k < 0.25:
        return doc[:i]
    if k < 0.5:
        return doc[:i] + doc[i + 1:]
    b = bytes([rnd.choice(b"<>&;:/=\"'!?-[]x \x00\x01\x80\xc3\xff")])
    if k < 0.75:
        return doc[:i] + b + doc[i:]
    return doc[:i] + b + doc[i + 1:]


class out_of_scope(Exception):
    """The document leaves the rules both readers share."""


def expat_signals(doc):
    """expat's reading as xmlsignals lines, or None when it refuses the document."""
    declared = re.match(rb"(\xef\xbb\xbf)?<\?xml[^>]*encoding\s*=\s*[\"']([^\"']*)", doc)
    if declared and declared.group(2).lower() != b"utf-8":
        # expat reads the encodings Python knows, the reader a fixed few.
        raise out_of_scope("encoding " + repr(declared.group(2)))
    version = re.match(rb"(\xef\xbb\xbf)?<\?xml\s+version\s*=\s*[\"']([^\"']*)", doc)
    if version and version.group(2) != b"1.0":
        # expat takes any version text; the reader 1.0 and 1.1 only, as XML 1.0 asks.
        raise out_of_scope("version " + repr(version.group(2)))
    if re.match(rb"(\xef\xbb\xbf)?<\?xml[^>]*[\"'](encoding|standalone)", doc):
        # The reader does not require white space between the declaration's parts.
        raise out_of_scope("no white space in the XML declaration")
    p = expat.ParserCreate(namespace_separator=SEP)
    p.ordered_attributes = True
    lines = []
    text = []
    decls = []
    depth = [0]
    done = [False]

    def flush():
        if text:
            t = "".join(text)
            if t:
                lines.append("TEXT " + escape(t))
            text.clear()

    def name_of(n):
        if SEP in n:
            uri, local = n.split(SEP, 1)
        else:
            uri, local = "", n
        # A namespace name is an attribute value too: the reader trims and collapses it.
        return "{" + escape(normalise_value(uri)) + "}" + escape(local)

    def start_ns(prefix, uri):
        decls.append("NS %s=%s" % (prefix or "", escape(normalise_value(uri or ""))))

    def start(name, attrs):
        if done[0]:
            raise out_of_scope("a second root")
        flush()
        lines.append("START " + name_of(name))
        lines.extend(sorted(decls))
        decls.clear()
        for k in range(0, len(attrs), 2):
            lines.append("ATTR %s=%s" % (name_of(attrs[k]), escape(normalise_value(attrs[k + 1]))))
        depth[0] += 1

    def end(name):
        flush()
        lines.append("END")
        depth[0] -= 1
        if depth[0] == 0:
            done[0] = True

    def chars(data):
        if depth[0] > 0:
            text.append(data)

    def doctype(*args):
        raise out_of_scope("a document type declaration")

    def default(data):
        if data.startswith("&"):
            raise out_of_scope("an entity expat leaves to a handler")

    p.StartNamespaceDeclHandler = start_ns
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.StartDoctypeDeclHandler = doctype
    p.DefaultHandler = default
    try:
        p.Parse(doc, True)
    except expat.ExpatError as e:
        if done[0]:
            # Whatever follows the root's end is never read by the reader.
            raise out_of_scope("after the root: " + str(e))
        if e.code in (expat.errors.codes[expat.errors.XML_ERROR_DUPLICATE_ATTRIBUTE],
                      expat.errors.codes[expat.errors.XML_ERROR_INCORRECT_ENCODING],
                      expat.errors.codes[expat.errors.XML_ERROR_UNKNOWN_ENCODING]):
            raise out_of_scope(str(e))
        return None
    return ["DOCTYPE"] + lines


def reader_signals(build, doc):
    """xmlsignals' reading with namespace declarations as NS lines, or None when it refuses."""
    p = subprocess.run([os.path.join(build, "xmlsignals")], input=doc, capture_output=True,
                       timeout=60)
    if p.returncode == 2:
        if not p.stderr.startswith(b"Fatal error: exception Xml_error("):
            raise AssertionError("unexpected failure: %r" % p.stderr)
        return None
    if p.returncode != 0 or p.stderr:
        raise AssertionError("xmlsignals: status %d, %r" % (p.returncode, p.stderr))
    # Put the declarations after each START, sorted, as the expat side has them.
    out = []
    decls_of = {}
    current = None
    for line in p.stdout.decode("utf-8").split("\n")[:-1]:
        if line.startswith("START "):
            current = len(out)
            out.append(line)
            decls_of[current] = []
        elif line.startswith("ATTR {%s}" % XMLNS):
            local, value = line[len("ATTR {%s}" % XMLNS):].split("=", 1)
            decls_of[current].append("NS %s=%s" % ("" if local == "xmlns" else local, value))
        else:
            out.append(line)
    result = []
    for i, line in enumerate(out):
        result.append(line)
        if i in decls_of:
            result.extend(sorted(decls_of[i]))
    return result


# ---------------------------------------------------------------------------- points

def gpx_document(rnd):
    """A GPX-shaped document: tracks, segments and points among other elements, namespaces,
    comments and text; coordinates in the forms strtod and Python's float read alike."""
    def number():
        k = rnd.random()
        if k < 0.6:
            return "%.*f" % (rnd.randrange(0, 9), rnd.uniform(-180, 180))
        return rnd.choice(["0", "-0", "1e3", "2.5E-1", ".5", "5.", "-0.0000005", "0.0000015",
                           "100.0546875", "1e-999", "1e308", "47.3664820", "+1.5"])

    def ws():
        return rnd.choice(["", "\n  ", " ", "\r\n\t"])

    gpx_p = rnd.choice(["", "g:"])
    ns = ' xmlns="http://www.topografix.com/GPX/1/1"' if not gpx_p else ' xmlns:g="urn:gpx"'
    parts = ["<%sgpx version='1.1'%s>" % (gpx_p, ns)]
    for _ in range(rnd.randrange(0, 4)):
        kind = rnd.random()
        if kind < 0.2:
            parts.append(ws() + "<wpt lat='1' lon='2'><name>w</name></wpt>")
            continue
        parts.append(ws() + "<%strk><name>t &amp; u</name>" % gpx_p)
        for _ in range(rnd.randrange(0, 3)):
            parts.append(ws() + "<trkseg>" if rnd.random() < 0.8 else ws() + "<x:trkseg xmlns:x='urn:x'>")
            closing = "</trkseg>" if parts[-1].endswith("<trkseg>") else "</x:trkseg>"
            for _ in range(rnd.randrange(0, 5)):
                attrs = ["lat='%s'" % number(), "lon='%s'" % number()]
                if rnd.random() < 0.3:
                    attrs.append("ele='1'")
                rnd.shuffle(attrs)
                inner = rnd.choice(["", "<ele>1</ele>", "<trkpt lat='9' lon='9'/>",
                                    "<!-- c --><extensions><a:b xmlns:a='urn:a'/></extensions>"])
                parts.append(ws() + "<trkpt %s>%s</trkpt>" % (" ".join(attrs), inner))
            parts.append(ws() + closing)
        parts.append(ws() + "</%strk>" % gpx_p)
    parts.append(ws() + "</%sgpx>" % gpx_p)
    doc = "".join(parts)
    if rnd.random() < 0.2:
        doc = "<root>text" + doc + "</root>"
    return doc.encode()


def expat_points(doc):
    """The WKT line by the extraction rules over expat's events, or the refusal's kind."""
    p = expat.ParserCreate(namespace_separator=SEP)
    p.ordered_attributes = True
    stack = []
    tracks = []
    state = {"found": False, "done": False}

    def local(n):
        return n.split(SEP, 1)[1] if SEP in n else n

    def start(name, attrs):
        if state["done"]:
            return
        n = local(name)
        if not state["found"]:
            state["found"] = n == "gpx"
            stack.append("gpx" if state["found"] else "above")
            return
        parent = stack[-1]
        role = "other"
        if parent == "gpx" and n == "trk":
            role = "trk"
            tracks.append([])
        elif parent == "trk" and n == "trkseg":
            role = "trkseg"
            tracks[-1].append([])
        elif parent == "trkseg" and n == "trkpt":
            names = [local(attrs[k]) for k in range(0, len(attrs), 2)]
            values = [normalise_value(attrs[k + 1]) for k in range(0, len(attrs), 2)]
            if "lat" not in names or "lon" not in names:
                raise LookupError("Not_found")
            lat, lon = values[names.index("lat")], values[names.index("lon")]
            tracks[-1][-1].append("%f %f" % (float(lon), float(lat)))
            role = "trkpt"
        stack.append(role)

    def end(name):
        if state["done"]:
            return
        if not state["found"]:
            raise LookupError("Root_not_found")
        if stack.pop() == "gpx":
            state["done"] = True

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.Parse(doc, True)
    count = sum(len(s) for t in tracks for s in t)
    if count < 2:
        return "refused"
    return "MULTILINESTRING (" + ", ".join(
        "(" + ", ".join(s) + ")" for t in tracks for s in t) + ")\n"


def gpxwkt_points(build, doc):
    p = subprocess.run([os.path.join(build, "gpxwkt")], input=doc, capture_output=True,
                       timeout=60)
    if p.returncode == 1:
        return "refused"
    if p.returncode != 0:
        raise AssertionError("gpxwkt: status %d, %r" % (p.returncode, p.stderr))
    return p.stdout.decode()


# ---------------------------------------------------------------------------- driver

def show(doc):
    return repr(doc if len(doc) < 600 else doc[:300] + b"..." + doc[-300:])


def run(build, count, seed, log=print):
    """Compares `count` documents of each kind; returns the number of disagreements."""
    rnd = random.Random(seed)
    g = generator(rnd)
    problems = 0
    compared = {"accepted": 0, "refused": 0, "out of scope": 0, "points": 0}
    for i in range(count):
        doc = g.document()
        if i % 2:
            doc = mutate(rnd, doc)
        try:
            want = expat_signals(doc)
        except out_of_scope:
            compared["out of scope"] += 1
            continue
        got = reader_signals(build, doc)
        compared["refused" if want is None else "accepted"] += 1
        if (got is None) != (want is None):
            problems += 1
            log("DISAGREE verdict: reader %s, expat %s\n  %s" % (
                "refuses" if got is None else "accepts", "refuses" if want is None else "accepts",
                show(doc)))
        elif got is not None and got != want:
            problems += 1
            first = next(k for k in range(max(len(got), len(want)))
                         if k >= len(got) or k >= len(want) or got[k] != want[k])
            log("DISAGREE signals at line %d: reader %r, expat %r\n  %s" % (
                first, got[first] if first < len(got) else None,
                want[first] if first < len(want) else None, show(doc)))
    for i in range(count):
        doc = gpx_document(rnd)
        want = expat_points(doc)
        got = gpxwkt_points(build, doc)
        compared["points"] += 1
        if got != want:
            problems += 1
            log("DISAGREE points: gpxwkt %r, expat %r\n  %s" % (got, want, show(doc)))
    log("differential: %s; %d disagreements" % (
        ", ".join("%s %d" % kv for kv in compared.items()), problems))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--shared")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    return 1 if run(a.build, a.count, a.seed) else 0


if __name__ == "__main__":
    sys.exit(main())
