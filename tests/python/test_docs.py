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
