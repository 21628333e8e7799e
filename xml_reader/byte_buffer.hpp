// A growable byte buffer for the reader's items: appends are a size check and a copy, and the
// capacity is kept across clears, so that steady-state parsing allocates nothing. Private to the
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace xml_reader::detail {

class byte_buffer {
 public:
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  char& operator[](std::size_t i) { return data_[i]; }
  char operator[](std::size_t i) const { return data_[i]; }
  operator std::string_view() const { return {data_.get(), size_}; }
  std::string substr(std::size_t pos) const { return {data_.get() + pos, size_ - pos}; }

  [[gnu::always_inline]] void append(const char* first, const char* last) {
    append(first, static_cast<std::size_t>(last - first));
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  [[gnu::always_inline]] void append(const char* s, std::size_t n) {
    if (n == 0) return;  // memcpy must not see the null pointer of a buffer never grown
    if (cap_ - size_ < n) grow(n);
    char* d = data_.get() + size_;
    // Names and values are mostly short: copied inline, without a call.
    if (n <= 16) {
      copy_short(d, s, n);
    } else {
      std::memcpy(d, s, n);
    }
    size_ += n;
  }
  byte_buffer& operator+=(char c) {
    if (size_ == cap_) grow(1);
    data_[size_++] = c;
    return *this;
  }
  byte_buffer& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  void assign(std::string_view s) {
    clear();
    append(s);
  }
  // Shrinks to `n` bytes (never grows).
  void resize(std::size_t n) {
    if (n < size_) size_ = n;
  }
  // Room for `n` more bytes, to be written at the returned place and then counted with
  // `added`; nothing is zeroed.
  char* room(std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void added(std::size_t n) { size_ += n; }
  // Drops the first `n` bytes.
  void drop_front(std::size_t n) {
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }

 private:
  // Copies 1 to 16 bytes as two overlapping loads and stores, reading and writing nothing outside
  // the n bytes.
  [[gnu::always_inline]] static void copy_short(char* d, const char* s, std::size_t n) {
    if (n >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, s, 8);
      std::memcpy(&tail, s + n - 8, 8);
      std::memcpy(d, &head, 8);
      std::memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, s, 4);
      std::memcpy(&tail, s + n - 4, 4);
      std::memcpy(d, &head, 4);
      std::memcpy(d + n - 4, &tail, 4);
    } else {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }

  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t cap = cap_ == 0 ? 256 : 2 * cap_;
    while (cap - size_ < n) cap *= 2;
    std::unique_ptr<char[]> fresh(new char[cap]);  // not zeroed
    if (size_ != 0) std::memcpy(fresh.get(), data_.get(), size_);
    data_ = std::move(fresh);
    cap_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace xml_reader::detail
