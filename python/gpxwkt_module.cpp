// The gpxwkt Python module: the filter's conversion as two functions over bytes, a path or a
// binary file object. The same reader, extraction and writer as the program (main/conversion.hpp);
// this file only carries sources in, results and failures out.
//
// Reading and converting run without the GIL. A bytes-like source stays exported for that time;
// a file object is called through readinto with the GIL taken for that call alone. Point lists
// live in their thread's store (main/points.hpp), so each call builds, copies and drops its
// tracks on the thread that called it. The module keeps no state of its own: the exception
// classes are attributes of the module, looked up when a failure is raised.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bindings/failures.hpp"
#include "document/layers.hpp"
#include "figures/figures.hpp"
#include "figures/layers_figures.hpp"
#include "main/conversion.hpp"
#include "main/platform.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

namespace py = pybind11;

// A source as the functions take it: any object, sorted out by convert(). Its own type so that
// help() shows what a source may be rather than "handle".
struct source_arg {
  py::handle object;
};

// What segments() returns, typed for help() in the same way.
struct segment_list {
  py::list arrays;
};

namespace pybind11::detail {
template <>
struct type_caster<source_arg> {
  PYBIND11_TYPE_CASTER(source_arg, const_name("Union[bytes, bytearray, memoryview, mmap.mmap, str, "
                                              "os.PathLike, BinaryIO]"));
  bool load(handle source, bool) {
    value.object = source;
    return true;
  }
};
template <>
struct type_caster<segment_list> {
  PYBIND11_TYPE_CASTER(segment_list, const_name("list[numpy.ndarray[numpy.float64]]"));
  static handle cast(segment_list list, return_value_policy, handle) {
    return list.arrays.release();
  }
};
}  // namespace pybind11::detail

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

// A file read by path, through platform as the program reads its standard input, keeping the
// system's error number of a read that failed (for ReadError's errno).
class path_source final : public xml_reader::byte_source {
 public:
  explicit path_source(int fd) : fd_(fd) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const gpxwkt::platform::read_result r = gpxwkt::platform::read_some(fd_, buffer, size);
    if (r.error != 0) {
      error_ = r.error;
      throw gpxwkt::failure("Sys_error", {gpxwkt::platform::error_text(r.error)});
    }
    return r.size;
  }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// What a failed conversion raises: the engine's report, the hint from the input's first bytes
// (for a document the reader refused), and for a path the system's error number and the name.
struct failed_conversion {
  gpxwkt::failure_report report;
  std::string_view hint;
  int error = 0;
  py::object filename = py::none();
};

py::object none_if_zero(std::uint64_t n) {
  return n == 0 ? py::object(py::none()) : py::object(py::int_(n));
}

py::object none_if_empty(std::string_view text) {
  return text.empty() ? py::object(py::none()) : py::object(py::str(text.data(), text.size()));
}

// Raises the exception of a failure (gpxwkt._error builds it: the class of its kind, its
// fields), its message the program's description and the hint.
[[noreturn]] void raise_failure(const failed_conversion& f) {
  const gpxwkt::failure_report& r = f.report;
  const std::string_view kind = gpxwkt::kind_name(r.kind);
  py::object error = py::module_::import("gpxwkt").attr("_error")(
      py::str(kind.data(), kind.size()), py::str(r.description), none_if_zero(r.line),
      none_if_zero(r.column), none_if_empty(r.element), none_if_empty(f.hint),
      f.error == 0 ? py::object(py::none()) : py::object(py::int_(f.error)), f.filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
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

// Calls `reading` on the bytes of `source`, on this thread without the GIL (`reading` takes it
// where it must), and returns its result; failures are raised once the GIL is held again.
template <class Reading>
auto convert_with(py::handle source, Reading reading) {
  using result = decltype(reading(std::declval<xml_reader::byte_source&>()));
  std::optional<result> done;
  std::optional<gpxwkt::failure_report> failed;
  std::string_view hint;
  int error = 0;  // the system's error number of a path that could not be opened or read
  std::optional<py::error_already_set> python_failed;
  // Without the GIL.
  auto read = [&](xml_reader::byte_source& bytes, std::string_view first_bytes) {
    try {
      done.emplace(reading(bytes));
    } catch (const python_read_error&) {
    } catch (py::error_already_set& e) {
      python_failed.emplace(std::move(e));
    } catch (...) {
      failed.emplace(gpxwkt::report_of(std::current_exception()));
      hint = gpxwkt::input_hint(failed->kind, first_bytes);
    }
  };
  auto read_kept = [&](xml_reader::byte_source& bytes) {
    gpxwkt::bindings::first_bytes_source kept(bytes);
    read(kept, {});
    if (failed) hint = gpxwkt::input_hint(failed->kind, kept.first_bytes());
  };
  py::object filename = py::none();

  if (PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__")) {
    py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(source.ptr()));
    if (!name) throw py::error_already_set();
    const std::filesystem::path path = native_path(name);
    filename = name;
    gpxwkt::platform::open_result opened{};
    {
      // Opened and read in one stretch without the GIL: with several threads converting short
      // files, every time the GIL is given up and taken again costs a hand-over.
      py::gil_scoped_release nogil;
      opened = gpxwkt::platform::open_for_reading(path);
      if (opened.fd >= 0) {
        opened_file file(opened.fd);
        path_source bytes(file.fd());
        read_kept(bytes);
        error = bytes.error();
      }
    }
    if (opened.fd < 0) {
      // No document was read: Sys_error with the name, as a file that cannot be opened is
      // described ("ride.gpx: No such file or directory").
      py::str shown = py::reinterpret_steal<py::str>(
          PyUnicode_Check(name.ptr())
              ? name.inc_ref().ptr()
              : PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(name.ptr()),
                                                 PyBytes_GET_SIZE(name.ptr())));
      if (!shown) throw py::error_already_set();
      gpxwkt::failure_report report{};
      report.kind = gpxwkt::failure_kind::sys_error;
      report.description = "Sys_error(\"" + std::string(shown) + ": " +
                           gpxwkt::platform::error_text(opened.error) + "\")";
      raise_failure({std::move(report), {}, opened.error, name});
    }
  } else if (PyObject_CheckBuffer(source.ptr())) {
    exported_buffer buffer(source);
    xml_reader::memory_source bytes(buffer.bytes());
    {
      py::gil_scoped_release nogil;
      read(bytes, buffer.bytes().substr(0, gpxwkt::input_hint_bytes));
    }
  } else if (PyObject_HasAttrString(source.ptr(), "readinto")) {
    py::object readinto = source.attr("readinto");
    file_object_source bytes(readinto);
    {
      py::gil_scoped_release nogil;
      read_kept(bytes);
    }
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
  if (failed) raise_failure({std::move(*failed), hint, error, error != 0 ? filename : py::none()});
  return std::move(*done);
}

// Reads the document of `source` with `options` and hands it to `use`, on this thread without the
// GIL (`use` takes it where it must); failures are raised once the GIL is held again.
template <class Use>
auto convert(py::handle source, const gpxwkt::read_options& options, Use use) {
  return convert_with(source, [&options, &use](xml_reader::byte_source& bytes) {
    gpxwkt::document d = gpxwkt::read_document(bytes, options);
    return use(d);
  });
}

// The line written straight into the str wkt returns, piece by piece as an output buffer hands
// them over, so that it is never held twice: a compact ASCII str made at an estimate of the
// line's length when the first full buffer comes, grown when the estimate falls short, and cut
// to the line's length at the end. The writing runs without the GIL (no one else sees the str
// before it is returned); making and growing it take the GIL, briefly. A line shorter than the
// buffer (most files) never reaches the sink before finish, which runs with the GIL held: its
// str is made there at its size, and the call takes the GIL no more often than before. A str
// that was not finished is dropped.
class line_str {
 public:
  line_str() = default;
  line_str(const line_str&) = delete;
  line_str& operator=(const line_str&) = delete;
  ~line_str() {
    if (str_ != nullptr) {
      py::gil_scoped_acquire gil;
      Py_DECREF(str_);
    }
  }

  // The length the line is expected to have, about: the str's first size, when it is made
  // before the end.
  void expect(std::size_t length) { estimate_ = length; }

  // An output buffer's sink: appends `bytes`. With or without the GIL.
  static void append(void* self, std::string_view bytes) {
    auto& line = *static_cast<line_str*>(self);
    if (line.str_ == nullptr && line.finishing_ && bytes.ends_with('\n')) {
      // The whole line at once: its str at its size, without the line end.
      bytes.remove_suffix(1);
      line.make(bytes.size());
      line.ended_ = true;
    } else if (line.str_ == nullptr) {
      line.make(std::max(line.estimate_, 2 * bytes.size()));
    } else if (bytes.size() > line.capacity_ - line.size_) {
      line.resize(std::max(line.size_ + bytes.size(), line.capacity_ + line.capacity_ / 2));
    }
    std::memcpy(PyUnicode_1BYTE_DATA(line.str_) + line.size_, bytes.data(), bytes.size());
    line.size_ += bytes.size();
  }

  // Writes out what `out` holds (`out` writing into this) and gives the str of the whole line
  // but its last byte, the line end. With the GIL.
  py::str finish(gpxwkt::output_buffer& out) {
    finishing_ = true;
    out.flush();
    if (!ended_) {
      if (size_ == 0 || PyUnicode_1BYTE_DATA(str_)[size_ - 1] != '\n') {
        throw std::logic_error("the line does not end with its line end");
      }
      resize(size_ - 1);
    }
    return py::reinterpret_steal<py::str>(std::exchange(str_, nullptr));
  }

 private:
  // A failure to make or resize the str: exhausted memory as the engine's own (OutOfMemoryError),
  // anything else as it is. With the GIL.
  [[noreturn]] static void throw_python_failure() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    throw py::error_already_set();
  }

  void make(std::size_t capacity) {
    py::gil_scoped_acquire gil;
    str_ = PyUnicode_New(static_cast<Py_ssize_t>(capacity), 127);
    if (str_ == nullptr) throw_python_failure();
    capacity_ = capacity;
  }

  // PyUnicode_Resize reallocates the str in place when it can (for a big one, the system moves
  // its pages rather than copying them); when it fails, the str stays as it was, still this
  // one's to drop.
  void resize(std::size_t capacity) {
    py::gil_scoped_acquire gil;
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(capacity)) != 0) throw_python_failure();
    capacity_ = capacity;
  }

  PyObject* str_ = nullptr;
  std::size_t estimate_ = 0;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool finishing_ = false;
  bool ended_ = false;  // the line end was left out
};

