# The module under test comes from the build (GPXWKT_BUILD, default build/), beside the program
# it is compared with; the shared material from GPXWKT_SHARED (default ../shared).
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(os.environ.get("GPXWKT_BUILD", os.path.join(SOURCE, "build")))
SHARED = os.path.abspath(os.environ.get("GPXWKT_SHARED", os.path.join(SOURCE, "..", "shared")))
sys.path.insert(0, os.path.join(BUILD, "python"))


@pytest.fixture(scope="session")
def program():
    return os.path.join(BUILD, "gpxwkt")


@pytest.fixture(scope="session")
def corpus():
    directory = os.path.join(SHARED, "corpus", "gpx")
    if not os.path.isdir(directory):
        pytest.skip(f"no corpus at {directory}")
    return sorted(os.path.join(directory, n) for n in os.listdir(directory))
