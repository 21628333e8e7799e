// xmlsignals: prints the XML reader's signals for the document on standard input, one per line,
// up to and including the root element's end.
//
//   DOCTYPE                 no document type declaration
//   DOCTYPE <text>          the declaration's text
//   START {<uri>}<local>    an element start, followed by its attributes in order:
//   ATTR {<uri>}<local>=<value>
//   END                     an element end
//   TEXT <text>             character data
//
// In texts a backslash is written "\\", line feed "\n", carriage return "\r", tab "\t", every
// other byte below 0x20 and 0x7F "\xHH"; all other bytes (UTF-8) as they are. Exit status 0;
// on a refusal, standard output is flushed, "Fatal error: exception <description>" goes to
// standard error and the exit status is 2.
//
// `xmlsignals --batch FILE...` reads each file as one document, in one process (a test suite
// of thousands of small documents then starts one process, not thousands), and writes for each
// what a run on that file alone would give: a line "<exit status> <length of standard output>
// <length of standard error>", then the two texts. Exit status 0 when every file was read, 1
// (with a message) when a file cannot be opened.
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "main/failure.hpp"
#include "main/fd_source.hpp"
#include "main/platform.hpp"
#include "xml_reader/xml_reader.hpp"

namespace {

using gpxwkt::platform::write_all;

// Standard output through one large buffer, or, with `into`, a string.
class output {
 public:
  explicit output(std::string* into = nullptr) : into_(into) {}

  void put(std::string_view s) {
    if (s.size() > buffer_.size() - used_) {
      flush_or_fail();
      if (s.size() > buffer_.size()) {
        if (into_ != nullptr) {
          into_->append(s);
        } else if (const int error = write_all(gpxwkt::platform::standard_output, s)) {
          fail(error);
        }
        return;
      }
    }
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!s.empty()) std::memcpy(buffer_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }

  void put(char c) {
    if (used_ == buffer_.size()) flush_or_fail();
    buffer_[used_++] = c;
  }

  // Writes `s` escaped: runs of bytes that need no escape are copied whole.
  void put_escaped(std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != 0x7F && c != '\\') continue;
      put(s.substr(start, i - start));
      start = i + 1;
      switch (c) {
        case '\\':
          put("\\\\");
          break;
        case '\n':
          put("\\n");
          break;
        case '\r':
          put("\\r");
          break;
        case '\t':
          put("\\t");
          break;
        default: {
          static constexpr char hex[] = "0123456789ABCDEF";
          const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
          put(std::string_view(esc, 4));
        }
      }
    }
    put(s.substr(start));
  }

  // Puts "{uri}local".
  void put_name(const xml_reader::xml_name& name) {
    put('{');
    put_escaped(name.uri);
    put('}');
    put_escaped(name.local);
  }

  // Writes out what is buffered; the error number of a failed write, else 0 (the buffer is
  // emptied either way).
  int flush() {
    if (into_ != nullptr) {
      into_->append(buffer_.data(), used_);
      used_ = 0;
      return 0;
    }
    const int error =
        write_all(gpxwkt::platform::standard_output, std::string_view(buffer_.data(), used_));
    used_ = 0;
    return error;
  }

  // The same, failing with Sys_error on a write error.
  void flush_or_fail() {
    if (const int error = flush()) fail(error);
  }

 private:
  [[noreturn]] static void fail(int error) {
    throw gpxwkt::failure("Sys_error", {gpxwkt::platform::error_text(error)});
  }

  std::string* into_;
  std::array<char, 1 << 16> buffer_;
  std::size_t used_ = 0;
};

output out;

void print_signals(xml_reader::byte_source& source, output& to) {
  xml_reader::xml_input input = xml_reader::make_input({}, source);
  std::uint64_t depth = 0;
  for (;;) {
    const xml_reader::xml_signal& s = xml_reader::read_signal(input);
    switch (s.kind) {
      case xml_reader::signal_kind::Doctype:
        if (const auto text = s.doctype()) {
          to.put("DOCTYPE ");
          to.put_escaped(*text);
          to.put('\n');
        } else {
          to.put("DOCTYPE\n");
        }
        break;
      case xml_reader::signal_kind::Element_start:
        to.put("START ");
        to.put_name(s.element.name);
        to.put('\n');
        for (const xml_reader::attribute& a : s.element.attributes) {
          to.put("ATTR ");
          to.put_name(a.name);
          to.put('=');
          to.put_escaped(a.value);
          to.put('\n');
        }
        ++depth;
        break;
      case xml_reader::signal_kind::Element_end:
        to.put("END\n");
        // The root's end completes the stream: reading further is not allowed.
        if (--depth == 0) return;
        break;
      case xml_reader::signal_kind::Text:
        to.put("TEXT ");
        to.put_escaped(s.text);
        to.put('\n');
        break;
    }
  }
}

std::string report_line() {
  return "Fatal error: exception " + gpxwkt::describe_exception(std::current_exception()) + "\n";
}

int batch(int count, char** files) {
  std::string signals;
  output into(&signals);
  try {
    for (int i = 0; i < count; ++i) {
      // Read in the sizes the reader asks for, as a regular file on standard input would be.
      const gpxwkt::platform::open_result file = gpxwkt::platform::open_for_reading(files[i]);
      if (file.fd < 0) {
        const std::string message = std::string("xmlsignals: cannot open ") + files[i] + ": " +
                                    gpxwkt::platform::error_text(file.error) + "\n";
        out.flush();
        write_all(gpxwkt::platform::standard_error, message);
        return 1;
      }
      signals.clear();
      std::string report;
      try {
        gpxwkt::fd_source source(file.fd);
        print_signals(source, into);
      } catch (...) {
        report = report_line();
      }
      gpxwkt::platform::close_file(file.fd);
      into.flush();
      out.put(std::to_string(report.empty() ? 0 : 2) + " " + std::to_string(signals.size()) + " " +
              std::to_string(report.size()) + "\n");
      out.put(signals);
      out.put(report);
    }
    out.flush_or_fail();
  } catch (...) {
    const std::string line = report_line();
    write_all(gpxwkt::platform::standard_error, line);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gpxwkt::platform::use_binary_streams();
  if (argc >= 2 && std::string_view(argv[1]) == "--batch") return batch(argc - 2, argv + 2);
  try {
    gpxwkt::fd_source source(gpxwkt::platform::standard_input);
    print_signals(source, out);
    out.flush_or_fail();
  } catch (...) {
    const std::string line = report_line();
    out.flush();
    write_all(gpxwkt::platform::standard_error, line);
    return 2;
  }
  return 0;
}