// The length of the line of `d`, about: the usual point ("8.541575 47.376830, " and its
// ordinates), each line's parentheses.
std::size_t line_estimate(const gpxwkt::document& d, std::size_t points, gpxwkt::wkt_dims dims) {
  std::size_t lines = d.routes.size();
  for (const gpxwkt::track& t : d.tracks) lines += t.size();
  const std::size_t point = 22 + (dims.z ? 12 : 0) + (dims.m ? 19 : 0);
  return 32 + points * point + lines * 4;
}

py::str wkt(source_arg source, bool z, bool m, bool routes) {
  line_str line;
  gpxwkt::output_buffer out(&line_str::append, &line);
  const bool written = convert(source.object, gpxwkt::read_options{z, m, routes},
                               [z, m, &line, &out](gpxwkt::document& d) {
                                 const std::size_t points = gpxwkt::point_count(d);
                                 if (points < 2) return false;
                                 const gpxwkt::wkt_dims dims{z, m};
                                 line.expect(line_estimate(d, points, dims));
                                 gpxwkt::write_multilinestring(d, dims, out);
                                 return true;
                               });
  if (!written) raise_failure({gpxwkt::too_few_points_report(), {}, 0, py::none()});
  return line.finish(out);
}

// NumPy is needed by the array functions only (the package's extra "numpy"): where it is
// missing, they say so.
void need_numpy(const char* function) {
  try {
    py::module_::import("numpy");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    throw py::import_error(
        std::string("gpxwkt.") + function +
        " needs NumPy, which is not installed: pip install numpy (or \"gpxwkt[numpy]\"); in a "
        "virtual environment made with --system-site-packages, Debian's python3-numpy serves (" +
        std::string(py::str(e.value())) + ")");
  }
}

// The lines of a document in order: its track segments, then its routes, each with the values
// of its first point.
template <class Each>
void for_each_line(const gpxwkt::document& d, Each each) {
  std::size_t first = 0;
  for (std::size_t t = 0; t < d.tracks.size(); ++t) {
    for (std::size_t s = 0; s < d.tracks[t].size(); ++s) {
      each(d.tracks[t][s], d.track_values, first, static_cast<std::int64_t>(t),
           static_cast<std::int64_t>(s), std::int64_t{-1});
      first += d.tracks[t][s].size();
    }
  }
  first = 0;
  for (std::size_t r = 0; r < d.routes.size(); ++r) {
    each(d.routes[r], d.route_values, first, std::int64_t{-1}, std::int64_t{-1},
         static_cast<std::int64_t>(r));
    first += d.routes[r].size();
  }
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Gives the store's memory back behind the copying of a document's lines into arrays, so that
// the whole store and the whole arrays are never held at once: after every stretch of points
// copied, the store's blocks before the first point still to be copied, of this line or of a
// later one (a line can lie after a later one in the store). Only when the document's lines are
// the only lists alive on this thread: a conversion may run inside another one on the same
// thread (called from a file object's readinto), and the other's points are in the same store.
// Otherwise the store stays until the document goes, as before.
class store_giveback {
 public:
  // Without the GIL, before the copying.
  explicit store_giveback(const gpxwkt::document& d) {
    std::vector<const gpxwkt::segment*> lines;
    for (const gpxwkt::track& t : d.tracks) {
      for (const gpxwkt::segment& s : t) lines.push_back(&s);
    }
    for (const gpxwkt::segment& s : d.routes) lines.push_back(&s);
    if (gpxwkt::live_point_lists() != lines.size()) return;
    rest_.assign(lines.size() + 1, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = lines.size(); i-- > 0;) {
      rest_[i] = lines[i]->empty() ? rest_[i + 1] : std::min(rest_[i + 1], lines[i]->store_index());
    }
  }

  // How often, in points, copied() is called within a line: a store block is 131,072 points.
  static constexpr std::size_t stretch = std::size_t{1} << 16;

  // The first `n` points of the line `i` (in for_each_line's order) are copied.
  void copied(std::size_t i, const gpxwkt::segment& s, std::size_t n) const {
    if (rest_.empty()) return;
    gpxwkt::release_points_before(n < s.size() ? std::min(s.store_index() + n, rest_[i + 1])
                                               : rest_[i + 1]);
  }

 private:
  std::vector<std::size_t> rest_;  // the first point of lines i and later; empty: give nothing
};

segment_list segments(source_arg source, bool z, bool m, bool routes) {
  need_numpy("segments");
  py::object list =
      convert(source.object, gpxwkt::read_options{z, m, routes}, [z, m](gpxwkt::document& d) {
        // The arrays are made with the GIL, one allocation each, and filled without it: no one
        // else sees them before they are returned. An array's pages are taken as it is filled,
        // as the store gives back the points copied.
        struct fill {
          const gpxwkt::segment* line;
          const gpxwkt::point_values* values;
          std::size_t first;
          double* data;
        };
        std::vector<fill> fills;
        const py::ssize_t columns = 2 + (z ? 1 : 0) + (m ? 1 : 0);
        py::object out;
        {
          py::gil_scoped_acquire gil;
          try {
            std::size_t count = d.routes.size();
            for (const gpxwkt::track& t : d.tracks) count += t.size();
            py::list arrays(count);
            fills.reserve(count);
            std::size_t i = 0;
            for_each_line(d, [&](const gpxwkt::segment& s, const gpxwkt::point_values& v,
                                 std::size_t first, std::int64_t, std::int64_t, std::int64_t) {
              py::array_t<double> a({static_cast<py::ssize_t>(s.size()), columns});
              fills.push_back(fill{&s, &v, first, a.mutable_data()});
              PyList_SET_ITEM(arrays.ptr(), static_cast<py::ssize_t>(i++), a.release().ptr());
            });
            out = std::move(arrays);
          } catch (...) {
            out = py::object();
            throw;
          }
        }
        const store_giveback giveback(d);
        for (std::size_t line = 0; line < fills.size(); ++line) {
          const fill& f = fills[line];
          double* out_data = f.data;
          std::size_t i = f.first;
          std::size_t n = 0;
          for (const gpxwkt::point& p : *f.line) {
            *out_data++ = p.longitude;
            *out_data++ = p.latitude;
            if (z) *out_data++ = f.values->ele[i];
            if (m) *out_data++ = gpxwkt::seconds_at(*f.values, i);
            ++i;
            if (++n % store_giveback::stretch == 0) giveback.copied(line, *f.line, n);
          }
          giveback.copied(line, *f.line, n);
        }
        return out;
      });
  return {py::reinterpret_steal<py::list>(list.release())};
}

// A one-dimensional array of `type` over the memory of `values`, which it takes: the vector
// moves into a capsule, the array's base, and goes with the array. With the GIL.
template <class T>
py::array array_taking(std::vector<T>& values, const py::dtype& type) {
  auto held = std::make_unique<std::vector<T>>(std::move(values));
  py::capsule base(held.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  std::vector<T>& v = *held.release();  // the capsule's now
  return py::array(type, std::vector<py::ssize_t>{static_cast<py::ssize_t>(v.size())}, {}, v.data(),
                   base);
}

// The times a datetime64[ns] array cannot hold: NaT in `times` (one per point, the track points
// then the route points) for each wide time of `d` but the least count's own instant, which the
// mark's count is. Returns how many were made NaT.
std::size_t outside_ns_as_nat(const gpxwkt::document& d, std::int64_t* times) {
  const gpxwkt::instant least = gpxwkt::instant_of_nanoseconds(gpxwkt::wide_time_mark);
  std::size_t count = 0;
  auto patch = [&](const gpxwkt::point_values& v, std::size_t offset) {
    for (const gpxwkt::wide_time& w : v.wide_times) {
      if (w.at == least) continue;
      times[offset + w.point] = gpxwkt::no_time;
      ++count;
    }
  };
  patch(d.track_values, 0);
  patch(d.route_values, d.track_values.time.size());
  return count;
}

py::dict points(source_arg source, bool routes) {
  need_numpy("points");
  std::size_t outside = 0;
  py::object arrays = convert(
      source.object, gpxwkt::read_options{true, true, routes},
      [routes, &outside](gpxwkt::document& d) {
        std::size_t count = gpxwkt::point_count(d);
        const auto n = static_cast<py::ssize_t>(count);
        // The track points' elevations and times are read into vectors laid out as the arrays
        // are: without route points, the arrays take them as they are instead of a copy.
        const bool take_values =
            count > 0 && d.route_values.ele.empty() && d.route_values.time.empty() &&
            d.track_values.ele.size() == count && d.track_values.time.size() == count;
        py::object out;  // made with the GIL
        std::int64_t* track = nullptr;
        std::int64_t* segment = nullptr;
        std::int64_t* route = nullptr;
        double* lon = nullptr;
        double* lat = nullptr;
        double* ele = nullptr;
        std::int64_t* time = nullptr;
        {
          py::gil_scoped_acquire gil;
          try {
            py::dict arrays;
            auto int64s = [&](const char* key, std::int64_t*& data) {
              py::array_t<std::int64_t> a(n);
              data = a.mutable_data();
              arrays[key] = std::move(a);
            };
            auto doubles = [&](const char* key, double*& data) {
              py::array_t<double> a(n);
              data = a.mutable_data();
              arrays[key] = std::move(a);
            };
            int64s("track", track);
            int64s("segment", segment);
            if (routes) int64s("route", route);
            doubles("lon", lon);
            doubles("lat", lat);
            // Nanoseconds since the epoch with NaT where absent: the engine's counts as they are.
            const py::dtype times("datetime64[ns]");
            if (take_values) {
              outside = outside_ns_as_nat(d, d.track_values.time.data());
              arrays["ele"] = array_taking(d.track_values.ele, py::dtype::of<double>());
              arrays["time"] = array_taking(d.track_values.time, times);
            } else {
              doubles("ele", ele);
              py::array a(times, std::vector<py::ssize_t>{n});
              time = static_cast<std::int64_t*>(a.mutable_data());
              arrays["time"] = std::move(a);
            }
            out = std::move(arrays);
          } catch (...) {
            out = py::object();
            throw;
          }
        }
        const store_giveback giveback(d);
        std::size_t at = 0;
        std::size_t line = 0;
        for_each_line(d, [&](const gpxwkt::segment& s, const gpxwkt::point_values& v,
                             std::size_t first, std::int64_t t, std::int64_t g, std::int64_t r) {
          std::size_t i = first;
          std::size_t copied = 0;
          for (const gpxwkt::point& p : s) {
            track[at] = t;
            segment[at] = g;
            if (route != nullptr) route[at] = r;
            lon[at] = p.longitude;
            lat[at] = p.latitude;
            if (ele != nullptr) {
              ele[at] = v.ele[i];
              time[at] = v.time[i];
            }
            ++at;
            ++i;
            if (++copied % store_giveback::stretch == 0) giveback.copied(line, s, copied);
          }
          giveback.copied(line, s, copied);
          ++line;
        });
        if (time != nullptr) outside = outside_ns_as_nat(d, time);
        return out;
      });
  if (outside != 0) {
    const std::string message =
        "gpxwkt.points: " + std::to_string(outside) + (outside == 1 ? " time lies" : " times lie") +
        " outside datetime64[ns]'s range (1677-09-21 to 2262-04-11) and " +
        (outside == 1 ? "is" : "are") +
        " NaT; gpxwkt.read(source, layer=\"track_points\") gives every year";
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
  }
  return py::reinterpret_steal<py::dict>(arrays.release());
}

// The layers: gpxwkt.read and, over it, gpxwkt.read_dataframe (document/layers.hpp).

namespace doc = gpxwkt::doc;

std::string names_text(const std::vector<std::string_view>& names) {
  std::string out;
  for (const std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

doc::layer layer_arg(const std::string& name) {
  const std::optional<doc::layer> l = doc::layer_of_name(name);
  if (l) return *l;
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < doc::layer_count; ++i) {
    names.push_back(doc::layer_name(static_cast<doc::layer>(i)));
  }
  throw py::value_error("no layer '" + name + "': the layers are " + names_text(names));
}

// The fields asked of `l`: all of them for None, else those named by an iterable of str.
std::vector<doc::field> fields_arg(doc::layer l, const py::object& fields) {
  const std::vector<doc::field> all = doc::fields_of(l);
  if (fields.is_none()) return all;
  if (PyUnicode_Check(fields.ptr())) {
    throw py::type_error("fields must be an iterable of field names, not a str");
  }
  std::vector<doc::field> asked;
  for (const py::handle item : fields) {
    const std::string name = py::cast<std::string>(item);
    const std::optional<doc::field> f = doc::field_of_name(name);
    if (!f || !doc::info(*f).in(l)) {
      std::vector<std::string_view> names;
      for (const doc::field a : all) names.push_back(doc::info(a).name);
      throw py::value_error("the layer " + std::string(doc::layer_name(l)) + " has no field '" +
                            name + "': its fields are " + names_text(names));
    }
    if (std::find(asked.begin(), asked.end(), *f) == asked.end()) asked.push_back(*f);
  }
  return asked;
}

// A column made ready for its array without the GIL: integers with an absent value become
// doubles with NaN, times counts of nanoseconds or, where one does not fit, microseconds.
struct prepared_column {
  doc::column* column;
  enum class as : std::uint8_t { reals, int64, int32, nanoseconds, microseconds, strings } kind;
  std::vector<double> reals;         // integers with an absent value
  std::vector<std::int32_t> int32s;  // a complete int32 field
  bool dropped_digits = false;       // microseconds: digits below one dropped
};

// Whether the instant fits a count of nanoseconds in int64 other than its least value (NaT).
bool fits_nanoseconds(std::int64_t seconds, std::int32_t nanoseconds) {
  constexpr std::int64_t most = 9'223'372'036;  // INT64_MAX / 10^9
  if (seconds > -most && seconds < most) return true;
  if (seconds == most) return nanoseconds <= 854'775'807;
  if (seconds == -most - 1) return nanoseconds >= 145'224'193;
  return false;
}

prepared_column prepare(doc::column& c) {
  prepared_column p{&c, prepared_column::as::reals, {}, {}, false};
  switch (doc::info(c.id).type) {
    case doc::value_type::float64:
      break;
    case doc::value_type::int32:
    case doc::value_type::int64: {
      const bool complete =
          std::find(c.integers.begin(), c.integers.end(), doc::no_integer) == c.integers.end();
      if (!complete) {
        p.reals.reserve(c.integers.size());
        for (const std::int64_t v : c.integers) {
          p.reals.push_back(v == doc::no_integer ? nan : static_cast<double>(v));
        }
      } else if (doc::info(c.id).type == doc::value_type::int32) {
        p.kind = prepared_column::as::int32;
        p.int32s.assign(c.integers.begin(), c.integers.end());
      } else {
        p.kind = prepared_column::as::int64;
      }
      break;
    }
    case doc::value_type::time: {
      std::vector<std::int64_t>& s = c.times.seconds;
      const std::vector<std::int32_t>& ns = c.times.nanoseconds;
      bool all_fit = true;
      for (std::size_t i = 0; i < s.size() && all_fit; ++i) {
        all_fit = s[i] == doc::no_seconds || fits_nanoseconds(s[i], ns[i]);
      }
      p.kind = all_fit ? prepared_column::as::nanoseconds : prepared_column::as::microseconds;
      // Counted in place; before 1970 the fraction added to one second more, so that the least
      // instants that fit do not leave the range on the way.
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == doc::no_seconds) continue;  // NaT
        if (all_fit) {
          s[i] = s[i] < 0 && ns[i] != 0 ? (s[i] + 1) * 1'000'000'000 - (1'000'000'000 - ns[i])
                                        : s[i] * 1'000'000'000 + ns[i];
        } else {
          s[i] = s[i] * 1'000'000 + ns[i] / 1000;
          p.dropped_digits = p.dropped_digits || ns[i] % 1000 != 0;
        }
      }
      break;
    }
    case doc::value_type::string:
      p.kind = prepared_column::as::strings;
      break;
  }
  return p;
}

