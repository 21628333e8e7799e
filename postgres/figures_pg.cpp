// gpx_figures and gpx_figures_or_null: a ride's figures (figures/figures.hpp), a row per track or
// per track segment, numbered as GDAL's GPX driver numbers them (track_fid from 0 over the
// document, track_seg_id from 0 within its track, empty ones counted), the columns of Python's
// gpxwkt.figures. docs/figures.md states the methods.
//
// The two halves of gpxwkt_pg.cpp: the C++ half (`figures_outcome`, noexcept) reads the document
// with its elevations and times, works the figures out and copies them into an array from
// palloc_extended(..., MCXT_ALLOC_NO_OOM), so that nothing of C++ is left when it returns; the
// PostgreSQL half checks the arguments before and, after, raises the failure or fills the
// tuplestore. A cancel is noticed within one piece of the value while it is read (pg_common.hpp's
// value_source), and every figures::check_interval points while the figures are worked out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "figures/figures.hpp"
#include "main/conversion.hpp"
#include "main/times.hpp"
#include "main/tracks.hpp"

extern "C" {
#include "postgres.h"
}
extern "C" {
#include "fmgr.h"
#include "funcapi.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/memutils.h"
#include "utils/timestamp.h"
#include "utils/tuplestore.h"
}
#include "postgres/pg_common.hpp"

extern "C" {
PG_FUNCTION_INFO_V1(gpxwkt_figures_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_figures_text);
PG_FUNCTION_INFO_V1(gpxwkt_figures_or_null_bytea);
PG_FUNCTION_INFO_V1(gpxwkt_figures_or_null_text);
}

