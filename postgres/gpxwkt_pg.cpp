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
// `interrupted`, the conversion unwinds, and the entry point calls CHECK_FOR_INTERRUPTS(), which
// raises the cancel's error. Should it return instead (the backend chose not to act on it), the
// conversion starts over.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/conversion.hpp"
#include "main/numbers.hpp"
#include "main/tracks.hpp"
#include "main/wkt.hpp"
#include "xml_handlers/xml_handlers.hpp"
#include "xml_reader/xml_reader.hpp"

// PostgreSQL's headers come last: they define macros (snprintf, strerror, gettext ...) that must
// not reach the C++ library's headers.
extern "C" {
#include "postgres.h"
// Each a line of its own, in this order.
#include "access/htup_details.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/tuplestore.h"
}

extern "C" {
PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(gpxwkt_wkt_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_wkt_text);
PG_FUNCTION_INFO_V1(gpxwkt_wkt_or_null_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_wkt_or_null_text);
PG_FUNCTION_INFO_V1(gpxwkt_points_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_points_text);
PG_FUNCTION_INFO_V1(gpxwkt_failure_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_failure_text);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_text);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_or_null_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_geometry_or_null_text);
}

namespace {

using gpxwkt::failure_kind;

// ------------------------------------------------------------------------------ interruption

// Thrown through the engine when the backend has a cancel or a termination to act on; caught at
// the top of the conversion, never seen by PostgreSQL.
struct interrupted {};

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

// How many points a writer handles between two looks at the interrupt flags: a few hundred
// microseconds of work.
constexpr std::size_t points_between_checks = 16384;

// ------------------------------------------------------------------------------ the input

// The document as PostgreSQL handed it over.
struct document_bytes {
  const char* data;
  std::size_t size;
  // A text or xml value: characters PostgreSQL has decoded, given as UTF-8 here, and read as
  // UTF-8 whatever the document's own declaration says. A bytea: the document's bytes, whose
  // encoding the reader works out as the program does.
  bool utf8;
  // Copies made for this call (the detoasted value, its conversion to UTF-8), given back as
  // soon as the document is read; null where the value was used in place.
  void* copies[2];
};

// The reader's input: the value, in pieces of at most 1 MiB (the reader asks for less), with a
// look at the interrupt flags before each.
class value_source final : public xml_reader::byte_source {
 public:
  explicit value_source(std::string_view bytes) : bytes_(bytes) {}