// An object array of the column's strings, None where absent; a value equal to the one before
// is the same str object. With the GIL.
py::array string_array(const doc::string_column& s) {
  const std::size_t n = s.ends.size();
  py::array a(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  auto** out = static_cast<PyObject**>(a.mutable_data());
  PyObject* last = nullptr;
  std::string_view last_text;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> v = s.at(i);
    PyObject* o = nullptr;
    if (!v) {
      o = Py_None;
      Py_INCREF(o);
    } else if (last != nullptr && *v == last_text) {
      o = last;
      Py_INCREF(o);
    } else {
      o = PyUnicode_DecodeUTF8(v->data(), static_cast<Py_ssize_t>(v->size()), "strict");
      if (o == nullptr) throw py::error_already_set();
      last = o;
      last_text = *v;
    }
    Py_XDECREF(out[i]);  // NumPy fills a new object array with None
    out[i] = o;
  }
  return a;
}

// The lines of tracks or routes: an object array of lists of (n, 2) float64 arrays, a list a
// feature, an array a part. With the GIL.
py::array line_array(const doc::lines& g, std::size_t features) {
  py::array a(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(features)});
  auto** out = static_cast<PyObject**>(a.mutable_data());
  std::size_t part = 0;
  std::size_t vertex = 0;
  for (std::size_t i = 0; i < features; ++i) {
    py::list parts;
    for (; part < g.part_ends[i]; ++part) {
      const std::size_t end = g.vertex_ends[part];
      py::array_t<double> coordinates({static_cast<py::ssize_t>(end - vertex), py::ssize_t{2}});
      double* d = coordinates.mutable_data();
      for (; vertex < end; ++vertex) {
        *d++ = g.lon[vertex];
        *d++ = g.lat[vertex];
      }
      parts.append(std::move(coordinates));
    }
    Py_XDECREF(out[i]);
    out[i] = parts.release().ptr();
  }
  return a;
}

// The figures of the tracks layer (read with figures=True): the track_points layer's ele and
// time read alongside in the same pass, without its geometry, for the figures of each track's
// vertices; read_layers keeps the vertices of the lines and the rows of the points alike, a
// document cut short too.
using figure_row = gpxwkt::figures::ride_figures;

// Each track's figures from `got` (read with ask_track_figures), in its order; the track points'
// values are dropped. Without the GIL.
std::vector<figure_row> track_figures_of(doc::layers& got) {
  const std::vector<gpxwkt::figures::track_figures> all =
      gpxwkt::figures::figures_of(gpxwkt::figures::track_columns_of(got));
  std::vector<figure_row> out;
  out.reserve(all.size());
  for (const gpxwkt::figures::track_figures& t : all) out.push_back(t.track);
  got[doc::layer::track_points] = {};
  return out;
}

