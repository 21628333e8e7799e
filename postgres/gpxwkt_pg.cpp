// The gpxwkt PostgreSQL extension: the program's conversion as SQL functions over a GPX document
// held in a bytea, a text or an xml value. The same reader, extraction and writer as the program
// (main/conversion.hpp); this file carries the value in and the results and failures out.
//
// Two worlds meet here and must never cross: C++ exceptions, which PostgreSQL's C code cannot
// pass through, and PostgreSQL's errors, a longjmp that would skip every C++ destructor on its
// way. So every entry point runs in two halves:
//
//   - the C++ half (`convert`, noexcept) reads, converts and builds the result into memory from
//     palloc_extended(..., MCXT_ALLOC_NO_OOM), which returns NULL rather than raising an error;
//     everything it throws, the engine's failures, std::bad_alloc and the interruption below, is
//     caught at its top and turned into a plain `outcome` that holds nothing to destroy;
//   - the PostgreSQL half (the entry point itself) fetches the argument (detoasting, converting
//     its encoding) before, and after, with every C++ object gone, reports the failure with
//     ereport, calls the geometry type's input function or fills the tuplestore.
//
// A cancel (pg_cancel_backend, statement_timeout) or termination is noticed within one piece of
// input: the source that hands the value to the reader looks at the backend's pending-interrupt
// flags before every piece, and the writers every few thousand points; when one is set they throw
// `interrupted`, the conversion unwinds, and the entry point calls serve_interrupt(): a DEBUG1
// message that the extension stopped, then CHECK_FOR_INTERRUPTS(), which raises the cancel's
// error. Should it return instead (the backend chose not to act on it), the
// conversion starts over.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/conversion.hpp"
#include "main/numbers.hpp"
#include "main/times.hpp"
#include "main/tracks.hpp"
#include "main/wkt.hpp"
#include "xml_reader/xml_reader.hpp"

// PostgreSQL's headers come last: they define macros (snprintf, strerror, gettext ...) that must
// not reach the C++ library's headers.
// postgres.h first, as in every file of the server's own.
extern "C" {
#include "postgres.h"
}
extern "C" {
#include "access/htup_details.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/timestamp.h"
#include "utils/tuplestore.h"
}
#include "postgres/pg_common.hpp"

extern "C" {
PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(gpxwkt_wkt_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_wkt_text);
PG_FUNCTION_INFO_V1(gpxwkt_wkt_or_null_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_wkt_or_null_text);
PG_FUNCTION_INFO_V1(gpxwkt_points_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_points_text);
PG_FUNCTION_INFO_V1(gpxwkt_points_or_null_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_points_or_null_text);
PG_FUNCTION_INFO_V1(gpxwkt_failure_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_failure_text);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_text);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_or_null_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_or_null_text);
}

namespace gpxwkt_pg {

using gpxwkt::failure_kind;

// ------------------------------------------------------------------------------ interruption

// Whether CHECK_FOR_INTERRUPTS() would now end the statement or the backend: a cancel
// (pg_cancel_backend, statement_timeout) or a termination is pending and interrupts are not held
// off. Other interrupts (a parallel worker's message, a barrier) wait until the document is done:
// they are cheap to serve then, and starting the document over for them would not be.
bool stop_requested() {
  return INTERRUPTS_PENDING_CONDITION() && (QueryCancelPending || ProcDiePending) &&
         INTERRUPTS_CAN_BE_PROCESSED();
}

void check_stop() {
  if (stop_requested()) throw interrupted{};
}

void serve_interrupt() {
  ereport(DEBUG1, (errmsg_internal("gpxwkt: stopped for a pending interrupt")));
  CHECK_FOR_INTERRUPTS();
}

// How many points a writer handles between two looks at the interrupt flags: a few hundred
// microseconds of work.
constexpr std::size_t points_between_checks = 16384;
// How many rows of gpx_points go into the tuplestore between two CHECK_FOR_INTERRUPTS().
constexpr std::size_t rows_between_checks = 16384;

// ------------------------------------------------------------------------------ the input

document_bytes bytea_argument(FunctionCallInfo fcinfo) {
  struct varlena* stored = PG_GETARG_RAW_VARLENA_P(0);
  bytea* value = PG_GETARG_BYTEA_PP(0);
  void* copy = reinterpret_cast<void*>(value) != reinterpret_cast<void*>(stored) ? value : nullptr;
  return {VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value), false, {copy, nullptr}};
}

