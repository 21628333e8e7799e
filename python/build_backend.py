"""The pip build of the gpxwkt module (PEP 517), in the tree: `pip install ./python`.

It needs setuptools alone (for its compiler support) and pybind11's headers, which it finds
without the pybind11 Python package: the package if it is importable, else the headers in
PYBIND11_INCLUDE, the Python's own include directories, /usr/include or /usr/local/include
(Debian's pybind11-dev). So `pip install --no-build-isolation --no-index ./python` works in a
fresh virtual environment, offline, where neither wheel nor pybind11 nor NumPy is installed;
NumPy is needed at run time only, by segments() (the extra "numpy").

The module is built from the project's own sources: one directory up in a source checkout,
beside this file in a source distribution, which carries them (build_sdist). The version is the
project's, from CMakeLists.txt (or the source distribution's PKG-INFO)."""

import base64
import concurrent.futures
import csv
import hashlib
import io
import os
import re
import shutil
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The package's Python files, in the folder gpxwkt/ beside this one, installed as they are.
PACKAGE_FILES = ["gpxwkt/__init__.py", "gpxwkt/__main__.py", "gpxwkt/__main__.pyi",
                 "gpxwkt/dask.py", "gpxwkt/dask.pyi", "gpxwkt/py.typed"]
# The module's own files, beside this one.
MODULE_FILES = ["pyproject.toml", "build_backend.py", "gpxwkt_module.cpp", "gpxwkt.pyi",
                "README.md"] + PACKAGE_FILES
# The engine's folders, taken whole (their C++ sources and headers).
ENGINE_FOLDERS = ["bindings", "document", "figures", "main", "xml_reader", "xml_handlers"]
BUILD_JOBS = int(os.environ.get("GPXWKT_BUILD_JOBS", "2"))


def _root():
    """Where the engine's sources are: beside this file in a source distribution, one
    directory up in a checkout."""
    for root in (HERE, os.path.dirname(HERE)):
        if os.path.isfile(os.path.join(root, "cmake", "sources.cmake")):
            return root
    raise RuntimeError("gpxwkt: the engine's sources (cmake/sources.cmake) are neither beside "
                       f"{HERE} nor one directory up: build from the project's checkout or "
                       "from its source distribution")


def _read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def _version():
    pkg_info = os.path.join(HERE, "PKG-INFO")
    if os.path.isfile(pkg_info):
        return re.search(r"^Version: (\S+)$", _read(pkg_info), re.M)[1]
    return re.search(r"project\(gpxwkt VERSION (\S+)", _read(os.path.join(_root(),
                                                                           "CMakeLists.txt")))[1]


def _project():
    try:
        import tomllib
    except ImportError:  # Python before 3.11: setuptools' own copy of tomli
        from setuptools.extern import tomli as tomllib
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _licence_path():
    for folder in (HERE, os.path.dirname(HERE)):
        path = os.path.join(folder, "LICENSE")
        if os.path.isfile(path):
            return path
    raise RuntimeError("gpxwkt: no LICENSE beside the module or one directory up")


def _metadata():
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}", f"License: {project['license']['text']}",
             f"Requires-Python: {project['requires-python']}"]
    for requirement in project.get("dependencies", []):
        lines.append(f"Requires-Dist: {requirement}")
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    lines += ["Description-Content-Type: text/markdown", "", _read(os.path.join(HERE,
                                                                                 "README.md"))]
    return "\n".join(lines)


def _tag():
    """The wheel's tag: this interpreter, its ABI, this platform (no manylinux claim: the
    module is built for the machine it is built on)."""
    version = f"{sys.version_info[0]}{sys.version_info[1]}"
    debug = "d" if sysconfig.get_config_var("Py_DEBUG") else ""
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"cp{version}-cp{version}{debug}-{platform}"


def _dist_info_name():
    return f"gpxwkt-{_version()}.dist-info"


def _write_dist_info(directory):
    """METADATA, WHEEL and LICENSE in `directory`/gpxwkt-<version>.dist-info; its name."""
    name = _dist_info_name()
    info = os.path.join(directory, name)
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(f"Wheel-Version: 1.0\nGenerator: gpxwkt build_backend\nRoot-Is-Purelib: false\n"
                f"Tag: {_tag()}\n")
    shutil.copyfile(_licence_path(), os.path.join(info, "LICENSE"))
    return name