// The figure columns of `rows` into `out`, after what it holds: figures()'s names and types,
// times as datetime64[ns] and durations as timedelta64[ns] (NaT where absent, and where one
// lies beyond the int64 count: years before 1678 or after 2261, durations over 292 years).
// Warns of those beyond, as figures() does. With the GIL.
void add_figure_columns(py::dict& out, const std::vector<const figure_row*>& rows) {
  const auto n = static_cast<py::ssize_t>(rows.size());
  auto counts = [&](const char* key, const py::dtype& type, auto value) {
    py::array a(type, std::vector<py::ssize_t>{n});
    auto* data = static_cast<std::int64_t*>(a.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i) data[i] = value(i);
    out[key] = std::move(a);
  };
  const py::dtype int64 = py::dtype::of<std::int64_t>();
  const py::dtype instants("datetime64[ns]");
  const py::dtype durations("timedelta64[ns]");
  std::size_t outside = 0;
  auto times = [&](const char* key, const py::dtype& type,
                   gpxwkt::figures::nanoseconds figure_row::*member) {
    counts(key, type, [&](py::ssize_t i) {
      const gpxwkt::figures::nanoseconds t = rows[i]->*member;
      if (t == gpxwkt::figures::no_time) return gpxwkt::no_time;
      if (t <= gpxwkt::no_time || t > std::numeric_limits<std::int64_t>::max()) {
        ++outside;
        return gpxwkt::no_time;
      }
      return static_cast<std::int64_t>(t);
    });
  };
  auto doubles = [&](const char* key, double figure_row::*member) {
    py::array_t<double> a(n);
    double* data = a.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) data[i] = rows[i]->*member;
    out[key] = std::move(a);
  };
  counts("points", int64, [&](py::ssize_t i) { return rows[i]->points; });
  doubles("length_2d", &figure_row::length_2d);
  doubles("length_3d", &figure_row::length_3d);
  times("start", instants, &figure_row::start);
  times("end", instants, &figure_row::end);
  times("duration", durations, &figure_row::duration);
  times("moving_time", durations, &figure_row::moving_time);
  doubles("moving_length", &figure_row::moving_length);
  doubles("max_speed", &figure_row::max_speed);
  doubles("ele_min", &figure_row::ele_min);
  doubles("ele_max", &figure_row::ele_max);
  doubles("ele_gain", &figure_row::ele_gain);
  doubles("ele_loss", &figure_row::ele_loss);
  doubles("lon_min", &figure_row::lon_min);
  doubles("lat_min", &figure_row::lat_min);
  doubles("lon_max", &figure_row::lon_max);
  doubles("lat_max", &figure_row::lat_max);
  if (outside != 0) {
    const std::string message =
        "gpxwkt.figures: " + std::to_string(outside) +
        (outside == 1 ? " time or duration lies" : " times or durations lie") +
        " outside datetime64[ns]'s range (1677-09-21 to 2262-04-11, 292 years) and " +
        (outside == 1 ? "is" : "are") + " NaT";
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
  }
}

void check_figures(doc::layer l, bool figures) {
  if (figures && l != doc::layer::tracks) {
    throw py::value_error("figures=True needs the layer tracks, not '" +
                          std::string(doc::layer_name(l)) +
                          "': the figures are columns of the tracks");
  }
}

// The arrays of the layer `d` and its prepared columns, which they take, and the tracks'
// figures after the fields when given. With the GIL.
py::dict arrays_of(doc::layer l, doc::layer_data& d, std::vector<prepared_column>& columns,
                   const std::vector<figure_row>* figures = nullptr) {
  py::dict arrays;
  bool dropped = false;
  for (prepared_column& p : columns) {
    doc::column& c = *p.column;
    const std::string_view name = doc::info(c.id).name;
    py::str key(name.data(), name.size());
    switch (p.kind) {
      case prepared_column::as::reals:
        arrays[key] =
            array_taking(doc::info(c.id).type == doc::value_type::float64 ? c.reals : p.reals,
                         py::dtype::of<double>());
        break;
      case prepared_column::as::int64:
        arrays[key] = array_taking(c.integers, py::dtype::of<std::int64_t>());
        break;
      case prepared_column::as::int32:
        arrays[key] = array_taking(p.int32s, py::dtype::of<std::int32_t>());
        break;
      case prepared_column::as::nanoseconds:
        arrays[key] = array_taking(c.times.seconds, py::dtype("datetime64[ns]"));
        break;
      case prepared_column::as::microseconds:
        arrays[key] = array_taking(c.times.seconds, py::dtype("datetime64[us]"));
        dropped = dropped || p.dropped_digits;
        break;
      case prepared_column::as::strings:
        arrays[key] = string_array(c.strings);
        break;
    }
  }
  if (figures != nullptr) {
    std::vector<const figure_row*> rows;
    rows.reserve(figures->size());
    for (const figure_row& f : *figures) rows.push_back(&f);
    add_figure_columns(arrays, rows);
  }
  if (doc::is_point_layer(l)) {
    arrays["lon"] = array_taking(d.lon, py::dtype::of<double>());
    arrays["lat"] = array_taking(d.lat, py::dtype::of<double>());
  } else {
    arrays["lines"] = line_array(d.geometry, d.size);
  }
  if (dropped) {
    if (PyErr_WarnEx(PyExc_UserWarning,
                     "gpxwkt.read: a time outside the years 1678 to 2261 made the times "
                     "datetime64[us], and digits below a microsecond were dropped",
                     1) != 0) {
      throw py::error_already_set();
    }
  }
  return arrays;
}

py::object read_arrays(source_arg source, const std::string& layer, const py::object& fields,
                       const py::object& threads, const std::string& errors, bool progress,
                       bool partial, bool figures) {
  py::module_ gpxwkt = py::module_::import("gpxwkt");
  if (gpxwkt.attr("_is_batch")(source.object).cast<bool>()) {
    return gpxwkt.attr("_read_batch")(source.object, layer, fields, threads, errors, progress,
                                      partial, figures);
  }
  need_numpy("read");
  const doc::layer l = layer_arg(layer);
  check_figures(l, figures);
  doc::request r;
  if (figures) gpxwkt::figures::ask_track_figures(r);
  doc::layer_request& lr = r[l];
  lr.wanted = true;
  for (const doc::field f : fields_arg(l, fields)) lr.fields.set(static_cast<std::size_t>(f));
  struct result {
    doc::layers layers;
    std::vector<prepared_column> columns;
    std::vector<figure_row> figures;
  };
  result got = convert_with(source.object, [&r, l, figures](xml_reader::byte_source& bytes) {
    result out{doc::read_layers(bytes, r), {}, {}};
    if (figures) out.figures = track_figures_of(out.layers);
    for (doc::column& c : out.layers[l].columns) out.columns.push_back(prepare(c));
    return out;
  });
  return arrays_of(l, got.layers[l], got.columns, figures ? &got.figures : nullptr);
}

// Many documents into one layer: _read_many, under read's and read_dataframe's batches.
//
// A pool of threads, none holding the GIL, takes the sources in turn, each reading a whole
// document into a result of its own (a path opened through platform, as a path source is); the
// results are appended to the batch's layer in the order of the sources by whichever thread
// finishes the one next in line, and dropped. A thread does not start a document more than a
// few places ahead of the next to append, so that what waits to be appended stays a few
// documents per thread whatever the sizes: the memory is the result's and those.

// How far a column of the batch grows when the next document does not fit: to what the
// documents appended so far project for the whole batch (a tenth more), at least twice and at
// most sixteen times what it must hold now. Growing by doubling copies the whole result about
// once more in all, under the lock the appending threads take one at a time: most of a batch's
// time with many threads (10,000 rides, 9.8 million rows, 15 threads: 5.5 s, 2.9 s without
// the copies). A capacity beyond the end is address space only until it is written. A
// projection the system refuses falls back to what must be held.
struct batch_growth {
  std::size_t appended = 0;  // documents appended before this one
  std::size_t total = 1;     // documents in the batch

  std::size_t capacity_for(std::size_t needed) const {
    const double share = static_cast<double>(total) / static_cast<double>(appended + 1);
    const double projected = static_cast<double>(needed) * share * 1.1;
    const double most = 16.0 * static_cast<double>(needed);
    return std::max(2 * needed, static_cast<std::size_t>(std::min(projected, most)));
  }

  template <typename Vector>
  void make_room(Vector& to, std::size_t more) const {
    const std::size_t needed = to.size() + more;
    if (needed <= to.capacity()) return;
    try {
      to.reserve(capacity_for(needed));
    } catch (const std::bad_alloc&) {
      to.reserve(needed);
    } catch (const std::length_error&) {
      to.reserve(needed);
    }
  }
};

// Appends the features of `from` to `into` (the same request's: the same columns in the same
// order), leaving `from` empty; the `first` takes its place whole.
void append_layer(doc::layer_data& into, doc::layer_data& from, bool first,
                  const batch_growth& growth) {
  auto append = [&](auto& to, auto& more) {
    if (to.empty()) {
      to = std::move(more);
    } else {
      growth.make_room(to, more.size());
      to.insert(to.end(), more.begin(), more.end());
    }
    more = {};
  };
  auto append_shifted = [&](std::vector<std::uint64_t>& to, std::vector<std::uint64_t>& more,
                            std::uint64_t by) {
    growth.make_room(to, more.size());
    for (const std::uint64_t e : more) to.push_back(e + by);
    more = {};
  };
  if (first) {
    into = std::move(from);
    from = {};
    return;
  }
  into.size += std::exchange(from.size, 0);
  append(into.lon, from.lon);
  append(into.lat, from.lat);
  doc::lines& g = into.geometry;
  doc::lines& h = from.geometry;
  append_shifted(g.part_ends, h.part_ends, g.vertex_ends.size());
  append_shifted(g.vertex_ends, h.vertex_ends, g.lon.size());
  append(g.lon, h.lon);
  append(g.lat, h.lat);
  append(g.ele, h.ele);
  for (std::size_t i = 0; i < into.columns.size() && i < from.columns.size(); ++i) {
    doc::column& c = into.columns[i];
    doc::column& m = from.columns[i];
    append(c.reals, m.reals);
    append(c.integers, m.integers);
    append(c.times.seconds, m.times.seconds);
    append(c.times.nanoseconds, m.times.nanoseconds);
    append_shifted(c.strings.ends, m.strings.ends, c.strings.bytes.size());
    growth.make_room(c.strings.bytes, m.strings.bytes.size());
    c.strings.bytes += m.strings.bytes;
    m.strings.bytes = {};
    append(c.strings.present, m.strings.present);
  }
  from.columns.clear();
}

// One source of a batch: a path (opened by the thread reading it) or the bytes of a bytes-like
// object (exported for the whole batch).
struct batch_source {
  std::optional<std::filesystem::path> path;
  std::unique_ptr<exported_buffer> buffer;
  py::object name;  // a path's str or bytes, for the report of one that cannot be opened
  std::string shown;
};

// What one document of a batch gave: its layer, or its failure.
struct batch_result {
  bool done = false;
  std::optional<doc::layer_data> data;
  std::vector<figure_row> figures;  // of the tracks, with figures: a few rows a document
  std::optional<gpxwkt::failure_report> failed;
  std::string_view hint;
  int error = 0;
};

