// xml_count: counts the elements of an XML document by local name.
//
//   xml_count [NAME] < document.xml
//
// Reads the document on standard input with the streaming reader and walks it with the
// combinators: every element is accepted, counted and its children collected the same way.
// With NAME, only the element of that local name and what it holds are counted: find_root
// looks for it as gpxwkt looks for gpx, descending through the elements that start before any
// element ends, and refuses the document at the first end it meets. Prints one "count name"
// line per local name, in byte order of the names, then the total. Exit status 0, or 1 with a
// message when the document is refused.
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "xml_handlers/xml_handlers.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

class stdin_source final : public xml_reader::byte_source {
 public:
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::fread(buffer, 1, size, stdin);
    if (n == 0 && std::ferror(stdin)) throw std::runtime_error("cannot read standard input");
    return n;
  }
};

using counts = std::map<std::string, long>;

// An element handler: counts the element, then every element it holds, through its end. The
// tag's views are valid only until the next signal is read, so the name is taken first.
struct counter {
  counts& seen;

  std::optional<long> operator()(const xml_reader::tag& t, xml_reader::xml_input& input) const {
    ++seen[std::string(t.name.local)];
    long inside = 0;
    // Text is passed over by `children`; every element start is accepted by this handler.
    const auto children = xml_handlers::children(
        input, [this](xml_reader::xml_input& in, const xml_reader::xml_signal& s) {
          return s.kind == xml_reader::signal_kind::Element_start ? (*this)(s.element, in)
                                                                  : std::nullopt;
        });
    for (long n : children) inside += n;
    return 1 + inside;
  }
};

}  // namespace

int main(int argc, char** argv) {
  stdin_source source;
  counts seen;
  long total = 0;
  try {
    xml_reader::xml_input input = xml_reader::make_input({}, source);
    const counter count{seen};
    if (argc > 1) {
      total = *xml_handlers::find_root(argv[1], input, count);
    } else {
      // The stream begins with the Doctype signal; the root's start follows it.
      const xml_reader::xml_signal* s = &xml_reader::read_signal(input);
      while (s->kind != xml_reader::signal_kind::Element_start) s = &xml_reader::read_signal(input);
      total = *count(s->element, input);
    }
  } catch (const xml_reader::xml_error& e) {
    std::fprintf(stderr, "xml_count: %s\n", e.message().c_str());
    return 1;
  } catch (const xml_handlers::Root_not_found& e) {
    std::fprintf(stderr, "xml_count: no %s element: %s\n", e.sought().c_str(), e.where().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xml_count: %s\n", e.what());
    return 1;
  }
  for (const auto& [name, n] : seen) std::printf("%ld %s\n", n, name.c_str());
  std::printf("%ld elements\n", total);
  return 0;
}
