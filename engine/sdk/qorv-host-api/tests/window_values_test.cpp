// The rules of the window-side values: local-lighting telemetry as a table of
// one broken rule per row, and the input snapshot's key helpers.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_host_api/window_values.h"

namespace qorv_host_api {
namespace window_values_test {
namespace {

using T = LocalLightingTelemetry;

// 40 lights offered, 32 kept of a budget of 48, 8 per cluster over 200
// clusters, submitted.
T telemetry() { return {40, 32, 48, 8, 200, 1500, 12, 4096, 2.5f, 1, 1}; }

TEST(LocalLightingTelemetry, EveryRule) {
  // NaN and infinity need rows of their own: every ordered comparison with NaN is false and
  // infinity is greater than zero, so a plain test for a positive cell size treats the two
  // differently, yet both must be refused.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::string name;
    std::function<void(T&)> change;
    bool well_formed;
  };
  // Limits are probed from both sides where a row pair allows it: 128 source lights pass and 129
  // fail. The reference limit is lights_per_cluster x 256, not x populated_clusters: with 8 lights
  // per cluster 2048 references pass although 200 populated clusters would allow only 1600. With 0
  // lights per cluster the limit drops to 0, so the 1500 references of the starting value are too
  // many.
  const Row rows[] = {
      {"as captured", [](T&) {}, true},
      {"128 source lights", [](T& t) { t.source_lights = 128; }, true},
      {"129 source lights", [](T& t) { t.source_lights = 129; }, false},
      {"more selected than offered", [](T& t) { t.selected_lights = 41; }, false},
      {"budget below the selection", [](T& t) { t.source_budget = 31; }, false},
      {"budget equal to the selection", [](T& t) { t.source_budget = 32; }, true},
      {"budget 64", [](T& t) { t.source_budget = 64; }, true},
      {"budget 65", [](T& t) { t.source_budget = 65; }, false},
      {"9 lights per cluster", [](T& t) { t.lights_per_cluster = 9; }, false},
      {"257 populated clusters", [](T& t) { t.populated_clusters = 257; }, false},
      {"references at 8 x 256", [](T& t) { t.cluster_references = 2048; }, true},
      {"references beyond lights per cluster x 256", [](T& t) { t.cluster_references = 2049; }, false},
      {"references with no lights per cluster", [](T& t) { t.lights_per_cluster = 0; }, false},
      {"any overflow", [](T& t) { t.overflow = 0xFFFFFFFF; }, true},
      {"no uniform bytes while valid", [](T& t) { t.uniform_bytes = 0; }, false},
      {"16,384 uniform bytes", [](T& t) { t.uniform_bytes = 16384; }, true},
      {"16,385 uniform bytes", [](T& t) { t.uniform_bytes = 16385; }, false},
      {"zero cell size with lights", [](T& t) { t.cell_size = 0.0f; }, false},
      {"negative cell size", [](T& t) { t.cell_size = -1.0f; }, false},
      {"NaN cell size", [nan](T& t) { t.cell_size = nan; }, false},
      {"infinite cell size", [inf](T& t) { t.cell_size = inf; }, false},
      {"valid 2", [](T& t) { t.valid = 2; }, false},
      {"submitted 2", [](T& t) { t.submitted = 2; }, false},
      {"valid, not submitted", [](T& t) { t.submitted = 0; }, true},
      {"valid without lights, submitted", [](T& t) { t.selected_lights = 0; t.cell_size = 0.0f; }, false},
      {"valid without lights, not submitted", [nan](T& t) { t.selected_lights = 0; t.cell_size = nan; t.submitted = 0; },
       true},
      {"not valid, submitted", [](T& t) { t.valid = 0; }, false},
      {"not valid: uniform bytes and cell size are free",
       [nan](T& t) { t.valid = 0; t.submitted = 0; t.uniform_bytes = 0; t.cell_size = nan; }, true},
      {"not valid: the counts still hold", [](T& t) { t.valid = 0; t.submitted = 0; t.source_lights = 200; }, false},
      {"all zero", [](T& t) { t = T{}; }, true},
  };
  for (const Row& row : rows) {
    // EXPECT_EQ does not end the loop on a failure, so the trace is what ties each failure to its
    // row.
    SCOPED_TRACE(row.name);
    // Every row changes a fresh copy, so no change carries over into the next row.
    T t = telemetry();
    row.change(t);
    EXPECT_EQ(t.well_formed(), row.well_formed);
  }
}

// Key k is bit k % 64 of word k / 64 in held_keys.
TEST(HostInputSnapshot, KeyHelpers) {
  HostInputSnapshot s;
  // Sets bits 1 and 3 of word 0, so keys 1 and 3 are held and key 2 between them is not.
  s.held_keys[0] = 0b1010;
  // Bit 28 of word 5 is key 5 x 64 + 28 = 348.
  s.held_keys[5] = std::uint64_t{1} << 28;
  EXPECT_TRUE(s.key_held(1));
  EXPECT_FALSE(s.key_held(2));
  EXPECT_TRUE(s.key_held(348));
  // 384 is 6 x 64, the first key after word 5; it must read as not held.
  EXPECT_FALSE(s.key_held(384)) << "past the bitset";
  // Two keys from word 0 and one from word 5.
  EXPECT_EQ(s.held_key_count(), 3u);
  EXPECT_TRUE(s.controller_list().empty());
  // Only the count is set, so the view's length must follow text_count and not the characters
  // stored.
  s.text_count = 2;
  EXPECT_EQ(s.text_characters().size(), 2u);
}

}  // namespace
}  // namespace window_values_test
}  // namespace qorv_host_api