batch_result read_one(const batch_source& s, const doc::request& r, doc::layer l, bool figures) {
  batch_result out;
  auto read = [&](xml_reader::byte_source& bytes) {
    gpxwkt::bindings::first_bytes_source kept(bytes);
    try {
      doc::layers got = doc::read_layers(kept, r);
      // partial: the figures of what was kept.
      if (figures) out.figures = track_figures_of(got);
      out.data.emplace(std::move(got[l]));
      if (got.refusal) {
        // partial: the features read before the refusal, and the refusal.
        out.failed.emplace(gpxwkt::report_of(got.refusal));
        out.hint = gpxwkt::input_hint(out.failed->kind, kept.first_bytes());
      }
    } catch (...) {
      out.failed.emplace(gpxwkt::report_of(std::current_exception()));
      out.hint = gpxwkt::input_hint(out.failed->kind, kept.first_bytes());
    }
  };
  if (s.path) {
    const gpxwkt::platform::open_result opened = gpxwkt::platform::open_for_reading(*s.path);
    if (opened.fd < 0) {
      gpxwkt::failure_report report{};
      report.kind = gpxwkt::failure_kind::sys_error;
      report.description =
          "Sys_error(\"" + s.shown + ": " + gpxwkt::platform::error_text(opened.error) + "\")";
      out.failed.emplace(std::move(report));
      out.error = opened.error;
    } else {
      opened_file file(opened.fd);
      path_source bytes(file.fd());
      read(bytes);
      out.error = bytes.error();
    }
  } else {
    xml_reader::memory_source bytes(s.buffer->bytes());
    read(bytes);
  }
  out.done = true;
  return out;
}

py::tuple read_many(const py::list& sources, const std::string& layer, const py::object& fields,
                    std::size_t threads, bool stop_at_failure, const py::object& progress,
                    bool partial, bool figures) {
  need_numpy("read");
  const doc::layer l = layer_arg(layer);
  check_figures(l, figures);
  doc::request r;
  r.keep_on_failure = partial;
  if (figures) gpxwkt::figures::ask_track_figures(r);
  doc::layer_request& lr = r[l];
  lr.wanted = true;
  for (const doc::field f : fields_arg(l, fields)) lr.fields.set(static_cast<std::size_t>(f));

  std::vector<batch_source> in(sources.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    py::handle source = sources[i];
    if (PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__")) {
      py::object name = py::reinterpret_steal<py::object>(PyOS_FSPath(source.ptr()));
      if (!name) throw py::error_already_set();
      in[i].path = native_path(name);
      py::object shown = PyUnicode_Check(name.ptr())
                             ? name
                             : py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
                                   PyBytes_AS_STRING(name.ptr()), PyBytes_GET_SIZE(name.ptr())));
      if (!shown) throw py::error_already_set();
      in[i].shown = py::cast<std::string>(shown);
      in[i].name = name;
    } else if (PyObject_CheckBuffer(source.ptr())) {
      in[i].buffer = std::make_unique<exported_buffer>(source);
    } else {
      throw py::type_error(
          "a batch's sources must be paths (str or os.PathLike) or bytes-like "
          "objects, not " +
          std::string(py::str(py::type::of(source).attr("__name__"))));
    }
  }

  // The state the threads share, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;      // the next source to read
  std::size_t appended = 0;  // the sources appended (or failed) so far, in order
  std::size_t points = 0;    // features appended
  std::size_t failures = 0;
  bool stop = false;  // a failure with stop_at_failure, or the caller interrupted
  bool python_error = false;
  std::vector<std::int64_t> counts(in.size(), 0);
  std::vector<std::pair<std::size_t, batch_result>> failed;
  std::vector<std::size_t> kept;  // of each of `failed`: the features kept (partial)
  doc::layer_data all;
  std::vector<figure_row> all_figures;  // with figures: the tracks', in the layer's order
  bool any = false;                     // a document was appended
  const std::size_t ahead = 4 * threads;
  // The documents read and not yet appended, source i at i % ahead: a thread starts none at
  // or beyond appended + ahead, so no two of them share a place (one a source would hold
  // 400 bytes or so for each of a million documents).
  std::vector<batch_result> waiting(std::min(in.size(), ahead));
  std::size_t running = threads;

  // Appends the rows document `appended` read (with their figures) to the batch's, under
  // `lock`; false when memory ran out doing so: `b` then holds that failure, and the batch
  // stops.
  auto append_document = [&](batch_result& b) {
    const std::size_t rows = b.data->size;
    try {
      append_layer(all, *b.data, !any, {appended, in.size()});
      all_figures.insert(all_figures.end(), b.figures.begin(), b.figures.end());
      any = true;
    } catch (...) {
      b.failed.emplace(gpxwkt::report_of(std::current_exception()));
      stop = true;
      return false;
    }
    counts[appended] = static_cast<std::int64_t>(rows);
    points += rows;
    return true;
  };

  auto work = [&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return stop || next >= in.size() || next < appended + ahead; });
      if (stop || next >= in.size()) break;
      const std::size_t i = next++;
      held.unlock();
      batch_result got;
      try {
        got = read_one(in[i], r, l, figures);
      } catch (...) {
        got.done = true;
        got.failed.emplace(gpxwkt::report_of(std::current_exception()));
      }
      held.lock();
      waiting[i % ahead] = std::move(got);
      while (appended < in.size() && waiting[appended % ahead].done && !stop) {
        batch_result& b = waiting[appended % ahead];
        if (b.failed) {
          ++failures;
          // What partial kept of a refused document goes into the batch as a whole one's.
          const std::size_t rows = b.data ? b.data->size : 0;
          const bool appended_rows = b.data && !stop_at_failure && append_document(b);
          b.data.reset();
          failed.emplace_back(appended, std::move(b));
          kept.push_back(appended_rows ? rows : 0);
          if (stop_at_failure) stop = true;
        } else if (!append_document(b)) {
          // Memory ran out while appending: the batch's failure, not this document's.
          failed.emplace_back(appended, std::move(b));
          kept.push_back(0);
        }
        waiting[appended % ahead] = {};
        ++appended;
      }
      changed.notify_all();
    }
    --running;
    changed.notify_all();
  };

  std::vector<prepared_column> columns;
  {
    py::gil_scoped_release nogil;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    {
      std::unique_lock<std::mutex> held(lock);
      while (running > 0) {
        changed.wait_for(held, std::chrono::milliseconds(100));
        if (stop) continue;  // nothing more to show, or an exception waits
        const std::size_t f = appended;
        const std::size_t p = points;
        const std::size_t e = failures;
        held.unlock();
        {
          // Ctrl-C stops the batch; the progress callback is called about ten times a second.
          py::gil_scoped_acquire gil;
          if (PyErr_CheckSignals() != 0) {
            python_error = true;
          } else if (!progress.is_none()) {
            try {
              progress(f, p, e);
            } catch (py::error_already_set& failure) {
              failure.restore();
              python_error = true;
            }
          }
        }
        held.lock();
        if (python_error) stop = true;
        changed.notify_all();
      }
    }
    for (std::thread& t : pool) t.join();
    if (!python_error) {
      for (doc::column& c : all.columns) columns.push_back(prepare(c));
    }
  }
  if (python_error) throw py::error_already_set();
  if (!progress.is_none()) progress(appended, points, failures);

  py::list failure_list;
  for (std::size_t k = 0; k < failed.size(); ++k) {
    const auto& [i, b] = failed[k];
    const gpxwkt::failure_report& rep = b.failed.value();
    const std::string_view kind = gpxwkt::kind_name(rep.kind);
    failure_list.append(py::make_tuple(
        i, py::str(kind.data(), kind.size()), py::str(rep.description), none_if_zero(rep.line),
        none_if_zero(rep.column), none_if_empty(rep.element), none_if_empty(b.hint),
        b.error == 0 ? py::object(py::none()) : py::object(py::int_(b.error)),
        in[i].name ? in[i].name : py::object(py::none()), kept[k]));
  }
  if (!any) {
    // No document was appended: the columns of an empty layer, from a read of nothing.
    xml_reader::memory_source empty(std::string_view("<gpx/>"));
    all = std::move(doc::read_layers(empty, r)[l]);
    for (doc::column& c : all.columns) columns.push_back(prepare(c));
  }
  py::dict arrays = arrays_of(l, all, columns, figures ? &all_figures : nullptr);
  return py::make_tuple(arrays, array_taking(counts, py::dtype::of<std::int64_t>()), failure_list,
                        appended);
}

// The exception classes, one per kind of failure, and _error, which makes the exception of a
// failure (also when unpickled: the exceptions travel between processes, as Dask's workers send
// them). Written in Python, run once into the module's namespace.
constexpr const char* exception_classes = R"py(
import os as _os


class Error(Exception):
    """A document gpxwkt refused or could not convert.

    str(e) is the program's description of the failure (what follows "Fatal error:
    exception ", or the refusal's text), followed by " (" + hint + ")" when there is a hint.
    Fields: kind (the failure's name), description, exit_status (the program's: 1 or 2),
    line and column (from 1; None where unknown), element (the element's name the failure
    concerns; None where none), hint (None, or a sentence such as "the input is
    gzip-compressed: decompress it first")."""

    kind = None
    exit_status = 2
    file = None  # a batch's failure: the document's path as given, or its index

    def __init__(self, description, line=None, column=None, element=None, hint=None):
        super().__init__(description if hint is None else f"{description} ({hint})")
        self.description = description
        self.line = line
        self.column = column
        self.element = element
        self.hint = hint

    def __str__(self):
        return self.args[0]

    def __reduce__(self):
        return _error, (self.kind, self.description, self.line, self.column, self.element,
                        self.hint, getattr(self, "errno", None), getattr(self, "filename", None),
                        getattr(self, "file", None))


class TooFewPointsError(Error):
    """The tracks hold fewer than two points together: "You need at least 2 points track!"
    (the program's exit status 1). Raised by wkt only."""

    kind = "too_few_points"
    exit_status = 1


class XmlError(Error):
    """The XML reader refused the document: Xml_error(_, "line L, column C: ...")."""

    kind = "xml_error"


class RootNotFoundError(Error):
    """No gpx element starts before the first element end:
    xml_handlers.Root_not_found("gpx", ...)."""

    kind = "root_not_found"


class BadTreeError(Error):
    """xml_handlers.Bad_tree."""

    kind = "bad_tree"


class NotFoundError(Error):
    """A trkpt without lat or lon: Not_found."""

    kind = "not_found"