// A text or xml value, in UTF-8. In a database of encoding SQL_ASCII PostgreSQL neither checks nor
// converts characters, so the bytes there are the document's own: read as a bytea is.
document_bytes text_argument(FunctionCallInfo fcinfo) {
  struct varlena* stored = PG_GETARG_RAW_VARLENA_P(0);
  text* value = PG_GETARG_TEXT_PP(0);
  void* copy = reinterpret_cast<void*>(value) != reinterpret_cast<void*>(stored) ? value : nullptr;
  const char* data = VARDATA_ANY(value);
  const std::size_t size = VARSIZE_ANY_EXHDR(value);
  const int encoding = GetDatabaseEncoding();
  if (encoding == PG_SQL_ASCII) return {data, size, false, {copy, nullptr}};
  if (encoding == PG_UTF8) return {data, size, true, {copy, nullptr}};
  char* converted = pg_server_to_any(data, static_cast<int>(size), PG_UTF8);
  if (converted == data) return {data, size, true, {copy, nullptr}};
  // No text holds a NUL character, so the conversion's end is its terminator.
  return {converted, std::strlen(converted), true, {copy, converted}};
}

document_bytes argument(FunctionCallInfo fcinfo, input_kind kind) {
  return kind == input_kind::bytea ? bytea_argument(fcinfo) : text_argument(fcinfo);
}

void release(document_bytes& d) noexcept {
  for (void*& copy : d.copies) {
    if (copy != nullptr) pfree(copy);
    copy = nullptr;
  }
}

// What a call reads beyond the coordinates.
struct wanted {
  bool ele = false;
  bool time = false;
  bool routes = false;
};

// Reads the document: the program's reading when nothing more is wanted, read_document's with
// the values otherwise.
gpxwkt::document read_document(document_bytes& d, wanted w) {
  const std::string_view bytes(d.data, d.size);
  value_source source(d.utf8 && !bytes.starts_with(utf8_mark) ? utf8_mark : std::string_view(),
                      bytes);
  gpxwkt::document doc;
  if (!w.ele && !w.time && !w.routes) {
    doc.tracks = gpxwkt::read_tracks(source);
  } else {
    gpxwkt::read_options options;
    options.ele = w.ele;
    options.time = w.time;
    options.routes = w.routes;
    doc = gpxwkt::read_document(source, options);
  }
  release(d);
  return doc;
}

// ------------------------------------------------------------------------------ outcomes

// What the C++ half hands back: plain data only, so that the errors PostgreSQL raises after it
// skip no destructor.
enum class status : std::uint8_t {
  done,         // `value` holds the result
  failed,       // `failure` says why
  interrupted,  // a cancel or termination is pending: CHECK_FOR_INTERRUPTS(), then start over
  too_long,     // the result would exceed the 1 GB a PostgreSQL value can hold
};

struct outcome {
  status how;
  failure_data failure;
  void* value;        // palloc'd: a text, a hex string, an array of rows
  std::size_t count;  // the rows of an array
};

