// The gpxwkt Python module: the filter's conversion as two functions over bytes, a path or a
// binary file object. The same reader, extraction and writer as the program (main/conversion.hpp);
// this file only carries sources in, results and failures out.
//
// Reading and converting run without the GIL. A bytes-like source stays exported for that time;
// a file object is called through readinto with the GIL taken for that call alone. Point lists
// live in their thread's store (main/points.hpp), so each call builds, copies and drops its
// tracks on the thread that called it. The module keeps no state of its own: the exception
// classes are attributes of the module, looked up when a failure is raised.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/conversion.hpp"
#include "main/fd_source.hpp"
#include "main/platform.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

namespace py = pybind11;

namespace {

// Thrown through the reader when a file object's readinto failed; the Python exception itself is
// kept by the source and raised again once the GIL is held.
struct python_read_error {};

// A binary file object read through its readinto method, in the pieces the reader asks for.
// readinto fills a bytearray of the source's own, copied into the reader's buffer after the
// call: the object may keep what it was given (a view of it, say) and write into it whenever it
// likes without ever reaching the reader's memory. The copy is small beside the reading.
class file_object_source final : public xml_reader::byte_source {
 public:
  explicit file_object_source(py::handle readinto) : readinto_(readinto) {}

  std::size_t read(char* buffer, std::size_t size) override {
    py::gil_scoped_acquire gil;
    try {
      if (!piece_ || static_cast<std::size_t>(PyByteArray_GET_SIZE(piece_.ptr())) != size) {
        piece_ = py::reinterpret_steal<py::object>(
            PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!piece_) throw py::error_already_set();
      }
      // Through a view, which keeps the bytearray from being resized while it is exported.
      py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(piece_.ptr()));
      if (!view) throw py::error_already_set();
      py::object result = readinto_(view);
      if (!PyLong_Check(result.ptr())) {
        throw py::type_error("readinto returned " +
                             std::string(py::str(py::type::of(result).attr("__name__"))) +
                             ", not the int count of bytes read (a binary file object in "
                             "blocking mode is needed)");
      }
      const long long n = result.cast<long long>();
      if (n < 0 || static_cast<unsigned long long>(n) > size) {
        throw py::value_error("readinto returned " + std::to_string(n) + " for a buffer of " +
                              std::to_string(size) + " bytes");
      }
      std::memcpy(buffer, PyByteArray_AS_STRING(piece_.ptr()), static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    } catch (py::error_already_set& e) {
      error_.emplace(std::move(e));
    } catch (const py::builtin_exception& e) {
      e.set_error();
      error_.emplace();
    }
    throw python_read_error{};
  }

  // Raises the Python exception readinto ended with, if any. With the GIL held.
  void raise_if_failed() {
    if (error_) {
      py::error_already_set e = std::move(*error_);
      error_.reset();
      throw e;
    }
  }