class NumberError(Error, ValueError):
    """A lat or lon text that is not a number: Failure("float_of_string"). Also a ValueError."""

    kind = "failure"


class BadValueError(Error, ValueError):
    """An ele or time text that cannot be read: Bad_value("time", "<text>"). Also a ValueError."""

    kind = "bad_value"


class ReadError(Error, OSError):
    """Reading the document failed: Sys_error("<system text>"). Also an OSError, with errno,
    strerror and filename where known; a path that cannot be opened raises a ReadError that is
    also the OSError subclass open() would raise (FileNotFoundError, PermissionError, ...)."""

    kind = "sys_error"


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out while reading the tracks or writing the line: Out_of_memory. Also a
    MemoryError."""

    kind = "out_of_memory"


_classes = {c.kind: c for c in [TooFewPointsError, XmlError, RootNotFoundError, BadTreeError,
                                NotFoundError, NumberError, BadValueError, ReadError,
                                OutOfMemoryError]}
_read_errors = {}


def _read_error_class(errno):
    """ReadError, also the OSError subclass of `errno` (FileNotFoundError, ...) if it has one."""
    system = type(OSError(errno, ""))
    if system is OSError:
        return ReadError
    if system not in _read_errors:
        _read_errors[system] = type("ReadError", (ReadError, system),
                                    {"__module__": "gpxwkt", "__doc__": ReadError.__doc__})
    return _read_errors[system]


def _error(kind, description, line=None, column=None, element=None, hint=None, errno=None,
           filename=None, file=None):
    cls = _read_error_class(errno) if kind == "sys_error" and errno is not None else _classes[kind]
    e = cls(description, line, column, element, hint)
    if file is not None:
        # A batch's failure: the document's path (or index) first in the message.
        e.file = file
        e.args = (f"{file}: {e.args[0]}",) + e.args[1:]
    if isinstance(e, OSError):
        if errno is not None:
            e.errno = errno
            e.strerror = _os.strerror(errno)
        e.filename = filename
    return e
)py";

// read_dataframe, over read: written in Python, run once into the module's namespace.
constexpr const char* frame_code = R"py(
def _is_batch(source):
    """Whether `source` names many documents: a list or tuple, a directory, or a glob pattern
    (a str with *, ? or [ that names no file)."""
    import os
    if isinstance(source, (list, tuple)):
        return True
    if isinstance(source, str) or hasattr(source, "__fspath__"):
        try:
            path = os.fspath(source)
        except TypeError:
            return False
        if os.path.isdir(path):
            return True
        return (isinstance(path, str) and any(c in path for c in "*?[")
                and not os.path.exists(path))
    return False


def _gpx_files(directory):
    """Every .gpx file (any case) under `directory`, recursively, in sorted order, each the
    directory as given joined with its path below it."""
    import os
    found = []
    for top, folders, files in os.walk(directory):
        for name in files:
            if name.lower().endswith(".gpx"):
                found.append(os.path.relpath(os.path.join(top, name), directory))
    return [os.path.join(directory, name) for name in sorted(found)]


def _batch_sources(sources):
    """The documents of a batch, in order: (source, name in the file column) pairs."""
    import glob
    import os
    items = list(sources) if isinstance(sources, (list, tuple)) else [sources]
    out = []
    for index, item in enumerate(items):
        if isinstance(item, str) or hasattr(item, "__fspath__"):
            path = os.fspath(item)
            if os.path.isdir(path):
                out.extend((p, p) for p in _gpx_files(path))
            elif (isinstance(path, str) and any(c in path for c in "*?[")
                  and not os.path.exists(path)):
                out.extend((p, p) for p in sorted(glob.glob(path, recursive=True))
                           if not os.path.isdir(p))
            else:
                out.append((item, path if isinstance(path, str) else os.fsdecode(path)))
        else:
            out.append((item, index))
    return out


class _Progress:
    """A progress bar on standard error: tqdm's where it is installed, a line of text otherwise."""

    def __init__(self, total):
        import sys
        self.total = total
        self.files = 0
        try:
            import tqdm
            self.bar = tqdm.tqdm(total=total, unit="file", file=sys.stderr, desc="gpxwkt")
        except ImportError:
            self.bar = None
        self.stream = sys.stderr

    def __call__(self, files, points, failures):
        if self.bar is not None:
            self.bar.set_postfix(points=points, failures=failures, refresh=False)
            self.bar.update(files - self.files)
        else:
            self.stream.write(f"\rgpxwkt: {files}/{self.total} files, {points} points, "
                              f"{failures} failures")
            self.stream.flush()
        self.files = files

    def close(self):
        if self.bar is not None:
            self.bar.close()
        else:
            self.stream.write("\n")
            self.stream.flush()


class Batch(dict):
    """What read gives for many documents: a dict of equal-length arrays (the layer's, with
    `file` first), and `failures`, the documents left out (errors="skip"): a dict of equal-length
    object arrays file, kind, description, line, column, element, hint."""

    failures = None


_FAILURE_COLUMNS = ["file", "kind", "description", "line", "column", "element", "hint", "kept"]


def _read_batch(sources, layer="track_points", fields=None, threads=None, errors="raise",
                progress=False, partial=False, figures=False):
    import os

    import numpy
    if errors not in ("raise", "skip"):
        raise ValueError(f"errors must be 'raise' or 'skip', not {errors!r}")
    if threads is None:
        # The cores this process may run on (a container's, taskset's), where the system says.
        threads = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
                   else os.cpu_count()) or 1
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ValueError(f"threads must be a positive int or None, not {threads!r}")
    pairs = _batch_sources(sources)
    names = [name for _, name in pairs]
    bar = _Progress(len(pairs)) if progress else None
    try:
        arrays, counts, failed, _ = _read_many(
            [source for source, _ in pairs], layer, fields, max(1, min(threads, len(pairs))),
            errors == "raise", bar, bool(partial), bool(figures))
    finally:
        if bar is not None:
            bar.close()
    if failed and errors == "raise":
        index, kind, description, line, column, element, hint, errno, filename, _ = failed[0]
        raise _error(kind, description, line, column, element, hint, errno,
                     filename, file=names[index])
    column = numpy.empty(len(names), dtype=object)
    column[:] = names
    out = Batch(file=numpy.repeat(column, counts))
    out.update(arrays)
    out.failures = {}
    for i, name in enumerate(_FAILURE_COLUMNS[:-1]):
        values = numpy.empty(len(failed), dtype=object)
        values[:] = [names[f[0]] if i == 0 else f[i] for f in failed]
        out.failures[name] = values
    out.failures["kept"] = numpy.array([f[9] for f in failed], dtype=numpy.int64)
    return out


def _wide_times_as_objects(arrays, who):
    """Each time column of `arrays` (a dict of read's arrays) that datetime64[ns] cannot hold,
    as datetime.datetime objects, which a pandas 1.5 frame can: with a UserWarning from `who`
    saying so (stacklevel: its caller's caller)."""
    import warnings

    import numpy
    for name, a in arrays.items():
        if a.dtype.kind == "M" and a.dtype != numpy.dtype("datetime64[ns]"):
            warnings.warn(f"{who}: the {name} column holds a time outside the years 1678 to "
                          "2261, which datetime64[ns] cannot hold: its values are "
                          "datetime.datetime objects", UserWarning, stacklevel=3)
            arrays[name] = a.astype(object)


_SHAPELY_MAKER = []


def _shapely_maker():
    """(create, handle, Point) for _shapely18_points where GeoPandas would make its points one
    shapely 1.8 Point(x, y) call at a time (no shapely 2, no pygeos) and a point made by
    _shapely18_points is Point(x, y) in all that shapely keeps of it; None otherwise, and then
    GeoPandas' points_from_xy makes them. Found out once."""
    if _SHAPELY_MAKER:
        return _SHAPELY_MAKER[0]
    maker = None
    try:
        import ctypes

        import numpy
        import shapely
        from geopandas import _compat
        if (shapely.__version__.startswith("1.8.") and not _compat.USE_PYGEOS
                and not getattr(_compat, "USE_SHAPELY_20", False)):
            from shapely.geometry import Point
            from shapely.geos import lgeos
            create = ctypes.cast(lgeos._lgeos.GEOSGeom_createPointFromXY_r,
                                 ctypes.c_void_p).value
            candidate = (create, lgeos.geos_handle, Point)
            x = numpy.array([8.5417, -180.0, 1e-300, -0.0])
            y = numpy.array([47.3769, 90.0, -90.0, 0.0])
            same = True
            for made, a, b in zip(_shapely18_points(x, y, *candidate), x, y):
                want = Point(a, b)
                mine, theirs = dict(vars(made)), dict(vars(want))
                same = same and (type(made) is Point and made.wkb == want.wkb
                                 and mine.pop("__geom__") != theirs.pop("__geom__")
                                 and list(mine) == list(theirs) and mine == theirs)
            if same:
                maker = candidate
    except Exception:  # any shapely or GeoPandas other than the one checked for
        maker = None
    _SHAPELY_MAKER.append(maker)
    return maker


def _point_column(x, y):
    """A GeometryArray of the points at x, y (float64 arrays) in EPSG:4326."""
    import geopandas
    maker = _shapely_maker()
    if maker is None:
        return geopandas.points_from_xy(x, y, crs="EPSG:4326")
    return geopandas.array.GeometryArray(_shapely18_points(x, y, *maker), crs="EPSG:4326")


