// The runtime's inputs: the battle seed of an arena id, read as UTF-16, and
// the initial ship catalogue from a content source that has the manifest,
// has none, fails, or holds another ship.
#include "qorv_runtime/runtime_inputs.h"

#include <gtest/gtest.h>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/shipping_collision_contract.h"
#include "qorv_runtime_testing/fixtures.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/model_writer.h"

namespace qorv_runtime {
namespace runtime_inputs_test {
namespace {

TEST(BattleSeed, ArenaIdsMapToTheirSeeds) {
  struct Row {
    const char* text;
    std::uint64_t seed;
  };
  // Values from an independent implementation over UTF-16 code units.
  const Row rows[] = {
      {"", 0x9aea3a501d76adeaull},
      {"rift-crucible", 0xbb6c39478ccaddcaull},
      {"\xc3\xa9", 0x3196f8e3c2241785ull},                // U+00E9, one unit
      {"arena-\xf0\x9f\x98\x80", 0x28a2cb0f39e3ea61ull},  // U+1F600, a surrogate pair
      {"arena-\xf0\x9f\x98\x81", 0x571a84b6ca2a34acull},  // U+1F601: differs in the low unit only
  };
  for (const Row& row : rows) EXPECT_EQ(arena_battle_seed(row.text), row.seed) << row.text;
  EXPECT_EQ(arena_battle_seed("rift-crucible"), arena_battle_seed(std::string("rift-") + "crucible"));
}

// A content source with one answer for content kind 3.
class ManifestSource final : public qorv_host_api::ContentSource {
 public:
  std::optional<std::string> manifest;
  std::optional<qorv_host_api::HostContentError> failure;
  std::uint32_t asked_kind = 0;
  std::uint64_t capacity = 0;

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    asked_kind = kind;
    capacity = buffer.capacity();
    if (failure) return std::unexpected(*failure);
    if (!manifest) return qorv_host_api::ContentRead::Absent;
    for (const char c : *manifest) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::ContentRead::Found;
  }
};

// The shipped manifest with another ship id, its identities signed again.
std::string manifest_with_ship_id(const std::string& ship_id) {
  namespace vdd = vevo_daza_dove;
  vdd::ShipManifest manifest = testing::default_ship().manifest();
  manifest.ship_id = ship_id;
  manifest.artifact_id.clear();
  const std::string unsigned_text = vdd::model::encode_manifest(manifest);
  auto document = vdd::document::read(unsigned_text);
  if (!document) throw std::runtime_error(std::string(document.error().message));
  const auto identity = vdd::document::semantic_identity(document->strict);
  if (!identity) throw std::runtime_error(std::string(identity.error().message));
  manifest.artifact_id = vdd::document::to_hex(*identity);
  return vdd::model::encode_manifest(manifest);
}

TEST(InitialShip, TheShippedManifestGivesTheRosterShip) {
  ManifestSource source;
  const auto bytes = shipping_collision_contract::embedded_ship_manifest();
  source.manifest = std::string(bytes.begin(), bytes.end());
  const auto ship = prepare_initial_ship_catalogue(source);
  ASSERT_TRUE(ship) << message(ship.error());
  ASSERT_TRUE(*ship);
  EXPECT_EQ((*ship)->manifest().ship_id, "re-d2-erozivadev");
  EXPECT_EQ(source.asked_kind, 3u);
  EXPECT_EQ(source.capacity, 16'777'216u);

  source.manifest.reset();
  const auto none = prepare_initial_ship_catalogue(source);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no manifest: no ship";
}

TEST(InitialShip, RefusalsNameTheirCause) {
  struct Row {
    const char* name;
    std::function<void(ManifestSource&)> setup;
    InitialShipCatalogueError::Kind kind;
    std::string expected;
  };
  const Row rows[] = {
      {"a host refusal",
       [](ManifestSource& s) {
         s.failure = qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::HostRejected, 0, 0, 5};
       },
       InitialShipCatalogueError::Kind::Content, "initial ship host read failed: HostRejected { status: 5 }"},
      {"a manifest beyond the buffer",
       [](ManifestSource& s) {
         s.failure =
             qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity, 16777216, 16777217, 0};
       },
       InitialShipCatalogueError::Kind::Content,
       "initial ship host read failed: Capacity { capacity: 16777216, required: 16777217 }"},
      {"not a manifest", [](ManifestSource& s) { s.manifest = "{"; }, InitialShipCatalogueError::Kind::Content,
       "initial ship admission failed: "},
      // The ship catalogue itself admits no other ship id, so the roster
      // rule after it never sees one.
      {"another ship id", [](ManifestSource& s) { s.manifest = manifest_with_ship_id("re-d2-erozivadevx"); },
       InitialShipCatalogueError::Kind::Content,
       "initial ship admission failed: ship manifest does not use a supported Rorarizivo identity"},
  };
  for (const Row& row : rows) {
    ManifestSource source;
    row.setup(source);
    const auto refused = prepare_initial_ship_catalogue(source);
    ASSERT_FALSE(refused) << row.name;
    EXPECT_EQ(refused.error().kind, row.kind) << row.name;
    EXPECT_EQ(message(refused.error()).substr(0, row.expected.size()), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace runtime_inputs_test
}  // namespace qorv_runtime
