"""The module's example of docs/use-with.md, run as written in a directory like the page's."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE, marked_block


def test_use_with_module_example(tmp_path):
    code, output = marked_block("<!-- gpxwkt module: run by tests/python")
    shutil.copyfile(os.path.join(SOURCE, "examples", "ride.gpx"), tmp_path / "ride.gpx")
    (tmp_path / "rides").mkdir()
    (tmp_path / "rides" / "stub.gpx").write_text(
        '<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>')
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    p = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout == output


def test_use_with_batch_example(tmp_path):
    """The batch's example over a folder of rides, one of them broken, and two files named."""
    code, _ = marked_block("<!-- gpxwkt module: the batch, run by tests/python")
    ride = os.path.join(SOURCE, "examples", "ride.gpx")
    folder = tmp_path / "export" / "activities" / "2024"
    folder.mkdir(parents=True)
    shutil.copyfile(ride, folder / "MORNING.GPX")
    shutil.copyfile(ride, tmp_path / "export" / "activities" / "evening.gpx")
    (tmp_path / "export" / "activities" / "broken.gpx").write_text("<gpx><trk><trkseg>")
    for name in ("a.gpx", "b.gpx"):
        shutil.copyfile(ride, tmp_path / name)
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    p = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    # The one failure listed, by the path as found under the folder given.
    assert "export/activities/broken.gpx" in p.stdout and "Xml_error" in p.stdout, p.stdout
    assert "MORNING" not in p.stdout and "evening" not in p.stdout, p.stdout


def figures_scene(tmp_path):
    """The use-with directory: ride.gpx, and rides/ of lake.gpx, hills.gpx and stub.gpx."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("gis_test", os.path.join(SOURCE, "tests", "gis_test.py"))
    gis_test = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gis_test)
    ride = os.path.join(SOURCE, "examples", "ride.gpx")
    (tmp_path / "rides").mkdir()
    shutil.copyfile(ride, tmp_path / "ride.gpx")
    shutil.copyfile(ride, tmp_path / "rides" / "lake.gpx")
    (tmp_path / "rides" / "hills.gpx").write_text(gis_test.HILLS)
    (tmp_path / "rides" / "stub.gpx").write_text(gis_test.STUB)


def readme_block(heading):
    """The first python block under `heading` in python/README.md."""
    with open(os.path.join(SOURCE, "python", "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = lines.index(heading)
    start = lines.index("```python", i) + 1
    return "\n".join(lines[start:lines.index("```", start)]) + "\n"


def test_figures_examples(tmp_path):
    """The figures of a folder into pandas, as use-with.md prints them, and the README's alike."""
    pytest.importorskip("pandas")
    figures_scene(tmp_path)
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    code, output = marked_block("<!-- gpxwkt module: figures, run by tests/python")
    p = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout == output
    p = subprocess.run([sys.executable, "-c", readme_block("## Each ride's figures")],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    for name in ("hills", "lake", "stub"):
        assert f"rides/{name}.gpx" in p.stdout, p.stdout
