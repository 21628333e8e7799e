"""gpxwkt.dask.read_dataframe: many GPX documents as one Dask DataFrame, read by the workers of
a Dask cluster (or Dask's own scheduler when no client is running), a partition per group of
documents.

The geometry is a column of WKB bytes (`geometry`): Debian has no dask-geopandas. The failures
are a second Dask DataFrame, the frame's attribute `failures`, of the same tasks (computing both
with dask.compute reads each document once): the columns of gpxwkt.read_dataframe's
attrs["failures"]. Before anything is read, every worker of the client is asked to import
gpxwkt; a worker without it (or with another version) raises RuntimeError naming it."""

import os

import gpxwkt

__all__ = ["read_dataframe", "check_workers"]


def _installed_version():
    """On a worker: gpxwkt's version, or why it cannot be imported."""
    try:
        import gpxwkt as module
    except ImportError as e:
        return f"cannot import gpxwkt: {e}"
    return module.__version__


def check_workers(client):
    """Raises RuntimeError naming every worker of `client` that lacks this gpxwkt's version."""
    # Sent by value (a function of no module): a worker without gpxwkt could not load one by
    # its module's name.
    import builtins
    import types
    probe = types.FunctionType(_installed_version.__code__, {"__builtins__": builtins},
                               "installed_version")
    found = client.run(probe)
    lacking = {w: v for w, v in found.items() if v != gpxwkt.__version__}
    if lacking:
        raise RuntimeError(f"gpxwkt {gpxwkt.__version__} is needed on every worker: " +
                           "; ".join(f"{w}: {v}" for w, v in sorted(lacking.items())))


# Every empty geometry as shapely 1.8 (Debian 12's) writes it, an empty GeometryCollection: a
# track without a line of two points, a route of fewer than two, as the local frame's to_wkb
# gives them.
_EMPTY = b"\x01\x07\x00\x00\x00\x00\x00\x00\x00"


def _point_wkb(lon, lat):
    """An object array of the Points' WKB (21 bytes each), made in one go."""
    import numpy

    # Little-endian: the byte order (1), the type (1: Point), x and y, packed.
    point = numpy.dtype([("order", "u1"), ("type", "<u4"), ("x", "<f8"), ("y", "<f8")])
    records = numpy.empty(len(lon), dtype=point)
    records["order"] = 1
    records["type"] = 1
    records["x"] = lon
    records["y"] = lat
    out = numpy.empty(len(lon), dtype=object)
    # A void item comes out as bytes, whole (a bytes dtype would drop trailing zero bytes).
    out[:] = records.view(numpy.dtype((numpy.void, point.itemsize))).tolist()
    return out


def _line_wkb(lines, multi):
    """An object array of the WKB of each row's parts: a MultiLineString of the parts of two
    points or more (multi), or a LineString of the first such part; the same as shapely's
    to_wkb of the shapes gpxwkt.read_dataframe makes."""
    import struct

    import numpy

    def head(kind, count):  # little-endian (1), the type (2 LineString, 5 MultiLineString)
        return struct.pack("<BII", 1, kind, count)

    def line(part):
        return head(2, len(part)) + numpy.ascontiguousarray(part, dtype="<f8").tobytes()

    out = numpy.empty(len(lines), dtype=object)
    for i, parts in enumerate(lines):
        kept = [p for p in parts if len(p) >= 2]
        if not kept:
            out[i] = _EMPTY
        elif multi:
            out[i] = b"".join([head(5, len(kept))] + [line(p) for p in kept])
        else:
            out[i] = line(kept[0])
    return out


def _table(arrays, layer):
    """The pandas DataFrame of a batch read's arrays: the columns of gpxwkt.read_dataframe's
    frame, its geometry as WKB in the last column, `geometry`."""
    import pandas

    arrays = dict(arrays)
    if "lines" in arrays:
        geometry = _line_wkb(arrays.pop("lines"), layer == "tracks")
    else:
        geometry = _point_wkb(arrays.pop("lon"), arrays.pop("lat"))
    gpxwkt._wide_times_as_objects(arrays, "gpxwkt.dask.read_dataframe")
    table = pandas.DataFrame(arrays)
    table["geometry"] = geometry
    return table


