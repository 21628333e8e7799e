# Builds the gpxwkt module from the project's own C++ sources, one directory up (pip builds a
# source checkout in place): `pip install ./python`. Offline, with Debian's packages:
# `pip install --no-build-isolation --no-index ./python`.
import os
import re
import shutil

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)

# The engine's sources, from the one list the CMake builds take them from.
with open(os.path.join(root, "cmake", "sources.cmake"), encoding="utf-8") as listing:
    engine = re.findall(r"^\s+(\S+\.cpp)\)?$", listing.read(), re.M)
sources = [os.path.join(here, "gpxwkt_module.cpp")] + [os.path.join(root, f) for f in engine]
# gpxwkt.__version__: the project's version.
with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as listing:
    version = re.search(r"project\(gpxwkt VERSION (\S+)", listing.read())[1]


class build_with_stub(build_ext):
    """Puts the type stub beside the module."""

    def run(self):
        super().run()
        shutil.copyfile(os.path.join(here, "gpxwkt.pyi"),
                        os.path.join(self.build_lib, "gpxwkt.pyi"))


ParallelCompile("GPXWKT_BUILD_JOBS", default=2).install()
setup(
    ext_modules=[Pybind11Extension("gpxwkt", sources, include_dirs=[root], cxx_std=20,
                                   define_macros=[("GPXWKT_VERSION", version)])],
    cmdclass={"build_ext": build_with_stub},
)
