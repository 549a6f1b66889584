// The population export's argument checks and its refusal without a server
// lane; what a listening server reports is shown by the process tests
// (entries/qorv-headless-main/tests/worker_files_process_test.cpp).
#include "qorv_headless_ffi/population.h"

#include <gtest/gtest.h>

#include "qorv_server/server_application.h"

namespace population_export_test {
namespace {

TEST(PopulationExport, RefusesABadRecordAndAnApplicationWithoutALane) {
  qorv_server::ServerApplication application;
  HeadlessPopulationSnapshotV1 record{};
  record.version = 1;
  record.size = 92;
  EXPECT_EQ(qorvHeadlessReadPopulationV1(nullptr, &record), 1u);
  EXPECT_EQ(qorvHeadlessReadPopulationV1(&application, nullptr), 1u);
  for (const auto& [version, size] : {std::pair{2u, 92u}, std::pair{1u, 91u}, std::pair{0u, 0u}}) {
    HeadlessPopulationSnapshotV1 other{};
    other.version = version;
    other.size = size;
    EXPECT_EQ(qorvHeadlessReadPopulationV1(&application, &other), 1u) << version << " " << size;
  }
  // No lane, no runtime of its own: it cannot report, and the record stays
  // as it was.
  record.bot_slots = 77;
  EXPECT_EQ(qorvHeadlessReadPopulationV1(&application, &record), 4u);
  EXPECT_EQ(record.bot_slots, 77);
}

}  // namespace

}  // namespace population_export_test
