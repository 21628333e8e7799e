// The input window: bytes from the source, decoded into valid UTF-8 with LF line ends, in one
// buffer that the grammar scans. Private to the reader.
//
// The window owns everything about the input below the grammar: reading the source, detecting
// the encoding (a byte-order mark, the XML declaration, or a forced encoding), decoding, the NUL
// sentinel, sliding the window along, keeping the text of a delivered signal in place, and
// working out the line and column of a refusal. The grammar sees the decoded text in
// [p_, end_), moves `p_` through it, and asks for more with `more()`, `avail()` and `peek()`.
//
// The decoded text always ends with a NUL sentinel at `end_` (NUL is never a valid character, so
// the decoder never lets one through): scanning loops stop at it without a bounds check, and
// `more()` then slides the window and decodes further. `k_scan_padding` bytes past the sentinel
// stay inside the allocation, so that the widest vector load at the sentinel is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xml_reader/byte_buffer.hpp"
#include "xml_reader/decoder.hpp"
#include "xml_reader/xml_reader.hpp"

namespace xml_reader::detail {

// A place in the document, counted from 1, in characters.
struct position {
  std::uint64_t line;
  std::uint64_t column;
};

// The grammar holds one and works through what follows; the rest is the window's own.
class window {
 public:
  // Called before the window slides or grows, which is once a read or a decoded piece: a signal
  // delivered with views of the window copies what they show out of it here. So no signal holds
  // on to the window's memory while more is read, however far the next signal reaches.
  struct slide_hook {
    void (*call)(void* context);
    void* context;
  };
  window(byte_source& source, std::optional<encoding> forced, slide_hook before_slide);
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // ---- the decoded text: [p_, end_), the cursor at p_, the sentinel at end_
  char* p_ = nullptr;
  char* end_ = nullptr;

  // Decodes further, sliding the window when it needs room; false at the end of the input, at
  // bytes that cannot be decoded (reported when the grammar fails there), and while the XML
  // declaration's encoding is not yet known.
  bool more();
  // Whether `n` bytes from the cursor are decoded, decoding more as needed.
  bool avail(std::size_t n) {
    while (static_cast<std::size_t>(end_ - p_) < n) {
      if (!more()) return false;
    }
    return true;
  }
  bool looking_at(std::string_view s) {
    return avail(s.size()) && std::memcmp(p_, s.data(), s.size()) == 0;
  }
  // The byte at the cursor, or NUL where nothing more can be decoded.
  char peek() {
    if (p_ == end_ && !more()) return '\0';
    return *p_;
  }

  // ---- the encoding
  // Looks at the first bytes for a byte-order mark, and for an XML declaration that may name the
  // encoding of what follows it. Called once, before anything else.
  void start();
  // Whether an XML declaration at the start names the encoding of what follows it: there is no
  // byte-order mark and no forced encoding. Decoding then stops at the declaration's '>' until
  // `set_encoding`.
  bool declaration_decides() const {
    return state_ == decoding::to_declaration || state_ == decoding::at_declaration;
  }
  void set_encoding(encoding enc);

  // ---- refusals
  // An error where the decoded text ends may really be about the next byte: it is looked at
  // first, so that the verdict does not depend on how the input was cut into reads.
  [[noreturn]] void fail(xml_errc code, const std::string& what) {
    if (p_ == end_ && !more() && undecodable()) fail_undecodable();
    fail_at(p_, code, what);
  }
  [[noreturn]] void fail_at(const char* where, xml_errc code, const std::string& what);
  // Out of input `inside` what is being read: truly at its end, or at bytes that could not be
  // decoded.
  [[noreturn]] void fail_end(const std::string& inside);
  position position_of(const char* where) const;
  // The same, for places asked one after another (the positions of signals): counted from the
  // place asked last while the window has not slid since (before it slides, from the cursor), so
  // that asking after every signal costs the characters between them, not the window's.
  position position_after_last(const char* where);
  // For the slide hook: keeps the text from `at` (a place shortly before the cursor) in the
  // window through this slide, and moves `at` along with it, so that its position is still
  // worked out only when asked. False, and the caller works it out now, when `at` lies further
  // back than `k_hold`, or was held at the slide before: a place waiting while one long item is
  // read in small pieces is then moved once, not on every piece.
  bool hold(const char*& at);

#ifdef GPXWKT_CHECK_SHORTCUTS
  // The shortcut check (shortcut_check.cpp) runs the full productions over text a shortcut has
  // read, from the state the shortcut started in; they must neither read further nor slide the
  // window. While fenced, the decoded text seems to end at `where` (a NUL is written there, the
  // byte kept aside), and `more()` throws `fence_reached` instead of decoding.
  struct fence_reached {};
  void fence(char* where) {
    fenced_ = true;
    fence_end_ = end_;
    fence_saved_ = *where;
    *where = '\0';
    end_ = where;
  }
  void unfence() {
    *end_ = fence_saved_;
    end_ = fence_end_;
    fenced_ = false;
  }
#endif