  std::size_t read(char* buffer, std::size_t size) override {
    check_stop();
    const std::size_t n = std::min({size, piece, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  static constexpr std::size_t piece = std::size_t{1} << 20;
  std::string_view bytes_;
};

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

enum class input_kind : std::uint8_t { bytea, text };

document_bytes argument(FunctionCallInfo fcinfo, input_kind kind) {
  return kind == input_kind::bytea ? bytea_argument(fcinfo) : text_argument(fcinfo);
}

// Gives back the copies of the value once it has been read, so that a large document and its
// result are not held at once. pfree of a chunk of this call's own never raises an error.
void release(document_bytes& d) noexcept {
  for (void*& copy : d.copies) {
    if (copy != nullptr) pfree(copy);
    copy = nullptr;
  }
}

std::vector<gpxwkt::track> read_tracks(document_bytes& d) {
  value_source source({d.data, d.size});
  std::vector<gpxwkt::track> tracks;
  if (!d.utf8) {
    tracks = gpxwkt::read_tracks(source);
  } else {
    // gpxwkt::read_tracks with the encoding forced: the characters are UTF-8 now, whatever the
    // document declared before PostgreSQL decoded it.
    xml_reader::xml_input_settings settings;
    settings.forced_encoding = xml_reader::encoding::utf8;
    xml_reader::xml_input input = xml_reader::make_input(std::move(settings), source);
    tracks = *xml_handlers::find_root("gpx", input, gpxwkt::gpx_handler);
  }
  release(d);
  return tracks;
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

struct failure_data {
  failure_kind kind;
  std::uint64_t line;
  std::uint64_t column;
  char description[256];  // the program's, at most 255 characters
};

struct outcome {
  status how;
  failure_data failure;
  void* value;        // palloc'd: a text, a hex string, an array of rows
  std::size_t count;  // the rows of an array
};

void set_failure(outcome& o, const gpxwkt::failure_report& r) noexcept {
  o.how = status::failed;
  o.failure.kind = r.kind;
  o.failure.line = r.line;
  o.failure.column = r.column;
  const std::size_t n = std::min(r.description.size(), sizeof o.failure.description - 1);
  std::memcpy(o.failure.description, r.description.data(), n);
  o.failure.description[n] = '\0';
}

// Memory for a result, from the call's memory context, without raising an error: null when it
// cannot be had. Sizes past `limit` are refused before asking.
void* allocate(std::size_t size, bool huge = false) {
  const std::size_t limit = huge ? MaxAllocHugeSize : MaxAllocSize;
  if (size > limit) return nullptr;
  void* p = palloc_extended(size, MCXT_ALLOC_NO_OOM | (huge ? MCXT_ALLOC_HUGE : 0));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Reads the document and hands its tracks to `work`, which fills the outcome; every exception
// ends up in the outcome. `work` runs after the value's copies are given back.
template <class Work>
outcome convert(document_bytes d, Work&& work) noexcept {
  outcome o{};
  try {
    const std::vector<gpxwkt::track> tracks = read_tracks(d);
    o.how = status::done;
    work(tracks, o);
  } catch (const interrupted&) {
    o.how = status::interrupted;
  } catch (...) {
    set_failure(o, gpxwkt::report_of(std::current_exception()));
  }
  return o;
}

// Runs the conversion, serving a pending cancel or termination (which raises its error) and
// starting over should the backend not act on it.
template <class Work>
outcome run(FunctionCallInfo fcinfo, input_kind kind, Work&& work) {
  for (;;) {
    outcome o = convert(argument(fcinfo, kind), work);
    if (o.how != status::interrupted) return o;
    CHECK_FOR_INTERRUPTS();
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
  }
  return ERRCODE_INTERNAL_ERROR;
}

const char* kind_name(failure_kind kind) {
  switch (kind) {
    case failure_kind::too_few_points:
      return "too_few_points";
    case failure_kind::xml_error:
      return "xml_error";
    case failure_kind::root_not_found:
      return "root_not_found";
    case failure_kind::bad_tree:
      return "bad_tree";
    case failure_kind::not_found:
      return "not_found";
    case failure_kind::failure:
      return "failure";
    case failure_kind::sys_error:
      return "sys_error";
    case failure_kind::out_of_memory:
      return "out_of_memory";
  }
  return "failure";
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
                      : 0));
  pg_unreachable();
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

// ------------------------------------------------------------------------------ gpx_wkt

// The line is written here rather than by gpxwkt::wkt_text, with the same pieces the program's
// writer puts together (main/wkt.cpp: "MULTILINESTRING (", each segment's points by
// gpxwkt::format_point joined by ", " within "(" and ")", the segments joined by ", ", ")"), for
// two reasons measured on a document of 8,000,000 points: wkt_text builds a std::string that
// grows by doubling, 4 s for its 160 MB on this machine's virtual memory, and then the string
// would be copied into the value; and a writer of its own can look at the interrupt flags.
// Written straight into the value, sized by a bound taken first: untouched pages past the end
// cost nothing.

// At most the bytes of "%f" of `v`: up to "-999.999999" below 999 in magnitude.
std::size_t coordinate_bound(double v) {
  return std::fabs(v) < 999 ? 11 : gpxwkt::max_coordinate_text;
}

constexpr std::string_view line_start = "MULTILINESTRING (";

// The line's length, at most: `exact` says whether to format every point to know it exactly.
std::size_t line_length(const std::vector<gpxwkt::track>& tracks, bool exact) {
  std::size_t n = line_start.size() + 1;  // and the closing ")"
  std::size_t done = 0;
  char scratch[gpxwkt::max_point_text];
  for (const gpxwkt::track& t : tracks) {
    for (const gpxwkt::segment& s : t) {
      n += 4;  // ", (" and ")"
      for (const gpxwkt::point& p : s) {
        if (done++ % points_between_checks == 0) check_stop();
        n += 2 + (exact ? gpxwkt::format_point(p, scratch)
                        : coordinate_bound(p.longitude) + 1 + coordinate_bound(p.latitude));
      }
    }
  }
  return n;
}

outcome wkt_outcome(FunctionCallInfo fcinfo, input_kind kind) {
  return run(fcinfo, kind, [](const std::vector<gpxwkt::track>& tracks, outcome& o) {
    if (gpxwkt::point_count(tracks) < 2) return too_few_points(o);
    constexpr std::size_t limit = MaxAllocSize - VARHDRSZ;
    std::size_t room = line_length(tracks, false);
    if (room > limit) room = line_length(tracks, true);
    if (room > limit) {
      o.how = status::too_long;
      return;
    }
    // format_point may use all of max_point_text bytes, whatever the text's length.
    text* result = static_cast<text*>(allocate(VARHDRSZ + room + gpxwkt::max_point_text, true));
    char* const begin = VARDATA(result);
    char* out = begin;
    auto put = [&out](std::string_view s) {
      std::memcpy(out, s.data(), s.size());
      out += s.size();
    };
    put(line_start);
    bool first_segment = true;
    std::size_t done = 0;
    for (const gpxwkt::track& t : tracks) {
      for (const gpxwkt::segment& s : t) {
        put(first_segment ? std::string_view("(") : std::string_view(", ("));
        first_segment = false;
        bool first_point = true;
        for (const gpxwkt::point& p : s) {
          if (done++ % points_between_checks == 0) check_stop();
          if (!first_point) put(", ");
          first_point = false;
          out += gpxwkt::format_point(p, out);
        }
        put(")");
      }
    }
    put(")");
    SET_VARSIZE(result, VARHDRSZ + static_cast<std::size_t>(out - begin));
    o.value = result;
  });
}

Datum wkt_entry(FunctionCallInfo fcinfo, input_kind kind, bool or_null) {
  const outcome o = wkt_outcome(fcinfo, kind);
  if (null_or_raise(o, or_null, "line")) PG_RETURN_NULL();
  PG_RETURN_TEXT_P(static_cast<text*>(o.value));
}

// ------------------------------------------------------------------------------ gpx_points

struct point_row {
  std::int32_t track;
  std::int32_t segment;
  double lon;
  double lat;
};

outcome points_outcome(FunctionCallInfo fcinfo, input_kind kind) {
  return run(fcinfo, kind, [](const std::vector<gpxwkt::track>& tracks, outcome& o) {
    const std::size_t count = gpxwkt::point_count(tracks);
    point_row* rows =
        static_cast<point_row*>(count == 0 ? nullptr : allocate(count * sizeof(point_row), true));
    if (count != 0 && rows == nullptr) {
      o.how = status::too_long;
      return;
    }
    std::size_t i = 0;
    std::int32_t segment = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      for (const gpxwkt::segment& s : tracks[t]) {
        ++segment;
        for (const gpxwkt::point& p : s) {
          if (i % points_between_checks == 0) check_stop();
          rows[i++] = {static_cast<std::int32_t>(t + 1), segment, p.longitude, p.latitude};
        }
      }
    }
    o.value = rows;
    o.count = count;
  });
}

Datum points_entry(FunctionCallInfo fcinfo, input_kind kind) {
  InitMaterializedSRF(fcinfo, 0);
  const outcome o = points_outcome(fcinfo, kind);
  null_or_raise(o, false, "points");
  ReturnSetInfo* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
  const point_row* rows = static_cast<const point_row*>(o.value);
  Datum values[4];
  bool nulls[4] = {false, false, false, false};
  for (std::size_t i = 0; i < o.count; ++i) {
    if (i % points_between_checks == 0) CHECK_FOR_INTERRUPTS();
    values[0] = Int32GetDatum(rows[i].track);
    values[1] = Int32GetDatum(rows[i].segment);
    values[2] = Float8GetDatum(rows[i].lon);
    values[3] = Float8GetDatum(rows[i].lat);
    tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
  }
  if (rows != nullptr) pfree(const_cast<point_row*>(rows));
  return static_cast<Datum>(0);
}

// ------------------------------------------------------------------------------ gpx_failure

Datum failure_entry(FunctionCallInfo fcinfo, input_kind kind) {
  const outcome o = run(fcinfo, kind, [](const std::vector<gpxwkt::track>& tracks, outcome& o) {
    if (gpxwkt::point_count(tracks) < 2) too_few_points(o);
  });
  if (o.how == status::done) PG_RETURN_NULL();
  if (o.how != status::failed || !document_failure(o.failure.kind)) {
    null_or_raise(o, false, "report");
  }
  TupleDesc desc;
  if (get_call_result_type(fcinfo, nullptr, &desc) != TYPEFUNC_COMPOSITE) {
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("gpx_failure called where a record cannot be returned")));
  }
  desc = BlessTupleDesc(desc);
  Datum values[4];
  bool nulls[4] = {false, false, o.failure.line == 0, o.failure.line == 0};
  values[0] = CStringGetTextDatum(kind_name(o.failure.kind));
  values[1] = CStringGetTextDatum(o.failure.description);
  values[2] = Int64GetDatum(static_cast<std::int64_t>(o.failure.line));
  values[3] = Int64GetDatum(static_cast<std::int64_t>(o.failure.column));
  PG_RETURN_DATUM(HeapTupleGetDatum(heap_form_tuple(desc, values, nulls)));
}

// ------------------------------------------------------------------------------ gpx_geometry

// The geometry goes to PostGIS as hexadecimal EWKB through the geometry type's own input
// function: the form PostGIS writes and reads back in dumps, and the one of its readers that
// takes a line string of one point (its binary readers, ST_GeomFromEWKB and bytea::geometry,
// refuse one; ogr_fdw gives such lines for the same files, and ST_MakeLine makes them).
//
// EWKB: the byte order (1 little-endian, 0 big-endian; the machine's), the type with the SRID
// flag, the SRID, the number of line strings, then each line string: byte order, type, number of
// points, the points as x (longitude) and y (latitude) doubles.
constexpr std::uint32_t ewkb_multilinestring = 5;
constexpr std::uint32_t ewkb_linestring = 2;
constexpr std::uint32_t ewkb_srid_flag = 0x20000000;
constexpr std::uint8_t ewkb_byte_order = std::endian::native == std::endian::little ? 1 : 0;

class hex_writer {
 public:
  explicit hex_writer(char* out) : out_(out) {}
  void bytes(const void* data, std::size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      *out_++ = digits[b[i] >> 4];
      *out_++ = digits[b[i] & 15];
    }
  }
  template <class T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
  char* end() const { return out_; }