def _pybind11_include():
    """The folder holding pybind11/pybind11.h, or None when it is one the compiler searches
    anyway (naming /usr/include with -I breaks the C++ library's #include_next)."""
    try:
        import pybind11
        return pybind11.get_include()
    except ImportError:
        pass
    paths = sysconfig.get_paths()
    candidates = [os.environ.get("PYBIND11_INCLUDE"), paths.get("include"),
                  paths.get("platinclude"), os.path.join(sys.prefix, "include"),
                  os.path.join(sys.base_prefix, "include")]
    for folder in candidates:
        if folder and os.path.isfile(os.path.join(folder, "pybind11", "pybind11.h")):
            return folder
    for folder in ["/usr/include", "/usr/local/include"]:
        if os.path.isfile(os.path.join(folder, "pybind11", "pybind11.h")):
            return None
    raise RuntimeError("gpxwkt: pybind11's headers were not found: install Debian's "
                       "pybind11-dev, or `pip install pybind11`, or set PYBIND11_INCLUDE to the "
                       "folder that holds pybind11/pybind11.h")


def _build_module(build_dir):
    """Compiles the extension gpxwkt._gpxwkt into `build_dir`/lib; its path there."""
    from setuptools import Distribution, Extension
    from setuptools.command.build_ext import build_ext

    root = _root()
    engine = re.findall(r"^\s+(\S+\.cpp)\)?$", _read(os.path.join(root, "cmake",
                                                                  "sources.cmake")), re.M)
    sources = [os.path.join(HERE, "gpxwkt_module.cpp")] + [os.path.join(root, f) for f in engine]
    include_dirs = [root] + [d for d in [_pybind11_include()] if d]

    class build(build_ext):
        """Compiles each source on its own, BUILD_JOBS at a time, then links."""

        def build_extension(self, ext):
            msvc = self.compiler.compiler_type == "msvc"
            flags = (["/std:c++20", "/EHsc", "/bigobj", "/utf-8"] if msvc else
                     ["-std=c++20", "-fvisibility=hidden", "-g0"])
            macros = [("GPXWKT_VERSION", _version())]

            def compile_one(source):
                return self.compiler.compile(
                    [source], output_dir=self.build_temp, macros=macros,
                    include_dirs=ext.include_dirs, extra_postargs=flags)

            with concurrent.futures.ThreadPoolExecutor(BUILD_JOBS) as pool:
                objects = [o for os_ in pool.map(compile_one, ext.sources) for o in os_]
            self.compiler.link_shared_object(
                objects, self.get_ext_fullpath(ext.name), libraries=self.get_libraries(ext),
                library_dirs=ext.library_dirs, export_symbols=self.get_export_symbols(ext),
                build_temp=self.build_temp, target_lang="c++")

    extension = Extension("gpxwkt._gpxwkt", sources, include_dirs=include_dirs, language="c++")
    dist = Distribution({"name": "gpxwkt", "ext_modules": [extension],
                         "cmdclass": {"build_ext": build}})
    command = dist.get_command_obj("build_ext")
    command.build_lib = os.path.join(build_dir, "lib")
    command.build_temp = os.path.join(build_dir, "temp")
    command.ensure_finalized()
    command.run()
    return os.path.relpath(command.get_ext_fullpath("gpxwkt._gpxwkt"), command.build_lib)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


# --- PEP 517 hooks ---------------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="gpxwkt-build-") as build_dir:
        module = _build_module(build_dir)
        info = _write_dist_info(build_dir)
        files = [(module.replace(os.sep, "/"), os.path.join(build_dir, "lib", module)),
                 ("gpxwkt/__init__.pyi", os.path.join(HERE, "gpxwkt.pyi"))]
        files += [(name, os.path.join(HERE, name)) for name in PACKAGE_FILES]
        for name in sorted(os.listdir(os.path.join(build_dir, info))):
            files.append((f"{info}/{name}", os.path.join(build_dir, info, name)))
        wheel = f"gpxwkt-{_version()}-{_tag()}.whl"
        record = []
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w",
                             zipfile.ZIP_DEFLATED) as z:
            for name, path in files:
                with open(path, "rb") as f:
                    data = f.read()
                z.writestr(name, data)
                record.append(_record_line(name, data))
            record.append([f"{info}/RECORD", "", ""])
            text = io.StringIO()
            csv.writer(text, lineterminator="\n").writerows(record)
            z.writestr(f"{info}/RECORD", text.getvalue())
    return wheel


def build_sdist(sdist_directory, config_settings=None):
    """gpxwkt-<version>.tar.gz: the module's files, the engine's folders and LICENSE, laid out
    so that the engine is beside build_backend.py, and PKG-INFO."""
    root = _root()
    base = f"gpxwkt-{_version()}"
    members = [(name, os.path.join(HERE, name)) for name in MODULE_FILES]
    members.append(("LICENSE", _licence_path()))
    members.append(("cmake/sources.cmake", os.path.join(root, "cmake", "sources.cmake")))
    for folder in ENGINE_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith((".hpp", ".cpp", ".h", ".def")):
                members.append((f"{folder}/{name}", os.path.join(root, folder, name)))
    archive = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz",
                      format=tarfile.PAX_FORMAT) as tar:
        for name, path in members:
            tar.add(path, arcname=f"{base}/{name}", recursive=False)
        data = _metadata().encode("utf-8")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(data)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(data))
    return archive
