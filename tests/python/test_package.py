"""`pip install --no-build-isolation --no-index ./python`, as the README gives it, in a fresh
virtual environment offline (no system packages: no wheel, no pybind11 Python package, no
NumPy), from a copy of the checkout; and the source distribution the same build makes."""
import os
import re
import shutil
import subprocess
import sys
import tarfile

import pytest

from conftest import BUILD, SOURCE

pytestmark = pytest.mark.package

PARTS = ["python", "bindings", "document", "figures", "main", "xml_reader", "xml_handlers", "cmake"]


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(gpxwkt VERSION (\S+)", f.read())[1]


def licence():
    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
        return f.read()


def checkout_copy(tmp_path):
    checkout = tmp_path / "checkout"
    for part in PARTS:
        shutil.copytree(os.path.join(SOURCE, part), checkout / part,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    for name in ["CMakeLists.txt", "LICENSE"]:
        shutil.copyfile(os.path.join(SOURCE, name), checkout / name)
    return checkout


def clean_env():
    return {k: v for k, v in os.environ.items() if k != "PYTHONPATH" and not k.startswith("PIP_")}


def test_pip_install_offline_in_a_fresh_venv(tmp_path):
    checkout = checkout_copy(tmp_path)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    python = str(venv / "bin" / "python")
    env = clean_env()
    absent = subprocess.run([python, "-c", "import wheel"], env=env, capture_output=True)
    assert absent.returncode != 0, "the fresh venv has wheel"
    for module in ["pybind11", "numpy"]:
        p = subprocess.run([python, "-c", f"import {module}"], env=env, capture_output=True)
        assert p.returncode != 0, f"the fresh venv has {module}"

    p = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                        "--no-cache-dir", "./python"], cwd=checkout, env=env,
                       capture_output=True, text=True, timeout=900)
    assert p.returncode == 0, p.stdout[-3000:] + p.stderr[-3000:]
    # Nothing written beside the sources.
    names = lambda folder: set(os.listdir(folder)) - {"__pycache__"}  # noqa: E731
    assert names(checkout / "python") == names(os.path.join(SOURCE, "python"))

    ride = os.path.join(SOURCE, "examples", "ride.gpx")
    script = r"""
import importlib.metadata, os, sys
import gpxwkt
print(os.path.dirname(gpxwkt.__file__))
print(gpxwkt.__version__, importlib.metadata.version("gpxwkt"))
print(gpxwkt.wkt(sys.argv[1]))
for convert in [gpxwkt.segments, gpxwkt.points]:
    try:
        convert(sys.argv[1])
    except ImportError as e:
        print(e)
"""
    got = subprocess.run([python, "-c", script, ride], capture_output=True, text=True,
                         cwd=tmp_path, env=env, check=True).stdout.split("\n")
    assert got[0].startswith(str(venv))
    assert got[1] == f"{project_version()} {project_version()}"
    with open(ride, "rb") as f:
        want = subprocess.run([os.path.join(BUILD, "gpxwkt")], stdin=f, capture_output=True,
                              text=True, check=True).stdout
    assert got[2] + "\n" == want
    # NumPy is needed by segments and points, which say so; wkt needs nothing.
    assert got[3].startswith("gpxwkt.segments needs NumPy, which is not installed: "
                             "pip install numpy")
    assert got[4].startswith("gpxwkt.points needs NumPy, which is not installed: "
                             "pip install numpy")
    assert os.path.basename(got[0]) == "gpxwkt"  # the package, with its stub
    for stub in ["__init__.pyi", "dask.pyi", "__main__.pyi"]:
        assert os.path.exists(os.path.join(got[0], stub)), stub
    assert os.path.exists(os.path.join(got[0], "py.typed"))
    info = os.path.join(os.path.dirname(got[0]), f"gpxwkt-{project_version()}.dist-info")
    with open(os.path.join(info, "LICENSE"), "rb") as f:
        assert f.read() == licence()
    with open(os.path.join(info, "METADATA"), encoding="utf-8") as f:
        metadata = f.read()
    assert 'Requires-Dist: numpy; extra == "numpy"' in metadata
    assert "License: MIT" in metadata

    # With NumPy at hand (Debian's, as a venv made with --system-site-packages sees it), the
    # same installed module gives the arrays.
    import numpy
    numpy_env = dict(env, PYTHONPATH=os.path.dirname(os.path.dirname(numpy.__file__)))
    arrays = subprocess.run([python, "-c", "import gpxwkt, sys; "
                             "print([s.shape for s in gpxwkt.segments(sys.argv[1])])", ride],
                            capture_output=True, text=True, cwd=tmp_path, env=numpy_env,
                            check=True).stdout
    assert arrays == "[(4, 2), (3, 2)]\n"
    # The layers' engine (document/) is in the wheel too.
    layer = subprocess.run([python, "-c", "import gpxwkt, sys; "
                            "print(list(gpxwkt.read(sys.argv[1], fields=['track_fid'])))", ride],
                           capture_output=True, text=True, cwd=tmp_path, env=numpy_env,
                           check=True).stdout
    assert layer == "['track_fid', 'lon', 'lat']\n"


def test_source_distribution(tmp_path):
    """The sdist holds the licence, the module's files and the engine's sources laid out for
    the same build, and says the project's version."""
    checkout = checkout_copy(tmp_path)
    out = tmp_path / "dist"
    out.mkdir()
    name = subprocess.run([sys.executable, "-c", "import sys, build_backend; "
                           "print(build_backend.build_sdist(sys.argv[1]))", out],
                          cwd=checkout / "python", env=clean_env(), capture_output=True,
                          text=True, check=True).stdout.strip()
    version = project_version()
    assert name == f"gpxwkt-{version}.tar.gz"
    with tarfile.open(out / name) as tar:
        tar.extractall(tmp_path / "unpacked")
        members = set(tar.getnames())
    top = tmp_path / "unpacked" / f"gpxwkt-{version}"
    assert (top / "LICENSE").read_bytes() == licence()
    assert f"\nVersion: {version}\n" in (top / "PKG-INFO").read_text()
    for folder in ["bindings", "document", "figures", "main", "xml_reader", "xml_handlers"]:
        for file in os.listdir(os.path.join(SOURCE, folder)):
            if file.endswith((".hpp", ".cpp", ".def")):
                assert f"gpxwkt-{version}/{folder}/{file}" in members, file
    for file in ["pyproject.toml", "build_backend.py", "gpxwkt_module.cpp", "gpxwkt.pyi",
                 "README.md", "cmake/sources.cmake", "gpxwkt/__init__.py", "gpxwkt/__main__.py",
                 "gpxwkt/dask.py", "gpxwkt/dask.pyi", "gpxwkt/__main__.pyi", "gpxwkt/py.typed"]:
        assert f"gpxwkt-{version}/{file}" in members, file
    # Unpacked alone, the build finds the engine beside it and the version in PKG-INFO.
    p = subprocess.run([sys.executable, "-c", "import build_backend as b; "
                        "print(b._root(), b._version(), b.prepare_metadata_for_build_wheel('.'))"],
                       cwd=top, env=clean_env(), capture_output=True, text=True, check=True)
    assert p.stdout.split() == [str(top), version, f"gpxwkt-{version}.dist-info"]
    assert (top / f"gpxwkt-{version}.dist-info" / "LICENSE").read_bytes() == licence()
