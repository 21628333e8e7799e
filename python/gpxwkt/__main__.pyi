"""python3 -m gpxwkt SOURCES... -o OUT: many GPX documents into one file by OUT's ending."""

import argparse
from typing import Any, Mapping, Optional, Sequence

FORMATS: dict[str, str]
LAYERS: list[str]

def parse(argv: Sequence[str]) -> argparse.Namespace: ...
def write(arrays: Mapping[str, Any], path: str, layer: str, driver: str) -> None: ...
def main(argv: Optional[Sequence[str]] = None) -> int: ...
