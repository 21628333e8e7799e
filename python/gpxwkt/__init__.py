# The gpxwkt package: the engine is the extension gpxwkt._gpxwkt, whose functions, classes and
# docstring are this package's; gpxwkt.dask reads many documents across a Dask cluster, and
# `python3 -m gpxwkt` (__main__.py) converts many documents into one file from the shell.

from gpxwkt._gpxwkt import *  # noqa: F401,F403
from gpxwkt._gpxwkt import (  # noqa: F401
    __doc__,
    __version__,
    _batch_sources,
    _error,
    _FAILURE_COLUMNS,
    _is_batch,
    _read_batch,
    _read_many,
    _wide_times_as_objects,
)
