// The shortcut check, compiled only with -DGPXWKT_CHECK_SHORTCUTS=ON (as the sanitizer build of the
// test command and the fuzz targets are; without it this file is empty): wherever a shortcut
// answers, the full productions read the same text from the same state (cursor, open elements,
// bindings), with every shortcut off and the window fenced where the shortcut stopped, so that they
// can neither read further nor slide it; what each left (the signal or the names read, the cursor,
// the open elements and the bindings down to the lowest point either reached, or the refusal with
// its code and place) is written out and compared, and a difference aborts with both. A start tag,
// a name, and an element's text and its end tag are read by the full productions first, whose
// effects are then undone, then by the shortcut; skipping, whose end is known only once the quick
// skip has stopped, the other way round, and the full productions' state is kept, being the same.

#ifdef GPXWKT_CHECK_SHORTCUTS

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "xml_reader/reader.hpp"

namespace xml_reader {

using detail::printable;
using detail::skipped_to_end;

void reader::start_logs() {
  frame_log_.clear();
  logging_ = true;
  frames_low_ = frames_.size();
  ns_.start_log();
}

void reader::stop_logs() {
  logging_ = false;
  frame_log_.clear();
  ns_.stop_log();
}

void reader::undo_logs() {
  logging_ = false;
  for (auto it = frame_log_.rbegin(); it != frame_log_.rend(); ++it) {
    if (it->pushed) {
      open_names_.resize(frames_.back().name);
      frames_.pop_back();
    } else {
      frames_.push_back(frame{open_names_.size(), it->f.name_len, it->f.ns_mark});
      open_names_.append(it->name);
    }
  }
  frame_log_.clear();
  ns_.undo();
}

std::string reader::observe(const char* from, const std::string& signal) const {
  using std::to_string;
  std::string o = "cursor +" + to_string(in_.p_ - from);
  if (in_start_tag_) o += ", in a start tag";
  if (pending_pop_) o += ", bindings to drop to " + to_string(pending_mark_);
  const std::size_t frames_low = logging_ ? frames_low_ : frames_.size();
  o += "; open " + to_string(frames_.size()) + ", lowest " + to_string(frames_low) + ":";
  for (std::size_t i = frames_low; i < frames_.size(); ++i) {
    const frame& f = frames_[i];
    o += " " + std::string(part(open_names_, f.name, f.name_len)) + "@" + to_string(f.ns_mark);
  }
  const std::size_t ns_low = ns_.low();
  o += "; bindings " + to_string(ns_.mark()) + ", lowest " + to_string(ns_low) + ":";
  for (std::size_t i = ns_low; i < ns_.mark(); ++i) {
    o += " " + std::string(ns_.prefix_at(i)) + "=" + std::string(ns_.uri_at(i));
  }
  return o + "; " + signal;
}

std::string reader::describe(const slot& s, bool skipping) const {
  std::string o = "start ";
  if (skipping) {
    // Only the names as written and the values are read.
    o += std::string_view(s.names, s.head.name_len);
    for (const attr_rec& r : s.recs) {
      o += " " + std::string(s.names + r.name, r.name_len) + "(colon " +
           (r.colon == std::string::npos ? std::string("none") : std::to_string(r.colon)) + ")=\"" +
           std::string(s.names + r.value, r.value_len) + "\"";
    }
    return o;
  }
  const tag& t = s.sig.element;
  o += "{" + std::string(t.name.uri) + "}" + std::string(t.name.local);
  for (const attribute& a : t.attributes) {
    o += " {" + std::string(a.name.uri) + "}" + std::string(a.name.local) + "=\"" +
         std::string(a.value) + "\"";
  }
  return o;
}

namespace {
std::string refusal_of(const xml_error& e) {
  return "refused: code " + std::to_string(static_cast<int>(e.code())) + ", " + e.message();
}
std::optional<std::string> no_text_fence() {
  return std::nullopt;
}
}  // namespace

// Runs `read` (the full productions, returning what they read) from `from` with the window
// fenced at `fence_at` and every shortcut off. Meeting the fence is a difference, but where
// `at_text_fence` says what was read so far (skipping): in character data, at the fence.
template <typename Read, typename AtFence>
std::string reader::read_reference(const char* from, char* fence_at, Read read,
                                   AtFence at_text_fence) {
  struct guard {
    reader& r;
    ~guard() {
      r.unfence();
      r.full_only_ = false;
    }
  };
  full_only_ = true;
  fence_in_text_ = false;
  fence(fence_at);
  guard g{*this};
  try {
    const std::string signal = read();
    return observe(from, signal);
  } catch (const fence_reached&) {
    if (fence_in_text_ && in_.p_ == in_.end_) {
      if (std::optional<std::string> signal = at_text_fence()) return observe(from, *signal);
    }
    return "read on past +" + std::to_string(in_.end_ - from) + ", at +" +
           std::to_string(in_.p_ - from);
  } catch (const xml_error& e) {
    return refusal_of(e);
  }
}

void reader::differ(const char* what, const char* from, const std::string& full,
                    const std::string& quick) const {
  const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(in_.end_ - from), 200);
  std::fprintf(stderr,
               "gpxwkt: shortcut check: %s read differently by the shortcut and the full "
               "productions, from line %llu, column %llu:\n  text: %s\n  full:     %s\n  "
               "shortcut: %s\n",
               what, static_cast<unsigned long long>(position_of(from).line),
               static_cast<unsigned long long>(position_of(from).column),
               printable(std::string_view(from, shown)).c_str(), full.c_str(), quick.c_str());
  std::abort();
}

