/*
 * Turns the exception that ended a run into one short text. Exceptions of other types are first
 * recast as a `failure` with a name and values, so describe_failure alone sets the layout and the
 * length limit. The form of each value follows from its type, in append_value.
 */
#include "main/failure.hpp"

#include <new>
#include <type_traits>

#include "xml_handlers/xml_handlers.hpp"
#include "xml_reader/xml_reader.hpp"

namespace gpxwkt {

namespace {
// In bytes; the line buffer in main.cpp has room for exactly this much description.
constexpr std::size_t max_description = 255;

void append_value(std::string& out, const failure_value& v) {
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '"';
          out += x;
          out += '"';
        } else {
          out += '_';
        }
      },
      v);
}
}  // namespace

std::string describe_failure(const failure& f) {
  std::string out = f.name();
  if (!f.values().empty()) {
    out += '(';
    for (std::size_t i = 0; i < f.values().size(); ++i) {
      if (i != 0) out += ", ";
      append_value(out, f.values()[i]);
      // Ends a long list early; the resize below then drops the excess, closing parenthesis
      // included.
      if (out.size() > max_description) break;
    }
    out += ')';
  }
  if (out.size() > max_description) out.resize(max_description);
  return out;
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const failure& f) {
    return describe_failure(f);
  } catch (const xml_reader::xml_error& x) {
    return describe_failure(failure("Xml_error", {opaque_value{}, x.message()}));
  } catch (const xml_handlers::Root_not_found& r) {
    return describe_failure(failure("xml_handlers.Root_not_found", {r.sought(), r.where()}));
  } catch (const xml_handlers::Bad_tree&) {
    return describe_failure(failure("xml_handlers.Bad_tree"));
  } catch (const std::bad_alloc&) {
    return describe_failure(failure("Out_of_memory"));
  } catch (const std::exception& x) {
    // Must follow the handlers above: failure and std::bad_alloc derive from std::exception and
    // would be caught here.
    return describe_failure(failure("Failure", {std::string(x.what())}));
  } catch (...) {
    return describe_failure(failure("Failure", {std::string("unknown exception")}));
  }
}

}  // namespace gpxwkt