def read_dataframe(source, layer="track_points", fields=None, *, threads=None, errors="raise",
                   progress=False, partial=False, figures=False):
    """The layer `layer` of the GPX document `source` as a GeoPandas GeoDataFrame in EPSG:4326,
    as geopandas.read_file(path, layer=layer) gives it through GDAL's GPX driver: the same
    layers, column names and numbering, one row a feature, with typed columns and every
    field of gpxwkt's table (the sensor readings too), or those named by `fields`.

    Columns: float64 (NaN where absent); integers as int64 (int32 fields too), or float64 with
    NaN when one is absent, as read_file gives them; strings as objects (None where absent);
    times as datetime64[ns] in UTC (NaT where absent) when every time of the column lies
    within 1677-09-21 and 2262-04-11, which is all pandas 1.5 holds in a frame; otherwise the
    column holds datetime.datetime objects in UTC (None where absent), to the microsecond, and a
    UserWarning says so. Geometry: a Point a waypoint, route point or track point; a LineString
    a route; a MultiLineString a track, a part per trkseg. Shapely cannot make a line of one
    point: such a part is left out of its track (a route of one point is an empty LineString).
    Needs GeoPandas (Debian: python3-geopandas); raises what read raises.

    Many documents (a list, a directory, a glob pattern: see read) give one frame with a
    `file` column first, the rows in the sources' order; with errors="skip" the failed
    documents are left out and listed in frame.attrs["failures"], a pandas DataFrame of file,
    kind, description, line, column, element, hint (docs/failures.md) and kept; with
    partial=True too, the rows a refused document gave before its refusal are kept in the frame
    and counted in `kept` (see read).

    figures=True (layer="tracks" only) adds each track's figures as columns after its fields,
    as figures(source, by="track") gives them (see read), kept tracks' of what was kept."""
    import warnings

    import geopandas

    with warnings.catch_warnings():
        # The frame's own warning below says what the column holds instead.
        warnings.filterwarnings("ignore", message="gpxwkt.read: ", category=UserWarning)
        batch = _is_batch(source)
        if batch:
            arrays = _read_batch(source, layer, fields, threads, errors, progress, partial,
                                 figures)
        else:
            arrays = read(source, layer=layer, fields=fields, figures=figures)
    if "lines" in arrays:
        from shapely.geometry import LineString, MultiLineString

        shapes = []
        for parts in arrays.pop("lines"):
            lines = [LineString(p) for p in parts if len(p) >= 2]
            if layer == "tracks":
                shapes.append(MultiLineString(lines))
            else:
                shapes.append(lines[0] if lines else LineString())
        geometry = geopandas.GeoSeries(shapes, crs="EPSG:4326")
    else:
        geometry = _point_column(arrays.pop("lon"), arrays.pop("lat"))
    _wide_times_as_objects(arrays, "gpxwkt.read_dataframe")
    # copy=False: the arrays are the frame's own, and pandas would otherwise copy them into one
    # block per type. Each a Series of its own type first: given bare object arrays, pandas
    # looks through every value of them for dates to infer.
    import pandas
    columns = {name: pandas.Series(a, dtype=a.dtype, copy=False) for name, a in arrays.items()}
    frame = geopandas.GeoDataFrame(columns, geometry=geometry, crs="EPSG:4326", copy=False)
    if batch:
        frame.attrs["failures"] = pandas.DataFrame(arrays.failures, columns=_FAILURE_COLUMNS)
    return frame
)py";

#define GPXWKT_TEXT(x) #x
#define GPXWKT_STRING(x) GPXWKT_TEXT(x)

}  // namespace

// A ride's figures: figures(source, by=...), over the engine's figures (figures/figures.hpp), a
// dict of equal-length arrays, one entry per track or per segment. Kept in one block.
#include <cmath>

#include "figures/figures.hpp"

namespace {

py::dict ride_figures(source_arg source, std::string_view by, double moving_speed,
                      double climb_threshold, double speed_window) {
  need_numpy("figures");
  const bool per_segment = by == "segment";
  if (!per_segment && by != "track") {
    throw py::value_error("by must be \"track\" or \"segment\", not \"" + std::string(by) + "\"");
  }
  if (!(moving_speed >= 0) || !std::isfinite(moving_speed)) {
    throw py::value_error("moving_speed must be a finite speed of 0 or more (metres a second)");
  }
  if (!(climb_threshold >= 0) || !std::isfinite(climb_threshold)) {
    throw py::value_error("climb_threshold must be a finite height of 0 or more (metres)");
  }
  if (!(speed_window > 0) || !(speed_window < 1e9)) {
    throw py::value_error("speed_window must be a duration over 0 s, under 1e9 s");
  }
  gpxwkt::figures::settings settings;
  settings.moving_speed = moving_speed;
  settings.climb_threshold = climb_threshold;
  settings.speed_window = std::llround(speed_window * 1e9);
  // Read and worked out without the GIL; the document is dropped on this thread.
  const std::vector<gpxwkt::figures::track_figures> tracks =
      convert(source.object, gpxwkt::read_options{true, true, false},
              [&](gpxwkt::document& d) { return gpxwkt::figures::figures_of(d, settings); });

  std::vector<const gpxwkt::figures::ride_figures*> rows;
  std::vector<std::int64_t> track_fid;
  std::vector<std::int64_t> track_seg_id;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (!per_segment) {
      rows.push_back(&tracks[t].track);
      track_fid.push_back(static_cast<std::int64_t>(t));
      continue;
    }
    for (std::size_t g = 0; g < tracks[t].segments.size(); ++g) {
      rows.push_back(&tracks[t].segments[g]);
      track_fid.push_back(static_cast<std::int64_t>(t));
      track_seg_id.push_back(static_cast<std::int64_t>(g));
    }
  }
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::dict out;
  auto counts = [&](const char* key, auto value) {
    py::array a(py::dtype::of<std::int64_t>(), std::vector<py::ssize_t>{n});
    auto* data = static_cast<std::int64_t*>(a.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i) data[i] = value(i);
    out[key] = std::move(a);
  };
  counts("track_fid", [&](py::ssize_t i) { return track_fid[i]; });
  if (per_segment) counts("track_seg_id", [&](py::ssize_t i) { return track_seg_id[i]; });
  add_figure_columns(out, rows);
  return out;
}

void define_figures(py::module_& m) {
  m.def("figures", &ride_figures, py::arg("source"), py::arg("by") = "track", py::kw_only(),
        py::arg("moving_speed") = 1000.0 / 3600.0, py::arg("climb_threshold") = 1.0,
        py::arg("speed_window") = 10.0,
        R"doc(The figures of each track (by="track") or each track segment (by="segment") of the
GPX document `source`, as a dict of equal-length NumPy arrays, ready for pandas.DataFrame:

  track_fid      int64            the track's index in the document, from 0 (GDAL's GPX driver's)
  track_seg_id   int64            by="segment" only: the segment's index in its track, from 0
  points         int64            track points
  length_2d      float64          metres along the steps on the WGS 84 ellipsoid (within a
                                  micrometre of GeographicLib's geodesics)
  length_3d      float64          the same with each step's change of elevation, where both of
                                  its points have one
  start, end     datetime64[ns]   the first and the last point's time (NaT: no time)
  duration       timedelta64[ns]  end - start
  moving_time    timedelta64[ns]  the steps faster than moving_speed (NaT: no time)
  moving_length  float64          their length in metres (NaN: no time)
  max_speed      float64          metres a second: the fastest average over speed_window
                                  seconds or more (NaN: none that long)
  ele_min, ele_max, ele_gain, ele_loss  float64  metres; a rise or fall counts once it reaches
                                  climb_threshold from the last counted elevation (NaN: none)
  lon_min, lat_min, lon_max, lat_max    float64  the bounding box (NaN: no point)

A step is the way from one point to the next within a segment: none between two segments or
two tracks. A track's climb runs over its points across its segments. Points without a time
or an elevation are passed over, never an error. Reading and working out release the GIL.
docs/figures.md gives the methods. Raises what points() raises for a document it refuses.)doc");
}

}  // namespace

// Shapely 1.8's points for a frame's geometry column, without a Python call a point.
//
// GeoPandas 0.12 over shapely 1.8 without pygeos (Debian 12's) makes a column of points one
// shapely.geometry.Point(x, y) call after another and then copies the list into an array, where
// NumPy asks every Point for its array interface: about 20 µs a point, most of a frame's time.
// Shapely 1.8 is its last 1.x series and keeps a point as a Python object whose three instance
// attributes (_is_empty, __geom__: the address of its GEOS geometry, _ndim) say all that is
// not the class's; this makes each one so, its GEOS point made by shapely's own GEOS library
// (the function's address and the context handle are shapely's, taken through ctypes by the
// caller), which is what Point(x, y) ends with. The caller checks a point made here against
// Point(x, y) first (_shapely_maker in the frame's code) and uses GeoPandas' own way when
// anything differs; shapely 2 and pygeos make points in one vectorised call of their own.
namespace {

using geos_point_from_xy = void* (*)(void* handle, double x, double y);

py::array shapely18_points(const py::array_t<double, py::array::c_style>& x,
                           const py::array_t<double, py::array::c_style>& y, std::uintptr_t create,
                           std::uintptr_t handle, const py::type& point) {
  if (x.ndim() != 1 || y.ndim() != 1 || x.shape(0) != y.shape(0)) {
    throw py::value_error("x and y must be one-dimensional arrays of one length");
  }
  if (create == 0 || handle == 0) throw py::value_error("no GEOS function or handle");
  const auto make = reinterpret_cast<geos_point_from_xy>(create);  // NOLINT: from ctypes
  void* const context = reinterpret_cast<void*>(handle);           // NOLINT: likewise
  auto* const type = reinterpret_cast<PyTypeObject*>(point.ptr());
  if (type->tp_new == nullptr) throw py::type_error("the point class cannot be made");
  const py::ssize_t n = x.shape(0);
  const py::object numpy = py::module_::import("numpy");
  py::array out = numpy.attr("empty")(n, py::arg("dtype") = "object");
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  const py::str is_empty("_is_empty");
  const py::str geom("__geom__");
  const py::str ndim("_ndim");
  const py::int_ two(2);
  const py::tuple none;
  const double* xs = x.data();
  const double* ys = y.data();
  // Millions of new objects would set the collector off every few hundred, each time going
  // over those made before (three quarters of the time here); none of them makes a cycle.
  struct collector_paused {
#if PY_VERSION_HEX >= 0x030A0000
    int was = PyGC_Disable();
    collector_paused() = default;
    ~collector_paused() {
      if (was) PyGC_Enable();
    }
#else
    py::module_ gc = py::module_::import("gc");
    bool was = py::cast<bool>(gc.attr("isenabled")());
    collector_paused() {
      gc.attr("disable")();
    }
    ~collector_paused() {
      if (!was) return;
      try {
        gc.attr("enable")();
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("gpxwkt: enabling the collector again");
      }
    }
#endif
    collector_paused(const collector_paused&) = delete;
    collector_paused& operator=(const collector_paused&) = delete;
  } paused;
  for (py::ssize_t i = 0; i < n; ++i) {
    // The object first: once it holds the geometry, its __del__ gives it back to GEOS.
    py::object o = py::reinterpret_steal<py::object>(type->tp_new(type, none.ptr(), nullptr));
    if (!o) throw py::error_already_set();
    if (PyObject_GenericSetAttr(o.ptr(), is_empty.ptr(), Py_False) != 0) {
      throw py::error_already_set();
    }
    void* g = make(context, xs[i], ys[i]);
    if (g == nullptr) throw std::bad_alloc();
    py::object address = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(g));
    if (!address) {
      // The point is not yet the object's: shapely's destroy is the only way back, and an int
      // could not be made, so it stays with GEOS (memory has run out in any case).
      throw py::error_already_set();
    }
    if (PyObject_GenericSetAttr(o.ptr(), geom.ptr(), address.ptr()) != 0 ||
        PyObject_GenericSetAttr(o.ptr(), ndim.ptr(), two.ptr()) != 0) {
      throw py::error_already_set();
    }
    PyObject* was = slots[i];
    slots[i] = o.release().ptr();
    Py_XDECREF(was);
  }
  return out;
}

