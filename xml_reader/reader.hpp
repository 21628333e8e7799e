// The grammar's class: the window under it, the two signal slots of the look-ahead, the open
// elements and their bindings, the shortcuts' memory. Private to the reader: reader.cpp defines
// the grammar, shortcut_check.cpp (built with -DGPXWKT_CHECK_SHORTCUTS=ON only) the check of the
// shortcuts' answers against it. Here too, since both call them, the two places where the reader
// calls the shortcuts for a start tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "xml_reader/byte_buffer.hpp"
#include "xml_reader/namespaces.hpp"
#include "xml_reader/shortcuts.hpp"
#include "xml_reader/window.hpp"
#include "xml_reader/xml_reader.hpp"

namespace xml_reader {

namespace detail {

// The `n` bytes of `s` from `from`: for offsets the reader recorded itself, so without the bounds
// checks of substr. What follows a name's colon is `local_part` (shortcuts.hpp).
inline std::string_view part(std::string_view s, std::size_t from, std::size_t n) {
  return std::string_view(s.data() + from, n);
}

// One signal more of an element being skipped, of which `depth` elements are open: true at its
// end.
inline bool skipped_to_end(std::size_t& depth, signal_kind kind) {
  if (kind == signal_kind::Element_start) {
    ++depth;
  } else if (kind == signal_kind::Element_end) {
    --depth;
  }
  return depth == 0;
}

// A text from the input for a message: control bytes written as \xHH. Internal to each file
// that includes it, as it was when it lay in reader.cpp alone: as an inline function, g++ inlined
// less in reader.cpp around its calls (0.8 % more instructions on skipped content).
static std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(b));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace detail

using detail::attr_rec;
using detail::byte_buffer;
using detail::part;
using detail::skipped_shape;
using detail::tag_head;
using detail::tag_shape;

// The grammar over the window: one function per production, the two signal slots of the
// look-ahead, and namespace resolution.
class reader final {
  // The window, and what the grammar asks of it under the names it has there (window.hpp).
  detail::window in_;
  bool more() { return in_.more(); }
  bool avail(std::size_t n) { return in_.avail(n); }
  bool looking_at(std::string_view s) { return in_.looking_at(s); }
  char peek() { return in_.peek(); }
  void start() { in_.start(); }
  bool declaration_decides() const { return in_.declaration_decides(); }
  void set_encoding(encoding enc) { in_.set_encoding(enc); }
  [[noreturn]] void fail(xml_errc code, const std::string& what) { in_.fail(code, what); }
  [[noreturn]] void fail_at(const char* where, xml_errc code, const std::string& what) {
    in_.fail_at(where, code, what);
  }
  [[noreturn]] void fail_end(const std::string& inside) { in_.fail_end(inside); }
  detail::position position_of(const char* where) const { return in_.position_of(where); }
#ifdef GPXWKT_CHECK_SHORTCUTS
  using fence_reached = detail::window::fence_reached;
  void fence(char* where) {
    in_.fence(where);
  }
  void unfence() {
    in_.unfence();
  }
#endif

 public:
  reader(xml_input_settings settings, byte_source& source);
  const xml_signal& next();
  const xml_signal& skip_rest();
  const xml_signal& next_tag();
  text_position signal_position();
  std::optional<signal_kind> refused_after() const {
    return refused_after_;
  }

 private:
  [[gnu::noinline]] const xml_signal& first_or_refused();
  // next()'s refusal in the look-ahead, out of its way.
  [[gnu::cold, gnu::noinline]] void refused_ahead() noexcept;
  // Where the views of a signal point.
  enum class views : std::uint8_t {
    own,          // into the slot's buffers (or nowhere)
    window_text,  // the Text, into the window
    window_tag,   // the start tag's names and values, into the window from `names` on
  };
  // One parsed signal with the buffers behind its views. Two alternate: the one returned last
  // stays intact while the next is parsed.
  struct slot {
    xml_signal sig;
    // A start tag: its name, then its attributes' names and values, at offsets from `names`,
    // which is either `store` (the tag was read a production at a time) or the tag itself in
    // the window (a shortcut, which copies nothing). `head` has the name's length and colon, and
    // whether resolving must look for namespace declarations: the shortcuts say so when some
    // attribute name begins with "xmlns", the full productions always.
    const char* names = nullptr;
    tag_head head;
    byte_buffer store;
    std::vector<attr_rec> recs;
    std::vector<attribute> attrs;
    byte_buffer text;   // Text and Doctype
    bool last = false;  // the root element's end
    views in = views::own;
    // Where the signal begins: `at` in the window (moved along by a slide that holds it), until a
    // slide that does not hold it makes it `pos`.
    const char* at = nullptr;
    text_position pos{1, 1};
  };
  struct frame {
    std::size_t name, name_len;  // the start tag's name as written, in `open_names_`
    std::size_t ns_mark;
  };
  // Where the reader is in the document.
  enum class stage : std::uint8_t {
    prolog,    // nothing read yet: the first call parses up to the root's start tag
    reading,   // a signal is waiting in the look-ahead slot
    finished,  // the root's end has been returned
    failed,    // a refusal, or an error of the source, has been thrown
  };