// Memory for a result, from the call's memory context, without raising an error: null when it
// cannot be had. Sizes past `limit` are refused before asking.
void* allocate(std::size_t size, bool huge = false) {
  const std::size_t limit = huge ? MaxAllocHugeSize : MaxAllocSize;
  if (size > limit) return nullptr;
  void* p = palloc_extended(size, MCXT_ALLOC_NO_OOM | (huge ? MCXT_ALLOC_HUGE : 0));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Reads the document and hands it to `work`, which fills the outcome; every exception ends up
// in the outcome. `work` runs after the value's copies are given back.
template <class Work>
outcome convert(document_bytes d, wanted w, Work&& work) noexcept {
  outcome o{};
  const first_bytes first(d);
  try {
    const gpxwkt::document doc = read_document(d, w);
    o.how = status::done;
    work(doc, o);
  } catch (const interrupted&) {
    o.how = status::interrupted;
  } catch (...) {
    set_failure(o, first);
  }
  return o;
}

// Runs the conversion, serving a pending cancel or termination (which raises its error) and
// starting over should the backend not act on it.
template <class Work>
outcome run(FunctionCallInfo fcinfo, input_kind kind, wanted w, Work&& work) {
  for (;;) {
    outcome o = convert(argument(fcinfo, kind), w, work);
    if (o.how != status::interrupted) return o;
    serve_interrupt();
  }
}

// ------------------------------------------------------------------------------ failures

int sqlstate_of(failure_kind kind) {
  switch (kind) {
    case failure_kind::too_few_points:
      return ERRCODE_INVALID_PARAMETER_VALUE;
    case failure_kind::xml_error:
      return ERRCODE_INVALID_XML_DOCUMENT;
    case failure_kind::root_not_found:
      return ERRCODE_NOT_AN_XML_DOCUMENT;
    case failure_kind::bad_tree:
      return ERRCODE_INVALID_XML_DOCUMENT;
    case failure_kind::not_found:
      return ERRCODE_NULL_VALUE_NOT_ALLOWED;
    case failure_kind::failure:
      return ERRCODE_INVALID_TEXT_REPRESENTATION;
    case failure_kind::sys_error:
      return ERRCODE_IO_ERROR;
    case failure_kind::out_of_memory:
      return ERRCODE_OUT_OF_MEMORY;
    case failure_kind::bad_value:
      return ERRCODE_INVALID_TEXT_REPRESENTATION;
  }
  return ERRCODE_INTERNAL_ERROR;
}

// Whether the failure is the document's own, one that the _or_null forms answer with NULL and
// gpx_failure describes. Exhausted memory says nothing of the document: it stays an error.
bool document_failure(failure_kind kind) {
  return kind != failure_kind::out_of_memory;
}

[[noreturn]] void raise_failure(const failure_data& f) {
  ereport(ERROR, (errcode(sqlstate_of(f.kind)), errmsg("%s", f.description),
                  f.line != 0
                      ? errdetail("line %llu, column %llu", static_cast<unsigned long long>(f.line),
                                  static_cast<unsigned long long>(f.column))
                      : 0,
                  f.hint[0] != '\0' ? errhint("%s", f.hint) : 0));
  pg_unreachable();
}

Datum failure_record(FunctionCallInfo fcinfo, const failure_data& f, const char* function) {
  TupleDesc desc;
  if (get_call_result_type(fcinfo, nullptr, &desc) != TYPEFUNC_COMPOSITE) {
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("%s called where a record cannot be returned", function)));
  }
  desc = BlessTupleDesc(desc);
  const std::string_view kind_text = gpxwkt::kind_name(f.kind);
  Datum values[6];
  bool nulls[6] = {false, false, f.line == 0, f.line == 0, f.element[0] == '\0', f.hint[0] == '\0'};
  values[0] = PointerGetDatum(
      cstring_to_text_with_len(kind_text.data(), static_cast<int>(kind_text.size())));
  values[1] = CStringGetTextDatum(f.description);
  values[2] = Int64GetDatum(static_cast<std::int64_t>(f.line));
  values[3] = Int64GetDatum(static_cast<std::int64_t>(f.column));
  values[4] = CStringGetTextDatum(f.element);
  values[5] = CStringGetTextDatum(f.hint);
  PG_RETURN_DATUM(HeapTupleGetDatum(heap_form_tuple(desc, values, nulls)));
}

[[noreturn]] void raise_too_long(const char* what) {
  ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                  errmsg("the %s of this document would exceed 1 GB", what),
                  errdetail("A PostgreSQL value holds at most 1 GB.")));
  pg_unreachable();
}

// Whether the call answers with NULL: a document failure of an _or_null form. Raises every
// other failure.
bool null_or_raise(const outcome& o, bool or_null, const char* what) {
  if (o.how == status::too_long) raise_too_long(what);
  if (o.how != status::failed) return false;
  if (or_null && document_failure(o.failure.kind)) return true;
  raise_failure(o.failure);
}

