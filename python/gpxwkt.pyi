"""GPX tracks as WKT or NumPy arrays, by gpxwkt's own reader and writer."""

import mmap
import os
from typing import Any, ClassVar, Iterable, Literal, Optional, Protocol, Union

import numpy
import numpy.typing

__version__: str

class _BinaryReader(Protocol):
    def readinto(self, buffer: memoryview, /) -> int: ...

Source = Union[
    bytes,
    bytearray,
    memoryview,
    mmap.mmap,
    str,
    os.PathLike[str],
    os.PathLike[bytes],
    _BinaryReader,
]

Kind = Literal[
    "too_few_points",
    "xml_error",
    "root_not_found",
    "bad_tree",
    "not_found",
    "failure",
    "bad_value",
    "sys_error",
    "out_of_memory",
]

def wkt(source: Source, *, z: bool = False, m: bool = False, routes: bool = False) -> str: ...
def segments(
    source: Source, *, z: bool = False, m: bool = False, routes: bool = False
) -> list[numpy.typing.NDArray[numpy.float64]]: ...
def points(source: Source, *, routes: bool = False) -> dict[str, numpy.typing.NDArray[numpy.generic]]: ...
def figures(source: Source, by: Literal["track", "segment"] = "track", *, moving_speed: float = ...,
            climb_threshold: float = 1.0, speed_window: float = 10.0) -> dict[str, numpy.typing.NDArray[numpy.generic]]: ...

Layer = Literal["waypoints", "routes", "tracks", "route_points", "track_points"]

Errors = Literal["raise", "skip"]

# Many documents: a list or tuple of sources (paths and bytes-like objects; a directory or a
# pattern in it stands for its documents), a directory (every .gpx in it, any case,
# recursively) or a glob pattern.
Sources = Union[Source, list[Source], tuple[Source, ...]]

class Batch(dict[str, numpy.typing.NDArray[numpy.generic]]):
    """read's result for many documents: the arrays with `file` first, and the failures."""

    # file, kind, description, line, column, element, hint (objects) and kept (int64: the rows
    # partial=True kept of a refused document, 0 otherwise).
    failures: dict[str, numpy.typing.NDArray[numpy.generic]]

def read(
    source: Sources,
    layer: Layer = "track_points",
    fields: Optional[Iterable[str]] = None,
    *,
    threads: Optional[int] = None,
    errors: Errors = "raise",
    progress: bool = False,
    partial: bool = False,
    # layer="tracks" only: each track's figures as columns, as figures(source, by="track").
    figures: bool = False,
) -> dict[str, numpy.typing.NDArray[numpy.generic]]: ...
def read_dataframe(
    source: Sources,
    layer: Layer = "track_points",
    fields: Optional[Iterable[str]] = None,
    *,
    threads: Optional[int] = None,
    errors: Errors = "raise",
    progress: bool = False,
    partial: bool = False,
    figures: bool = False,
) -> Any: ...

class Error(Exception):
    kind: ClassVar[Optional[Kind]]
    exit_status: ClassVar[int]
    description: str
    line: Optional[int]
    column: Optional[int]
    element: Optional[str]
    hint: Optional[str]
    file: Union[str, int, None]
    def __init__(
        self,
        description: str,
        line: Optional[int] = ...,
        column: Optional[int] = ...,
        element: Optional[str] = ...,
        hint: Optional[str] = ...,
    ) -> None: ...

class TooFewPointsError(Error): ...
class XmlError(Error): ...
class RootNotFoundError(Error): ...
class BadTreeError(Error): ...
class NotFoundError(Error): ...
class NumberError(Error, ValueError): ...
class BadValueError(Error, ValueError): ...
class ReadError(Error, OSError): ...
class OutOfMemoryError(Error, MemoryError): ...