template <bool Skipping>
void reader::checked_start_tag(slot& s) {
  char* const from = in_.p_;
  slot& ref = reference_;
  if constexpr (!Skipping) ref.sig = xml_signal{};
  ref.sig.kind = signal_kind::Element_start;
  ref.recs.clear();
  ref.in = views::own;
  start_logs();
  const std::string full = read_reference(
      from, in_.end_,
      [&] {
        full_start_tag<Skipping>(ref);
        return describe(ref, Skipping);
      },
      no_text_fence);
  undo_logs();
  in_.p_ = from;
  in_start_tag_ = false;
  std::size_t colon;
  tag_shape::match how;
  if (!quick_tag<Skipping>(s, colon, how)) {
    full_start_tag<Skipping>(s);
    return;
  }
  start_logs();
  std::string quick;
  try {
    open_quick_tag<Skipping>(s, colon, how);
    quick = observe(from, describe(s, Skipping));
  } catch (const xml_error& e) {
    stop_logs();
    if (refusal_of(e) != full) differ("a start tag", from, full, refusal_of(e));
    throw;
  }
  stop_logs();
  if (quick != full) differ("a start tag", from, full, quick);
}

void reader::checked_skip(slot& s, std::size_t& depth) {
  drop_pending_bindings();  // what both ways begin with
  char* const from = in_.p_;
  const std::size_t depth_before = depth;
  const bool in_tag_before = in_start_tag_;
  start_logs();
  skip_plain_markup(s, depth);
  if (in_.p_ == from && depth == depth_before && in_start_tag_ == in_tag_before) {
    stop_logs();
    return;  // gave up at once
  }
  auto describe_skip = [from](std::size_t d, const slot& ahead) {
    std::string o = "depth " + std::to_string(d);
    if (d == 0) {
      o += ahead.last ? ", the root's end" : ", an end";
      o += " at +" + std::to_string(ahead.at - from);
    }
    return o;
  };
  const std::string quick = observe(from, describe_skip(depth, s));
  char* const to = in_.p_;
  // Back to where the quick skip began, for the full productions to read from.
  undo_logs();
  in_.p_ = from;
  in_start_tag_ = in_tag_before;
  pending_pop_ = false;
  std::size_t d = depth_before;
  slot& ref = reference_;
  start_logs();
  const std::string full = read_reference(
      from, to,
      [&] {
        do {
          parse_next<true>(ref);
        } while (!skipped_to_end(d, ref.sig.kind));
        return describe_skip(d, ref);
      },
      [&]() -> std::optional<std::string> { return describe_skip(d, ref); });
  stop_logs();
  if (full != quick) differ("skipped content", from, full, quick);
  // The same: the state the full productions left is the quick skip's.
  depth = d;
  s.in = views::own;
  if (d == 0) {
    s.sig = xml_signal{};
    s.sig.kind = signal_kind::Element_end;
    s.last = ref.last;
  }
}

