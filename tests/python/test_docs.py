"""The module's example of docs/use-with.md, run as written in a directory like the page's."""
import os
import shutil
import subprocess
import sys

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
