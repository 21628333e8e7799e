// The document's layers as set-returning functions: gpx_waypoints, gpx_routes, gpx_tracks,
// gpx_route_points and gpx_track_points (gpxwkt), the same with a geom column when called with
// an SRID (gpxwkt_postgis), their _or_null forms, gpx_layer_failure and gpx_fields. One reading
// of the document by the layers engine (document/layers.hpp), every field of the layer asked
// for; the columns are the fields table's (document/fields.def): the SQL scripts' column lists
// are generated from it at build time (sql_columns.cpp), and each call checks the columns it was
// declared with against it before it reads.
//
// The two halves of gpxwkt_pg.cpp: the C++ half (`read_layer`, noexcept) reads the document and
// copies the layer's columns into memory from palloc_extended(..., MCXT_ALLOC_NO_OOM), plain
// arrays, so that nothing of C++ is left when it returns; the PostgreSQL half turns them into
// rows (texts, timestamps, geometries through the geometry type's input) and raises the failures.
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

#include "document/layers.hpp"
#include "main/conversion.hpp"

extern "C" {
#include "postgres.h"
}
extern "C" {
#include "access/htup_details.h"
#include "catalog/pg_type_d.h"
#include "fmgr.h"
#include "funcapi.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/timestamp.h"
#include "utils/tuplestore.h"
}
#include "postgres/pg_common.hpp"