void too_few_points(outcome& o) {
  if (o.how == status::done) set_failure(o, gpxwkt::too_few_points_report());
}

// ------------------------------------------------------------------------------ dimensions

// The ordinates a call writes beyond longitude and latitude (Z the elevation, M the time), and
// whether the routes follow the tracks.
struct dims {
  bool z = false;
  bool m = false;
  bool routes = false;
  wanted reading() const { return {z, m, routes}; }
};

// The optional boolean arguments z, m and routes, from argument `first` on.
dims dims_argument(FunctionCallInfo fcinfo, int first) {
  dims d;
  if (PG_NARGS() > first) d.z = PG_GETARG_BOOL(first);
  if (PG_NARGS() > first + 1) d.m = PG_GETARG_BOOL(first + 1);
  if (PG_NARGS() > first + 2) d.routes = PG_GETARG_BOOL(first + 2);
  return d;
}

// The elevation and time of point `i` of `v` (the tracks' or the routes' values, over all their
// lines in order), NaN and no_time where not read or absent.
double ele_of(const gpxwkt::point_values& v, std::size_t i) {
  return i < v.ele.size() ? v.ele[i] : std::numeric_limits<double>::quiet_NaN();
}
std::int64_t time_of(const gpxwkt::point_values& v, std::size_t i) {
  return i < v.time.size() ? v.time[i] : gpxwkt::no_time;
}

// The lines of a document in order, as the engine's writer puts them: every track segment, then
// every route (empty unless read). `each(line, values, first)` gets the values the line's
// points are in and the index of its first point there.
template <class Each>
void for_each_line(const gpxwkt::document& doc, Each&& each) {
  std::size_t first = 0;
  for (const gpxwkt::track& t : doc.tracks) {
    for (const gpxwkt::segment& s : t) {
      each(s, doc.track_values, first);
      first += s.size();
    }
  }
  first = 0;
  for (const gpxwkt::segment& r : doc.routes) {
    each(r, doc.route_values, first);
    first += r.size();
  }
}

// A look at the interrupt flags every points_between_checks points, counted over a whole pass.
class stop_check {
 public:
  void point() {
    if (++points_ == points_between_checks) {
      points_ = 0;
      check_stop();
    }
  }

 private:
  std::size_t points_ = 0;
};

// ------------------------------------------------------------------------------ gpx_wkt

// The line is written here rather than by gpxwkt::wkt_text, with the same pieces the engine's
// writer puts together (main/wkt.cpp: "MULTILINESTRING", " Z", " M" or " ZM", " (", each
// segment's points joined by ", " within "(" and ")", the segments joined by ", ", ")"; a point
// is gpxwkt::format_point, then for Z its elevation by format_coordinate, for M its time by
// format_seconds, "nan" where absent), for two reasons measured on a document of 8,000,000
// points: wkt_text builds a std::string that grows by doubling, 4 s for its 160 MB on this
// machine's virtual memory, and then the string would be copied into the value; and a writer of
// its own can look at the interrupt flags. Written straight into the value, sized by a bound
// taken first: untouched pages past the end cost nothing.

// The bytes "%f" writes for `v`, at least and at most: "0.000000" to "-999.999999" below 999 in
// magnitude; "inf", "nan" and their negatives; else the sign, the integer digits (their count
// from log10, which may be one off either way) and seven.
struct length_range {
  std::size_t low;
  std::size_t high;
};

length_range coordinate_length(double v) {
  const double a = std::fabs(v);
  if (a < 999) return {8, 11};
  if (!std::isfinite(a)) return {3, 4};
  const auto digits = static_cast<std::size_t>(std::floor(std::log10(a))) + 1;
  const std::size_t sign = std::signbit(v) ? 1 : 0;
  return {sign + digits - 1 + 7, sign + digits + 1 + 7};
}

std::string_view line_start(dims d) {
  return d.z && d.m ? "MULTILINESTRING ZM ("
         : d.z      ? "MULTILINESTRING Z ("
         : d.m      ? "MULTILINESTRING M ("
                    : "MULTILINESTRING (";
}

