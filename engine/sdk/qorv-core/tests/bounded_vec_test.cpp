#include <gtest/gtest.h>

#include <cstdint>

#include "veva_varu/bounded_vec.h"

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
