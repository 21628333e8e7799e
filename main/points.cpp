#include "main/points.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "main/platform.hpp"

namespace gpxwkt {

namespace {

// The points of all lists, in blocks of 2 MiB aligned to 2 MiB.
class point_store {
 public:
  static constexpr std::size_t block_bits = 17;
  static constexpr std::size_t block_points = std::size_t{1} << block_bits;
  static constexpr std::size_t block_bytes = block_points * sizeof(point);
  static_assert(block_bytes == 2 * 1024 * 1024);

  point_store() = default;
  point_store(const point_store&) = delete;
  point_store& operator=(const point_store&) = delete;
  ~point_store() {
    for (point* b : blocks_) release(b);
  }

  std::size_t size() const { return size_; }
  point* block_of(std::size_t index) const {
    const std::size_t b = index >> block_bits;
    return b < blocks_.size() && blocks_[b] != nullptr ? blocks_[b] + (index & (block_points - 1))
                                                       : nullptr;
  }
  const point& at(std::size_t index) const {
    return blocks_[index >> block_bits][index & (block_points - 1)];
  }

  void append(const point& p) {
    if ((size_ >> block_bits) == blocks_.size()) add_block();
    blocks_[size_ >> block_bits][size_ & (block_points - 1)] = p;
    ++size_;
  }

  void list_created() { ++lists_; }
  // With no list left, nothing refers to the points: the store starts over, keeping one block
  // (unless it was given back).
  void list_destroyed() {
    if (--lists_ != 0) return;
    size_ = 0;
    while (blocks_.size() > 1 || (!blocks_.empty() && blocks_.back() == nullptr)) {
      release(blocks_.back());
      blocks_.pop_back();
    }
  }
  std::size_t lists() const { return lists_; }

  // Frees the blocks wholly before the point `end`; they stay in the list of blocks as null
  // pointers until the store starts over, so that the indices of the later points hold.
  void release_before(std::size_t end) {
    const std::size_t whole = std::min(end, size_) >> block_bits;
    for (std::size_t b = 0; b < whole; ++b) {
      if (blocks_[b] == nullptr) continue;
      // The allocator may keep a block this size in its heap once freed, resident: its pages go
      // back to the system first.
      platform::discard_pages(blocks_[b], block_bytes);
      release(blocks_[b]);
      blocks_[b] = nullptr;
    }
  }

 private:
  void add_block() {
    blocks_.reserve(blocks_.size() + 1);
    // The language's aligned allocation, which every C++ library has (aligned_alloc is absent
    // from Windows' C runtime); it fails with bad_alloc.
    void* block = ::operator new(block_bytes, block_alignment);
    // The first block stays in small pages, so that a short document touches only what it uses;
    // from the second on, the store is big enough for huge pages to pay. A kernel without them
    // declines the advice, which changes nothing else.
    if (!blocks_.empty()) platform::advise_huge_pages(block, block_bytes);
    blocks_.push_back(static_cast<point*>(block));
  }

  static constexpr std::align_val_t block_alignment{block_bytes};
  static void release(point* block) {
    if (block != nullptr) ::operator delete(block, block_alignment);
  }

  std::vector<point*> blocks_;
  std::size_t size_ = 0;
  std::size_t lists_ = 0;
};

// One store per thread, so that threads converting documents at once never share one. It is made
// at the thread's first use and freed when the thread ends. It is not a thread_local object
// itself: mingw-w64's GCC frees a thread's thread_local storage before it runs the destructors of
// the objects in it, so the store's destructor would read its list of blocks from freed memory
// and free whatever the heap had written there. Only a plain pointer is thread_local, and the
// platform frees the store at the thread's end without reading thread-local storage. (The two
// small allocations of a thread's first use throw bad_alloc when they fail, which ends the program
// from point_list's noexcept constructors, as failing to register a thread_local's destructor
// would.)
[[gnu::noinline, gnu::cold]] point_store* new_store() {
  auto made = std::make_unique<point_store>();
  platform::at_thread_exit([](void* p) { delete static_cast<point_store*>(p); }, made.get());
  return made.release();
}

point_store& store() {
  thread_local point_store* s = nullptr;
  if (s == nullptr) [[unlikely]] {
    s = new_store();
  }
  return *s;
}

}  // namespace

point_list::const_iterator::const_iterator(std::size_t index)
    : at_(store().block_of(index)), index_(index) {}

point_list::const_iterator& point_list::const_iterator::operator++() {
  ++index_;
  // Within a block the next point is the next in memory; a block's end looks up the next block.
  if ((index_ & (point_store::block_points - 1)) != 0) {
    ++at_;
  } else {
    at_ = store().block_of(index_);
  }
  return *this;
}

point_list::point_list() noexcept {
  store().list_created();
}

point_list::point_list(std::initializer_list<point> points) : point_list() {
  for (const point& p : points) push_back(p);
}

point_list::point_list(const point_list& other) : point_list() {
  for (const point& p : other) push_back(p);
}

point_list::point_list(point_list&& other) noexcept : first_(other.first_), size_(other.size_) {
  store().list_created();
  other.size_ = 0;
}

point_list& point_list::operator=(const point_list& other) {
  if (this != &other) {
    size_ = 0;
    for (const point& p : other) push_back(p);
  }
  return *this;
}

point_list& point_list::operator=(point_list&& other) noexcept {
  first_ = other.first_;
  size_ = other.size_;
  if (this != &other) other.size_ = 0;
  return *this;
}

point_list::~point_list() {
  store().list_destroyed();
}

void point_list::push_back(const point& p) {
  point_store& s = store();
  if (size_ == 0) {
    first_ = s.size();
  } else if (first_ + size_ != s.size()) {
    // Another list grew since: this one's points move to the end, so that the run stays whole.
    const std::size_t from = first_;
    first_ = s.size();
    for (std::size_t i = 0; i < size_; ++i) {
      const point q = s.at(from + i);
      s.append(q);
    }
  }
  s.append(p);
  ++size_;
}

const point& point_list::operator[](std::size_t i) const {
  return store().at(first_ + i);
}

std::size_t live_point_lists() {
  return store().lists();
}

void release_points_before(std::size_t end) {
  store().release_before(end);
}

}  // namespace gpxwkt