 private:
  py::handle readinto_;
  py::object piece_;  // what readinto fills
  std::optional<py::error_already_set> error_;
};

// A bytes-like object's buffer, exported for as long as this lives (released with the GIL held).
class exported_buffer {
 public:
  explicit exported_buffer(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  exported_buffer(const exported_buffer&) = delete;
  exported_buffer& operator=(const exported_buffer&) = delete;
  ~exported_buffer() { PyBuffer_Release(&view_); }
  std::string_view bytes() const {
    return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// A file opened by path, closed at the end of the conversion.
class opened_file {
 public:
  explicit opened_file(int fd) : fd_(fd) {}
  opened_file(const opened_file&) = delete;
  opened_file& operator=(const opened_file&) = delete;
  ~opened_file() { gpxwkt::platform::close_file(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

constexpr const char* accepted_sources =
    "a bytes-like object (bytes, bytearray, memoryview, mmap), a path (str or os.PathLike) or a "
    "binary file object with readinto";

// Raises the exception class of a failure report, its message the program's description.
[[noreturn]] void raise_report(const gpxwkt::failure_report& r) {
  const char* name = "Error";
  switch (r.kind) {
    case gpxwkt::failure_kind::too_few_points:
      name = "TooFewPointsError";
      break;
    case gpxwkt::failure_kind::xml_error:
      name = "XmlError";
      break;
    case gpxwkt::failure_kind::root_not_found:
      name = "RootNotFoundError";
      break;
    case gpxwkt::failure_kind::bad_tree:
      name = "BadTreeError";
      break;
    case gpxwkt::failure_kind::not_found:
      name = "NotFoundError";
      break;
    case gpxwkt::failure_kind::failure:
      name = "FailureError";
      break;
    case gpxwkt::failure_kind::bad_value:
      name = "BadValueError";
      break;
    case gpxwkt::failure_kind::sys_error:
      name = "SysError";
      break;
    case gpxwkt::failure_kind::out_of_memory:
      name = "OutOfMemoryError";
      break;
  }
  py::object type = py::module_::import("gpxwkt").attr(name);
  py::object error = type(py::str(r.description));
  if (r.kind == gpxwkt::failure_kind::xml_error) {
    error.attr("line") = r.line;
    error.attr("column") = r.column;
  }
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// The path of a str or os.PathLike source, in the system's form: bytes on POSIX (as os.fsencode
// gives them), UTF-16 on Windows.
std::filesystem::path native_path(const py::object& name) {
#if defined(_WIN32)
  Py_ssize_t size = 0;
  wchar_t* wide = PyUnicode_AsWideCharString(name.ptr(), &size);
  if (!wide) throw py::error_already_set();
  std::wstring text(wide, static_cast<std::size_t>(size));
  PyMem_Free(wide);
#else
  py::object encoded =
      PyUnicode_Check(name.ptr())
          ? py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(name.ptr()))
          : name;
  if (!encoded) throw py::error_already_set();
  std::string text(PyBytes_AsString(encoded.ptr()),
                   static_cast<std::size_t>(PyBytes_Size(encoded.ptr())));
#endif
  if (text.find(decltype(text)::value_type{0}) != decltype(text)::npos) {
    throw py::value_error("embedded null byte");
  }
  return std::filesystem::path(std::move(text));
}

// Reads the tracks of `source` and hands them to `use`, on this thread without the GIL (`use`
// takes it where it must); failures are raised once the GIL is held again.
template <class Use>
auto convert(py::handle source, Use use) {
  using result = decltype(use(std::declval<std::vector<gpxwkt::track>&>()));
  std::optional<result> done;
  std::optional<gpxwkt::failure_report> failed;
  std::optional<py::error_already_set> python_failed;
  // Without the GIL.
  auto read = [&](xml_reader::byte_source& bytes) {
    try {
      std::vector<gpxwkt::track> tracks = gpxwkt::read_tracks(bytes);
      done.emplace(use(tracks));
    } catch (const python_read_error&) {
    } catch (py::error_already_set& e) {
      python_failed.emplace(std::move(e));
    } catch (...) {
      failed.emplace(gpxwkt::report_of(std::current_exception()));
    }
  };
  auto run = [&](xml_reader::byte_source& bytes) {
    py::gil_scoped_release nogil;
    read(bytes);
  };

  if (PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__")) {
    py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(source.ptr()));
    if (!name) throw py::error_already_set();
    const std::filesystem::path path = native_path(name);
    gpxwkt::platform::open_result opened{};
    {
      // Opened and read in one stretch without the GIL: with several threads converting short
      // files, every time the GIL is given up and taken again costs a hand-over.
      py::gil_scoped_release nogil;
      opened = gpxwkt::platform::open_for_reading(path);
      if (opened.fd >= 0) {
        opened_file file(opened.fd);
        gpxwkt::fd_source bytes(file.fd());
        read(bytes);
      }
    }
    if (opened.fd < 0) {
      errno = opened.error;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
      throw py::error_already_set();
    }
  } else if (PyObject_CheckBuffer(source.ptr())) {
    exported_buffer buffer(source);
    xml_reader::memory_source bytes(buffer.bytes());
    run(bytes);
  } else if (PyObject_HasAttrString(source.ptr(), "readinto")) {
    py::object readinto = source.attr("readinto");
    file_object_source bytes(readinto);
    run(bytes);
    bytes.raise_if_failed();
  } else {
    throw py::type_error(std::string("the source must be ") + accepted_sources + ", not " +
                         std::string(py::str(py::type::of(source).attr("__name__"))));
  }
  if (python_failed) {
    py::error_already_set e = std::move(*python_failed);
    python_failed.reset();
    throw e;
  }
  if (failed) raise_report(*failed);
  return std::move(*done);
}

py::str wkt(py::handle source) {
  std::optional<std::string> text =
      convert(source, [](std::vector<gpxwkt::track>& tracks) -> std::optional<std::string> {
        if (gpxwkt::point_count(tracks) < 2) return std::nullopt;
        return gpxwkt::wkt_text(tracks);
      });
  if (!text) raise_report(gpxwkt::too_few_points_report());
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeASCII(text->data(), static_cast<Py_ssize_t>(text->size()), nullptr));
}

py::list segments(py::handle source) {
  py::object list = convert(source, [](std::vector<gpxwkt::track>& tracks) {
    // The arrays are made with the GIL, one allocation each, and filled without it: no one else
    // sees them before they are returned.
    std::vector<std::pair<const gpxwkt::segment*, double*>> fills;
    py::object out;
    {
      py::gil_scoped_acquire gil;
      try {
        std::size_t count = 0;
        for (const gpxwkt::track& t : tracks) count += t.size();
        py::list arrays(count);
        fills.reserve(count);
        std::size_t i = 0;
        for (const gpxwkt::track& t : tracks) {
          for (const gpxwkt::segment& s : t) {
            py::array_t<double> a({static_cast<py::ssize_t>(s.size()), py::ssize_t{2}});
            fills.emplace_back(&s, a.mutable_data());
            PyList_SET_ITEM(arrays.ptr(), static_cast<py::ssize_t>(i++), a.release().ptr());
          }
        }
        out = std::move(arrays);
      } catch (...) {
        out = py::object();
        throw;
      }
    }
    for (const auto& [s, data] : fills) {
      double* d = data;
      for (const gpxwkt::point& p : *s) {
        *d++ = p.longitude;
        *d++ = p.latitude;
      }
    }
    return out;
  });
  return py::reinterpret_steal<py::list>(list.release());
}

}  // namespace

PYBIND11_MODULE(gpxwkt, m) {
  m.doc() = R"doc(GPX tracks as WKT or NumPy arrays, by gpxwkt's own reader and writer.

wkt(source) gives the line the gpxwkt program writes for a GPX document (without its line
end); segments(source) gives its track segments as (n, 2) float64 arrays of longitude and
latitude, ready for shapely and GeoPandas without text in between.

A source is one of:
  - a bytes-like object (bytes, bytearray, memoryview, mmap): the document itself;
  - a path (str or os.PathLike): opened and read by the module;
  - a binary file object: read through its readinto method, in pieces, never whole.

Failures raise a subclass of gpxwkt.Error whose message is the program's description:
TooFewPointsError, XmlError (with .line and .column), RootNotFoundError, BadTreeError,
NotFoundError, FailureError, SysError (also an OSError), OutOfMemoryError (also a
MemoryError). A path that cannot be opened raises the OSError that open() would
(FileNotFoundError, PermissionError, ...); an exception raised by a file object's readinto
passes through unchanged. A source of any other type raises TypeError.

Reading and converting release the GIL: any number of threads may convert at once.)doc";

  py::object builtins = py::module_::import("builtins");
  auto define = [&](const char* name, py::tuple bases, const char* doc) {
    const std::string qualified = std::string("gpxwkt.") + name;
    py::object type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr));
    if (!type) throw py::error_already_set();
    m.attr(name) = type;
    return type;
  };
  py::object error = define("Error", py::make_tuple(builtins.attr("Exception")),
                            "A document gpxwkt refused or could not convert; the message is the "
                            "program's description of the failure.");
  define("TooFewPointsError", py::make_tuple(error),
         "The tracks hold fewer than two points together (the program's exit status 1); "
         "raised by wkt only.");
  py::object xml = define("XmlError", py::make_tuple(error),
                          "The XML reader refused the document: Xml_error(_, \"line L, column C: "
                          "...\"). .line and .column say where it stopped (from 1).");
  xml.attr("line") = 0;
  xml.attr("column") = 0;
  define("RootNotFoundError", py::make_tuple(error),
         "No gpx element starts before the first element end: "
         "xml_handlers.Root_not_found(\"gpx\", ...).");
  define("BadTreeError", py::make_tuple(error), "xml_handlers.Bad_tree.");
  define("NotFoundError", py::make_tuple(error), "A trkpt without lat or lon: Not_found.");
  define("FailureError", py::make_tuple(error),
         "A lat or lon text that is not a number: Failure(\"float_of_string\").");
  define("BadValueError", py::make_tuple(error, builtins.attr("ValueError")),
         "An ele or time that is no number or no time: Bad_value.");
  define("SysError", py::make_tuple(error, builtins.attr("OSError")),
         "Reading the document failed: Sys_error(\"<system text>\"). Also an OSError.");
  define("OutOfMemoryError", py::make_tuple(error, builtins.attr("MemoryError")),
         "Memory ran out while reading the tracks or writing the line: Out_of_memory. Also a "
         "MemoryError.");

  m.def("wkt", &wkt, py::arg("source"),
        R"doc(wkt(source) -> str

The line the gpxwkt program writes for the GPX document `source`, without its line end:
MULTILINESTRING ((lon lat, ...), (...)), one line string per track segment, six decimals.
Raises TooFewPointsError when the tracks hold fewer than two points together, and the other
gpxwkt.Error classes as the program fails.)doc");
  m.def("segments", &segments, py::arg("source"),
        R"doc(segments(source) -> list[numpy.ndarray]

The track segments of the GPX document `source`, in document order, each an (n, 2) float64
array of [longitude, latitude] rows, exactly as the program reads them ("%f" of them gives
the program's line). Segments are given as they are: an empty trkseg is a (0, 2) array, a
one-point one a (1, 2) array, and a document with fewer than two points is no error here
(no TooFewPointsError). shapely and PostGIS need two points a line string: keep
[s for s in segments(source) if len(s) >= 2] for them.)doc");
}