 private:
  char* out_;
};

outcome geometry_outcome(FunctionCallInfo fcinfo, input_kind kind, std::int32_t srid) {
  return run(fcinfo, kind, [srid](const std::vector<gpxwkt::track>& tracks, outcome& o) {
    const std::size_t points = gpxwkt::point_count(tracks);
    if (points < 2) return too_few_points(o);
    std::size_t segments = 0;
    for (const gpxwkt::track& t : tracks) segments += t.size();
    const std::size_t ewkb_size = 1 + 4 + 4 + 4 + segments * (1 + 4 + 4) + points * 16;
    char* hex = static_cast<char*>(allocate(2 * ewkb_size + 1, true));
    if (hex == nullptr || segments > UINT32_MAX) {
      o.how = status::too_long;
      return;
    }
    hex_writer w(hex);
    w.value(ewkb_byte_order);
    w.value(ewkb_multilinestring | ewkb_srid_flag);
    w.value(srid);
    w.value(static_cast<std::uint32_t>(segments));
    std::size_t written = 0;
    for (const gpxwkt::track& t : tracks) {
      for (const gpxwkt::segment& s : t) {
        w.value(ewkb_byte_order);
        w.value(ewkb_linestring);
        w.value(static_cast<std::uint32_t>(s.size()));
        for (const gpxwkt::point& p : s) {
          if (written++ % points_between_checks == 0) check_stop();
          w.value(p.longitude);
          w.value(p.latitude);
        }
      }
    }
    *w.end() = '\0';
    o.value = hex;
  });
}

// The geometry type's input function, looked up once per call site from the function's declared
// result type (PostGIS's geometry, in whatever schema it was installed).
struct geometry_input {
  FmgrInfo function;
  Oid io_param;
};

const geometry_input& geometry_input_of(FunctionCallInfo fcinfo) {
  FmgrInfo* flinfo = fcinfo->flinfo;
  if (flinfo->fn_extra == nullptr) {
    const Oid type = get_func_rettype(flinfo->fn_oid);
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
  const geometry_input& input = geometry_input_of(fcinfo);
  const outcome o = geometry_outcome(fcinfo, kind, PG_GETARG_INT32(1));
  if (null_or_raise(o, or_null, "geometry")) PG_RETURN_NULL();
  char* hex = static_cast<char*>(o.value);
  const Datum geometry =
      InputFunctionCall(const_cast<FmgrInfo*>(&input.function), hex, input.io_param, -1);
  pfree(hex);
  PG_RETURN_DATUM(geometry);
}

}  // namespace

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
  return points_entry(fcinfo, input_kind::bytea);
}
Datum gpxwkt_points_text(PG_FUNCTION_ARGS) {
  return points_entry(fcinfo, input_kind::text);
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