void define_shapely18_points(py::module_& m) {
  m.def("_shapely18_points", &shapely18_points, py::arg("x"), py::arg("y"), py::arg("create"),
        py::arg("handle"), py::arg("point"),
        "An object array of shapely 1.8 Points at x, y: create is the address of GEOS's "
        "GEOSGeom_createPointFromXY_r in shapely's GEOS library, handle shapely's GEOS context "
        "handle, point shapely.geometry.Point. For read_dataframe, which checks them first.");
}

}  // namespace

// The extension gpxwkt._gpxwkt, whose names the package gpxwkt (gpxwkt/__init__.py) holds: its
// functions and classes say they are gpxwkt's (__module__), as help() and pickle see them.
PYBIND11_MODULE(_gpxwkt, m) {
  m.attr("__name__") = "gpxwkt";
  m.doc() = R"doc(GPX tracks as WKT or NumPy arrays, by gpxwkt's own reader and writer.

wkt(source) gives the line the gpxwkt program writes for a GPX document (without its line
end); segments(source) gives its track segments as (n, 2) float64 arrays of longitude and
latitude, ready for shapely and GeoPandas without text in between, and points(source) every
point with its elevation and time as a dict of arrays (NumPy is needed for these two).

A source is one of:
  - a bytes-like object (bytes, bytearray, memoryview, mmap): the document itself;
  - a path (str or os.PathLike): opened and read by the module;
  - a binary file object: read through its readinto method, in pieces, never whole.

Failures raise a subclass of gpxwkt.Error, one per kind, with the fields kind, description,
exit_status, line, column, element and hint; str(e) is the program's description (and the hint
in parentheses, e.g. for a gzip-compressed file): TooFewPointsError, XmlError,
RootNotFoundError, BadTreeError, NotFoundError, NumberError and BadValueError (also
ValueErrors), ReadError (also an OSError; a path that cannot be opened raises a ReadError that
is also a FileNotFoundError, PermissionError, ...), OutOfMemoryError (also a MemoryError).
An exception raised by a file object's readinto passes through unchanged. A source of any
other type raises TypeError.

Reading and converting release the GIL: any number of threads may convert at once.)doc";
  m.attr("__version__") = GPXWKT_STRING(GPXWKT_VERSION);

  py::dict scope = m.attr("__dict__");
  py::exec(exception_classes, scope);
  py::exec(frame_code, scope);

  m.def("wkt", &wkt, py::arg("source"), py::kw_only(), py::arg("z") = false, py::arg("m") = false,
        py::arg("routes") = false,
        R"doc(The line the gpxwkt program writes for the GPX document `source`, without its line
end: MULTILINESTRING ((lon lat, ...), (...)), one line string per track segment, six decimals.

z=True adds each point's elevation (its ele, in metres) and m=True its time (seconds since
1970-01-01T00:00:00Z, six decimals): MULTILINESTRING Z, M or ZM. A point without the value
has nan there (PostGIS and GDAL read it as NaN). routes=True adds each rte as a line of its
rtept points, after the track segments. Raises TooFewPointsError when the lines hold fewer
than two points together, BadValueError for an ele or time asked for that is no number or no
time, and the other gpxwkt.Error classes as the program fails.)doc");
  m.def("segments", &segments, py::arg("source"), py::kw_only(), py::arg("z") = false,
        py::arg("m") = false, py::arg("routes") = false,
        R"doc(The track segments of the GPX document `source`, in document order, each an (n, 2)
float64 array of [longitude, latitude] rows, exactly as the program reads them ("%f" of them
gives the program's line). z=True adds a column of elevations, m=True one of times in seconds
since the epoch ((n, 3) or (n, 4) arrays; NaN where a point has none); routes=True adds each
route as a line after the track segments. Segments are given as they are: an empty trkseg is
a (0, 2) array, a one-point one a (1, 2) array, and a document with fewer than two points is
no error here (no TooFewPointsError): what to do with it is the caller's to decide. shapely
and PostGIS need two points a line string: keep [s for s in segments(source) if len(s) >= 2]
for them.)doc");
  m.def("points", &points, py::arg("source"), py::kw_only(), py::arg("routes") = false,
        R"doc(Every track point of the GPX document `source`, in document order, as a dict of
equal-length NumPy arrays, ready for pandas.DataFrame and geopandas.points_from_xy:

  track    int64           the track's index in the document (GDAL's track_fid)
  segment  int64           the segment's index in its track (GDAL's track_seg_id)
  lon, lat float64         as the program reads them
  ele      float64         the point's ele in metres, NaN where it has none
  time     datetime64[ns]  the point's time in UTC, NaT where it has none, and NaT (with a
                           UserWarning naming how many) for a time outside 1677-09-21 to
                           2262-04-11, which datetime64[ns] cannot hold

With routes=True the points of every rte follow, with track and segment -1 and a further
array, route (int64): the route's index in the document, -1 for a track point. Points of
every segment count, even with fewer than two points in all (no TooFewPointsError). An ele or
time that is no number or no time raises BadValueError, naming the element and its place.)doc");
  define_figures(m);
  define_shapely18_points(m);
  m.def("_read_many", &read_many, py::arg("sources"), py::arg("layer"), py::arg("fields"),
        py::arg("threads"), py::arg("stop_at_failure"), py::arg("progress"),
        py::arg("partial") = false, py::arg("figures") = false,
        "The layer of many documents read by a pool of `threads` threads without the GIL, "
        "appended in the sources' order: (arrays, rows per source, failures as tuples of index, "
        "kind, description, line, column, element, hint, errno, name, rows kept; sources "
        "done). With partial, a document the reading refused gives the features read before "
        "the refusal as well as its failure. With figures, the tracks layer's arrays have each "
        "track's figures too. Under read's and read_dataframe's batches.");
  m.def("read", &read_arrays, py::arg("source"), py::arg("layer") = "track_points",
        py::arg("fields") = py::none(), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("errors") = "raise", py::arg("progress") = false, py::arg("partial") = false,
        py::arg("figures") = false,
        R"doc(The layer `layer` of the GPX document `source` as a dict of equal-length NumPy
arrays, one per field (in the order of gpxwkt's fields table, docs/fields.md), then lon and
lat (float64) for the point layers or lines for routes and tracks. The layers are GDAL's:
waypoints, routes, tracks, route_points, track_points, numbered as GDAL numbers them
(track_fid, track_seg_id, track_seg_point_id; route_fid, route_point_id; every count from 0).
fields=None gives every field of the layer, an iterable of names those only (lon and lat, or
lines, always); a name the layer does not have raises ValueError listing its fields. What is
not asked for is not read.

  float64 fields       float64, NaN where absent
  integer fields       int64 (int32 for sat, dgpsid, number) when every feature has one;
                       float64 with NaN where one is absent
  time                 datetime64[ns] in UTC, NaT where absent, when every time lies within
                       1677-09-21 and 2262-04-11; otherwise datetime64[us] (every year 0001 to
                       9999), with a UserWarning if digits below a microsecond were dropped
  string fields        object arrays of str, None where absent (an empty element is absent)
  lines                routes and tracks: an object array, per feature a list of (n, 2)
                       float64 arrays of [lon, lat], one per trkseg (one for a route)

The sensor readings (hr, cad, atemp, wtemp, depth, power, speed, course) come from every
spelling of docs/spellings.md. A value that cannot be its field's type raises BadValueError
naming the element and its place; the other failures as for points(). The GIL is released
while the document is read.

figures=True (layer="tracks" only; ValueError for another layer) adds each track's figures
after its fields, row for row: the arrays figures(source, by="track") gives, with their names,
types and values (points, length_2d, length_3d, start, end, duration, moving_time,
moving_length, max_speed, ele_min, ele_max, ele_gain, ele_loss, lon_min, lat_min, lon_max,
lat_max; default settings), worked out in the same reading from every track point's ele and
time, which are then read too: an ele or time that is no number or no time raises
BadValueError, as figures() does.

Many documents: `source` a list or tuple of sources (paths and bytes-like objects), a directory
(every .gpx in it, any case, recursively, sorted) or a glob pattern (a str with *, ? or [ that
names no file) gives a gpxwkt.Batch: the arrays with `file` first (the path as given, or the
index of a bytes source), the rows in the sources' order and, in each, the document's, read by
`threads` threads at once without the GIL (None: the cores it may run on). errors="raise" raises
the first failure in the sources' order, its message starting with the file and its `file`
attribute holding it; errors="skip" leaves the failed documents out and lists them in the
Batch's `failures` (a dict of arrays: file, kind, description, line, column, element, hint,
and kept, int64). With errors="skip" and partial=True, a document whose reading was refused
(xml_error, bad_value, not_found, failure, root_not_found: a file cut short, most often) keeps
the rows read whole before the refusal and is listed among the failures with their number in
`kept` (0 for every other failure), a kept track with the figures of its points kept; a read error or exhausted memory keeps nothing. progress=True
draws a progress bar on standard error. One source alone is read as above (threads, errors,
progress and partial aside: a list of one keeps what a cut document held).)doc");
  m.attr("__name__") = "gpxwkt._gpxwkt";
}