#define GPXWKT_LAYER_ENTRIES(name)                    \
  PG_FUNCTION_INFO_V1(gpxwkt_##name##_bytea);         \
  PG_FUNCTION_INFO_V1(gpxwkt_##name##_text);          \
  PG_FUNCTION_INFO_V1(gpxwkt_##name##_or_null_bytea); \
  PG_FUNCTION_INFO_V1(gpxwkt_##name##_or_null_text);

extern "C" {
GPXWKT_LAYER_ENTRIES(waypoints)
GPXWKT_LAYER_ENTRIES(routes)
GPXWKT_LAYER_ENTRIES(tracks)
GPXWKT_LAYER_ENTRIES(route_points)
GPXWKT_LAYER_ENTRIES(track_points)
PG_FUNCTION_INFO_V1(gpxwkt_layer_failure_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_layer_failure_text);
PG_FUNCTION_INFO_V1(gpxwkt_fields);
}

namespace gpxwkt_pg {
namespace {

namespace doc = gpxwkt::doc;

// How many rows go into the tuplestore between two CHECK_FOR_INTERRUPTS().
constexpr std::size_t rows_between_checks = 16384;

// ------------------------------------------------------------------------------ the call

// What a call gives beyond the fields: lon and lat columns (gpxwkt's point layers), a geom
// column (gpxwkt_postgis: any layer), or nothing (gpxwkt's tracks and routes).
enum class shape : std::uint8_t { none, lon_lat, geom };

struct layer_call {
  doc::layer layer;
  shape geometry;
  std::int32_t srid = 0;
  bool z = false;  // geom with Z: the point's ele, or each vertex's
};

// gpxwkt's form takes the document only; gpxwkt_postgis's the document, an SRID and z.
layer_call call_of(FunctionCallInfo fcinfo, doc::layer l) {
  layer_call c{l, doc::is_point_layer(l) ? shape::lon_lat : shape::none};
  if (PG_NARGS() >= 2) {
    c.geometry = shape::geom;
    c.srid = PG_GETARG_INT32(1);
    c.z = PG_NARGS() >= 3 && PG_GETARG_BOOL(2);
  }
  return c;
}

// Every field of the layer; the geometry where a column gives it.
doc::request request_of(const layer_call& c) {
  doc::request r = doc::every_field(c.layer);
  doc::layer_request& lr = r[c.layer];
  lr.geometry = c.geometry != shape::none;
  lr.line_z = c.z && !doc::is_point_layer(c.layer);
  return r;
}

// ------------------------------------------------------------------------------ the C++ half

// One column copied out of the engine's result, only the arrays of its type set.
struct plain_column {
  doc::value_type type;
  const double* reals;
  const std::int64_t* integers;
  const std::int64_t* seconds;
  const std::int32_t* nanoseconds;
  const char* bytes;
  const std::uint64_t* ends;
  const std::uint8_t* present;
};

// The layer as plain arrays in the call's memory context (null where empty).
struct plain_layer {
  std::size_t size;
  std::size_t column_count;
  plain_column* columns;  // the layer's fields, in the table's order
  const double* lon;      // point layers
  const double* lat;
  // tracks and routes, with geometry: as doc::lines
  std::size_t part_count;
  const std::uint64_t* part_ends;
  const std::uint64_t* vertex_ends;
  const double* vertex_lon;
  const double* vertex_lat;
  const double* vertex_ele;  // with z only
};

enum class status : std::uint8_t { done, failed, interrupted };

struct layer_outcome {
  status how;
  failure_data failure;
  plain_layer data;
};

void* allocate(std::size_t size) {
  if (size > MaxAllocHugeSize) throw std::bad_alloc();
  void* p = palloc_extended(size, MCXT_ALLOC_NO_OOM | MCXT_ALLOC_HUGE);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The vector's elements copied out, the vector's own memory given back at once, so that no more
// than one column is held twice.
template <class T>
const T* copied(std::vector<T>& v) {
  if (v.empty()) return nullptr;
  T* p = static_cast<T*>(allocate(v.size() * sizeof(T)));
  std::memcpy(p, v.data(), v.size() * sizeof(T));
  std::vector<T>().swap(v);
  return p;
}

const char* copied(std::string& s) {
  if (s.empty()) return nullptr;
  char* p = static_cast<char*>(allocate(s.size()));
  std::memcpy(p, s.data(), s.size());
  std::string().swap(s);
  return p;
}

plain_layer copy_out(doc::layer_data& d) {
  plain_layer p{};
  p.size = d.size;
  p.column_count = d.columns.size();
  p.columns = static_cast<plain_column*>(allocate(sizeof(plain_column) * (p.column_count + 1)));
  for (std::size_t k = 0; k < p.column_count; ++k) {
    check_stop();
    doc::column& c = d.columns[k];
    plain_column& out = p.columns[k];
    out = {};
    out.type = doc::info(c.id).type;
    switch (out.type) {
      case doc::value_type::float64:
        out.reals = copied(c.reals);
        break;
      case doc::value_type::int32:
      case doc::value_type::int64:
        out.integers = copied(c.integers);
        break;
      case doc::value_type::time:
        out.seconds = copied(c.times.seconds);
        out.nanoseconds = copied(c.times.nanoseconds);
        break;
      case doc::value_type::string:
        out.bytes = copied(c.strings.bytes);
        out.ends = copied(c.strings.ends);
        out.present = copied(c.strings.present);
        break;
    }
  }
  p.lon = copied(d.lon);
  p.lat = copied(d.lat);
  p.part_count = d.geometry.part_ends.size();
  p.part_ends = copied(d.geometry.part_ends);
  p.vertex_ends = copied(d.geometry.vertex_ends);
  p.vertex_lon = copied(d.geometry.lon);
  p.vertex_lat = copied(d.geometry.lat);
  p.vertex_ele = copied(d.geometry.ele);
  return p;
}

void free_array(const void* p) {
  if (p != nullptr) pfree(const_cast<void*>(p));
}

// Gives back what copy_out took.
void free_layer(const plain_layer& p) {
  for (std::size_t k = 0; k < p.column_count; ++k) {
    const plain_column& c = p.columns[k];
    for (const void* a :
         {static_cast<const void*>(c.reals), static_cast<const void*>(c.integers),
          static_cast<const void*>(c.seconds), static_cast<const void*>(c.nanoseconds),
          static_cast<const void*>(c.bytes), static_cast<const void*>(c.ends),
          static_cast<const void*>(c.present)}) {
      free_array(a);
    }
  }
  free_array(p.columns);
  for (const void* a :
       {static_cast<const void*>(p.lon), static_cast<const void*>(p.lat),
        static_cast<const void*>(p.part_ends), static_cast<const void*>(p.vertex_ends),
        static_cast<const void*>(p.vertex_lon), static_cast<const void*>(p.vertex_lat),
        static_cast<const void*>(p.vertex_ele)}) {
    free_array(a);
  }
}

// Reads the document and copies the layer out; every exception ends up in the outcome.
layer_outcome read_layer(document_bytes d, const layer_call& c, bool copy) noexcept {
  layer_outcome o{};
  const first_bytes first(d);
  try {
    const std::string_view bytes(d.data, d.size);
    value_source source(d.utf8 && !bytes.starts_with(utf8_mark) ? utf8_mark : std::string_view(),
                        bytes);
    doc::layers result = doc::read_layers(source, request_of(c));
    release(d);
    if (copy) o.data = copy_out(result[c.layer]);
    o.how = status::done;
  } catch (const interrupted&) {
    o.how = status::interrupted;
  } catch (...) {
    set_failure(o, first);
  }
  release(d);
  return o;
}

// Reads, serving a pending cancel or termination (which raises its error) and starting over
// should the backend not act on it.
layer_outcome run(FunctionCallInfo fcinfo, input_kind kind, const layer_call& c, bool copy) {
  for (;;) {
    layer_outcome o = read_layer(argument(fcinfo, kind), c, copy);
    if (o.how != status::interrupted) return o;
    serve_interrupt();
  }
}

// ------------------------------------------------------------------------------ the columns

// The layer's fields in the table's order (doc::fields_of's, without a vector, which the
// PostgreSQL half must not hold where an error may be raised).
struct layer_fields {
  doc::field ids[doc::field_count];
  std::size_t size;
};

layer_fields layer_fields_of(doc::layer l) {
  layer_fields f{};
  for (const doc::field_info& i : doc::fields) {
    if (i.in(l)) f.ids[f.size++] = i.id;
  }
  return f;
}

Oid type_of(doc::value_type t) {
  switch (t) {
    case doc::value_type::float64:
      return FLOAT8OID;
    case doc::value_type::int32:
      return INT4OID;
    case doc::value_type::int64:
      return INT8OID;
    case doc::value_type::string:
      return TEXTOID;
    case doc::value_type::time:
      return TIMESTAMPTZOID;
  }
  return InvalidOid;
}

// The columns the call was declared with are fid, the layer's fields in the table's order, then
// lon and lat or geom: raises an error when they are not (a module and SQL script of different
// builds), before anything is read. Returns the geom column's type, or InvalidOid.
Oid check_columns(TupleDesc desc, const layer_call& c, const layer_fields& fields,
                  const char* function) {
  const int extra = c.geometry == shape::lon_lat ? 2 : c.geometry == shape::geom ? 1 : 0;
  const int expected = 1 + static_cast<int>(fields.size) + extra;
  bool same = desc->natts == expected && TupleDescAttr(desc, 0)->atttypid == INT8OID;
  for (std::size_t k = 0; same && k < fields.size; ++k) {
    const Form_pg_attribute a = TupleDescAttr(desc, static_cast<int>(k) + 1);
    const doc::field_info& f = doc::info(fields.ids[k]);
    same = a->atttypid == type_of(f.type) && std::string_view(NameStr(a->attname)) == f.name;
  }
  if (same && c.geometry == shape::lon_lat) {
    same = TupleDescAttr(desc, expected - 2)->atttypid == FLOAT8OID &&
           TupleDescAttr(desc, expected - 1)->atttypid == FLOAT8OID;
  }
  if (!same) {
    ereport(ERROR, (errcode(ERRCODE_DATATYPE_MISMATCH),
                    errmsg("%s is declared with columns other than its layer's fields", function),
                    errhint("The extension's SQL script and its module come from different builds: "
                            "install both from one build and recreate the extension.")));
  }
  return c.geometry == shape::geom ? TupleDescAttr(desc, expected - 1)->atttypid : InvalidOid;
}

// A GPX time as a timestamptz: microseconds since 2000-01-01T00:00:00Z, the nanoseconds rounded
// to the nearest microsecond, ties to even (as gpx_points rounds). Every year 0001 to 9999 (and
// 10000-01-01, the rounding's carry past 9999-12-31T23:59:59.9999995Z) is within timestamptz's
// range.
TimestampTz timestamptz_of(std::int64_t seconds, std::int32_t nanoseconds) {
  const std::int64_t us = nearest_microseconds<std::int64_t>(nanoseconds);
  constexpr std::int64_t epoch_offset =
      static_cast<std::int64_t>(POSTGRES_EPOCH_JDATE - UNIX_EPOCH_JDATE) * SECS_PER_DAY;
  return (seconds - epoch_offset) * USECS_PER_SEC + us;
}

// Value `i` of a column, or NULL.
Datum datum_of(const plain_column& c, std::size_t i, bool& null) {
  null = false;
  switch (c.type) {
    case doc::value_type::float64:
      null = std::isnan(c.reals[i]);
      return Float8GetDatum(c.reals[i]);
    case doc::value_type::int32:
      null = c.integers[i] == doc::no_integer;
      return Int32GetDatum(static_cast<std::int32_t>(c.integers[i]));
    case doc::value_type::int64:
      null = c.integers[i] == doc::no_integer;
      return Int64GetDatum(c.integers[i]);
    case doc::value_type::time:
      null = c.seconds[i] == doc::no_seconds;
      return null ? Datum(0) : TimestampTzGetDatum(timestamptz_of(c.seconds[i], c.nanoseconds[i]));
    case doc::value_type::string: {
      null = c.present[i] == 0;
      if (null) return Datum(0);
      const std::uint64_t begin = i == 0 ? 0 : c.ends[i - 1];
      return PointerGetDatum(
          cstring_to_text_with_len(c.bytes + begin, static_cast<int>(c.ends[i] - begin)));
    }
  }
  null = true;
  return Datum(0);
}

// ------------------------------------------------------------------------------ geometries

// Feature i's geometry as hexadecimal EWKB, as gpx_geometry writes it: a Point (Z: its ele, NaN
// where none) for the point layers, a LineString for a route, a MultiLineString of a member per
// trkseg for a track (Z: each vertex's ele). Reuses `buffer` (of `room` bytes) while it is large
// enough.
char* feature_hex(const plain_layer& p, const layer_call& c, const double* point_ele, std::size_t i,
                  char*& buffer, std::size_t& room) {
  const std::size_t ordinates = c.z ? 3 : 2;
  const std::uint32_t flags = c.z ? ewkb_z_flag : 0;
  std::size_t size = 1 + 4 + 4;
  std::uint64_t first_part = 0;
  std::uint64_t end_part = 0;
  if (doc::is_point_layer(c.layer)) {
    size += 8 * ordinates;
  } else {
    first_part = i == 0 ? 0 : p.part_ends[i - 1];
    end_part = p.part_ends[i];
    const std::uint64_t first_vertex = first_part == 0 ? 0 : p.vertex_ends[first_part - 1];
    const std::uint64_t end_vertex = end_part == 0 ? 0 : p.vertex_ends[end_part - 1];
    const std::size_t parts = end_part - first_part;
    size += 4 + (c.layer == doc::layer::tracks ? parts * (1 + 4 + 4) : 0) +
            (end_vertex - first_vertex) * 8 * ordinates;
  }
  if (2 * size + 1 > MaxAllocSize) raise_too_long("geometry");
  if (2 * size + 1 > room) {
    if (buffer != nullptr) pfree(buffer);
    room = std::max<std::size_t>(2 * size + 1, 1024);
    buffer = static_cast<char*>(palloc(room));
  }
  hex_writer w(buffer);
  w.value(ewkb_byte_order);
  if (doc::is_point_layer(c.layer)) {
    w.value(ewkb_point | ewkb_srid_flag | flags);
    w.value(c.srid);
    w.value(p.lon[i]);
    w.value(p.lat[i]);
    if (c.z) w.value(point_ele != nullptr ? point_ele[i] : std::nan(""));
  } else {
    auto vertices = [&](std::uint64_t part) {
      const std::uint64_t from = part == 0 ? 0 : p.vertex_ends[part - 1];
      const std::uint64_t to = p.vertex_ends[part];
      w.value(static_cast<std::uint32_t>(to - from));
      for (std::uint64_t v = from; v < to; ++v) {
        w.value(p.vertex_lon[v]);
        w.value(p.vertex_lat[v]);
        if (c.z) w.value(p.vertex_ele[v]);
      }
    };
    if (c.layer == doc::layer::routes) {
      w.value(ewkb_linestring | ewkb_srid_flag | flags);
      w.value(c.srid);
      if (end_part == first_part) {
        w.value(std::uint32_t{0});
      } else {
        vertices(first_part);
      }
    } else {
      w.value(ewkb_multilinestring | ewkb_srid_flag | flags);
      w.value(c.srid);
      w.value(static_cast<std::uint32_t>(end_part - first_part));
      for (std::uint64_t part = first_part; part < end_part; ++part) {
        w.value(ewkb_byte_order);
        w.value(ewkb_linestring | flags);
        vertices(part);
      }
    }
  }
  *w.end() = '\0';
  return buffer;
}

// ------------------------------------------------------------------------------ the layers

// The name the SQL functions give the layer: gpx_<layer>.
const char* function_name(doc::layer l) {
  switch (l) {
    case doc::layer::waypoints:
      return "gpx_waypoints";
    case doc::layer::routes:
      return "gpx_routes";
    case doc::layer::tracks:
      return "gpx_tracks";
    case doc::layer::route_points:
      return "gpx_route_points";
    case doc::layer::track_points:
      return "gpx_track_points";
  }
  return "gpx_layer";
}

// The rows of the layer: fid (the feature's place in its layer from 0, GDAL's FID), the fields,
// then lon and lat or the geometry; with or_null, none for a document that fails.
Datum layer_entry(FunctionCallInfo fcinfo, doc::layer l, input_kind kind, bool or_null) {
  InitMaterializedSRF(fcinfo, 0);
  ReturnSetInfo* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
  const layer_call c = call_of(fcinfo, l);
  const layer_fields fields = layer_fields_of(l);
  const Oid geometry_type = check_columns(rsinfo->setDesc, c, fields, function_name(l));
  const std::size_t field_count = fields.size;
  std::ptrdiff_t ele_column = -1;
  for (std::size_t k = 0; k < field_count; ++k) {
    if (fields.ids[k] == doc::field::ele) ele_column = static_cast<std::ptrdiff_t>(k);
  }
  const geometry_input* input =
      geometry_type != InvalidOid ? &geometry_input_of(fcinfo, geometry_type) : nullptr;

  const layer_outcome o = run(fcinfo, kind, c, true);
  if (o.how == status::failed) {
    if (or_null && document_failure(o.failure.kind)) return static_cast<Datum>(0);
    raise_failure(o.failure);
  }
  const plain_layer& p = o.data;
  const int natts = rsinfo->setDesc->natts;
  Datum* values = static_cast<Datum*>(palloc(sizeof(Datum) * natts));
  bool* nulls = static_cast<bool*>(palloc(sizeof(bool) * natts));
  const double* point_ele = ele_column >= 0 ? p.columns[ele_column].reals : nullptr;
  char* hex = nullptr;
  std::size_t hex_room = 0;
  for (std::size_t i = 0; i < p.size; ++i) {
    if (i % rows_between_checks == 0) CHECK_FOR_INTERRUPTS();
    values[0] = Int64GetDatum(static_cast<std::int64_t>(i));
    nulls[0] = false;
    for (std::size_t k = 0; k < field_count; ++k) {
      values[k + 1] = datum_of(p.columns[k], i, nulls[k + 1]);
    }
    if (c.geometry == shape::lon_lat) {
      values[natts - 2] = Float8GetDatum(p.lon[i]);
      values[natts - 1] = Float8GetDatum(p.lat[i]);
      nulls[natts - 2] = nulls[natts - 1] = false;
    } else if (c.geometry == shape::geom) {
      char* text = feature_hex(p, c, point_ele, i, hex, hex_room);
      values[natts - 1] =
          InputFunctionCall(const_cast<FmgrInfo*>(&input->function), text, input->io_param, -1);
      nulls[natts - 1] = false;
    }
    tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
    // The row's texts and geometry are in the tuplestore now.
    for (std::size_t k = 0; k < field_count; ++k) {
      if (p.columns[k].type == doc::value_type::string && !nulls[k + 1]) {
        pfree(DatumGetPointer(values[k + 1]));
      }
    }
    if (c.geometry == shape::geom) pfree(DatumGetPointer(values[natts - 1]));
  }
  if (hex != nullptr) pfree(hex);
  pfree(values);
  pfree(nulls);
  free_layer(o.data);
  return static_cast<Datum>(0);
}

// ------------------------------------------------------------------------------ failures

std::optional<doc::layer> layer_argument(FunctionCallInfo fcinfo, int n) {
  text* name = PG_GETARG_TEXT_PP(n);
  return doc::layer_of_name(std::string_view(VARDATA_ANY(name), VARSIZE_ANY_EXHDR(name)));
}

[[noreturn]] void raise_unknown_layer(FunctionCallInfo fcinfo, int n) {
  ereport(ERROR,
          (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
           errmsg("no layer \"%s\" in a GPX document", text_to_cstring(PG_GETARG_TEXT_PP(n))),
           errhint("The layers are waypoints, routes, tracks, route_points and "
                   "track_points.")));
  pg_unreachable();
}

// gpx_layer_failure(gpx, layer, geometry, z): why gpx_<layer> refuses the document (with
// geometry, as called with an SRID, and z), or NULL when it reads it.
Datum layer_failure_entry(FunctionCallInfo fcinfo, input_kind kind) {
  const std::optional<doc::layer> l = layer_argument(fcinfo, 1);
  if (!l) raise_unknown_layer(fcinfo, 1);
  layer_call c{*l, doc::is_point_layer(*l) ? shape::lon_lat : shape::none};
  if (PG_NARGS() > 2 && PG_GETARG_BOOL(2)) c.geometry = shape::geom;
  c.z = PG_NARGS() > 3 && PG_GETARG_BOOL(3) && c.geometry == shape::geom;
  const layer_outcome o = run(fcinfo, kind, c, false);
  if (o.how == status::done) PG_RETURN_NULL();
  if (!document_failure(o.failure.kind)) raise_failure(o.failure);
  return failure_record(fcinfo, o.failure, "gpx_layer_failure");
}

// ------------------------------------------------------------------------------ gpx_fields

Datum text_datum(std::string_view s, bool& null) {
  null = s.empty();
  return null ? Datum(0)
              : PointerGetDatum(cstring_to_text_with_len(s.data(), static_cast<int>(s.size())));
}

// gpx_fields(layer): the fields table's rows of the layer, in its order: name, SQL type, GDAL's
// and togeojson's names (NULL where they have none), where it is read from.
Datum fields_entry(FunctionCallInfo fcinfo) {
  InitMaterializedSRF(fcinfo, 0);
  ReturnSetInfo* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
  const std::optional<doc::layer> l = layer_argument(fcinfo, 0);
  if (!l) raise_unknown_layer(fcinfo, 0);
  for (const doc::field_info& f : doc::fields) {
    if (!f.in(*l)) continue;
    Datum values[5];
    bool nulls[5];
    values[0] = text_datum(f.name, nulls[0]);
    values[1] = text_datum(f.sql, nulls[1]);
    values[2] = text_datum(f.gdal, nulls[2]);
    values[3] = text_datum(f.togeojson, nulls[3]);
    values[4] = text_datum(f.elements, nulls[4]);
    tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
  }
  return static_cast<Datum>(0);
}

}  // namespace
}  // namespace gpxwkt_pg

// ------------------------------------------------------------------------------ entry points

#define GPXWKT_LAYER_DEFINITIONS(name)                                                            \
  Datum gpxwkt_##name##_bytea(PG_FUNCTION_ARGS) {                                                 \
    return gpxwkt_pg::layer_entry(fcinfo, gpxwkt::doc::layer::name, gpxwkt_pg::input_kind::bytea, \
                                  false);                                                         \
  }                                                                                               \
  Datum gpxwkt_##name##_text(PG_FUNCTION_ARGS) {                                                  \
    return gpxwkt_pg::layer_entry(fcinfo, gpxwkt::doc::layer::name, gpxwkt_pg::input_kind::text,  \
                                  false);                                                         \
  }                                                                                               \
  Datum gpxwkt_##name##_or_null_bytea(PG_FUNCTION_ARGS) {                                         \
    return gpxwkt_pg::layer_entry(fcinfo, gpxwkt::doc::layer::name, gpxwkt_pg::input_kind::bytea, \
                                  true);                                                          \
  }                                                                                               \
  Datum gpxwkt_##name##_or_null_text(PG_FUNCTION_ARGS) {                                          \
    return gpxwkt_pg::layer_entry(fcinfo, gpxwkt::doc::layer::name, gpxwkt_pg::input_kind::text,  \
                                  true);                                                          \
  }

extern "C" {

GPXWKT_LAYER_DEFINITIONS(waypoints)
GPXWKT_LAYER_DEFINITIONS(routes)
GPXWKT_LAYER_DEFINITIONS(tracks)
GPXWKT_LAYER_DEFINITIONS(route_points)
GPXWKT_LAYER_DEFINITIONS(track_points)

Datum gpxwkt_layer_failure_bytea(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::layer_failure_entry(fcinfo, gpxwkt_pg::input_kind::bytea);
}
Datum gpxwkt_layer_failure_text(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::layer_failure_entry(fcinfo, gpxwkt_pg::input_kind::text);
}
Datum gpxwkt_fields(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::fields_entry(fcinfo);
}

}  // extern "C"
