"""gpxwkt.dask.read_dataframe: many GPX documents as one Dask DataFrame, read by the workers of
a Dask cluster, a partition per group of documents."""

from typing import Iterable, Optional

import distributed
# From the module that defines it: dask.dataframe does not re-export it to mypy --strict.
from dask.dataframe.core import DataFrame

from gpxwkt import Errors, Layer, Sources

__all__ = ["read_dataframe", "check_workers"]

class _Frame(DataFrame):
    """What read_dataframe gives (a Dask DataFrame, the geometry as WKB bytes) with the failed
    documents: file, kind, description, line, column, element, hint (objects) and kept (int64)."""

    failures: DataFrame

def check_workers(client: distributed.Client) -> None: ...
def read_dataframe(
    sources: Sources,
    layer: Layer = "track_points",
    fields: Optional[Iterable[str]] = None,
    *,
    files_per_partition: int = 16,
    errors: Errors = "raise",
    partial: bool = False,
    # layer="tracks" only: each track's figures as columns, as gpxwkt.read_dataframe's.
    figures: bool = False,
    client: Optional[distributed.Client] = None,
) -> _Frame: ...