std::string reader::describe_text_or_end(const slot& s, const char* from) const {
  std::string o = "at +" + std::to_string(s.at - from) + ": ";
  if (s.sig.kind == signal_kind::Text) return o + "text \"" + printable(s.sig.text) + "\"";
  if (s.sig.kind == signal_kind::Element_end) return o + (s.last ? "the root's end" : "an end");
  return o + "another signal";
}

// The content's first signal from `from`, as the full productions read it, described; the
// reading then undone, the cursor back at `from`.
std::string reader::full_first_of_content(char* from) {
  slot& ref = reference_;
  ref.text.clear();
  ref.in = views::own;
  ref.last = false;
  start_logs();
  std::string full = read_reference(
      from, in_.end_,
      [&] {
        content<false>(ref);
        return describe_text_or_end(ref, from);
      },
      no_text_fence);
  undo_logs();
  in_.p_ = from;
  return full;
}

// The quick text element: the full productions read the content from just after the start tag's
// '>' as far as its first signal, which is then undone; then the shortcut gives its own.
bool reader::checked_quick_text(slot& s) {
  char* const from = in_.p_;
  char* const lt = detail::quick_text_element(in_.p_, in_.end_, open_name());
  if (lt == nullptr) return false;
  const std::string full = full_first_of_content(from);
  in_start_tag_ = false;
  pending_pop_ = false;
  start_logs();
  text_end_ = lt;
  if (lt == from) {
    take_quick_end(s);
  } else {
    take_quick_text(s, lt);
  }
  const std::string quick = observe(from, describe_text_or_end(s, from));
  stop_logs();
  if (quick != full) differ("an element's text", from, full, quick);
  return true;
}

// The end tag found by the quick text element: the full productions read it first, undone.
void reader::checked_quick_end(slot& s) {
  char* const from = in_.p_;
  const bool pending_before = pending_pop_;
  const std::size_t mark_before = pending_mark_;
  const std::string full = full_first_of_content(from);
  pending_pop_ = pending_before;
  pending_mark_ = mark_before;
  start_logs();
  take_quick_end(s);
  const std::string quick = observe(from, describe_text_or_end(s, from));
  stop_logs();
  if (quick != full) differ("an element's end tag", from, full, quick);
}

void reader::check_quick_name(char* q, std::size_t colon, const char* what) {
  char* const from = in_.p_;
  auto describe_name = [](std::string_view name, std::size_t c) {
    return "name " + std::string(name) + " (colon " +
           (c == std::string::npos ? std::string("none") : std::to_string(c)) + ")";
  };
  in_.p_ = q;
  const std::string quick = observe(from, describe_name(std::string_view(from, q - from), colon));
  in_.p_ = from;
  byte_buffer name;
  const std::string full = read_reference(
      from, in_.end_,
      [&] {
        const std::size_t c = full_qname(name, what);
        return describe_name(name, c);
      },
      no_text_fence);
  in_.p_ = from;
  if (full != quick) differ("a name", from, full, quick);
}

template void reader::checked_start_tag<false>(slot& s);
template void reader::checked_start_tag<true>(slot& s);

}  // namespace xml_reader

#endif  // GPXWKT_CHECK_SHORTCUTS
