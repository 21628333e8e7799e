"""python3 -m gpxwkt SOURCES... -o OUT [--layer L] [--figures] [--threads N] [--partial]: many
GPX documents (paths, directories, glob patterns) into one file, its format by OUT's ending: a
GeoPackage (.gpkg) or FlatGeobuf (.fgb) through GDAL, CSV with the geometry as WKT (.csv), or
newline-delimited GeoJSON (.geojsonl, .ndjson, .geojsons). A progress bar and a summary of the
failures on standard error. With --figures (--layer tracks only), each track's figures follow
its fields, as gpxwkt.read_dataframe(..., figures=True) gives them, the durations in seconds.
With --partial, a document whose reading was refused (a file cut short, most often) gives the
rows read whole before the refusal, and is still listed among the failures with the rows it
kept. Exit status 0 when every document converted, 1 when some failed (the others written, and
what the failed ones kept), 2 when nothing could be written: no document converted and no row
kept, a bad argument, or an output that could not be made.

The rows are written from the read's arrays, without a frame: CSV by the csv module, the
geometry's WKT made from the coordinates as shapely writes it; the GDAL formats through a
SQLite table of GDAL's making, filled by one sqlite3 statement, which GDAL converts in one
call, so that no row costs a Python call to GDAL."""

import argparse
import os
import sys

import pandas

import gpxwkt

# OUT's ending: GDAL's driver, or "CSV".
FORMATS = {".gpkg": "GPKG", ".fgb": "FlatGeobuf", ".csv": "CSV", ".geojsonl": "GeoJSONSeq",
           ".ndjson": "GeoJSONSeq", ".geojsons": "GeoJSONSeq"}