namespace gpxwkt_pg {
namespace {

namespace fig = gpxwkt::figures;

// ------------------------------------------------------------------------------ the arguments

// What gpx_figures was asked for, checked before the document is read.
struct figures_call {
  bool per_segment;
  fig::settings settings;
};

[[noreturn]] void raise_argument(const char* message, const char* hint) {
  ereport(ERROR,
          (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message), errhint("%s", hint)));
  pg_unreachable();
}

// An interval's length in nanoseconds; a day is 24 hours. A month has no fixed length: refused.
std::int64_t window_of(const Interval* window) {
  if (window->month != 0) {
    raise_argument("speed_window must not count months",
                   "Give the window in days, hours, minutes or seconds, such as '10 seconds'.");
  }
  const double us = static_cast<double>(window->time) +
                    static_cast<double>(window->day) * static_cast<double>(USECS_PER_DAY);
  // Python's bound: over 0 s and under 1e9 s.
  if (!(us > 0) || !(us < 1e15)) {
    raise_argument("speed_window must be over 0 seconds and under 1e9 seconds",
                   "Give a positive window, such as '10 seconds' (the default).");
  }
  return static_cast<std::int64_t>(us) * 1000;
}

figures_call call_of(FunctionCallInfo fcinfo) {
  figures_call c{};
  const text* by = PG_GETARG_TEXT_PP(1);
  const std::string_view level(VARDATA_ANY(by), VARSIZE_ANY_EXHDR(by));
  if (level == "segment") {
    c.per_segment = true;
  } else if (level != "track") {
    ereport(ERROR,
            (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
             errmsg("by must be 'track' or 'segment', not '%.*s'",
                    static_cast<int>(std::min<std::size_t>(level.size(), 64)), level.data()),
             errhint("by => 'track' gives a row per trk, by => 'segment' a row per trkseg.")));
  }
  c.settings.moving_speed = PG_GETARG_FLOAT8(2);
  if (!(c.settings.moving_speed >= 0) || !std::isfinite(c.settings.moving_speed)) {
    raise_argument("moving_speed must be a finite speed of 0 or more (metres a second)",
                   "The default, 1 km/h, is 0.2778 metres a second.");
  }
  c.settings.climb_threshold = PG_GETARG_FLOAT8(3);
  if (!(c.settings.climb_threshold >= 0) || !std::isfinite(c.settings.climb_threshold)) {
    raise_argument("climb_threshold must be a finite height of 0 or more (metres)",
                   "The default is 1 metre; 0 counts every change of elevation.");
  }
  c.settings.speed_window = window_of(PG_GETARG_INTERVAL_P(4));
  return c;
}

// ------------------------------------------------------------------------------ the C++ half

// One row: its place and its figures (fig::ride_figures holds numbers only).
struct figures_row {
  std::int64_t track;
  std::int64_t segment;  // -1: NULL (by track)
  fig::ride_figures figures;
};

enum class status : std::uint8_t { done, failed, interrupted };

struct figures_outcome_data {
  status how;
  failure_data failure;
  figures_row* rows;  // in `block`, aligned for its times; null when there is none
  void* block;        // palloc'd
  std::size_t count;
};

// Frees the rows' block, if any.
void free_rows(figures_outcome_data& o) {
  if (o.block != nullptr) pfree(o.block);
  o.block = nullptr;
  o.rows = nullptr;
}

figures_outcome_data figures_outcome(document_bytes d, const figures_call& c) noexcept {
  figures_outcome_data o{};
  const first_bytes first(d);
  try {
    std::vector<fig::track_figures> tracks;
    {
      const std::string_view bytes(d.data, d.size);
      value_source source(d.utf8 && !bytes.starts_with(utf8_mark) ? utf8_mark : std::string_view(),
                          bytes);
      gpxwkt::read_options options;
      options.ele = true;
      options.time = true;
      const gpxwkt::document doc = gpxwkt::read_document(source, options);
      release(d);
      fig::settings settings = c.settings;
      settings.check = check_stop;
      tracks = fig::figures_of(doc, settings);
    }
    std::size_t count = 0;
    for (const fig::track_figures& t : tracks) count += c.per_segment ? t.segments.size() : 1;
    if (count != 0) {
      // palloc aligns to 8 bytes only; a row's times (__int128) need 16.
      constexpr std::size_t align = alignof(figures_row);
      if (count > (MaxAllocHugeSize - align) / sizeof(figures_row)) throw std::bad_alloc();
      const std::size_t size = count * sizeof(figures_row) + align;
      o.block = palloc_extended(size, MCXT_ALLOC_NO_OOM | MCXT_ALLOC_HUGE);
      if (o.block == nullptr) throw std::bad_alloc();
      const auto at = reinterpret_cast<std::uintptr_t>(o.block);
      o.rows = reinterpret_cast<figures_row*>((at + align - 1) / align * align);
    }
    figures_row* row = o.rows;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const auto track = static_cast<std::int64_t>(t);
      if (!c.per_segment) {
        *row++ = {track, -1, tracks[t].track};
        continue;
      }
      for (std::size_t g = 0; g < tracks[t].segments.size(); ++g) {
        *row++ = {track, static_cast<std::int64_t>(g), tracks[t].segments[g]};
      }
    }
    o.count = count;
    o.how = status::done;
  } catch (const interrupted&) {
    o.how = status::interrupted;
  } catch (...) {
    set_failure(o, first);
  }
  release(d);
  if (o.how != status::done) free_rows(o);
  return o;
}

// ------------------------------------------------------------------------------ the rows

// Nanoseconds as microseconds, the nearest, ties to even (as gpx_points rounds its times). Any
// time or duration of years 0001 to 9999 fits the microseconds' int64.
std::int64_t microseconds_of(fig::nanoseconds ns) {
  return static_cast<std::int64_t>(nearest_microseconds(ns));
}

TimestampTz timestamptz_of_ns(fig::nanoseconds ns) {
  return microseconds_of(ns) -
         static_cast<std::int64_t>(POSTGRES_EPOCH_JDATE - UNIX_EPOCH_JDATE) * USECS_PER_DAY;
}

