/*
 * Checks a vector whose capacity is fixed at creation: pushes and resizes past it return an error
 * that carries the capacity and leave the contents alone. The copy and move tests also follow the
 * storage, using the data pointer and a global allocation count to show that filling up to
 * capacity never allocates. Their steps build on each other, so later sizes depend on earlier
 * fills.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qorv_testing/counting_allocator.h"
#include "veva_varu/bounded_vec.h"

namespace bounded_vec_test {
using veva_varu::BoundedVec;
using veva_varu::CapacityError;

TEST(BoundedVec, CapacityZeroRefusesEveryPush) {
  auto v = BoundedVec<int>::with_capacity(0);
  EXPECT_EQ(v.push(1).error(), CapacityError{0});
  EXPECT_EQ(v.push(2).error(), CapacityError{0});
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(veva_varu::debug_string(CapacityError{0}), "CapacityError { capacity: 0 }");
}

TEST(BoundedVec, FillsToCapacityThenRefusesWithoutChange) {
  auto v = BoundedVec<int>::with_capacity(3);
  // Kept from before the first push, to compare once the vector is full.
  const int* storage = v.data();
  ASSERT_TRUE(v.push(1));
  ASSERT_TRUE(v.push(2));
  ASSERT_TRUE(v.push(3));
  EXPECT_TRUE(v.full());
  EXPECT_EQ(v.push(4).error(), CapacityError{3});
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v.data(), storage) << "appending reallocated";
}

TEST(BoundedVec, TryResizeGrowsWithZerosTruncatesAndRefusesPastCapacity) {
  auto v = BoundedVec<std::uint8_t>::with_capacity(8);
  // A non-zero first element shows that growing keeps old contents and zeroes just the seven new
  // ones.
  ASSERT_TRUE(v.push(7));
  ASSERT_TRUE(v.try_resize(8));
  EXPECT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0], 7);
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(v[i], 0);
  EXPECT_EQ(v.try_resize(9).error(), CapacityError{8});
  EXPECT_EQ(v.size(), 8u);
  ASSERT_TRUE(v.try_resize(2));
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.as_slice()[0], 7);
}

// Fills `v` to its capacity; true when no push allocated.
template <typename T>
bool fills_without_allocating(BoundedVec<T>& v, const T& value) {
  // Two witnesses are needed: the count catches an allocation made anywhere during the pushes, the
  // pointer catches elements that moved to another block.
  const std::uint64_t before = qorv_testing::allocation_count();
  const T* storage = v.data();
  while (!v.full()) {
    if (!v.push(value)) return false;
  }
  return qorv_testing::allocation_count() == before && v.data() == storage;
}

TEST(BoundedVec, ACopyKeepsTheCapacityAndItsReservedStorage) {
  auto original = BoundedVec<std::string>::with_capacity(40);
  ASSERT_TRUE(original.push("first element, long enough to live on the heap"));
  ASSERT_TRUE(original.push("second"));

  BoundedVec<std::string> constructed(original);
  EXPECT_EQ(constructed.capacity(), 40u);
  ASSERT_EQ(constructed.size(), 2u);
  EXPECT_EQ(constructed[0], original[0]);
  // The pushed string is empty because copying it needs no heap; a long one would raise the count
  // even though the vector itself did not grow.
  EXPECT_TRUE(fills_without_allocating(constructed, std::string()));

  // Assignment over a vector of another capacity takes the source's.
  auto assigned = BoundedVec<std::string>::with_capacity(3);
  ASSERT_TRUE(assigned.push("old"));
  assigned = original;
  EXPECT_EQ(assigned.capacity(), 40u);
  ASSERT_EQ(assigned.size(), 2u);
  EXPECT_EQ(assigned[1], "second");
  EXPECT_TRUE(fills_without_allocating(assigned, std::string()));

  const auto& same = assigned;
  assigned = same;  // self-assignment changes nothing
  EXPECT_EQ(assigned.capacity(), 40u);
  // The copy brought two elements and the fill above added 38, while the original still has two.
  EXPECT_EQ(assigned.size(), 40u);
  EXPECT_EQ(original.size(), 2u) << "copies are independent";
}

TEST(BoundedVec, AMoveTakesTheStorageAndLeavesAnEmptyVectorOfCapacityZero) {
  auto source = BoundedVec<int>::with_capacity(16);
  ASSERT_TRUE(source.push(5));
  const int* storage = source.data();
  BoundedVec<int> moved(std::move(source));
  EXPECT_EQ(moved.capacity(), 16u);
  EXPECT_EQ(moved.data(), storage);
  // Adds fifteen ones behind the 5 that came along with the storage.
  EXPECT_TRUE(fills_without_allocating(moved, 1));
  EXPECT_EQ(moved[0], 5);

  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.capacity(), 0u);
  EXPECT_EQ(source.push(1).error(), CapacityError{0});

  auto target = BoundedVec<int>::with_capacity(2);
  target = std::move(moved);
  EXPECT_EQ(target.capacity(), 16u);
  // Still the block first reserved for source, now handed on by two moves; the target's own
  // capacity of 2 is gone.
  EXPECT_EQ(target.data(), storage);
  EXPECT_EQ(moved.capacity(), 0u);
  EXPECT_TRUE(moved.empty());
}

}  // namespace bounded_vec_test
