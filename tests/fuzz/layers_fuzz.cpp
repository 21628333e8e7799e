// Fuzz target: the document's layers (document/layers.hpp).
//
// Input: one control byte (the piece size of a second reading, 1 to 8 bytes), then the document.
// Every field of every layer is read, whole and in pieces, and the track points with no field
// asked are read beside read_tracks:
//
//   the same outcome whole and in pieces (the same failure's description, or the same columns
//   byte for byte); every column as long as its layer, strings' ends rising within their
//   buffer, presence flags 0 or 1, nanoseconds below a second, the lines' ends rising within
//   their vertices; the track points' coordinates those of read_tracks bit for bit, or the same
//   failure as read_tracks; the tracks' figures over the layers' columns (a tracks layer with its
//   figures) those over read_document's points bit for bit, wherever both read the document.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "document/layers.hpp"
#include "figures/figures.hpp"
#include "figures/layers_figures.hpp"
#include "fuzz_common.hpp"
#include "main/failure.hpp"
#include "main/tracks.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using namespace gpxwkt::doc;

template <class T>
void append(std::string& out, const std::vector<T>& v) {
  const std::uint64_t n = v.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// The layers' values as bytes, checking their shape on the way.
std::string digest(const layers& l) {
  std::string out;
  for (const layer_data& d : l.of) {
    const std::size_t n = d.size;
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (is_point_layer(d.which) && d.wanted) {
      fuzz::expect(d.lon.size() == n && d.lat.size() == n, "coordinates not one per feature");
    }
    append(out, d.lon);
    append(out, d.lat);
    const lines& g = d.geometry;
    if (!is_point_layer(d.which) && d.wanted) {
      fuzz::expect(g.part_ends.size() == n, "parts not counted per feature");
      std::uint64_t last = 0;
      for (const std::uint64_t e : g.part_ends) {
        fuzz::expect(e >= last && e <= g.vertex_ends.size(), "part ends out of order");
        last = e;
      }
      last = 0;
      for (const std::uint64_t e : g.vertex_ends) {
        fuzz::expect(e >= last && e <= g.lon.size(), "vertex ends out of order");
        last = e;
      }
      fuzz::expect(g.lat.size() == g.lon.size() && g.ele.size() == g.lon.size(),
                   "vertices' ordinates of different lengths");
    }
    append(out, g.part_ends);
    append(out, g.vertex_ends);
    append(out, g.lon);
    append(out, g.lat);
    append(out, g.ele);
    for (const column& c : d.columns) {
      switch (info(c.id).type) {
        case value_type::float64:
          fuzz::expect(c.reals.size() == n, "a float64 column not as long as its layer");
          break;
        case value_type::int32:
        case value_type::int64:
          fuzz::expect(c.integers.size() == n, "an integer column not as long as its layer");
          for (const std::int64_t v : c.integers) {
            fuzz::expect(info(c.id).type == value_type::int64 || v == no_integer ||
                             (v >= INT32_MIN && v <= INT32_MAX),
                         "an int32 value out of range");
          }
          break;
        case value_type::time:
          fuzz::expect(c.times.seconds.size() == n && c.times.nanoseconds.size() == n,
                       "a time column not as long as its layer");
          for (const std::int32_t v : c.times.nanoseconds) {
            fuzz::expect(v >= 0 && v < 1'000'000'000, "nanoseconds out of range");
          }
          break;
        case value_type::string: {
          const string_column& s = c.strings;
          fuzz::expect(s.ends.size() == n && s.present.size() == n,
                       "a string column not as long as its layer");
          std::uint64_t last = 0;
          for (std::size_t i = 0; i < n; ++i) {
            fuzz::expect(s.ends[i] >= last && s.ends[i] <= s.bytes.size(), "string ends");
            fuzz::expect(s.present[i] <= 1, "a presence flag other than 0 or 1");
            fuzz::expect(s.present[i] || s.ends[i] == last, "an absent string with bytes");
            fuzz::expect(!s.present[i] || s.ends[i] > last, "a present string without bytes");
            last = s.ends[i];
          }
          out += s.bytes;
          break;
        }
      }
      append(out, c.reals);
      append(out, c.integers);
      append(out, c.times.seconds);
      append(out, c.times.nanoseconds);
      append(out, c.strings.ends);
      append(out, c.strings.present);
    }
  }
  return out;
}

struct outcome {
  std::string values;
  std::string failure;  // the description; empty when read
};

template <class Read>
outcome run(Read&& read) {
  outcome o;
  try {
    o.values = read();
  } catch (const std::logic_error& e) {
    fuzz::fault("a reading read past the end of the stream, or refused its own request", e.what());
  } catch (const std::bad_alloc&) {
    fuzz::fault("memory exhausted on a small input");
  } catch (...) {
    o.failure = gpxwkt::describe_exception(std::current_exception());
    fuzz::expect(!o.failure.empty(), "a failure without a description");
  }
  return o;
}

// The figures as bytes, field by field (no padding).
std::string digest(const std::vector<gpxwkt::figures::track_figures>& tracks) {
  std::string out;
  auto add = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  auto one = [&](const gpxwkt::figures::ride_figures& f) {
    add(f.points);
    add(f.length_2d);
    add(f.length_3d);
    add(f.start);
    add(f.end);
    add(f.duration);
    add(f.moving_time);
    add(f.moving_length);
    add(f.max_speed);
    add(f.ele_min);
    add(f.ele_max);
    add(f.ele_gain);
    add(f.ele_loss);
    add(f.lon_min);
    add(f.lat_min);
    add(f.lon_max);
    add(f.lat_max);
  };
  for (const gpxwkt::figures::track_figures& t : tracks) {
    one(t.track);
    add(t.segments.size());
    for (const gpxwkt::figures::ride_figures& f : t.segments) one(f);
  }
  return out;
}

request every_layer() {
  request r;
  for (std::size_t l = 0; l < layer_count; ++l) {
    r.layers[l] = every_field(static_cast<layer>(l)).layers[l];
    r.layers[l].line_z = true;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 8;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const request all = every_layer();

  const outcome whole = run([&] {
    xml_reader::memory_source source(doc);
    return digest(read_layers(source, all));
  });
  const outcome pieces = run([&] {
    xml_reader::memory_source source(doc, piece);
    return digest(read_layers(source, all));
  });
  fuzz::expect(whole.failure == pieces.failure, "a different failure in pieces",
               whole.failure + " / " + pieces.failure);
  fuzz::expect(whole.values == pieces.values, "different values in pieces");

  // The track points' coordinates alone, against the filter's reading.
  request points;
  points[layer::track_points].wanted = true;
  std::vector<double> lon;
  std::vector<double> lat;
  const outcome ours = run([&] {
    xml_reader::memory_source source(doc);
    layers l = read_layers(source, points);
    lon = std::move(l[layer::track_points].lon);
    lat = std::move(l[layer::track_points].lat);
    return std::string();
  });
  std::vector<double> filter_lon;
  std::vector<double> filter_lat;
  const outcome filter = run([&] {
    xml_reader::memory_source source(doc);
    for (const gpxwkt::track& t : gpxwkt::read_tracks(source)) {
      for (const gpxwkt::segment& s : t) {
        for (const gpxwkt::point& p : s) {
          filter_lon.push_back(p.longitude);
          filter_lat.push_back(p.latitude);
        }
      }
    }
    return std::string();
  });
  fuzz::expect(ours.failure == filter.failure, "a failure other than read_tracks'",
               ours.failure + " / " + filter.failure);
  if (ours.failure.empty()) {
    fuzz::expect(lon.size() == filter_lon.size(), "another number of track points");
    for (std::size_t i = 0; i < lon.size(); ++i) {
      fuzz::expect(std::memcmp(&lon[i], &filter_lon[i], sizeof(double)) == 0 &&
                       std::memcmp(&lat[i], &filter_lat[i], sizeof(double)) == 0,
                   "another coordinate than read_tracks'");
    }
  }

  // The tracks' figures over the layers' columns, against those over read_document's points.
  const outcome over_columns = run([&] {
    request r;
    r[layer::tracks].wanted = true;
    gpxwkt::figures::ask_track_figures(r);
    xml_reader::memory_source source(doc);
    const layers l = read_layers(source, r);
    return digest(gpxwkt::figures::figures_of(gpxwkt::figures::track_columns_of(l)));
  });
  const outcome over_points = run([&] {
    xml_reader::memory_source source(doc);
    return digest(gpxwkt::figures::figures_of(gpxwkt::read_document(source, {true, true, false})));
  });
  if (over_columns.failure.empty() && over_points.failure.empty()) {
    fuzz::expect(over_columns.values == over_points.values,
                 "other figures over the layers' columns than over the document's points");
  }
  return 0;
}
