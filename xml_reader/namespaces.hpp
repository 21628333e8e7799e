// Namespace bindings in scope: a stack of declarations with a constant-time lookup per prefix.
// Private to the reader.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml_reader/scan.hpp"

namespace xml_reader::detail {

inline constexpr std::string_view xml_uri = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view xmlns_uri = "http://www.w3.org/2000/xmlns/";

class namespaces {
 public:
  namespaces();

  // The URI bound to `prefix` ("" for the default namespace), or nullptr when unbound. The
  // string stays put until the binding is popped.
  const std::string* lookup(std::string_view prefix) {
    // The same prefix as last time, the usual case, is settled inline.
    if (is_last(prefix)) return current_[last_id_] ? &current_[last_id_]->uri : nullptr;
    return lookup_other(prefix);
  }

  // The default namespace's URI, or nullptr when there is none.
  const std::string* default_uri() const { return current_[0] ? &current_[0]->uri : nullptr; }

  // Binds `prefix` to `uri` until the matching `pop_to`.
  void push(std::string_view prefix, std::string_view uri);

  // Changes whenever a binding is pushed or popped: what was looked up under one value holds
  // while it stays.
  std::uint64_t version() const { return version_; }

  // Marks where the bindings of an element begin.
  std::size_t mark() const { return count_; }

  // Drops the bindings pushed since `mark`. Most elements declare nothing: that case stays
  // inline and costs one comparison.
  void pop_to(std::size_t mark) {
    if (count_ > mark) pop_bindings(mark);
  }

#ifdef GPXWKT_CHECK_SHORTCUTS
  // For the shortcut check: while logging, every binding pushed and popped is written down, so
  // that `undo` puts the bindings back as they were when the log began (under a new version),
  // and `low` tells how many of those were never popped.
  void start_log() {
    log_.clear();
    logging_ = true;
    low_ = count_;
  }
  void stop_log() {
    logging_ = false;
  }
  std::size_t low() const {
    return logging_ ? low_ : count_;
  }
  void undo();
  // The `i`th binding from the oldest: its prefix and URI.
  std::string_view prefix_at(std::size_t i) const {
    return names_[bindings_[i].prefix_id];
  }
  std::string_view uri_at(std::size_t i) const {
    return bindings_[i].uri;
  }
#endif

 private:
  static constexpr std::uint32_t none = UINT32_MAX;
  struct binding {
    std::uint32_t prefix_id;
    const binding* previous;  // the binding of the same prefix that this one hides, or null
    std::string uri;
  };
  struct hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::uint32_t id_of(std::string_view prefix, bool create);
  bool is_last(std::string_view prefix) const {
    return last_id_ != none && prefix.size() == last_prefix_.size() &&
           same_bytes(prefix.data(), last_prefix_.data(), prefix.size());
  }
  void pop_bindings(std::size_t mark);
  const std::string* lookup_other(std::string_view prefix);

  std::unordered_map<std::string, std::uint32_t, hash, std::equal_to<>> ids_;
  static constexpr std::uint32_t k_last_reserved_id = 2;  // the default namespace, xml, xmlns
  std::vector<const binding*> current_;  // prefix id -> its binding in scope, or null
  std::vector<std::string> names_;       // prefix id -> the prefix
  std::vector<std::uint32_t> free_ids_;  // ids of prefixes forgotten, for reuse
  std::deque<binding> bindings_;         // a deque, so that bindings never move
  std::size_t count_ = 0;                // bindings_.size(), which a deque works out slowly
  std::uint64_t version_ = 0;
  // The last prefix looked up, which is usually the next one looked up too.
  std::string last_prefix_;
  std::uint32_t last_id_ = none;
#ifdef GPXWKT_CHECK_SHORTCUTS
  struct log_entry {
    bool pushed;
    std::string prefix, uri;  // of a binding popped
  };
  std::vector<log_entry> log_;
  bool logging_ = false;
  std::size_t low_ = 0;
#endif
};

}  // namespace xml_reader::detail