def _read_group(group, layer, fields, errors, partial=False, figures=False):
    """On a worker: (frame, failures) of one group of (source, name) pairs, the frame's geometry
    as WKB, its file column the names given."""
    import warnings

    import numpy
    import pandas

    with warnings.catch_warnings():
        # _table's own warning says what the column holds instead.
        warnings.filterwarnings("ignore", message="gpxwkt.read: ", category=UserWarning)
        arrays = gpxwkt.read([source for source, _ in group], layer=layer, fields=fields,
                             threads=1, errors=errors, partial=partial, figures=figures)
    names = [name for _, name in group]
    failures = pandas.DataFrame(arrays.failures, columns=gpxwkt._FAILURE_COLUMNS)
    # The documents as read (absolute paths, or indexes in the group) back to their names.
    read_as = {(s if not isinstance(s, (bytes, bytearray, memoryview)) else i): names[i]
               for i, (s, _) in enumerate(group)}
    table = _table(arrays, layer)
    # A document's rows are a run of the file column: each run's name, repeated.
    files = arrays["file"]
    starts = numpy.flatnonzero(numpy.concatenate(([True], files[1:] != files[:-1]))) \
        if len(files) else numpy.empty(0, dtype=numpy.intp)
    heads = numpy.empty(len(starts), dtype=object)
    heads[:] = [read_as[f] for f in files[starts]]
    table["file"] = numpy.repeat(heads, numpy.diff(numpy.append(starts, len(files))))
    named = numpy.empty(len(failures), dtype=object)  # object when empty too, as the local's
    named[:] = [read_as[f] for f in failures["file"]]
    failures["file"] = named
    return table, failures


def _client():
    try:
        import distributed
        return distributed.get_client()
    except (ImportError, ValueError):
        return None


def read_dataframe(sources, layer="track_points", fields=None, *, files_per_partition=16,
                   errors="raise", partial=False, figures=False, client=None):
    """The layer `layer` of every document of `sources` (as gpxwkt.read_dataframe takes them:
    a list, a directory, a glob pattern) as a Dask DataFrame, `files_per_partition` documents a
    partition, in the sources' order; columns as gpxwkt.read_dataframe's, `file` first, the
    geometry as WKB bytes. Paths are read by the workers, made absolute here (the file column
    keeps them as given): the workers need the same file system. errors="raise" makes computing
    the partition of a failed document raise its failure (with its file); errors="skip" leaves
    it out and lists it in the frame's `failures`, a second Dask DataFrame; with partial=True
    too, the rows a refused document gave before its refusal (a file cut short, most often) are
    kept in the frame and counted in the failures' `kept` column, as gpxwkt.read_dataframe
    does. figures=True (layer="tracks" only; ValueError otherwise) adds each track's figures
    as columns after its fields, as gpxwkt.read_dataframe(..., figures=True) does. The
    geometry is written from the read's arrays, the bytes shapely's to_wkb gives for
    gpxwkt.read_dataframe's shapes, without making the shapes.

    `client`: the distributed Client whose workers are checked first (by default the current
    one, if any)."""
    import dask
    import dask.dataframe

    if errors not in ("raise", "skip"):
        raise ValueError(f"errors must be 'raise' or 'skip', not {errors!r}")
    if not isinstance(files_per_partition, int) or files_per_partition < 1:
        raise ValueError("files_per_partition must be a positive int")
    client = client or _client()
    if client is not None:
        check_workers(client)
    pairs = []
    for source, name in gpxwkt._batch_sources(sources):
        if isinstance(source, str) or hasattr(source, "__fspath__"):
            source = os.path.abspath(os.fspath(source))
        pairs.append((source, name))
    groups = [pairs[i:i + files_per_partition] for i in range(0, len(pairs),
                                                               files_per_partition)]
    # The columns and their types, from a read of an empty document.
    meta, failure_meta = _read_group([(b"<gpx/>", 0)], layer, fields, "raise",
                                     figures=bool(figures))
    meta["file"] = meta["file"].astype(object)
    parts = [dask.delayed(_read_group, nout=2, pure=True)(g, layer, fields, errors,
                                                          bool(partial), bool(figures))
             for g in groups]
    if not parts:
        frame = dask.dataframe.from_pandas(meta, npartitions=1)
        frame.failures = dask.dataframe.from_pandas(failure_meta, npartitions=1)
        return frame
    frame = dask.dataframe.from_delayed([p[0] for p in parts], meta=meta, verify_meta=False)
    frame.failures = dask.dataframe.from_delayed([p[1] for p in parts], meta=failure_meta,
                                                 verify_meta=False)
    return frame
