#include "main/conversion.hpp"

#include <new>

#include "main/failure.hpp"
#include "main/output.hpp"
#include "main/wkt.hpp"
#include "xml_handlers/xml_handlers.hpp"
#include "xml_reader/xml_reader.hpp"

namespace gpxwkt {

std::size_t point_count(const std::vector<track>& tracks) {
  std::size_t count = 0;
  for (const track& t : tracks) {
    for (const segment& s : t) count += s.size();
  }
  return count;
}

std::string wkt_text(const std::vector<track>& tracks) {
  std::string text;
  // Room for the usual point, "-123.456789 -45.678901, ", so that the string is not copied
  // as it grows (in WebAssembly such a copy goes out to JavaScript: 8% of the time on a file of
  // short track points).
  text.reserve(24 * point_count(tracks) + 32);
  {
    output_buffer out(text);
    write_multilinestring(tracks, out);
    out.flush();
  }
  text.pop_back();  // the line end
  return text;
}

namespace {

failure_kind kind_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const failure& f) {
    if (f.name() == "Not_found") return failure_kind::not_found;
    if (f.name() == "Sys_error") return failure_kind::sys_error;
    if (f.name() == "Out_of_memory") return failure_kind::out_of_memory;
    return failure_kind::failure;
  } catch (const xml_reader::xml_error&) {
    return failure_kind::xml_error;
  } catch (const xml_handlers::Root_not_found&) {
    return failure_kind::root_not_found;
  } catch (const xml_handlers::Bad_tree&) {
    return failure_kind::bad_tree;
  } catch (const std::bad_alloc&) {
    return failure_kind::out_of_memory;
  } catch (...) {
    return failure_kind::failure;
  }
}

}  // namespace

failure_report report_of(std::exception_ptr e) noexcept {
  try {
    failure_report r{kind_of(e), describe_exception(e)};
    try {
      std::rethrow_exception(e);
    } catch (const xml_reader::xml_error& x) {
      r.line = x.line();
      r.column = x.column();
    } catch (...) {
    }
    return r;
  } catch (...) {
    // Describing needs memory; without it the failure was most likely its exhaustion. The
    // report's text is short enough to be held without allocating.
    return failure_report{failure_kind::out_of_memory, "Out_of_memory"};
  }
}

failure_report too_few_points_report() {
  return failure_report{failure_kind::too_few_points, std::string(too_few_points_text)};
}

}  // namespace gpxwkt