LAYERS = ["waypoints", "routes", "tracks", "route_points", "track_points"]


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m gpxwkt",
        description="Many GPX documents into one GeoPackage, FlatGeobuf, CSV or "
                    "newline-delimited GeoJSON file, by the output's ending.")
    parser.add_argument("sources", nargs="+", metavar="SOURCE",
                        help="a GPX file, a directory (every .gpx in it, any case, "
                             "recursively) or a glob pattern")
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="the file to write: " + ", ".join(FORMATS))
    parser.add_argument("--layer", default="track_points", choices=LAYERS,
                        help="the layer to write (default track_points)")
    parser.add_argument("--threads", type=int, default=None, metavar="N",
                        help="documents read at once (default: the cores it may run on)")
    parser.add_argument("--partial", action="store_true",
                        help="keep the rows a refused document (a file cut short) gave before "
                             "its refusal; it is still counted among the failures")
    parser.add_argument("--figures", action="store_true",
                        help="with --layer tracks: each track's figures as fields after its "
                             "own (lengths in metres, times in UTC, durations in seconds)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.figures and args.layer != "tracks":
        parser.error(f"--figures needs --layer tracks, not --layer {args.layer}")
    ending = os.path.splitext(args.output)[1].lower()
    if ending not in FORMATS:
        parser.error(f"OUT must end with one of {', '.join(FORMATS)}: {args.output}")
    if args.threads is not None and args.threads < 1:
        parser.error("--threads must be at least 1")
    args.format = FORMATS[ending]
    return args


# GDAL's field type of each kind of column, as it is given to the intermediate table.
_GDAL_TYPES = {"int": "Integer64", "real": "Real", "str": "String", "datetime": "DateTime"}


def _cells(name, a):
    """(kind, values for GDAL, values for the CSV) of one array of a read: Python lists with
    None where a value is absent. Integers and reals as Python numbers; strings as they are;
    times as text: ISO 8601 in UTC ("Z") to the microsecond for GDAL, which keeps no finer,
    and for the CSV as pandas writes a frame's column (space-separated; the fraction's digits
    those the column needs) or, for a time outside datetime64[ns]'s years, as str() of its
    datetime; durations as seconds (reals). A column without a value gives an iterator of
    None instead of its lists (most of the sensor columns of most rides): no list to make."""
    import itertools

    import numpy

    kind = a.dtype.kind
    absent = {"f": numpy.isnan, "m": numpy.isnat, "M": numpy.isnat}.get(
        kind, lambda a: a == None)  # noqa: E711 (elementwise on objects)
    if kind not in "iub" and absent(a).all():
        return ({"f": "real", "m": "real", "M": "datetime"}.get(kind, "str"),
                itertools.repeat(None, len(a)), itertools.repeat(None, len(a)))
    if kind in "iub":
        values = a.astype(numpy.int64).tolist()
        return "int", values, values
    if kind == "f":
        o = a.astype(object)
        o[numpy.isnan(a)] = None
        values = o.tolist()
        return "real", values, values
    if kind == "m":
        seconds = a / numpy.timedelta64(1, "s")
        o = seconds.astype(object)
        o[numpy.isnan(seconds)] = None
        values = o.tolist()
        return "real", values, values
    if kind == "M":
        absent = numpy.isnat(a)
        micro = a.astype("datetime64[us]")
        gdal = numpy.datetime_as_string(micro, unit="us", timezone="UTC").astype(object)
        gdal[absent] = None
        if a.dtype == numpy.dtype("datetime64[ns]"):
            # pandas' own format: the finest unit any time of the column needs.
            ns = a.view(numpy.int64)[~absent]
            unit = next((u for u, step in [("s", 10**9), ("ms", 10**6), ("us", 10**3)]
                         if not (ns % step).any()), "ns")
            text = numpy.datetime_as_string(a, unit=unit)
        else:
            # str() of a datetime: the microseconds only where they are not 0.
            text = numpy.where(micro.astype("datetime64[s]") == micro,
                               numpy.datetime_as_string(micro, unit="s"),
                               numpy.datetime_as_string(micro, unit="us"))
        # The date and the time apart by a space: the T of each, at the same place in every
        # time of four-digit years (those of datetime64[ns] all), or one by one.
        if len(text) and a.dtype == numpy.dtype("datetime64[ns]"):
            chars = text.view(numpy.uint32).reshape(len(text), -1)
            chars[:, 10] = ord(" ")
            csv = text.astype(object)
        else:
            csv = numpy.array([t.replace("T", " ") for t in text.tolist()], dtype=object)
        csv[absent] = None
        return "datetime", gdal.tolist(), csv.tolist()
    if kind == "O":
        values = a.tolist()  # text, None where absent
        return "str", values, values
    raise TypeError(f"the {name} column's type {a.dtype} has no field type")


def _number_text(a):
    """Each float of `a` as GEOS writes a coordinate in WKT (shapely's to_wkt): the shortest
    text that reads back as the same float, in fixed notation, without a trailing ".0"."""
    import numpy

    text = a.astype(str)
    tiny = numpy.flatnonzero(numpy.char.find(text, "e") >= 0)
    out = text.astype(object)
    for i in tiny:  # |x| under 1e-4 (numpy writes an exponent there)
        out[i] = numpy.format_float_positional(a[i], unique=True, trim="-")
    return [t[:-2] if t.endswith(".0") else t for t in out.tolist()]


def _wkt(arrays, layer):
    """The WKT of each row's geometry, as shapely 1.8 writes the frame's shapes."""
    if "lon" in arrays:
        return [f"POINT ({x} {y})" for x, y in zip(_number_text(arrays["lon"]),
                                                   _number_text(arrays["lat"]))]
    out = []
    for parts in arrays["lines"]:
        lines = ["(" + ", ".join(f"{x} {y}" for x, y in zip(_number_text(p[:, 0]),
                                                            _number_text(p[:, 1]))) + ")"
                 for p in parts if len(p) >= 2]
        if not lines:
            out.append("GEOMETRYCOLLECTION EMPTY")
        elif layer == "tracks":
            out.append("MULTILINESTRING (" + ", ".join(lines) + ")")
        else:
            out.append("LINESTRING " + lines[0])
    return out


def _write_csv(path, names, columns, wkt):
    import csv
    with open(path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(names + ["geometry"])
        out.writerows(zip(*columns, wkt))


def _write_gdal(path, layer, driver, names, kinds, columns, arrays):
    """The table written once into a SQLite database of GDAL's making (its rows put in by
    sqlite3, a statement for them all), then converted by GDAL in one call: every row, field
    and null goes through GDAL's C code only."""
    import sqlite3
    import tempfile

    import numpy
    from osgeo import gdal, ogr, osr

    from gpxwkt import dask as frames  # the WKB of the read's arrays, made in one go

    gdal.UseExceptions()
    if "lon" in arrays:
        geometry, kind = frames._point_wkb(arrays["lon"], arrays["lat"]), ogr.wkbPoint
    else:
        multi = layer == "tracks"
        geometry = frames._line_wkb(arrays["lines"], multi)
        # A row without a line of two points has no geometry; the layer's type is then
        # Unknown, as GeoPandas declared it.
        empty = numpy.array([g == frames._EMPTY for g in geometry], dtype=bool)
        geometry[empty] = None
        kind = ogr.wkbUnknown if empty.any() else (ogr.wkbMultiLineString if multi else
                                                   ogr.wkbLineString)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    with tempfile.TemporaryDirectory(prefix="gpxwkt-") as folder:
        table = os.path.join(folder, "table.sqlite")
        ds = ogr.GetDriverByName("SQLite").CreateDataSource(table)
        made = ds.CreateLayer("t", srs, kind, ["FORMAT=WKB", "SPATIAL_INDEX=NO",
                                               "GEOMETRY_NAME=geometry", "LAUNDER=NO"])
        for name, k in zip(names, kinds):
            made.CreateField(ogr.FieldDefn(name, getattr(ogr, "OFT" + _GDAL_TYPES[k])))
        ds = made = None
        # Only the columns with a value: the others' cells are NULL by default.
        given = [i for i, c in enumerate(columns) if isinstance(c, list)]
        quoted = ", ".join('"' + n.replace('"', '""') + '"'
                           for n in [names[i] for i in given] + ["geometry"])
        with sqlite3.connect(table) as db:
            db.execute("PRAGMA journal_mode=OFF")
            db.execute("PRAGMA synchronous=OFF")
            db.executemany(f"INSERT INTO t ({quoted}) VALUES ({', '.join('?' * (len(given) + 1))})",
                           zip(*[columns[i] for i in given], geometry.tolist()))
        db.close()
        # The layer's name: the one asked for in a GeoPackage, else the file's, as GDAL names
        # a layer it makes itself.
        stem = os.path.splitext(os.path.basename(path))[0]
        # FlatGeobuf's spatial index would put the features in the index's order, and
        # GeoJSON's coordinates keep 7 decimals unless told.
        options = {"GPKG": ["FID=fid", "GEOMETRY_NAME=geom"],
                   "FlatGeobuf": ["SPATIAL_INDEX=NO"],
                   "GeoJSONSeq": ["COORDINATE_PRECISION=15"]}[driver]
        # GDAL's warnings (GeoJSON has no type for times: they are text there, as always)
        # stay off standard error; its errors are raised.
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        try:
            done = gdal.VectorTranslate(path, table, format=driver, layers=["t"],
                                        layerName=layer if driver == "GPKG" else stem,
                                        layerCreationOptions=options)
            if done is None:
                raise RuntimeError(gdal.GetLastErrorMsg() or "GDAL could not write it")
            done = None
        finally:
            gdal.PopErrorHandler()


def write(arrays, path, layer, driver):
    """Writes the read's arrays (gpxwkt.read's, of many documents) to `path` (replaced if it
    exists): the columns of gpxwkt.read_dataframe's frame, `file` first, the geometry last."""
    if os.path.exists(path):
        os.remove(path)
    names = [n for n in arrays if n not in ("lon", "lat", "lines")]
    cells = [_cells(n, arrays[n]) for n in names]
    if driver == "CSV":
        _write_csv(path, names, [c[2] for c in cells], _wkt(arrays, layer))
    else:
        _write_gdal(path, layer, driver, names, [c[0] for c in cells], [c[1] for c in cells],
                    arrays)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    paths = [path for path, _ in gpxwkt._batch_sources(args.sources)]
    if not paths:
        print("gpxwkt: no GPX document among the sources", file=sys.stderr)
        return 2
    # The read's arrays, not a frame: the writers take columns, and no shapes need making.
    arrays = gpxwkt.read(paths, layer=args.layer, threads=args.threads, errors="skip",
                         progress=not args.quiet, partial=args.partial, figures=args.figures)
    failures = pandas.DataFrame(arrays.failures, columns=gpxwkt._FAILURE_COLUMNS)
    rows = len(arrays["file"])
    for row in failures.itertuples(index=False):
        place = f" (line {row.line}, column {row.column})" if row.line is not None else ""
        kept = f"; {row.kept} {args.layer} kept" if args.partial else ""
        print(f"gpxwkt: {row.file}: {row.kind}{place}: {row.description}{kept}", file=sys.stderr)
    converted = len(paths) - len(failures)
    summary = (f"gpxwkt: {converted} of {len(paths)} documents converted, {len(failures)} "
               f"failed")
    if args.partial:
        kept = int(failures["kept"].sum())
        summary += f" ({kept} {args.layer} kept of them)"
    if converted == 0 and rows == 0:
        print(f"{summary}: nothing written", file=sys.stderr)
        return 2
    try:
        write(arrays, args.output, args.layer, args.format)
    except Exception as e:  # GDAL's and the file system's failures alike
        print(f"{summary}; cannot write {args.output}: {e}", file=sys.stderr)
        return 2
    print(f"{summary}; {rows} {args.layer} written to {args.output}", file=sys.stderr)
    return 1 if len(failures) else 0


if __name__ == "__main__":
    sys.exit(main())