// The longest text of one point and its ordinates.
constexpr std::size_t max_point_text =
    gpxwkt::max_point_text + 1 + gpxwkt::max_coordinate_text + 1 + gpxwkt::max_seconds_text;

// Writes point `i` with the ordinates `d` asks for; returns its length.
std::size_t format_point(const gpxwkt::point_values& v, const gpxwkt::point& p, std::size_t i,
                         dims d, char* out) {
  std::size_t n = gpxwkt::format_point(p, out);
  if (d.z) {
    out[n++] = ' ';
    n += gpxwkt::format_coordinate(ele_of(v, i), out + n);
  }
  if (d.m) {
    out[n++] = ' ';
    const std::int64_t t = time_of(v, i);
    if (t == gpxwkt::no_time) {
      std::memcpy(out + n, "nan", 3);
      n += 3;
    } else if (t == gpxwkt::wide_time_mark) {
      n += gpxwkt::format_seconds(gpxwkt::instant_at(v, i), out + n);
    } else {
      n += gpxwkt::format_seconds(t, out + n);
    }
  }
  return n;
}

// The line's length, at least and at most; exactly when `exact`, by formatting every point.
length_range line_length(const gpxwkt::document& doc, dims d, bool exact) {
  const std::size_t fixed = line_start(d).size() + 1;  // and the closing ")"
  length_range n{fixed, fixed};
  char scratch[max_point_text];
  stop_check stop;
  for_each_line(doc, [&](const gpxwkt::segment& s, const gpxwkt::point_values& v, std::size_t i) {
    n.low += 4;  // ", (" (or "(") and ")"
    n.high += 4;
    for (const gpxwkt::point& p : s) {
      stop.point();
      if (exact) {
        const std::size_t k = 2 + format_point(v, p, i, d, scratch);
        n.low += k;
        n.high += k;
      } else {
        const length_range lon = coordinate_length(p.longitude);
        const length_range lat = coordinate_length(p.latitude);
        const length_range ele = d.z ? coordinate_length(ele_of(v, i)) : length_range{0, 0};
        n.low += 2 + lon.low + 1 + lat.low + (d.z ? 1 + ele.low : 0) + (d.m ? 1 + 3 : 0);
        n.high += 2 + lon.high + 1 + lat.high + (d.z ? 1 + ele.high : 0) +
                  (d.m ? 1 + gpxwkt::max_seconds_text : 0);
      }
      ++i;
    }
  });
  return n;
}

outcome wkt_outcome(FunctionCallInfo fcinfo, input_kind kind, dims d) {
  return run(fcinfo, kind, d.reading(), [d](const gpxwkt::document& doc, outcome& o) {
    if (gpxwkt::point_count(doc) < 2) return too_few_points(o);
    constexpr std::size_t limit = MaxAllocSize - VARHDRSZ;
    length_range length = line_length(doc, d, false);
    if (length.high > limit && length.low <= limit) length = line_length(doc, d, true);
    if (length.low > limit) {
      o.how = status::too_long;
      return;
    }
    const std::size_t room = length.high;
    // A point is written where it has room for the longest, whatever its length.
    text* result = static_cast<text*>(allocate(VARHDRSZ + room + max_point_text, true));
    char* const begin = VARDATA(result);
    char* out = begin;
    auto put = [&out](std::string_view s) {
      std::memcpy(out, s.data(), s.size());
      out += s.size();
    };
    put(line_start(d));
    bool first_line = true;
    stop_check stop;
    for_each_line(doc, [&](const gpxwkt::segment& s, const gpxwkt::point_values& v, std::size_t i) {
      put(first_line ? std::string_view("(") : std::string_view(", ("));
      first_line = false;
      bool first_point = true;
      for (const gpxwkt::point& p : s) {
        stop.point();
        if (!first_point) put(", ");
        first_point = false;
        out += format_point(v, p, i++, d, out);
      }
      put(")");
    });
    put(")");
    SET_VARSIZE(result, VARHDRSZ + static_cast<std::size_t>(out - begin));
    o.value = result;
  });
}

