// point_list: lists share one store, so what matters is that each list keeps its own points in
// order whatever the order of building, across the store's block boundaries, through copies and
// moves, and after other lists are gone.
#include "main/points.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace {

using gpxwkt::point;
using gpxwkt::point_list;

point nth(std::size_t list, std::size_t i) {
  return {static_cast<double>(list), static_cast<double>(i)};
}

// The list holds exactly nth(list, 0..count-1), by iteration and by index.
void expect_points(const point_list& l, std::size_t list, std::size_t count) {
  ASSERT_EQ(l.size(), count);
  std::size_t i = 0;
  for (const point& p : l) {
    ASSERT_EQ(p.latitude, static_cast<double>(list)) << "point " << i;
    ASSERT_EQ(p.longitude, static_cast<double>(i)) << "point " << i;
    ++i;
  }
  ASSERT_EQ(i, count);
  for (std::size_t k = 0; k < count; k += 997) EXPECT_EQ(l[k].longitude, static_cast<double>(k));
}

// More than one block of the store (131,072 points), so that runs cross block boundaries.
constexpr std::size_t many = 300'000;

TEST(PointList, SequentialListsKeepTheirPoints) {
  std::vector<point_list> lists(4);
  const std::size_t sizes[] = {many, 0, 1, many / 3};
  for (std::size_t l = 0; l < 4; ++l) {
    for (std::size_t i = 0; i < sizes[l]; ++i) lists[l].push_back(nth(l, i));
  }
  for (std::size_t l = 0; l < 4; ++l) expect_points(lists[l], l, sizes[l]);
}

TEST(PointList, InterleavedListsKeepTheirPoints) {
  point_list a, b, c;
  // Each interleaved push moves a list's points: quadratic, so kept small.
  for (std::size_t i = 0; i < 2'000; ++i) {
    a.push_back(nth(0, i));
    if (i % 3 == 0) b.push_back(nth(1, i / 3));
    if (i % 100 == 0) c.push_back(nth(2, i / 100));
  }
  expect_points(a, 0, 2'000);
  expect_points(b, 1, 667);
  expect_points(c, 2, 20);
}

TEST(PointList, CopiesAndMovesAreIndependent) {
  point_list original;
  for (std::size_t i = 0; i < 1000; ++i) original.push_back(nth(5, i));
  point_list copy = original;
  copy.push_back(nth(5, 1000));
  original.push_back(nth(5, 1000));
  original.push_back(nth(5, 1001));
  expect_points(copy, 5, 1001);
  expect_points(original, 5, 1002);

  point_list moved = std::move(copy);
  expect_points(moved, 5, 1001);
  moved.push_back(nth(5, 1001));
  expect_points(moved, 5, 1002);

  point_list assigned{{9, 0}};
  assigned = original;
  expect_points(assigned, 5, 1002);
  assigned = point_list{{7, 0}, {7, 1}};
  expect_points(assigned, 7, 2);
}

// A list assigned to itself keeps its points, by copy and by move (the standard library's
// containers only promise a valid state for the move; this list keeps them), and stays usable.
TEST(PointList, AssignedToItselfKeepsItsPoints) {
  point_list l;
  for (std::size_t i = 0; i < 1000; ++i) l.push_back(nth(6, i));
  point_list& same = l;  // through a reference, so that no compiler warns of the self-move
  l = std::move(same);
  expect_points(l, 6, 1000);
  l = same;
  expect_points(l, 6, 1000);
  point_list other;
  other.push_back(nth(7, 0));  // after l in the store: l's next point moves its run
  l.push_back(nth(6, 1000));
  expect_points(l, 6, 1001);
  expect_points(other, 7, 1);
}

TEST(PointList, NewListsAfterEveryListIsGone) {
  {
    point_list first;
    for (std::size_t i = 0; i < many; ++i) first.push_back(nth(1, i));
  }
  // The store starts over, reusing its first block: new lists see only their own points.
  point_list second;
  for (std::size_t i = 0; i < many; ++i) second.push_back(nth(2, i));
  expect_points(second, 2, many);
}

TEST(PointList, GivenBackBlocksLeaveTheRestAndTheNextLists) {
  {
    std::vector<point_list> lists(3);
    const std::size_t sizes[] = {many, 10, many};  // the second list in the store's third block
    for (std::size_t l = 0; l < 3; ++l) {
      for (std::size_t i = 0; i < sizes[l]; ++i) lists[l].push_back(nth(l, i));
    }
    EXPECT_EQ(gpxwkt::live_point_lists(), 3u);
    // The first list copied out: its blocks go, up to the one the second list begins in.
    gpxwkt::release_points_before(lists[1].store_index());
    expect_points(lists[1], 1, 10);
    expect_points(lists[2], 2, many);
    // Once more over the same blocks, then past the end of the store: every block goes.
    gpxwkt::release_points_before(lists[1].store_index());
    gpxwkt::release_points_before(static_cast<std::size_t>(-1));
  }
  // The store starts over without the blocks it gave back.
  point_list next;
  for (std::size_t i = 0; i < many; ++i) next.push_back(nth(3, i));
  expect_points(next, 3, many);
}

}  // namespace