 private:
  // How the input is decoded: one state from the first bytes to the end.
  enum class decoding : std::uint8_t {
    not_started,
    // UTF-8 no further than the XML declaration's closing '>', since the encoding it names
    // applies to what follows.
    to_declaration,
    // That '>' is decoded: nothing more until the declaration's encoding is set.
    at_declaration,
    // UTF-8 or US-ASCII, decoded in place: raw bytes not yet decoded in [end_, raw_end_).
    in_place,
    // ISO-8859-1 or UTF-16, decoded from raw_[raw_pos_, raw_.size()) into the window.
    transcoding,
  };

  bool undecodable() const {
    return pending_.error != decode_error::none;
  }
  [[noreturn]] void fail_undecodable();
  std::size_t decode_step();
  void read_source();
  void make_room(std::size_t n);
  // Slides the window (compact) and makes room for `n` more bytes after it.
  void slide(std::size_t n);
  void compact();
  void shift_window(std::ptrdiff_t delta);
  // The line of `where`, and the characters before it on its line.
  std::uint64_t line_of(const char* where) const;
  std::uint64_t column_before(const char* where) const;
  // The sentinel: the byte at end_ (raw input, or nothing) is kept aside while a NUL stands
  // there for the scanning loops.
  void seal() {
    if (sealed_) return;
    saved_ = *end_;
    *end_ = '\0';
    sealed_ = true;
  }
  void unseal() {
    if (!sealed_) return;
    *end_ = saved_;
    sealed_ = false;
  }

  byte_source& source_;
  std::optional<encoding> forced_;
  slide_hook before_slide_;
  decoding state_ = decoding::not_started;
  encoding enc_ = encoding::utf8;
  bool source_done_ = false;
  // Window: decoded text in [buf_, end_), then raw UTF-8 not yet decoded up to raw_end_ (in
  // place only). One spare byte after raw_end_ for the sentinel.
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  char* raw_end_ = nullptr;
  char saved_ = 0;
  bool sealed_ = false;
  // Transcoding: the raw bytes not yet decoded.
  byte_buffer raw_;
  std::size_t raw_pos_ = 0;
  line_end_state lines_;
  decode_result pending_;  // a decoding error waiting at end_
  // Positions: characters since the last line end in the text already slid out of the window.
  std::uint64_t column_base_ = 0;
  // The place asked last by `position_after_last`, while the window has not slid.
  const char* asked_at_ = nullptr;
  position asked_{};
  // While the slide hook runs; the cursor's column, once worked out for it.
  bool sliding_ = false;
  bool keep_column_known_ = false;
  std::uint64_t keep_column_ = 0;
  // The places held through the slide under way (moved with the window until it is done), and
  // where those of the slide before ended up.
  struct held_place {
    const char** at;
    const char* was;
  };
  static constexpr std::size_t k_max_held = 2;
  held_place held_[k_max_held]{};
  std::size_t held_count_ = 0;
  held_place held_before_[k_max_held]{};
  std::size_t held_before_count_ = 0;
  bool moving_held_ = false;
  const char* keep_from_ = nullptr;
#ifdef GPXWKT_CHECK_SHORTCUTS
  bool fenced_ = false;
  char* fence_end_ = nullptr;
  char fence_saved_ = 0;
#endif
};

}  // namespace xml_reader::detail