Datum wkt_entry(FunctionCallInfo fcinfo, input_kind kind, bool or_null) {
  const outcome o = wkt_outcome(fcinfo, kind, dims_argument(fcinfo, 1));
  if (null_or_raise(o, or_null, "line")) PG_RETURN_NULL();
  PG_RETURN_TEXT_P(static_cast<text*>(o.value));
}

// ------------------------------------------------------------------------------ gpx_points

// A point's place as GDAL's GPX driver numbers it (its track_points and route_points layers):
// the track among the document's trk elements and the segment among its track's trkseg
// elements, each from 0, empty ones counted; or the route among the rte elements, from 0. -1
// (NULL) for the other.
struct point_row {
  std::int32_t track;
  std::int32_t segment;
  std::int32_t route;
  double lon;
  double lat;
  double ele;         // NaN: NULL
  std::int64_t time;  // microseconds since 2000-01-01 (a timestamptz), or no_time: NULL
};

// Nanoseconds since 1970 as a timestamptz: microseconds since 2000-01-01, rounded to the
// nearest, ties to even (as format_seconds rounds M's six decimals).
std::int64_t timestamptz_of(std::int64_t ns) {
  return nearest_microseconds(ns) - (POSTGRES_EPOCH_JDATE - UNIX_EPOCH_JDATE) * USECS_PER_DAY;
}

// The same for an instant of any year 0001 to 9999 (all inside timestamptz's range).
std::int64_t timestamptz_of(const gpxwkt::instant& at) {
  return at.seconds * 1'000'000 + nearest_microseconds<std::int64_t>(at.nanoseconds) -
         (POSTGRES_EPOCH_JDATE - UNIX_EPOCH_JDATE) * USECS_PER_DAY;
}

outcome points_outcome(FunctionCallInfo fcinfo, input_kind kind, bool routes) {
  return run(fcinfo, kind, {true, true, routes}, [](const gpxwkt::document& doc, outcome& o) {
    const std::size_t count = gpxwkt::point_count(doc);
    point_row* rows =
        static_cast<point_row*>(count == 0 ? nullptr : allocate(count * sizeof(point_row), true));
    if (count != 0 && rows == nullptr) {
      o.how = status::too_long;
      return;
    }
    point_row* row = rows;
    stop_check stop;
    auto add = [&](const gpxwkt::segment& line, const gpxwkt::point_values& v, std::size_t i,
                   std::int32_t track, std::int32_t segment, std::int32_t route) {
      for (const gpxwkt::point& p : line) {
        stop.point();
        const std::int64_t time = time_of(v, i);
        *row++ = {track,
                  segment,
                  route,
                  p.longitude,
                  p.latitude,
                  ele_of(v, i),
                  time == gpxwkt::no_time          ? time
                  : time == gpxwkt::wide_time_mark ? timestamptz_of(gpxwkt::instant_at(v, i))
                                                   : timestamptz_of(time)};
        ++i;
      }
    };
    std::size_t first = 0;
    for (std::size_t t = 0; t < doc.tracks.size(); ++t) {
      for (std::size_t s = 0; s < doc.tracks[t].size(); ++s) {
        const gpxwkt::segment& segment = doc.tracks[t][s];
        add(segment, doc.track_values, first, static_cast<std::int32_t>(t),
            static_cast<std::int32_t>(s), -1);
        first += segment.size();
      }
    }
    first = 0;
    for (std::size_t r = 0; r < doc.routes.size(); ++r) {
      add(doc.routes[r], doc.route_values, first, -1, -1, static_cast<std::int32_t>(r));
      first += doc.routes[r].size();
    }
    o.value = rows;
    o.count = count;
  });
}

