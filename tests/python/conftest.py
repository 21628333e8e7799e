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


def pytest_configure(config):
    # The test command runs the folder three times, split by these (python/CMakeLists.txt); a
    # test without either runs in the first.
    config.addinivalue_line("markers", "cluster: starts a Dask cluster of local processes")
    config.addinivalue_line("markers", "package: builds the package and installs it offline")


@pytest.fixture(scope="session")
def program():
    return os.path.join(BUILD, "gpxwkt")


@pytest.fixture(scope="session")
def corpus():
    directory = os.path.join(SHARED, "corpus", "gpx")
    if not os.path.isdir(directory):
        pytest.skip(f"no corpus at {directory}")
    return sorted(os.path.join(directory, n) for n in os.listdir(directory))


def marked_block(marker):
    """The code of the fenced block of docs/use-with.md right under the comment line starting
    with `marker`, and the text block that follows it (None if there is none)."""
    import re
    with open(os.path.join(SOURCE, "docs", "use-with.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith(marker):
            assert re.fullmatch(r"```\w+", lines[i + 1]), lines[i + 1]
            end = lines.index("```", i + 2)
            code = "\n".join(lines[i + 2:end]) + "\n"
            output = None
            j = end + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            if j < len(lines) and lines[j] == "```text":
                output = "\n".join(lines[j + 1:lines.index("```", j + 1)]) + "\n"
            return code, output
    raise AssertionError(f"no block marked {marker!r} in docs/use-with.md")


def mypy_checks(tmp_path, good, bad):
    """mypy over the build's stubs: the code `good` must pass --strict; the code `bad` must
    fail (without --strict). Gives mypy's report of `bad`. Skips where mypy is not installed.
    mypy's cache (mostly NumPy's stubs) is kept in the build: a first run takes a minute."""
    import shutil
    import subprocess
    if not shutil.which("mypy"):
        pytest.skip("mypy is not installed")
    (tmp_path / "good.py").write_text(good)
    (tmp_path / "bad.py").write_text(bad)
    env = dict(os.environ, MYPYPATH=os.path.join(BUILD, "python"))
    mypy = ["mypy", "--cache-dir", os.path.join(BUILD, "python", ".mypy_cache")]
    right = subprocess.run(mypy + ["--strict", "good.py"], cwd=tmp_path, env=env,
                           capture_output=True, text=True)
    assert right.returncode == 0, right.stdout
    wrong = subprocess.run(mypy + ["bad.py"], cwd=tmp_path, env=env, capture_output=True,
                           text=True)
    assert wrong.returncode == 1, wrong.stdout
    return wrong.stdout
