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


def _read_group(group, layer, fields, errors):
    """On a worker: (frame, failures) of one group of (source, name) pairs, the frame's geometry
    as WKB, its file column the names given."""
    import pandas

    frame = gpxwkt.read_dataframe([source for source, _ in group], layer=layer, fields=fields,
                                  threads=1, errors=errors)
    names = [name for _, name in group]
    failures = frame.attrs.pop("failures")
    # The documents as read (absolute paths, or indexes in the group) back to their names.
    read_as = {(s if not isinstance(s, (bytes, bytearray, memoryview)) else i): names[i]
               for i, (s, _) in enumerate(group)}
    table = pandas.DataFrame(frame.drop(columns="geometry"))
    table["file"] = [read_as[f] for f in table["file"]]
    table["geometry"] = frame.geometry.to_wkb().values
    failures["file"] = [read_as[f] for f in failures["file"]]
    return table.reset_index(drop=True), failures.reset_index(drop=True)


def _client():
    try:
        import distributed
        return distributed.get_client()
    except (ImportError, ValueError):
        return None


def read_dataframe(sources, layer="track_points", fields=None, *, files_per_partition=16,
                   errors="raise", client=None):
    """The layer `layer` of every document of `sources` (as gpxwkt.read_dataframe takes them:
    a list, a directory, a glob pattern) as a Dask DataFrame, `files_per_partition` documents a
    partition, in the sources' order; columns as gpxwkt.read_dataframe's, `file` first, the
    geometry as WKB bytes. Paths are read by the workers, made absolute here (the file column
    keeps them as given): the workers need the same file system. errors="raise" makes computing
    the partition of a failed document raise its failure (with its file); errors="skip" leaves
    it out and lists it in the frame's `failures`, a second Dask DataFrame.

    `client`: the distributed Client whose workers are checked first (by default the current
    one, if any)."""
    import dask
    import dask.dataframe
    import pandas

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
    empty = gpxwkt.read_dataframe([b"<gpx/>"], layer=layer, fields=fields)
    meta = pandas.DataFrame(empty.drop(columns="geometry")).iloc[:0]
    meta["file"] = meta["file"].astype(object)
    meta["geometry"] = pandas.Series([], dtype=object)
    failure_meta = empty.attrs["failures"].iloc[:0]
    parts = [dask.delayed(_read_group, nout=2, pure=True)(g, layer, fields, errors)
             for g in groups]
    if not parts:
        frame = dask.dataframe.from_pandas(meta, npartitions=1)
        frame.failures = dask.dataframe.from_pandas(failure_meta, npartitions=1)
        return frame
    frame = dask.dataframe.from_delayed([p[0] for p in parts], meta=meta, verify_meta=False)
    frame.failures = dask.dataframe.from_delayed([p[1] for p in parts], meta=failure_meta,
                                                 verify_meta=False)
    return frame
