/*
 * Each prefix has a small id, and `current_[id]` points at its innermost binding. A binding
 * remembers the one it hides, so popping newest first restores the outer scope without a search.
 */
#include "xml_reader/namespaces.hpp"

#include <algorithm>

namespace xml_reader::detail {

namespaces::namespaces() {
  id_of("", true);  // the default namespace has id 0
  // Created right after the default namespace, these get ids 1 and 2, which `k_last_reserved_id`
  // counts on to keep them from reuse.
  push("xml", xml_uri);
  push("xmlns", xmlns_uri);
}

std::uint32_t namespaces::id_of(std::string_view prefix, bool create) {
  // `current_` is empty only on the constructor's first call, which must go on to create id 0.
  if (prefix.empty() && !current_.empty()) return 0;
  if (is_last(prefix)) return last_id_;
  auto it = ids_.find(prefix);
  std::uint32_t id;
  if (it != ids_.end()) {
    id = it->second;
  } else {
    if (!create) return none;
    if (!free_ids_.empty()) {
      id = free_ids_.back();
      free_ids_.pop_back();
      names_[id].assign(prefix);
    } else {
      id = static_cast<std::uint32_t>(current_.size());
      current_.push_back(nullptr);
      names_.emplace_back(prefix);
    }
    ids_.emplace(std::string(prefix), id);
  }
  last_prefix_.assign(prefix);
  last_id_ = id;
  return id;
}

const std::string* namespaces::lookup_other(std::string_view prefix) {
  const std::uint32_t id = id_of(prefix, false);
  if (id == none || current_[id] == nullptr) return nullptr;
  return &current_[id]->uri;
}

void namespaces::push(std::string_view prefix, std::string_view uri) {
  const std::uint32_t id = id_of(prefix, true);
  bindings_.push_back(binding{id, current_[id], std::string(uri)});
  ++count_;
  ++version_;
  current_[id] = &bindings_.back();
#ifdef GPXWKT_CHECK_SHORTCUTS
  if (logging_) log_.push_back(log_entry{true, {}, {}});
#endif
}

void namespaces::pop_bindings(std::size_t mark) {
  ++version_;
  while (count_ > mark) {
    const binding& b = bindings_.back();
    const std::uint32_t id = b.prefix_id;
#ifdef GPXWKT_CHECK_SHORTCUTS
    if (logging_) {
      log_.push_back(log_entry{false, names_[id], b.uri});
      low_ = std::min(low_, count_ - 1);
    }
#endif
    current_[id] = b.previous;
    bindings_.pop_back();
    --count_;
    // A prefix no longer bound anywhere is forgotten, so that a document declaring ever new
    // prefixes on sibling elements does not grow the table.
    if (current_[id] == nullptr && id > k_last_reserved_id) {
      ids_.erase(names_[id]);
      free_ids_.push_back(id);
      // The freed id may go to another prefix next, so a remembered match would find that prefix's
      // binding.
      if (last_id_ == id) last_id_ = none;
    }
  }
}

#ifdef GPXWKT_CHECK_SHORTCUTS
void namespaces::undo() {
  logging_ = false;
  // Newest entry first: a logged push is popped and a logged pop pushed again, with logging off so
  // the log stays unchanged meanwhile.
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->pushed) {
      pop_bindings(count_ - 1);
    } else {
      push(it->prefix, it->uri);
    }
  }
  log_.clear();
}
#endif

}  // namespace xml_reader::detail