// The rows of gpx_points; with or_null, none for a document that fails.
Datum points_entry(FunctionCallInfo fcinfo, input_kind kind, bool or_null) {
  InitMaterializedSRF(fcinfo, 0);
  const outcome o = points_outcome(fcinfo, kind, PG_NARGS() > 1 && PG_GETARG_BOOL(1));
  if (null_or_raise(o, or_null, "points")) return static_cast<Datum>(0);
  ReturnSetInfo* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
  const point_row* rows = static_cast<const point_row*>(o.value);
  Datum values[7];
  bool nulls[7] = {false, false, false, false, false, false, false};
  for (std::size_t i = 0; i < o.count; ++i) {
    if (i % rows_between_checks == 0) CHECK_FOR_INTERRUPTS();
    const point_row& r = rows[i];
    nulls[0] = r.track < 0;
    values[0] = Int32GetDatum(r.track);
    nulls[1] = r.segment < 0;
    values[1] = Int32GetDatum(r.segment);
    values[2] = Float8GetDatum(r.lon);
    values[3] = Float8GetDatum(r.lat);
    nulls[4] = std::isnan(r.ele);
    values[4] = Float8GetDatum(r.ele);
    nulls[5] = r.time == gpxwkt::no_time;
    values[5] = TimestampTzGetDatum(r.time);
    nulls[6] = r.route < 0;
    values[6] = Int32GetDatum(r.route);
    tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
  }
  if (rows != nullptr) pfree(const_cast<point_row*>(rows));
  return static_cast<Datum>(0);
}

// ------------------------------------------------------------------------------ gpx_failure

Datum failure_entry(FunctionCallInfo fcinfo, input_kind kind) {
  const dims d = dims_argument(fcinfo, 1);
  const outcome o = run(fcinfo, kind, d.reading(), [](const gpxwkt::document& doc, outcome& o) {
    if (gpxwkt::point_count(doc) < 2) too_few_points(o);
  });
  if (o.how == status::done) PG_RETURN_NULL();
  if (o.how != status::failed || !document_failure(o.failure.kind)) {
    null_or_raise(o, false, "report");
  }
  return failure_record(fcinfo, o.failure, "gpx_failure");
}

// ------------------------------------------------------------------------------ gpx_geometry

// The geometry goes to PostGIS as hexadecimal EWKB through the geometry type's own input
// function: the form PostGIS writes and reads back in dumps, and the one of its readers that
// takes a line string of one point (its binary readers, ST_GeomFromEWKB and bytea::geometry,
// refuse one; ogr_fdw gives such lines for the same files, and ST_MakeLine makes them).
//
// EWKB: the byte order (1 little-endian, 0 big-endian; the machine's), the type with the SRID
// flag and the Z and M flags as asked, the SRID, the number of line strings, then each line
// string: byte order, type, number of points, the points as x (longitude), y (latitude), then z
// (elevation) and m (seconds since the epoch) as asked, NaN where absent; all doubles (the
// constants and the writer in pg_common.hpp).

outcome geometry_outcome(FunctionCallInfo fcinfo, input_kind kind, std::int32_t srid, dims d) {
  return run(fcinfo, kind, d.reading(), [srid, d](const gpxwkt::document& doc, outcome& o) {
    const std::size_t points = gpxwkt::point_count(doc);
    if (points < 2) return too_few_points(o);
    std::size_t segments = doc.routes.size();
    for (const gpxwkt::track& t : doc.tracks) segments += t.size();
    const std::size_t ordinates = 2 + d.z + d.m;
    const std::size_t ewkb_size = 1 + 4 + 4 + 4 + segments * (1 + 4 + 4) + points * 8 * ordinates;
    char* hex = static_cast<char*>(allocate(2 * ewkb_size + 1, true));
    if (hex == nullptr || segments > UINT32_MAX) {
      o.how = status::too_long;
      return;
    }
    const std::uint32_t flags = (d.z ? ewkb_z_flag : 0) | (d.m ? ewkb_m_flag : 0);
    hex_writer w(hex);
    w.value(ewkb_byte_order);
    w.value(ewkb_multilinestring | ewkb_srid_flag | flags);
    w.value(srid);
    w.value(static_cast<std::uint32_t>(segments));
    stop_check stop;
    for_each_line(doc, [&](const gpxwkt::segment& s, const gpxwkt::point_values& v, std::size_t i) {
      w.value(ewkb_byte_order);
      w.value(ewkb_linestring | flags);
      w.value(static_cast<std::uint32_t>(s.size()));
      for (const gpxwkt::point& p : s) {
        stop.point();
        w.value(p.longitude);
        w.value(p.latitude);
        if (d.z) w.value(ele_of(v, i));
        if (d.m) w.value(gpxwkt::seconds_at(v, i));
        ++i;
      }
    });
    *w.end() = '\0';
    o.value = hex;
  });
}

