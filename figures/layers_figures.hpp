// The tracks' figures from a reading of the layers (document/layers.hpp): what a binding's tracks
// layer with its figures asks of read_layers, and the columns figures_of takes from what it read,
// so that one pass gives the tracks and their figures. read_layers keeps the lines' vertices and
// the track points' rows alike (a document cut short too): the vertices of track i are its
// points, in order.
#pragma once

#include <cstddef>

#include "document/layers.hpp"
#include "figures/figures.hpp"

namespace gpxwkt::figures {

// Asks `r` for the tracks' lines and the track points' ele and time (the points' coordinates
// only if they are asked already).
inline void ask_track_figures(doc::request& r) {
  r[doc::layer::tracks].geometry = true;
  doc::layer_request& points = r[doc::layer::track_points];
  if (!points.wanted) {
    points.wanted = true;
    points.geometry = false;
  }
  points.fields.set(static_cast<std::size_t>(doc::field::ele));
  points.fields.set(static_cast<std::size_t>(doc::field::time));
}

// The columns of `got` (read with ask_track_figures) that figures_of takes: views into it.
inline track_columns track_columns_of(const doc::layers& got) {
  const doc::lines& g = got[doc::layer::tracks].geometry;
  const doc::layer_data& points = got[doc::layer::track_points];
  track_columns c{g.part_ends, g.vertex_ends, g.lon, g.lat, {}, {}, {}};
  if (const doc::column* ele = points.find(doc::field::ele)) c.ele = ele->reals;
  if (const doc::column* time = points.find(doc::field::time)) {
    c.seconds = time->times.seconds;
    c.in_second = time->times.nanoseconds;
  }
  return c;
}

}  // namespace gpxwkt::figures
