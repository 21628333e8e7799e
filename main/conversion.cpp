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

std::size_t point_count(const document& d) {
  std::size_t count = point_count(d.tracks);
  for (const segment& s : d.routes) count += s.size();
  return count;
}

std::string wkt_text(const document& d, wkt_dims dims) {
  std::string text;
  // Room for the usual point, as below, with " 1234.567890" for Z and " 1496045519.000000" for
  // M: in WebAssembly, whose memory never shrinks, a string grown by copies would leave its
  // largest copies' room behind.
  text.reserve((24 + (dims.z ? 12 : 0) + (dims.m ? 18 : 0)) * point_count(d) + 32);
  {
    output_buffer out(text);
    write_multilinestring(d, dims, out);
    out.flush();
  }
  text.pop_back();  // the line end
  return text;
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
    if (f.name() == "Bad_value") return failure_kind::bad_value;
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

// The description without a last character that the cut after 255 bytes left incomplete: the
// bindings hand the description on as text (a Python str, a JavaScript string, a PostgreSQL
// message), which must be whole UTF-8, while the value it quotes may be any text.
std::string whole_characters(std::string text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 3 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead == 0) return text;
  const auto b = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (text.size() - (lead - 1) < length) text.resize(lead - 1);
  return text;
}

}  // namespace

failure_report report_of(std::exception_ptr e) noexcept {
  try {
    failure_report r{kind_of(e), whole_characters(describe_exception(e)), 0, 0, {}};
    try {
      std::rethrow_exception(e);
    } catch (const xml_reader::xml_error& x) {
      r.line = x.line();
      r.column = x.column();
    } catch (const failure& f) {
      r.line = f.place().line;
      r.column = f.place().column;
      r.element = f.place().element;
    } catch (...) {
    }
    return r;
  } catch (...) {
    // Describing needs memory; without it the failure was most likely its exhaustion. The
    // report's text is short enough to be held without allocating.
    return failure_report{failure_kind::out_of_memory, "Out_of_memory", 0, 0, {}};
  }
}

std::string_view kind_name(failure_kind kind) {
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
    case failure_kind::bad_value:
      return "bad_value";
    case failure_kind::sys_error:
      return "sys_error";
    case failure_kind::out_of_memory:
      return "out_of_memory";
  }
  return "failure";
}

std::string_view compression_hint(std::string_view first_bytes) {
  struct magic {
    std::string_view bytes;
    std::string_view hint;
  };
  static constexpr magic magics[] = {
      {"\x1f\x8b", "the input is gzip-compressed: decompress it first"},
      {"PK\x03\x04", "the input is a zip archive: extract the GPX file from it first"},
      {"BZh", "the input is bzip2-compressed: decompress it first"},
  };
  for (const magic& m : magics) {
    if (first_bytes.substr(0, m.bytes.size()) == m.bytes) return m.hint;
  }
  return {};
}

failure_report too_few_points_report() {
  return failure_report{failure_kind::too_few_points, std::string(too_few_points_text), 0, 0, {}};
}

}  // namespace gpxwkt