const geometry_input& geometry_input_of(FunctionCallInfo fcinfo, Oid type) {
  FmgrInfo* flinfo = fcinfo->flinfo;
  if (flinfo->fn_extra == nullptr) {
    Oid input = InvalidOid;
    Oid io_param = InvalidOid;
    getTypeInputInfo(type, &input, &io_param);
    auto* cached = static_cast<geometry_input*>(
        MemoryContextAllocZero(flinfo->fn_mcxt, sizeof(geometry_input)));
    fmgr_info_cxt(input, &cached->function, flinfo->fn_mcxt);
    cached->io_param = io_param;
    flinfo->fn_extra = cached;
  }
  return *static_cast<const geometry_input*>(flinfo->fn_extra);
}

Datum geometry_entry(FunctionCallInfo fcinfo, input_kind kind, bool or_null) {
  // The geometry type is the function's declared result type.
  const geometry_input& input = geometry_input_of(fcinfo, get_func_rettype(fcinfo->flinfo->fn_oid));
  const outcome o = geometry_outcome(fcinfo, kind, PG_GETARG_INT32(1), dims_argument(fcinfo, 2));
  if (null_or_raise(o, or_null, "geometry")) PG_RETURN_NULL();
  char* hex = static_cast<char*>(o.value);
  const Datum geometry =
      InputFunctionCall(const_cast<FmgrInfo*>(&input.function), hex, input.io_param, -1);
  pfree(hex);
  PG_RETURN_DATUM(geometry);
}

}  // namespace gpxwkt_pg

using namespace gpxwkt_pg;

// ------------------------------------------------------------------------------ entry points

extern "C" {

Datum gpxwkt_wkt_bytea(PG_FUNCTION_ARGS) {
  return wkt_entry(fcinfo, input_kind::bytea, false);
}
Datum gpxwkt_wkt_text(PG_FUNCTION_ARGS) {
  return wkt_entry(fcinfo, input_kind::text, false);
}
Datum gpxwkt_wkt_or_null_bytea(PG_FUNCTION_ARGS) {
  return wkt_entry(fcinfo, input_kind::bytea, true);
}
Datum gpxwkt_wkt_or_null_text(PG_FUNCTION_ARGS) {
  return wkt_entry(fcinfo, input_kind::text, true);
}
Datum gpxwkt_points_bytea(PG_FUNCTION_ARGS) {
  return points_entry(fcinfo, input_kind::bytea, false);
}
Datum gpxwkt_points_text(PG_FUNCTION_ARGS) {
  return points_entry(fcinfo, input_kind::text, false);
}
Datum gpxwkt_points_or_null_bytea(PG_FUNCTION_ARGS) {
  return points_entry(fcinfo, input_kind::bytea, true);
}
Datum gpxwkt_points_or_null_text(PG_FUNCTION_ARGS) {
  return points_entry(fcinfo, input_kind::text, true);
}
Datum gpxwkt_failure_bytea(PG_FUNCTION_ARGS) {
  return failure_entry(fcinfo, input_kind::bytea);
}
Datum gpxwkt_failure_text(PG_FUNCTION_ARGS) {
  return failure_entry(fcinfo, input_kind::text);
}
Datum gpxwkt_geometry_bytea(PG_FUNCTION_ARGS) {
  return geometry_entry(fcinfo, input_kind::bytea, false);
}
Datum gpxwkt_geometry_text(PG_FUNCTION_ARGS) {
  return geometry_entry(fcinfo, input_kind::text, false);
}
Datum gpxwkt_geometry_or_null_bytea(PG_FUNCTION_ARGS) {
  return geometry_entry(fcinfo, input_kind::bytea, true);
}
Datum gpxwkt_geometry_or_null_text(PG_FUNCTION_ARGS) {
  return geometry_entry(fcinfo, input_kind::text, true);
}

}  // extern "C"
