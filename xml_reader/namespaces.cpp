#include "xml_reader/namespaces.hpp"

namespace xml_reader::detail {

namespaces::namespaces() {
  id_of("", true);  // the default namespace has id 0
  push("xml", xml_uri);
  push("xmlns", xmlns_uri);
}

std::uint32_t namespaces::id_of(std::string_view prefix, bool create) {
  if (prefix.empty() && !current_.empty()) return 0;
  if (last_id_ != none && prefix == last_prefix_) return last_id_;
  auto it = ids_.find(prefix);
  std::uint32_t id;
  if (it != ids_.end()) {
    id = it->second;
  } else {
    if (!create) return none;
    id = static_cast<std::uint32_t>(current_.size());
    ids_.emplace(std::string(prefix), id);
    current_.push_back(nullptr);
  }
  last_prefix_.assign(prefix);
  last_id_ = id;
  return id;
}

const std::string* namespaces::lookup(std::string_view prefix) {
  const std::uint32_t id = id_of(prefix, false);
  if (id == none || current_[id] == nullptr) return nullptr;
  return &current_[id]->uri;
}

void namespaces::push(std::string_view prefix, std::string_view uri) {
  const std::uint32_t id = id_of(prefix, true);
  bindings_.push_back(binding{id, current_[id], std::string(uri)});
  current_[id] = &bindings_.back();
}

void namespaces::pop_to(std::size_t mark) {
  while (bindings_.size() > mark) {
    const binding& b = bindings_.back();
    current_[b.prefix_id] = b.previous;
    bindings_.pop_back();
  }
}

}  // namespace xml_reader::detail
