// One document's conversion as a library call, for programs that link the engine rather than run
// the filter: the Python module and the WebAssembly build. The same reading, extraction, writing
// and descriptions as the filter's run, without its standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "main/tracks.hpp"
#include "main/wkt.hpp"

namespace gpxwkt {

// The refusal of a document with fewer than two track points, as the filter writes it (without
// its line end).
inline constexpr std::string_view too_few_points_text = "You need at least 2 points track!";

// The track points of all tracks.
std::size_t point_count(const std::vector<track>& tracks);

// The line the filter writes for `tracks`, without its line end. The caller refuses documents
// of fewer than two points first, as the filter does.
std::string wkt_text(const std::vector<track>& tracks);

// The points of a document's lines: its tracks' and its routes'.
std::size_t point_count(const document& d);

// The line for a document read with options (write_multilinestring), without its line end.
std::string wkt_text(const document& d, wkt_dims dims);

// What ended a conversion, one value per failure the filter reports by name.
enum class failure_kind : std::uint8_t {
  too_few_points,  // fewer than two track points (the filter's exit status 1)
  xml_error,       // Xml_error: the reader refused the document
  root_not_found,  // xml_handlers.Root_not_found: no gpx element
  bad_tree,        // xml_handlers.Bad_tree
  not_found,       // Not_found: a trkpt without lat or lon
  failure,         // Failure: a coordinate that is no number ("float_of_string"), or other
  sys_error,       // Sys_error: reading the input failed
  out_of_memory,   // Out_of_memory
  bad_value,       // Bad_value: an ele or time that is no number or no time (when asked for)
};

// A failure as the bindings report it: its kind, the filter's description (what follows "Fatal
// error: exception ", or the refusal's text; a last character that its cut after 255 bytes left
// incomplete is left out, so that it is whole UTF-8), the element it concerns where there is one
// (a trkpt without lat, an ele that is no number) and where: for the reader's refusals where it
// stopped, for the others the start of that element, or of its text for a value (line and
// column from 1; 0 where not known).
struct failure_report {
  failure_kind kind;
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string element;
};

// The name of the kind as the bindings give it: "too_few_points", "xml_error", ...
std::string_view kind_name(failure_kind kind);

// How many of the input's first bytes input_hint looks at: enough for a prolog of an XML
// declaration, a comment or two and the root's name.
inline constexpr std::size_t input_hint_bytes = 512;

// A sentence for the user when a conversion ended with `kind` Xml_error or Root_not_found and the
// input's first bytes (up to input_hint_bytes of them) are those of a file of another kind:
// compressed (gzip, zip, bzip2), an image (JPEG, PNG), a PDF document, a FIT activity file, an
// HTML page, a TCX or KML file. "the input is gzip-compressed: decompress it first". Empty
// otherwise. Each sentence is shorter than 128 bytes. The rows are docs/failures.md's table.
std::string_view input_hint(failure_kind kind, std::string_view first_bytes);

// The report of any exception a conversion can end with. Never throws: exhausted memory while
// describing gives Out_of_memory.
failure_report report_of(std::exception_ptr e) noexcept;

// The report of a document with fewer than two track points.
failure_report too_few_points_report();

}  // namespace gpxwkt
