// The collision contract report of the shipped ship: the embedded manifest,
// the four expectations, the failures, and the 56-byte record of the export.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_entry_abi/collision_contract_record.h"
#include "qorv_runtime/collision_contract_export.h"
#include "qorv_runtime/shipping_collision_contract.h"
#include "qorv_testing/files.h"

namespace qorv_runtime::shipping_collision_contract {
namespace collision_contract_test {
namespace {

namespace contact = physical_ship_sweep::compound_contact;
namespace record_layout = qorv_entry_abi::collision_contract_record;

const std::string kManifest = std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json";
const std::string kGoldenRecord =
    std::string(QORV_SOURCE_DIR) + "/products/qorv-runtime/tests/data/collision_contract_record.bin";

TEST(ShippingCollisionContract, TheEmbeddedManifestIsTheShippedFile) {
  const std::vector<std::uint8_t> file = qorv_testing::read_file(kManifest);
  const std::span<const std::uint8_t> embedded = embedded_ship_manifest();
  // The sizes must agree before the comparison below, which reads as many bytes from the file as
  // the embedded manifest has.
  ASSERT_EQ(embedded.size(), file.size());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), file.begin()));
}

TEST(ShippingCollisionContract, AllFourExpectationsHoldForTheShippedShip) {
  const auto report = shipping_collision_contract_report();
  ASSERT_TRUE(report) << message(report.error());
  EXPECT_EQ(std::string(report->product_identity.begin(), report->product_identity.end()), "68e51990d98f3ebcc6f9ea0d");
  EXPECT_EQ(report->shape_count, 9u);
  EXPECT_EQ(report->shield_radius_millimeters, 10429u);
  EXPECT_EQ(report->expectations, (ContractExpectations{true, true, true, true}));
  // Building the report from the file must give the same result as the embedded bytes, fields and
  // success alike.
  EXPECT_EQ(collision_contract_report(qorv_testing::read_file(kManifest)), report);
}

TEST(ShippingCollisionContract, EachExpectationCanFail) {
  // The second triple holds half extents: centred at x = 4.7 the slab begins at 4.7 - 4.0 = 0.7,
  // inside the pillar's edge at 1.0.
  const contact::CollisionBox slab{{0.0f, 0.0f, 0.0f}, {4.0f, 1.0f, 3.0f}};
  struct Case {
    const char* what;
    std::vector<contact::CollisionBox> hull;
    std::uint32_t radius;
    ContractExpectations verdicts;
  };
  const Case cases[] = {
      // x from 0.7 at 4.7 and from 1.0 (touching) at 5.0; z 0.5..6.5 against the pillar's -1..1.
      {"a hull reaching the pillar in both places", {slab}, 10429, {false, true, true, true}},
      {"a hull too small to reach it", {{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}}, 10429, {true, false, true, true}},
      {"no shield", {slab}, 0, {false, true, true, false}},
      {"no hull", {}, 1000, {true, false, true, true}},
  };
  // Touching counts as reaching, so the slab breaks the first expectation, while the small hull,
  // which begins at 3.7 or 4.0, breaks the second. A radius of 0 breaks the fourth as well. One
  // false verdict is enough to make all_hold() false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ContractExpectations verdicts = contract_expectations(c.hull, c.radius);
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_FALSE(verdicts.all_hold());
  }
}

TEST(ShippingCollisionContract, ARefusedManifestCarriesItsError) {
  std::vector<std::uint8_t> bytes = qorv_testing::read_file(kManifest);
  // Half a manifest cannot be read as ship data, so the error must carry the loader's own error,
  // and message() must pass its text on unchanged.
  bytes.resize(bytes.size() / 2);
  const auto report = collision_contract_report(bytes);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().failure, CollisionContractFailure::ShipData);
  EXPECT_FALSE(message(report.error()).empty());
  EXPECT_EQ(message(report.error()), vevo_daza_dove::display(report.error().ship_data));
}

// Stands in for a report whose expectations do not hold; the export maps it to status 4.
std::expected<CollisionContractReport, CollisionContractError> failing_report() {
  return std::unexpected(CollisionContractError{CollisionContractFailure::Expectation, {}, {}});
}

// Throws before there is any report, to show that the export turns an exception into status 5
// instead of letting it out.
std::expected<CollisionContractReport, CollisionContractError> throwing_report() {
  throw std::runtime_error("report failed inside");
}

TEST(CollisionContractExport, WritesTheRecordFieldByField) {
  record_layout::RecordBytes record{};
  ASSERT_EQ(qorvCollisionContractReportV1(record.data()), 0u);
  // The byte comparison pins the layout itself; decoding alone would still pass if encode and
  // decode moved a field together.
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), qorv_testing::read_file(kGoldenRecord));

  const record_layout::CollisionContractRecord fields = record_layout::decode(record);
  EXPECT_EQ(fields.version, 1u);
  EXPECT_EQ(fields.size, 56u);
  EXPECT_EQ(std::string(fields.product_identity.begin(), fields.product_identity.end()), "68e51990d98f3ebcc6f9ea0d");
  EXPECT_EQ(fields.shape_count, 9u);
  EXPECT_EQ(fields.shield_radius_millimeters, 10429u);
  EXPECT_EQ(fields.verdicts, (std::array<std::uint32_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(record_layout::encode(fields), record);
}

TEST(CollisionContractExport, StatusesForANullRecordAFailureAndAThrow) {
  EXPECT_EQ(qorvCollisionContractReportV1(nullptr), 1u);
  record_layout::RecordBytes record{};
  // A recognisable fill, so that a write to the record before a failure is noticed would show up
  // in the comparisons below.
  record.fill(0xAB);
  const record_layout::RecordBytes untouched = record;
  EXPECT_EQ(report_into_record(record.data(), failing_report), 4u);
  EXPECT_EQ(record, untouched);
  EXPECT_EQ(report_into_record(record.data(), throwing_report), 5u);
  EXPECT_EQ(record, untouched);
  // The null record wins over the throwing report: the status is 1, not 5.
  EXPECT_EQ(report_into_record(nullptr, throwing_report), 1u);
}

}  // namespace
}  // namespace collision_contract_test
}  // namespace qorv_runtime::shipping_collision_contract