  // ---- grammar
  void parse_prolog(slot& doctype, slot& root);
  void xml_declaration();
  void quoted_decl_value(std::string& out);
  void doctype_declaration(byte_buffer& out);
  // Advances to the next `c`, reading on as needed; running out of input is refused as the
  // document ending `inside` what is being read.
  void seek(char c, const char* inside);
  void comment();
  void processing_instruction(bool in_root);
  // Parses the next signal into `s`. Skipping, text is checked but not delivered: the parse
  // goes on to the next tag; and a start tag's names are checked but not resolved into `s`.
  template <bool Skipping>
  void parse_next(slot& s);
  template <bool Skipping>
  void content(slot& s);
  // Makes `s` the Text of what was gathered (the copied part, then [run, in_.p_)); false when
  // there is none. The common case, nothing copied, stays inline.
  bool emit_text(slot& s, const char* run) {
    if (s.text.empty() && !strip_) {
      if (run == in_.p_) return false;
      s.sig.kind = signal_kind::Text;
      s.sig.has_doctype = false;
      s.sig.text = std::string_view(run, static_cast<std::size_t>(in_.p_ - run));
      s.sig.element = tag{};
      s.in = views::window_text;
      return true;
    }
    return emit_copied_text(s, run);
  }
  [[gnu::noinline]] bool emit_copied_text(slot& s, const char* run);
  // Where skipping drops the text gathered so far: checked against the cap as `emit_text`
  // would check it, then forgotten.
  void drop_text(slot& s, const char* run) {
    if (s.text.empty() && !strip_) return;
    s.text.append(run, in_.p_);
    check_size(s.text.size(), "a run of character data");
    s.text.clear();
  }
  void cdata_section(byte_buffer& out);
  template <bool Skipping>
  void start_tag(slot& s);
  void open_element(const slot& s);
  // The signal returned last, while its views of the window are kept: copies them out; and the
  // places where the two signals begin, as positions.
  void before_slide();
  void settle_positions();
  void end_tag(slot& s);
  void close_element(slot& s);
  void close_frame();  // the element's frame and name go; its bindings at the next parse
  void drop_pending_bindings() {
    if (pending_pop_) {
      ns_.pop_to(pending_mark_);
      pending_pop_ = false;
    }
  }
  [[gnu::always_inline]] void push_frame(const char* name, std::size_t name_len) {
    frames_.push_back(frame{open_names_.size(), name_len, ns_.mark()});
    open_names_.append(name, name_len);
#ifdef GPXWKT_CHECK_SHORTCUTS
    if (logging_) frame_log_.push_back(frame_log_entry{true, {}, {}});
#endif
  }
  bool skip_spaces();
  bool ncname(byte_buffer& out, std::size_t item_start);
  std::size_t qname(byte_buffer& out, const char* what);
  std::size_t local_part_after_prefix(byte_buffer& out, std::size_t start, const char* noun);
  void attribute_value(byte_buffer& out);
  void reference(byte_buffer& out);
  template <bool Skipping>
  void resolve(slot& s, std::size_t colon);  // colon: in the element name, or npos
  void declare(std::string_view prefix, std::string_view uri);
  // The namespace of a name with `prefix`: the default namespace (or none) for no prefix,
  // settled inline; a bound prefix's; or a refusal naming `name`.
  inline const std::string* uri_of(std::string_view prefix, std::string_view name);
  const std::string* uri_of_prefix(std::string_view prefix, std::string_view name);
  void check_size(std::size_t size, const char* what) {
    if (size > max_item_bytes) {
      fail(xml_errc::item_too_long,
           std::string(what) + " is longer than " + std::to_string(max_item_bytes) + " bytes");
    }
  }

  template <bool Skipping>
  void full_start_tag(slot& s);
  std::size_t full_qname(byte_buffer& out, const char* what);