// A duration as an interval of microseconds only (no days, no months: a ride of 25 hours is
// 25:00:00). The tuplestore copies it: `into` is reused for the next row.
Datum interval_of_ns(fig::nanoseconds ns, Interval& into) {
  into.time = microseconds_of(ns);
  into.day = 0;
  into.month = 0;
  return IntervalPGetDatum(&into);
}

constexpr int column_count = 19;

// The declared columns, checked once a call (a module and SQL script of different builds).
void check_columns(TupleDesc desc) {
  if (desc->natts != column_count) {
    ereport(ERROR,
            (errcode(ERRCODE_DATATYPE_MISMATCH),
             errmsg("gpx_figures is declared with %d columns, not %d", desc->natts, column_count),
             errhint("The extension's SQL script and its module come from different builds: "
                     "install both from one build and recreate the extension.")));
  }
}

Datum figures_entry(FunctionCallInfo fcinfo, input_kind kind, bool or_null) {
  const figures_call c = call_of(fcinfo);
  InitMaterializedSRF(fcinfo, 0);
  ReturnSetInfo* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
  check_columns(rsinfo->setDesc);
  figures_outcome_data o{};
  for (;;) {
    o = figures_outcome(argument(fcinfo, kind), c);
    if (o.how != status::interrupted) break;
    serve_interrupt();
  }
  if (o.how == status::failed) {
    if (or_null && document_failure(o.failure.kind)) return static_cast<Datum>(0);
    raise_failure(o.failure);
  }
  Datum values[column_count];
  bool nulls[column_count];
  for (std::size_t i = 0; i < o.count; ++i) {
    CHECK_FOR_INTERRUPTS();
    const figures_row& r = o.rows[i];
    const fig::ride_figures& f = r.figures;
    int k = 0;
    Interval intervals[2];
    auto put = [&](Datum v, bool null) {
      values[k] = null ? Datum(0) : v;
      nulls[k] = null;
      ++k;
    };
    auto integer = [&](std::int64_t v, bool null) { put(Int64GetDatum(v), null); };
    auto real = [&](double v) { put(Float8GetDatum(v), std::isnan(v)); };
    auto instant = [&](fig::nanoseconds ns) {
      const bool null = ns == fig::no_time;
      put(null ? Datum(0) : TimestampTzGetDatum(timestamptz_of_ns(ns)), null);
    };
    auto duration = [&](fig::nanoseconds ns, Interval& into) {
      const bool null = ns == fig::no_time;
      put(null ? Datum(0) : interval_of_ns(ns, into), null);
    };
    integer(r.track, false);
    integer(r.segment, r.segment < 0);
    integer(f.points, false);
    real(f.length_2d);
    real(f.length_3d);
    instant(f.start);
    instant(f.end);
    duration(f.duration, intervals[0]);
    duration(f.moving_time, intervals[1]);
    real(f.moving_length);
    real(f.max_speed);
    real(f.ele_min);
    real(f.ele_max);
    real(f.ele_gain);
    real(f.ele_loss);
    real(f.lon_min);
    real(f.lat_min);
    real(f.lon_max);
    real(f.lat_max);
    tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
  }
  free_rows(o);
  return static_cast<Datum>(0);
}

}  // namespace
}  // namespace gpxwkt_pg

// ------------------------------------------------------------------------------ entry points

extern "C" {

Datum gpxwkt_figures_bytea(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::figures_entry(fcinfo, gpxwkt_pg::input_kind::bytea, false);
}
Datum gpxwkt_figures_text(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::figures_entry(fcinfo, gpxwkt_pg::input_kind::text, false);
}
Datum gpxwkt_figures_or_null_bytea(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::figures_entry(fcinfo, gpxwkt_pg::input_kind::bytea, true);
}
Datum gpxwkt_figures_or_null_text(PG_FUNCTION_ARGS) {
  return gpxwkt_pg::figures_entry(fcinfo, gpxwkt_pg::input_kind::text, true);
}

}  // extern "C"
