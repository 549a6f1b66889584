// Admission shares nothing and a prepared ship is read without locks: eight
// threads admit the same bytes at once, then read one shared ship at once.
// Built into the thread-sanitizer run (make tsan) as well as the normal one.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/ship_fixture.h"
#include "vevo_daza_dove/prepare.h"

namespace concurrent_admission_test {
namespace {

using namespace vevo_daza_dove;

constexpr int kThreads = 8;

TEST(ConcurrentAdmission, EightThreadsAdmitTheSameBytesAlike) {
  const std::string bytes = ship_fixture::golden_manifest_text();
  // The vector has its full size before any thread starts, and each thread writes only its own
  // element, so neither a reallocation nor a shared write can race.
  std::vector<std::optional<ShipResult<PreparedShip>>> results(kThreads);
  {
    // The inner scope matters: jthread joins in its destructor, so all writes are finished before
    // the results are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 4; ++round) results[t] = prepare(bytes);
      });
    }
  }
  ASSERT_TRUE(results[0] && *results[0]);
  const PreparedShip& first = **results[0];
  for (int t = 1; t < kThreads; ++t) {
    ASSERT_TRUE(results[t] && *results[t]) << t;
    const PreparedShip& ship = **results[t];
    EXPECT_EQ(ship.manifest(), first.manifest());
    EXPECT_EQ(ship.weapon_rig(), first.weapon_rig());
    EXPECT_EQ(ship.artifact_identity(), first.artifact_identity());
    EXPECT_EQ(ship.manifest_sha256(), first.manifest_sha256());
  }
}

TEST(ConcurrentAdmission, RefusalsAreAlikeAcrossThreads) {
  std::string bytes = ship_fixture::golden_manifest_text();
  // The length 11 covers the quoted name, the colon, the space and the digit. If the text were not
  // found, replace would throw.
  bytes.replace(bytes.find("\"schema\": 4"), 11, "\"schema\": 5");
  std::vector<std::optional<ShipDataError>> errors(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto r = prepare(bytes);
        // A thread that is wrongly admitted leaves its slot empty, which the ASSERT below catches.
        if (!r) errors[t] = r.error();
      });
    }
  }
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (ShipDataError{ShipDataErrorKind::UnsupportedSchema, "unsupported Keelwright runtime schema"}));
  }
}

TEST(ConcurrentAdmission, OneSharedShipIsReadFromEightThreads) {
  auto admitted = prepare(ship_fixture::golden_manifest_text());
  ASSERT_TRUE(admitted);
  const auto ship = std::make_shared<const PreparedShip>(std::move(*admitted));
  const auto expected = ship->plasma_muzzle_frame(0, 0.125f);
  std::vector<int> agreed(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread holds its own copy of the shared pointer and counts in its own integer.
      threads.emplace_back([&, t, ship] {
        for (int i = 0; i < 500; ++i) {
          // The comparison is made for indices 0 to 499, so all of them must give the frame of
          // index 0.
          agreed[t] += ship->plasma_muzzle_frame(i, 0.125f) == expected;
          agreed[t] += ship->rocket_cell_frame(i).has_value();
          agreed[t] += ship->cannon_pitch_node_frame(0.125f).has_value();
        }
      });
    }
  }
  // 500 rounds with three checks each make 1500.
  for (const int n : agreed) EXPECT_EQ(n, 1500);
}

}  // namespace

}  // namespace concurrent_admission_test
