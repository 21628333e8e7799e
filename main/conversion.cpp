#include "main/conversion.hpp"

#include <new>
#include <optional>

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

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The names a text that looks like XML or HTML shows first: the document type it declares and
// its first element's local name, each empty where absent or cut off by the end of the bytes.
// Read loosely (ASCII case aside for "<!DOCTYPE", anything in a declaration, comment or
// processing instruction), since the reader has refused it or found no gpx in it already.
struct first_names {
  std::string_view doctype;
  std::string_view element;
};

first_names names_of(std::string_view text) {
  first_names names;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto name_at = [&text](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end]) && text[end] != '>' && text[end] != '/' &&
           text[end] != '[') {
      ++end;
    }
    if (end == text.size()) return std::string_view();  // cut off
    return text.substr(at, end - at);
  };
  for (;;) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (text.empty() || text.front() != '<') return names;
    std::string_view close;
    if (text.substr(0, 2) == "<?") {
      close = "?>";
    } else if (text.substr(0, 4) == "<!--") {
      close = "-->";
    } else if (text.size() > 10 && same_letters(text.substr(0, 9), "<!DOCTYPE") &&
               is_space(text[9])) {
      std::size_t at = 10;
      while (at < text.size() && is_space(text[at])) ++at;
      names.doctype = name_at(at);
      close = ">";
    } else {
      const std::string_view name = name_at(1);
      const std::size_t colon = name.find(':');
      names.element = colon == std::string_view::npos ? name : name.substr(colon + 1);
      return names;
    }
    const std::size_t end = text.find(close, 2);
    if (end == std::string_view::npos) return names;
    text.remove_prefix(end + close.size());
  }
}

// A kind of file users give instead of a GPX file: what it is, its signature (`bytes` at
// `offset`, with the first byte one of `first_byte` when that is given; or, for a text, `name`,
// the name of its document type or first element, ASCII case aside) and the sentence for it.
struct input_row {
  std::string_view what;
  std::size_t offset;
  std::string_view bytes;
  std::string_view first_byte;
  std::string_view name;
  std::string_view hint;
};

// The rows of docs/failures.md's table of files of other kinds.
// clang-format off
constexpr input_row input_rows[] = {
    {"gzip",  0, "\x1f\x8b",         {}, {},
     "the input is gzip-compressed: decompress it first"},
    {"zip",   0, "PK\x03\x04",       {}, {},
     "the input is a zip archive: extract the GPX file from it first"},
    {"bzip2", 0, "BZh",              {}, {},
     "the input is bzip2-compressed: decompress it first"},
    {"JPEG",  0, "\xFF\xD8\xFF",     {}, {},
     "the input is a JPEG image, not a GPX file"},
    {"PNG",   0, "\x89PNG\r\n\x1a\n", {}, {},
     "the input is a PNG image, not a GPX file"},
    {"PDF",   0, "%PDF-",            {}, {},
     "the input is a PDF document, not a GPX file"},
    // A header of 12 or 14 bytes, ".FIT" from its ninth.
    {"FIT",   8, ".FIT",             "\x0c\x0e", {},
     "the input is a FIT activity file, not GPX: convert it to GPX first (GPSBabel reads FIT)"},
    {"HTML",  0, {},                 {}, "html",
     "the input is an HTML page, not a GPX file: a download may have saved an error page"},
    {"TCX",   0, {},                 {}, "TrainingCenterDatabase",
     "the input is a TCX file, not GPX: convert it to GPX first (GPSBabel reads TCX)"},
    {"KML",   0, {},                 {}, "kml",
     "the input is a KML file, not GPX: convert it to GPX first (GPSBabel and ogr2ogr read KML)"},
};
// clang-format on

}  // namespace

std::string_view input_hint(failure_kind kind, std::string_view first_bytes) {
  if (kind != failure_kind::xml_error && kind != failure_kind::root_not_found) return {};
  first_bytes = first_bytes.substr(0, input_hint_bytes);
  std::optional<first_names> names;  // worked out for the first row by names
  for (const input_row& row : input_rows) {
    if (!row.bytes.empty()) {
      if (first_bytes.size() < row.offset ||
          first_bytes.substr(row.offset, row.bytes.size()) != row.bytes) {
        continue;
      }
      if (!row.first_byte.empty() &&
          row.first_byte.find(first_bytes[0]) == std::string_view::npos) {
        continue;
      }
      return row.hint;
    }
    if (!names) names = names_of(first_bytes);
    if (same_letters(names->doctype, row.name) || same_letters(names->element, row.name)) {
      return row.hint;
    }
  }
  return {};
}

failure_report too_few_points_report() {
  return failure_report{failure_kind::too_few_points, std::string(too_few_points_text), 0, 0, {}};
}

}  // namespace gpxwkt
