// Track points and the ordered list that holds them.
//
// A document can hold tens of millions of points, so their list is built for that: every
// `point_list` keeps its points in one store shared by all lists of its thread, in the order
// they were added, and a list is a run of that store. The store grows in blocks of 2 MiB that
// never move (no copying as a list grows, and the kernel may back them with huge pages, so that
// filling them costs few page faults), and it costs 16 bytes a point plus at most one block.
//
// Lists built one after another, as the extraction builds its segments, each stay one run. A
// list that grows after another list was added to moves its points to the end of the store
// first: correct in any order, but only sequential building is cheap and compact. The store is
// emptied when the last list is destroyed. Each thread has its own store, so documents can be
// converted on several threads at once; a list is used and destroyed on the thread that built it.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "xml_handlers/xml_handlers.hpp"

namespace gpxwkt {

struct point {
  double latitude;
  double longitude;
};

class point_list {
 public:
  class const_iterator {
   public:
    using value_type = point;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const point& operator*() const { return *at_; }
    const point* operator->() const { return at_; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class point_list;
    explicit const_iterator(std::size_t index);
    const point* at_ = nullptr;
    std::size_t index_ = 0;  // in the store
  };

  point_list() noexcept;
  point_list(std::initializer_list<point> points);
  point_list(const point_list& other);
  point_list(point_list&& other) noexcept;
  point_list& operator=(const point_list& other);
  point_list& operator=(point_list&& other) noexcept;
  ~point_list();

  void push_back(const point& p);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const point& operator[](std::size_t i) const;
  const_iterator begin() const { return const_iterator(first_); }
  const_iterator end() const { return const_iterator(first_ + size_); }

  // Where the points begin in the store: they are its points [store_index(), + size()).
  std::size_t store_index() const { return first_; }

 private:
  std::size_t first_ = 0;  // where the run begins in the store
  std::size_t size_ = 0;
};

// The lists alive on the calling thread: all of them refer to its store.
std::size_t live_point_lists();

// Gives back the memory of the calling thread's store that holds its points [0, `end`), in whole
// blocks (the block `end` falls in is kept). For a caller that has copied the points out of
// every list alive and looks at those points no more: the lists may be destroyed, moved or
// emptied afterwards, but not read, copied or added to. Lists built afterwards are unaffected.
void release_points_before(std::size_t end);

}  // namespace gpxwkt

// The extraction's collectors gather points into a point_list.
template <>
struct xml_handlers::list_of<gpxwkt::point> {
  using type = gpxwkt::point_list;
};
