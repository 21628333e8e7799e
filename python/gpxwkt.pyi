"""GPX tracks as WKT or NumPy arrays, by gpxwkt's own reader and writer."""

import mmap
import os
from typing import Protocol, Union

import numpy
import numpy.typing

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

def wkt(source: Source) -> str: ...
def segments(source: Source) -> list[numpy.typing.NDArray[numpy.float64]]: ...

class Error(Exception): ...
class TooFewPointsError(Error): ...

class XmlError(Error):
    line: int
    column: int

class RootNotFoundError(Error): ...
class BadTreeError(Error): ...
class NotFoundError(Error): ...
class FailureError(Error): ...
class BadValueError(Error, ValueError): ...
class SysError(Error, OSError): ...
class OutOfMemoryError(Error, MemoryError): ...
