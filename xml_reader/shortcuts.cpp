// The shortcuts kept out of line: the quick start tag, and what they write down for the tags and
// the skipped content that follow.
#include "xml_reader/shortcuts.hpp"

namespace xml_reader::detail {

char* quick_start_tag(char* const start, tag_head& head, std::vector<attr_rec>& recs) {
  auto give_up = [&recs]() -> char* {
    recs.clear();
    return nullptr;
  };
  char* q = quick_qname(start, head.colon);
  if (q == nullptr) return nullptr;
  head.name_len = static_cast<std::size_t>(q - start);
  bool declares = false;
  for (;;) {
    char* const spaces = q;
    while (chars::has(static_cast<unsigned char>(*q), chars::k_space)) ++q;
    if (*q == '>' || *q == '/') break;
    if (q == spaces) return give_up();
    attr_rec r{};
    char* const name = q;
    q = quick_qname(name, r.colon);
    if (q == nullptr || *q != '=') return give_up();
    r.name_len = static_cast<std::size_t>(q - name);
    const char quote = q[1];
    if (quote != '"' && quote != '\'') return give_up();
    char* const value = q + 2;
    q = find_plain_value_end(value, quote);
    if (*q != quote) return give_up();
    const auto value_len = static_cast<std::size_t>(q - value);
    if (value_len > max_item_bytes) return give_up();
    r.name = static_cast<std::size_t>(name - start);
    r.value = static_cast<std::size_t>(value - start);
    r.value_len = value_len;
    declares = declares || (r.name_len >= 5 && std::memcmp(name, "xmlns", 5) == 0);
    recs.push_back(r);
    ++q;  // the closing quote
  }
  head.declares = declares;
  return q;
}

void resolved_names::keep(std::string_view element, const std::vector<attribute>& attrs,
                          std::uint64_t bindings) {
  element_uri = element;
  uris.clear();
  for (const attribute& a : attrs) uris.push_back(a.name.uri);
  version = bindings;
}

void tag_shape::remember(const char* start, const tag_head& head,
                         const std::vector<attr_rec>& recs) {
  text_.clear();
  pieces_.clear();
  std::size_t from = 0;
  for (const attr_rec& r : recs) {
    text_.append(start + from, r.value - from);
    pieces_.push_back(piece{r.value - from, r.name_len, r.colon});
    from = r.value + r.value_len + 1;  // past the closing quote
  }
  head_ = head;
  names_.forget();
}

void skipped_shape::remember(const tag_text* tags, std::size_t count, std::uint64_t bindings) {
  tags_.clear();
  lengths_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    tags_.append(tags[i].start, tags[i].len);
    lengths_.push_back(static_cast<std::uint32_t>(tags[i].len));
  }
  bound_ = bindings;
}

}  // namespace xml_reader::detail