  // ---- the shortcuts (shortcuts.hpp), and where the reader calls them (their section below)
  // A start tag by the shortcuts: the tag of the remembered shape, or the quick start tag. False,
  // having moved nothing, when neither takes it.
  template <bool Skipping>
  [[gnu::always_inline]] inline bool quick_tag(slot& s, std::size_t& colon, tag_shape::match& how);
  // The element of a tag read so opened, its names resolved as far as needed.
  template <bool Skipping>
  [[gnu::always_inline]] inline void open_quick_tag(slot& s, std::size_t colon,
                                                    tag_shape::match how);
  bool shortcuts_off() const {
#ifdef GPXWKT_CHECK_SHORTCUTS
    return full_only_;
#else
    return false;
#endif
  }
  // Just after a start tag's '>': its content and end by the quick text element, as a Text (or
  // at once the end, when empty), the end noted in `text_end_` for the next parse. False, having
  // moved nothing, when it does not take them.
  [[gnu::noinline]] bool quick_text(slot& s);
  // The end tag the quick text element found, where the cursor stands: the element's end.
  [[gnu::noinline]] void quick_end(slot& s);
  // What the quick text element delivers: the text from the cursor to `lt` as a Text in the
  // window; the end tag at the cursor as the element's end.
  void take_quick_text(slot& s, char* lt);
  void take_quick_end(slot& s);
  // Skipping: the quick skip, or the skipped content of the remembered shape, as far as they go.
  void skip_plain_markup(slot& s, std::size_t& depth);
  struct skip_elements;

  std::string_view open_name() const {
    const frame& f = frames_.back();
    return part(open_names_, f.name, f.name_len);
  }

  xml_input_settings settings_;

  detail::namespaces ns_;
  std::vector<frame> frames_;
  byte_buffer open_names_;
  bool pending_pop_ = false;
  std::size_t pending_mark_ = 0;
  bool in_start_tag_ = false;  // the last signal was a start whose '>' is not yet read
  bool strip_ = false;

  // The shortcuts' memory.
  tag_shape shape_;
  // Where the end tag of the element open now begins, found by the quick text element when it
  // delivered that element's text; good for the next parse only.
  const char* text_end_ = nullptr;
  skipped_shape skipped_;

  slot slots_[2];
  int ahead_ = 0;
#ifdef GPXWKT_CHECK_SHORTCUTS
  // ---- the shortcut check (see its section at the end)
  bool full_only_ = false;  // the full productions read as the reference: no shortcut is taken
  bool logging_ = false;    // frames pushed and popped are written down, for `undo_logs`
  struct frame_log_entry {
    bool pushed;
    frame f;           // popped
    std::string name;  // its name
  };
  std::vector<frame_log_entry> frame_log_;
  std::size_t frames_low_ = 0;
  bool fence_in_text_ = false;  // the fence was met in character data, between two items
  slot reference_;              // the signal the full productions read
  void start_logs();
  void undo_logs();
  void stop_logs();
  std::string observe(const char* from, const std::string& signal) const;
  template <typename Read, typename AtFence>
  std::string read_reference(const char* from, char* fence_at, Read read, AtFence at_text_fence);
  std::string describe(const slot& s, bool skipping) const;
  template <bool Skipping>
  void checked_start_tag(slot& s);
  void checked_skip(slot& s, std::size_t& depth);
  bool checked_quick_text(slot& s);
  void checked_quick_end(slot& s);
  std::string full_first_of_content(char* from);
  std::string describe_text_or_end(const slot& s, const char* from) const;
  void check_quick_name(char* q, std::size_t colon, const char* what);
  [[noreturn]] void differ(const char* what, const char* from, const std::string& full,
                           const std::string& quick) const;
#endif
  slot* held_ = nullptr;            // the signal returned last, while it has views of the window
  const slot* returned_ = nullptr;  // the signal returned last
  std::optional<signal_kind> refused_after_;  // see xml_reader::refused_after
  stage stage_ = stage::prolog;
  byte_buffer scratch_;
};

// ============================================================================ the shortcuts for a
// start tag (shortcuts.hpp), called from the grammar and from the shortcut check

// Tags that a handler will see are compared with the last one's shape first: track points repeat
// theirs. Skipped content is read by the quick start tag alone.
template <bool Skipping>
bool reader::quick_tag(slot& s, std::size_t& colon, tag_shape::match& how) {
  how = tag_shape::match::none;
  char* q = nullptr;
  if constexpr (!Skipping) {
    how = shape_.read(in_.p_, in_.end_, ns_.version(), s.head, s.recs, s.attrs, s.sig.element, q);
  }
  if (how == tag_shape::match::none) {
    q = detail::quick_start_tag(in_.p_, s.head, s.recs);
    if (q == nullptr) return false;
  }
  colon = s.head.colon;
  s.names = in_.p_;
  s.in = views::window_tag;
  in_.p_ = q;
  return true;
}

template <bool Skipping>
void reader::open_quick_tag(slot& s, std::size_t colon, tag_shape::match how) {
  open_element(s);
  if constexpr (!Skipping) {
    if (how == tag_shape::match::resolved) return;
    if (!s.recs.empty()) {
      // A tag with attributes read by the quick start tag gives the shape for those after it; its
      // namespaces, once resolved, serve them while the bindings hold.
      if (how == tag_shape::match::none) {
        shape_.remember(s.names, s.head, s.recs);
      }
      resolve<false>(s, colon);
      shape_.keep_names(s.sig.element.name.uri, s.attrs, ns_.version());
      return;
    }
  }
  resolve<Skipping>(s, colon);
}

}  // namespace xml_reader
