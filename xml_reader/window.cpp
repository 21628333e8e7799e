#include "xml_reader/window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "xml_reader/chars.hpp"
#include "xml_reader/scan.hpp"

namespace xml_reader::detail {

namespace {

constexpr std::size_t k_chunk = 64 * 1024;
constexpr std::size_t k_decode_piece = 16 * 1024;
// How far before the cursor a waiting place may lie for the slide to keep its text (hold).
constexpr std::ptrdiff_t k_hold = 4 * 1024;
// Bytes allocated past the window's end, so that a scan's load at the sentinel stays inside
// the allocation (and reads initialised bytes: the allocation is zeroed).
constexpr std::size_t k_padding = k_scan_padding;

inline unsigned char uc(char c) {
  return static_cast<unsigned char>(c);
}

}  // namespace

window::window(byte_source& source, std::optional<encoding> forced, slide_hook before_slide)
    : source_(source), forced_(forced), before_slide_(before_slide) {
  cap_ = 2 * k_chunk;
  buf_ = std::make_unique<char[]>(cap_ + 1 + k_padding);
  p_ = end_ = raw_end_ = buf_.get();
  seal();
}

void window::make_room(std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(raw_end_ - buf_.get());
  if (cap_ - used >= n) return;
  const std::size_t new_cap = std::max(2 * cap_, used + n);
  auto fresh = std::make_unique<char[]>(new_cap + 1 + k_padding);
  std::memcpy(fresh.get(), buf_.get(), used);
  shift_window(fresh.get() - buf_.get());
  buf_ = std::move(fresh);
  cap_ = new_cap;
}

void window::shift_window(std::ptrdiff_t delta) {
  asked_at_ = nullptr;
  if (moving_held_) {
    for (std::size_t i = 0; i < held_count_; ++i) *held_[i].at += delta;
  }
  p_ += delta;
  end_ += delta;
  raw_end_ += delta;
}

void window::slide(std::size_t n) {
  compact();
  make_room(n);
  moving_held_ = false;
  for (std::size_t i = 0; i < held_count_; ++i) held_[i].was = *held_[i].at;
}

void window::compact() {
  char* const base = buf_.get();
  // The places the hook asks for are counted back from the cursor (position_after_last), whose
  // column is then the new column base as well; those it holds keep the text from the first.
  std::copy_n(held_, held_count_, held_before_);
  held_before_count_ = held_count_;
  held_count_ = 0;
  keep_from_ = p_;
  sliding_ = true;
  keep_column_known_ = false;
  before_slide_.call(before_slide_.context);
  sliding_ = false;
  moving_held_ = true;
  const char* const keep = keep_from_;
  if (keep == base) return;
  column_base_ = keep == p_ && keep_column_known_ ? keep_column_ : column_before(keep);
  std::memmove(base, keep, static_cast<std::size_t>(raw_end_ - keep));
  shift_window(base - keep);
}

void window::read_source() {
  if (state_ != decoding::transcoding) {
    slide(k_chunk);
    const std::size_t n = source_.read(raw_end_, k_chunk);
    if (n == 0) source_done_ = true;
    raw_end_ += n;
  } else {
    if (raw_pos_ != 0) {
      raw_.drop_front(raw_pos_);
      raw_pos_ = 0;
    }
    const std::size_t n = source_.read(raw_.room(k_chunk), k_chunk);
    raw_.added(n);
    if (n == 0) source_done_ = true;
  }
}

std::size_t window::decode_step() {
  if (undecodable()) return 0;
  decode_result r;
  if (state_ != decoding::transcoding) {
    if (state_ == decoding::at_declaration) return 0;
    // Decoded a piece at a time, so that the scanner reads it while it is still in L1.
    std::size_t len = std::min(static_cast<std::size_t>(raw_end_ - end_), k_decode_piece);
    bool to_gt = false;
    if (state_ == decoding::to_declaration) {
      if (const void* gt = std::memchr(end_, '>', len)) {
        len = static_cast<std::size_t>(static_cast<const char*>(gt) - end_) + 1;
        to_gt = true;
      }
    }
    const bool at_end = source_done_ && end_ + len == raw_end_;
    r = info_of(enc_).decode(end_, len, end_, at_end, lines_);
    if (r.consumed != r.produced) {
      std::memmove(end_ + r.produced, end_ + r.consumed,
                   static_cast<std::size_t>(raw_end_ - (end_ + r.consumed)));
      raw_end_ -= r.consumed - r.produced;
    }
    // The declaration's '>' is reached only when everything before it was decoded.
    if (to_gt && r.error == decode_error::none && r.consumed == len) {
      state_ = decoding::at_declaration;
    }
    end_ += r.produced;
  } else {
    const std::size_t len = std::min(raw_.size() - raw_pos_, k_decode_piece);
    // No bytes decode to nothing, at the end too: no slide for them, before the next read.
    if (len == 0) return 0;
    const encoding_info& e = info_of(enc_);
    slide(e.growth * len);
    r = e.decode(raw_.data() + raw_pos_, len, end_, source_done_, lines_);
    raw_pos_ += r.consumed;
    end_ += r.produced;
    raw_end_ = end_;
  }
  if (r.error != decode_error::none) pending_ = r;
  return r.produced;
}

bool window::more() {
#ifdef GPXWKT_CHECK_SHORTCUTS
  if (fenced_) throw fence_reached{};
#endif
  unseal();
  for (;;) {
    if (decode_step() != 0) {
      seal();
      return true;
    }
    if (undecodable()) {
      // Not thrown here: a probe for a longer token may still fail harmlessly. Whatever
      // error the scanner then reports at end_ becomes this one (see fail_at).
      seal();
      return false;
    }
    if (source_done_ || state_ == decoding::at_declaration) {
      seal();
      return false;
    }
    read_source();
  }
}

void window::start() {
  unseal();
  auto raw_size = [this] { return static_cast<std::size_t>(raw_end_ - end_); };
  while (raw_size() < 6 && !source_done_) read_source();
  const auto* b = reinterpret_cast<const unsigned char*>(end_);
  const std::size_t n = raw_size();
  if (forced_) {
    set_encoding(*forced_);
    // A byte-order mark, if the forced encoding has one, is still not content: decoded, it is
    // U+FEFF, whose UTF-8 form is the UTF-8 mark.
    const std::string_view utf8_mark = info_of(encoding::utf8).byte_order_mark;
    if (avail(utf8_mark.size()) && std::memcmp(p_, utf8_mark.data(), utf8_mark.size()) == 0) {
      // Slid out of the window, so that columns do not count it; the sentinel moves along.
      p_ += utf8_mark.size();
      unseal();
      slide(0);
      column_base_ = 0;
      seal();
    }
    return;
  }
  if (const mark_reading found = read_mark(b, n); found.begun) {
    const encoding_info* marked = found.marked;
    if (marked == nullptr) {
      seal();
      fail_at(p_, xml_errc::bad_byte_order_mark,
              "the document begins with an incomplete byte-order mark");
    }
    const std::size_t mark = marked->byte_order_mark.size();
    std::memmove(end_, end_ + mark, n - mark);
    raw_end_ -= mark;
    set_encoding(marked->id);
    return;
  }
  // No mark: UTF-8, unless an XML declaration names another encoding.
  enc_ = encoding::utf8;
  state_ = chars::begins_xml_declaration(end_, n) ? decoding::to_declaration : decoding::in_place;
  seal();
}

void window::set_encoding(encoding enc) {
  unseal();
  const bool in_place = info_of(enc).in_place;  // refuses a value without a row
  enc_ = enc;
  if (in_place) {
    if (state_ == decoding::transcoding) {
      throw std::logic_error("cannot return to in-place decoding");
    }
    state_ = decoding::in_place;
  } else if (state_ != decoding::transcoding) {
    state_ = decoding::transcoding;
    raw_.assign(std::string_view(end_, static_cast<std::size_t>(raw_end_ - end_)));
    raw_pos_ = 0;
    raw_end_ = end_;
  }
  seal();
}

// ============================================================================ positions and
// refusals

std::uint64_t window::line_of(const char* where) const {
  // The decoder has counted every line end up to end_; those at or after `where` do not count.
  std::uint64_t later =
      static_cast<std::uint64_t>(std::count(where, static_cast<const char*>(end_), '\n'));
#ifdef GPXWKT_CHECK_SHORTCUTS
  // Fenced, the text goes on past end_: the byte kept aside, then the rest.
  if (fenced_ && end_ != fence_end_) {
    later += fence_saved_ == '\n';
    later += static_cast<std::uint64_t>(
        std::count(static_cast<const char*>(end_ + 1), static_cast<const char*>(fence_end_), '\n'));
  }
#endif
  return 1 + lines_.newlines - later;
}

std::uint64_t window::column_before(const char* where) const {
  const char* const base = buf_.get();
  const char* const last_nl = last_newline(base, static_cast<std::size_t>(where - base));
  // Characters are the bytes that do not continue a UTF-8 sequence.
  const char* const from = last_nl ? last_nl + 1 : base;
  return (last_nl ? 0 : column_base_) + static_cast<std::uint64_t>(where - from) -
         count_continuations(from, where);
}

void window::fail_at(const char* where, xml_errc code, const std::string& what) {
  const position pos = position_of(where);
  throw xml_error(code, what, pos.line, pos.column);
}

position window::position_of(const char* where) const {
  return position{line_of(where), column_before(where) + 1};
}

position window::position_after_last(const char* where) {
  if (asked_at_ == nullptr && sliding_) {
    // Before a slide the places asked lie shortly before the cursor: counted back from it. Only
    // when asked, so that a slide costs nothing more when no place waits, as on every piece
    // read while the window holds one long item.
    keep_column_ = column_before(p_);
    keep_column_known_ = true;
    asked_at_ = p_;
    asked_ = position{line_of(p_), keep_column_ + 1};
  }
  if (asked_at_ == nullptr) {
    asked_ = position_of(where);
  } else if (where >= asked_at_) {
    const char* const last_nl =
        last_newline(asked_at_, static_cast<std::size_t>(where - asked_at_));
    const char* from = asked_at_;
    if (last_nl != nullptr) {
      asked_.line += static_cast<std::uint64_t>(std::count(from, last_nl + 1, '\n'));
      asked_.column = 1;
      from = last_nl + 1;
    }
    asked_.column += static_cast<std::uint64_t>(where - from) - count_continuations(from, where);
  } else {
    const auto between = static_cast<std::size_t>(asked_at_ - where);
    if (std::memchr(where, '\n', between) == nullptr) {
      asked_.column -= between - count_continuations(where, asked_at_);
    } else {
      asked_.line -= static_cast<std::uint64_t>(std::count(where, asked_at_, '\n'));
      asked_.column = column_before(where) + 1;
    }
  }
  asked_at_ = where;
  return asked_;
}

bool window::hold(const char*& at) {
  if (!sliding_ || held_count_ == k_max_held || p_ - at > k_hold) return false;
  for (std::size_t i = 0; i < held_before_count_; ++i) {
    if (held_before_[i].at == &at && held_before_[i].was == at) return false;
  }
  held_[held_count_++] = held_place{&at, nullptr};
  keep_from_ = std::min(keep_from_, at);
  return true;
}

void window::fail_end(const std::string& inside) {
  if (undecodable()) fail_undecodable();
  fail_at(p_, xml_errc::unexpected_end, "the document ends " + inside);
}

void window::fail_undecodable() {
  char buf[160];
  switch (pending_.error) {
    case decode_error::not_a_char:
      std::snprintf(buf, sizeof buf, "character U+%04X is not allowed in XML",
                    static_cast<unsigned>(pending_.code_point));
      fail_at(end_, xml_errc::char_not_allowed, buf);
    case decode_error::non_ascii_byte:
      fail_at(end_, xml_errc::non_ascii_byte, "byte above 0x7F in a US-ASCII document");
    case decode_error::utf8_malformed:
      std::snprintf(buf, sizeof buf,
                    "byte 0x%02X is not valid UTF-8 (a document in another encoding must name it "
                    "in its XML declaration)",
                    static_cast<unsigned>(uc(saved_)));
      fail_at(end_, xml_errc::malformed_utf8, buf);
    case decode_error::utf8_cut:
      fail_at(end_, xml_errc::malformed_utf8, "the input ends inside a UTF-8 sequence");
    case decode_error::utf16_cut_unit:
      fail_at(end_, xml_errc::malformed_utf16, "the input ends inside a UTF-16 code unit");
    case decode_error::utf16_cut_pair:
      fail_at(end_, xml_errc::malformed_utf16, "the input ends inside a UTF-16 surrogate pair");
    case decode_error::utf16_lone_low:
      fail_at(end_, xml_errc::malformed_utf16,
              "UTF-16 low surrogate without a high surrogate before it");
    case decode_error::utf16_lone_high:
      fail_at(end_, xml_errc::malformed_utf16,
              "UTF-16 high surrogate without a low surrogate after it");
    case decode_error::none:
      break;
  }
  throw std::logic_error("no decoding error to report");
}

}  // namespace xml_reader::detail
