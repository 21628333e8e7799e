"""`pip install` of python/ (PEP 517) offline, with Debian's setuptools, wheel, pybind11 and
NumPy, into a virtual environment that sees the system's packages, from a copy of the checkout
(the build writes beside its sources)."""
import os
import shutil
import subprocess
import sys

from conftest import BUILD, SOURCE


def test_pip_install_offline(tmp_path):
    checkout = tmp_path / "checkout"
    for part in ["python", "bindings", "main", "xml_reader", "xml_handlers", "cmake"]:
        shutil.copytree(os.path.join(SOURCE, part), checkout / part,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    shutil.copyfile(os.path.join(SOURCE, "CMakeLists.txt"), checkout / "CMakeLists.txt")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = str(venv / "bin" / "python")
    p = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                        "--no-cache-dir", str(checkout / "python")], capture_output=True,
                       text=True, timeout=900)
    assert p.returncode == 0, p.stdout[-3000:] + p.stderr[-3000:]
    ride = os.path.join(SOURCE, "examples", "ride.gpx")
    script = ("import gpxwkt, os, sys; print(os.path.dirname(gpxwkt.__file__)); "
              "print(gpxwkt.wkt(sys.argv[1]))")
    got = subprocess.run([python, "-c", script, ride], capture_output=True, text=True,
                         cwd=tmp_path, env={k: v for k, v in os.environ.items()
                                            if k != "PYTHONPATH"}, check=True).stdout.split("\n")
    assert got[0].startswith(str(venv))
    with open(ride, "rb") as f:
        want = subprocess.run([os.path.join(BUILD, "gpxwkt")], stdin=f, capture_output=True,
                              text=True, check=True).stdout
    assert got[1] + "\n" == want
    assert os.path.exists(os.path.join(got[0], "gpxwkt.pyi"))
