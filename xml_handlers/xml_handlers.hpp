// Combinators that walk an XML signal stream one element at a time.
//
// A caller says what it accepts through handlers with optional results: present means the
// signal was accepted, absent that it was declined. The collectors read signals from the shared
// input, hand them to a handler, skip or refuse what it declines, and return the accepted values
// in document order.
//
//   signal_handler   (Input&, const xml_signal&) -> std::optional<T>
//                    accepting an Element_start means consuming the element through its end;
//                    declining means reading nothing.
//   element_handler  (const tag&, Input&) -> std::optional<T>
//                    called right after the element's start; consumes through its end.
//
// Everything is a template over the input type, which needs only a `read_signal(Input&)` found
// by argument-dependent lookup returning `const xml_reader::xml_signal&`; so the combinators run
// over the real reader or over a scripted signal source alike. An input may also offer
// `skip_rest(Input&)`, which `skip_element` then uses (see there).
//
// No combinator catches a failure, and none recurses over siblings or skipped content: the stack
// grows only with the nesting of accepted elements.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "xml_reader/xml_reader.hpp"

namespace xml_handlers {

using xml_reader::signal_kind;
using xml_reader::tag;
using xml_reader::xml_signal;

// A handler declined a signal in a strict collector.
struct Bad_tree : std::exception {
  const char* what() const noexcept override { return "xml_handlers.Bad_tree"; }
};

// `find_root` met the end of an element before any element of the sought name started.
class Root_not_found : public std::exception {
 public:
  Root_not_found(std::string sought, std::string where)
      : sought_(std::move(sought)), where_(std::move(where)) {}
  const std::string& sought() const { return sought_; }
  // Where the search stopped, in words: which element ended, and how deep.
  const std::string& where() const { return where_; }
  const char* what() const noexcept override { return "xml_handlers.Root_not_found"; }

 private:
  std::string sought_;
  std::string where_;
};

// The ordered list a collector returns for values of type `T`: a std::vector unless a caller
// names another type with `push_back` for its own values (one that suits great numbers of them).
template <class T>
struct list_of {
  using type = std::vector<T>;
};

namespace detail {
template <class T>
struct optional_value;
template <class T>
struct optional_value<std::optional<T>> {
  using type = T;
};
template <class F, class... Args>
using value_of = typename optional_value<std::decay_t<std::invoke_result_t<F, Args...>>>::type;
}  // namespace detail

// The first function's result if present, else the second's, on the same argument.
template <class F, class G, class A>
auto or_else(F&& first, G&& second, A&& argument) {
  auto result = first(argument);
  if (result) return result;
  return second(std::forward<A>(argument));
}

// `or_else` with its two functions bound.
template <class F, class G>
auto or_else(F first, G second) {
  return [first = std::move(first), second = std::move(second)](auto&& argument) {
    return or_else(first, second, std::forward<decltype(argument)>(argument));
  };
}

// Reads the rest of the current element, whose start was consumed before the call, through its
// matching end. Keeps only a depth. An input that offers `skip_rest(Input&)` (found like
// `read_signal`) does the same work itself, without building the signals in between.
template <class Input>
void skip_element(Input& input) {
  if constexpr (requires { skip_rest(input); }) {
    skip_rest(input);
    return;
  }
  std::size_t depth = 1;
  while (depth != 0) {
    const xml_signal& s = read_signal(input);
    if (s.kind == signal_kind::Element_start) {
      ++depth;
    } else if (s.kind == signal_kind::Element_end) {
      --depth;
    }
  }
}

namespace detail {
enum class on_decline { fail, fail_but_pass_text, skip };

template <on_decline Mode, class Input, class Handler>
auto collect(Input& input, Handler&& handler) {
  using T = value_of<Handler&, Input&, const xml_signal&>;
  typename list_of<T>::type values;
  for (;;) {
    const xml_signal& s = read_signal(input);
    if (s.kind == signal_kind::Element_end) return values;
    if (Mode != on_decline::fail && s.kind == signal_kind::Text) continue;
    const bool is_start = s.kind == signal_kind::Element_start;
    auto value = handler(input, s);
    if (value) {
      values.push_back(std::move(*value));
    } else if constexpr (Mode == on_decline::skip) {
      if (is_start) skip_element(input);
    } else {
      throw Bad_tree{};
    }
  }
}
}  // namespace detail

// The accepted values of the current element's content; any declined signal fails with
// Bad_tree.
template <class Input, class Handler>
auto children_strict(Input& input, Handler&& handler) {
  return detail::collect<detail::on_decline::fail>(input, handler);
}

// As `children_strict`, but text is passed over without being offered to the handler.
template <class Input, class Handler>
auto children_strict_no_text(Input& input, Handler&& handler) {
  return detail::collect<detail::on_decline::fail_but_pass_text>(input, handler);
}

// The accepted values of the current element's content; text is passed over and a declined
// child element is skipped whole.
template <class Input, class Handler>
auto children(Input& input, Handler&& handler) {
  return detail::collect<detail::on_decline::skip>(input, handler);
}

// The element handler's result when `signal` starts an element of local name `name`; absent
// otherwise, without reading.
template <class Input, class ElementHandler>
auto element(std::string_view name, ElementHandler&& handler, Input& input,
             const xml_signal& signal)
    -> std::invoke_result_t<ElementHandler&, const tag&, Input&> {
  if (signal.kind == signal_kind::Element_start && signal.element.name.local == name) {
    return handler(signal.element, input);
  }
  return std::nullopt;
}

// `element` bound to a name and an element handler: a signal handler. It keeps its own copy of
// the name, so that it may outlive the string it was given.
template <class ElementHandler>
auto element(std::string_view name, ElementHandler handler) {
  return
      [name = std::string(name), handler = std::move(handler)](
          auto& input, const xml_signal& signal) { return element(name, handler, input, signal); };
}

// Reads from wherever the input stands to the first element of local name `name` and returns
// its handler's result. Descends into other elements; fails with Root_not_found at an end met
// before a match. Reads nothing after the handler returns.
template <class Input, class ElementHandler>
auto find_root(std::string_view name, Input& input, ElementHandler&& handler)
    -> std::invoke_result_t<ElementHandler&, const tag&, Input&> {
  // The local names of the elements open along the way, for the failure's description.
  std::string open;
  std::vector<std::size_t> starts;
  for (;;) {
    const xml_signal& s = read_signal(input);
    if (s.kind == signal_kind::Element_start) {
      if (s.element.name.local == name) return handler(s.element, input);
      starts.push_back(open.size());
      open.append(s.element.name.local);
    } else if (s.kind == signal_kind::Element_end) {
      std::string where = "an element ended before any " + std::string(name) + " element started";
      if (!starts.empty()) {
        where = "element " + open.substr(starts.back()) + " at depth " +
                std::to_string(starts.size()) + " ended before any " + std::string(name) +
                " element started";
      }
      throw Root_not_found(std::string(name), std::move(where));
    }
  }
}

// The conversion of the text when `signal` is Text; absent otherwise, without converting.
template <class Conversion>
auto text(Conversion&& conversion, const xml_signal& signal)
    -> std::optional<std::decay_t<std::invoke_result_t<Conversion&, std::string_view>>> {
  if (signal.kind == signal_kind::Text) return conversion(signal.text);
  return std::nullopt;
}

// `text` bound to its conversion.
template <class Conversion>
auto text(Conversion conversion) {
  return [conversion = std::move(conversion)](const xml_signal& signal) {
    return text(conversion, signal);
  };
}

}  // namespace xml_handlers
