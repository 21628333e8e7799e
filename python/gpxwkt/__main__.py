"""python3 -m gpxwkt SOURCES... -o OUT [--layer L] [--threads N] [--partial]: many GPX
documents (paths, directories, glob patterns) into one file, its format by OUT's ending: a
GeoPackage (.gpkg) or FlatGeobuf (.fgb) through GDAL, CSV with the geometry as WKT (.csv), or
newline-delimited GeoJSON (.geojsonl, .ndjson, .geojsons). A progress bar and a summary of the
failures on standard error. With --partial, a document whose reading was refused (a file cut
short, most often) gives the rows read whole before the refusal, and is still listed among the
failures with the rows it kept. Exit status 0 when every document converted, 1 when some failed
(the others written, and what the failed ones kept), 2 when nothing could be written: no
document converted and no row kept, a bad argument, or an output that could not be made."""

import argparse
import os
import sys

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
                        help="documents read at once (default: the machine's cores)")
    parser.add_argument("--partial", action="store_true",
                        help="keep the rows a refused document (a file cut short) gave before "
                             "its refusal; it is still counted among the failures")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    ending = os.path.splitext(args.output)[1].lower()
    if ending not in FORMATS:
        parser.error(f"OUT must end with one of {', '.join(FORMATS)}: {args.output}")
    if args.threads is not None and args.threads < 1:
        parser.error("--threads must be at least 1")
    args.format = FORMATS[ending]
    return args


def write(frame, path, layer, driver):
    """Writes `frame` to `path` (replaced if it exists)."""
    if os.path.exists(path):
        os.remove(path)
    if driver == "CSV":
        table = frame.drop(columns="geometry")
        table["geometry"] = frame.geometry.to_wkt()
        table.to_csv(path, index=False)
        return
    for name, column in frame.items():
        # GDAL's fields hold no NumPy object columns of mixed types: times that do not fit
        # datetime64[ns] come as datetime objects already; the rest of the objects are str.
        if column.dtype.kind == "M" and getattr(column.dtype, "tz", None) is None:
            frame[name] = column.dt.tz_localize("UTC")
    # GDAL's layer creation options: FlatGeobuf's spatial index would put the features in the
    # index's order, and GeoJSON's coordinates keep 7 decimals unless told.
    options = {"FlatGeobuf": {"SPATIAL_INDEX": "NO"},
               "GeoJSONSeq": {"COORDINATE_PRECISION": "15"}}.get(driver, {})
    frame.to_file(path, driver=driver, layer=layer if driver == "GPKG" else None, **options)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    paths = [path for path, _ in gpxwkt._batch_sources(args.sources)]
    if not paths:
        print("gpxwkt: no GPX document among the sources", file=sys.stderr)
        return 2
    frame = gpxwkt.read_dataframe(paths, layer=args.layer, threads=args.threads,
                                  errors="skip", progress=not args.quiet, partial=args.partial)
    failures = frame.attrs.pop("failures")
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
    if converted == 0 and len(frame) == 0:
        print(f"{summary}: nothing written", file=sys.stderr)
        return 2
    try:
        write(frame, args.output, args.layer, args.format)
    except Exception as e:  # GDAL's and the file system's failures alike
        print(f"{summary}; cannot write {args.output}: {e}", file=sys.stderr)
        return 2
    print(f"{summary}; {len(frame)} {args.layer} written to {args.output}", file=sys.stderr)
    return 1 if len(failures) else 0


if __name__ == "__main__":
    sys.exit(main())
