// Failures: a name and an ordered list of values, raised where the error is found and described
// once, at the top of the run, as "Name", "Name(v1, v2)" ... (see `describe_failure`).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace gpxwkt {

// A value that the report shows only as "_" (a record, a floating-point number).
struct opaque_value {};

using failure_value = std::variant<std::int64_t, std::string, opaque_value>;

// Where a failure was found, for the bindings' reports (the program's description never shows
// it): the element it concerns and the line and column of that element's start tag, from 1; an
// empty name and 0 where none is known.
struct failure_place {
  std::string element;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

class failure : public std::exception {
 public:
  explicit failure(std::string name, std::vector<failure_value> values = {})
      : name_(std::move(name)), values_(std::move(values)) {}
  const std::string& name() const { return name_; }
  const std::vector<failure_value>& values() const { return values_; }
  const failure_place& place() const { return place_; }
  void set_place(failure_place place) { place_ = std::move(place); }
  const char* what() const noexcept override { return name_.c_str(); }

 private:
  std::string name_;
  std::vector<failure_value> values_;
  failure_place place_;
};

// The description of a failure: its name; then, when it has values, "(" the values separated by
// ", " ")". Integers in decimal, texts between double quotes unchanged, anything else "_". At
// most 255 characters: whatever would follow is dropped.
std::string describe_failure(const failure& f);

// The description of any exception the run can end with: a `failure`, the reader's
// `xml_error`, the combinators' failures, exhausted memory.
std::string describe_exception(std::exception_ptr e);

}  // namespace gpxwkt
